// The feature help dialog of the Tool Help mode: one ".zt" rich-text
// document of the program folder, chosen by the help mode.
#pragma once

#include <QDialog>
#include <QTextBrowser>

class QPushButton;

// The rich text box: shows an RTF file.
class CRichText : public QTextBrowser {
  Q_OBJECT
 public:
  explicit CRichText(QWidget* parent = nullptr);
  // fileType 0: rich text. A missing or unreadable file leaves the box empty.
  void LoadFile(const QString& path, int fileType);
};

class CToolHelpDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CToolHelpDlg(QWidget* parent = nullptr);
  int m_nMode = 10;
  // The document of a help mode (empty for an unknown mode).
  static QString DocumentName(int mode);
  QString DocumentPath() const { return m_strPath; }
  CRichText* RichText() const { return m_rtfHelp; }
  QPushButton* OkButton() const { return m_ok; }

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void OnInitDialog();
  bool m_bInitDone = false;
  CRichText* m_rtfHelp;
  QPushButton* m_ok;
  QString m_strPath;
};
