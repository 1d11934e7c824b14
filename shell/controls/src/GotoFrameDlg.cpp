#include <controls/GotoFrameDlg.h>

#include "DialogControls.h"

#include <ui/message.h>
#include <resources/ResourceIds.h>

#include <QLineEdit>
#include <QShowEvent>

CGotoFrameDlg::CGotoFrameDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Goto Frame");
  setFont(DialogFont());
  setFixedSize(300, 90);
  m_edit = new QLineEdit(this);
  SetDlgCtrlID(m_edit, IDC_DIALOG_TEXT);
  m_edit->setGeometry(12, 14, 276, 22);
  AddButton(this, "OK", IDOK, QRect(118, 52, 80, 26), true);
  AddButton(this, "Cancel", IDCANCEL, QRect(208, 52, 80, 26));
}

void CGotoFrameDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    m_strText = m_strInitial;
    m_edit->setText(m_strText);
    m_edit->setFocus();
  }
  QDialog::showEvent(e);
}

void CGotoFrameDlg::accept() {
  m_strText = m_edit->text();
  QDialog::accept();
}
