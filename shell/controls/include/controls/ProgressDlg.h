// The progress dialog of long operations, with its cancel question.
#pragma once

#include <QDialog>

class QProgressBar;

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
