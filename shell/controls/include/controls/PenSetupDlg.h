// The pen set-up dialog: pen colour and line width.
#pragma once

#include <ui/winuser.h>

#include <QDialog>
#include <QString>

class QLineEdit;
class CPenColorButton;
class CSkinButton;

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
