// The number prompts: go to a frame, delete text for a duration.
#pragma once

#include <QDialog>

class QLineEdit;
class CSpinButtonCtrl;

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
