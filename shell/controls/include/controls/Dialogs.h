// Tip of the Day, the About dialog and the system checks.
#pragma once

#include <controls/TextLabel.h>

#include <QDialog>
#include <QFont>

class QCheckBox;
class QPushButton;
class QTextEdit;

class CTipOfTheDayDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CTipOfTheDayDlg(QWidget* parent = nullptr);
  int m_nStep = 0;  // set before running, read afterwards
  void ShowNextTip();
  QString TipText() const;
  QCheckBox* CheckBox() const { return m_check; }
  QPushButton* NextButton() const { return m_next; }
  QPushButton* CloseButton() const { return m_close; }
  static UINT TipStringId(int step);

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void OnInitDialog();
  void WriteCheck();
  bool m_bInitDone = false;
  QTextEdit* m_text;
  QCheckBox* m_check;
  QPushButton* m_next;
  QPushButton* m_close;
};

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  QString m_strVersion;
  CTextLabel* Link() const { return m_link; }
  // The web address chosen by the interface language named in `languageString`.
  static QString LinkForLanguage(const QString& languageString);

 protected:
  void showEvent(QShowEvent*) override;

 private:
  bool m_bInitDone = false;
  CTextLabel* m_link;
};

// DirectX version: the media layer stands in for it and reports a version that passes.
DWORD PackDxVersion(int major, int minor, char letter);
HRESULT GetDirectXVersion(DWORD* packed, char* text, int textSize);
int CheckDirectXVersion(int major, int minor);

// Runs the system information program when it is on PATH.
class CMsInfo {
 public:
  virtual ~CMsInfo() = default;
  BOOL GetPath(QString& path) const;
  void Run() const;
};

void AboutDialogCommand(QWidget* parent);
