// The Goto Frame dialog: a one-line text prompt.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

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
