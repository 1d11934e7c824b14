/*
 * Asks for a frame as free text: the initial show seeds the edit from m_strInitial, and OK copies
 * the edit into m_strText without checking that it holds a number.
 */
#include <controls/GotoFrameDlg.h>

#include "DialogControls.h"

#include <controls/DialogLayout.h>

#include <ui/message.h>
#include <resources/ResourceIds.h>

#include <QLineEdit>
#include <QShowEvent>

CGotoFrameDlg::CGotoFrameDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Goto Frame");
  setFont(DialogFont());
  const CDialogLayout layout(QStringLiteral("GotoFrame"), font());
  setFixedSize(layout.Size());
  m_edit = new QLineEdit(this);
  SetDlgCtrlID(m_edit, IDC_DIALOG_TEXT);
  m_edit->setGeometry(layout.Rect(IDC_DIALOG_TEXT));
  AddButton(this, layout.Text(IDOK), IDOK, layout.Rect(IDOK), true);
  AddButton(this, layout.Text(IDCANCEL), IDCANCEL, layout.Rect(IDCANCEL));
}

void CGotoFrameDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    // Reset here too, so after a cancel m_strText holds the initial text and not an earlier
    // answer.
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
