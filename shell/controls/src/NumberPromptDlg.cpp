#include <controls/NumberPromptDlg.h>

#include <controls/DataExchange.h>
#include <controls/SpinButtonCtrl.h>

#include "DialogControls.h"

#include <ui/message.h>
#include <resources/ResourceIds.h>

#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QShowEvent>

namespace {
constexpr int kFrameMin = 1, kFrameMax = 65536;
}  // namespace

CNumberPromptDlg::CNumberPromptDlg(QWidget* parent, int* value, int editId, int spinId)
    : QDialog(parent), m_pValue(value) {
  setFont(DialogFont());
  m_edit = new QLineEdit(this);
  SetDlgCtrlID(m_edit, editId);
  m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_edit));
  m_spin = new CSpinButtonCtrl(this);
  SetDlgCtrlID(m_spin, spinId);
  m_spin->SetBuddy(m_edit);
}

void CNumberPromptDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    m_spin->SetRange32(kFrameMin, kFrameMax);
    m_edit->setText(QString::number(*m_pValue));
    m_edit->setFocus();
    m_edit->selectAll();
  }
  QDialog::showEvent(e);
}

void CNumberPromptDlg::accept() {
  int v = 0;
  if (!DdxIntInRange(m_edit, kFrameMin, kFrameMax, &v)) return;
  *m_pValue = v;
  QDialog::accept();
}

CGoToSpecificFrameDlg::CGoToSpecificFrameDlg() : CNumberPromptDlg(nullptr, &m_nFrame, IDC_GOTO_FRAME_EDIT,
    IDC_GOTO_FRAME_SPIN) {
  setWindowTitle("Go To Specific Frame");
  setWindowFlags(Qt::Tool);
  setFixedSize(210, 70);
  AddLabel(this, "Frame", QRect(10, 14, 45, 20));
  m_edit->setGeometry(58, 12, 70, 22);
  m_spin->setGeometry(128, 12, 16, 22);
  AddButton(this, "Go", IDOK, QRect(150, 11, 52, 24), true);
}

CDeleteTextDlg::CDeleteTextDlg(QWidget* parent) : CNumberPromptDlg(parent, &m_nDuration, IDC_DELETE_TEXT_EDIT,
    IDC_DELETE_TEXT_SPIN) {
  setWindowTitle("Delete Text");
  setFixedSize(250, 100);
  AddLabel(this, "Duration :", QRect(10, 16, 70, 20));
  m_edit->setGeometry(82, 14, 70, 22);
  m_spin->setGeometry(152, 14, 16, 22);
  AddLabel(this, "Frame", QRect(174, 16, 60, 20));
  AddButton(this, "OK", IDOK, QRect(60, 60, 80, 26), true);
  AddButton(this, "Cancel", IDCANCEL, QRect(150, 60, 80, 26));
}
