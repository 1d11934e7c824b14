// Small modal dialogs of the shell (progress, frame number, duration, volume,
// pen set-up, text prompt) and the picture preview box.
#pragma once

#include <ui/winuser.h>

#include <QDialog>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class CPenColorButton;
class CSkinButton;

// An up-down control attached to a number edit: the arrows (and the arrow
// keys in the edit) step the edit's integer within the range.
class CSpinButtonCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit CSpinButtonCtrl(QWidget* parent = nullptr);
  void SetBuddy(QLineEdit* edit);
  void SetRange32(int lower, int upper);
  int Lower() const { return m_nLower; }
  int Upper() const { return m_nUpper; }
  int GetPos() const { return m_nPos; }
  // Steps by delta (the up arrow is +1).
  void Step(int delta);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QLineEdit* m_buddy = nullptr;
  int m_nLower = 0, m_nUpper = 100, m_nPos = 0;
};

// Reads an integer from the edit and checks its range, with the standard
// messages; false (focus on the edit) when the text is refused.
bool DdxIntInRange(QLineEdit* edit, int lower, int upper, int* value);

class CProgressDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CProgressDlg(QWidget* parent = nullptr);
  // The owner's cancel flag, the int the engine reads while it renders; set
  // by the owner before each run.
  int* m_pOwnerCancel = nullptr;
  void SetPos(double percent);
  // Ends the dialog as cancelled without asking.
  void Close();
  QProgressBar* Bar() const { return m_bar; }

 public slots:
  void accept() override;  // OK and Enter do nothing
  void reject() override;  // Cancel, Esc and the close box ask first

 private:
  QProgressBar* m_bar;
};

// Common part of the frame-number and duration prompts: a number edit with an
// up-down control over 1..65536.
class CNumberPromptDlg : public QDialog {
  Q_OBJECT
 public:
  QLineEdit* Edit() const { return m_edit; }
  CSpinButtonCtrl* Spin() const { return m_spin; }

 public slots:
  void accept() override;

 protected:
  CNumberPromptDlg(QWidget* parent, int* value, int editId, int spinId);
  void showEvent(QShowEvent*) override;
  QLineEdit* m_edit;
  CSpinButtonCtrl* m_spin;

 private:
  int* m_pValue;
};

class CGoToSpecificFrameDlg : public CNumberPromptDlg {
  Q_OBJECT
 public:
  CGoToSpecificFrameDlg();
  int m_nFrame = 1;
};

class CDeleteTextDlg : public CNumberPromptDlg {
  Q_OBJECT
 public:
  explicit CDeleteTextDlg(QWidget* parent = nullptr);
  int m_nDuration = 1;
};

class CVolumeDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CVolumeDlg(QWidget* parent = nullptr);
  int m_nVolume = 100;
  QSlider* Trackbar() const { return m_trackbar; }
  QLabel* ValueLabel() const { return m_value; }

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void ShowValue();
  QSlider* m_trackbar;
  QLabel* m_value;
};

class CPenSetupDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CPenSetupDlg(QWidget* parent = nullptr);
  QString m_strImageFolder;  // the skin images' folder, ending with '/'
  COLORREF m_crPen = 0;
  int m_nWidth = 0;  // 1..5
  CSkinButton* WidthButton(int width) const { return m_btnWidth[width - 1]; }
  CPenColorButton* ColorButton() const { return m_btnColor; }
  static int WidthButtonId(int width);

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent*) override;
  bool event(QEvent*) override;

 private:
  void ShowWidth();
  CSkinButton* m_btnWidth[5];
  CPenColorButton* m_btnColor;
  QLineEdit* m_editWidth;
};

class CGotoFrameDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CGotoFrameDlg(QWidget* parent = nullptr);
  QString m_strInitial;
  QString m_strText;
  QLineEdit* Edit() const { return m_edit; }

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent*) override;

 private:
  QLineEdit* m_edit;
};

// Draws a picture file stretched into the window, or "None".
class CImagePreviewBox : public QWidget {
  Q_OBJECT
 public:
  explicit CImagePreviewBox(QWidget* parent = nullptr);
  void SetImagePath(const QString& path);
  const QString& ImagePath() const { return m_strPath; }
  // A picture was drawn at the last paint.
  BOOL IsShown() const { return m_bShown; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  BOOL m_bShown = FALSE;
  QString m_strPath;
};
