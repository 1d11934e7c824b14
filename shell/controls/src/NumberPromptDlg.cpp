/*
 * Asks for a whole number from 1 to 65536 with an edit and a spin button. The base class reads the
 * caller's int through m_pValue at the initial show and writes it back only when OK finds a value
 * in range. Each derived dialog supplies its own member and control ids, then places the controls
 * that the base created.
 */
#include <controls/NumberPromptDlg.h>

#include <controls/DataExchange.h>
#include <controls/DialogLayout.h>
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
  // Lets in digits only, but also an empty text or too large a number; accept checks those.
  m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_edit));
  m_spin = new CSpinButtonCtrl(this);
  SetDlgCtrlID(m_spin, spinId);
  m_spin->SetBuddy(m_edit);
}

void CNumberPromptDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    m_spin->SetRange32(kFrameMin, kFrameMax);
    // Read at show time, so the value may be set after construction.
    m_edit->setText(QString::number(*m_pValue));
    m_edit->setFocus();
    m_edit->selectAll();
  }
  QDialog::showEvent(e);
}

void CNumberPromptDlg::accept() {
  int v = 0;
  // A rejected entry keeps the dialog open and the target unchanged.
  if (!DdxIntInRange(m_edit, kFrameMin, kFrameMax, &v)) return;
  *m_pValue = v;
  QDialog::accept();
}

// The base receives the address of m_nFrame before that member is initialised, so its constructor
// may store the pointer but must not read through it.
CGoToSpecificFrameDlg::CGoToSpecificFrameDlg() : CNumberPromptDlg(nullptr, &m_nFrame, IDC_GOTO_FRAME_EDIT,
    IDC_GOTO_FRAME_SPIN) {
  setWindowTitle("Go To Specific Frame");
  setWindowFlags(Qt::Tool);
  const CDialogLayout layout(QStringLiteral("GoToSpecificFrame"), font());
  setFixedSize(layout.Size());
  AddLabel(this, layout.Text(0), layout.Rect(0));  // the one control without an id
  m_edit->setGeometry(layout.Rect(IDC_GOTO_FRAME_EDIT));
  m_spin->setGeometry(layout.Rect(IDC_GOTO_FRAME_SPIN));
  AddButton(this, layout.Text(IDOK), IDOK, layout.Rect(IDOK), true);
}

CDeleteTextDlg::CDeleteTextDlg(QWidget* parent) : CNumberPromptDlg(parent, &m_nDuration, IDC_DELETE_TEXT_EDIT,
    IDC_DELETE_TEXT_SPIN) {
  setWindowTitle("Delete Text");
  const CDialogLayout layout(QStringLiteral("DeleteText"), font());
  setFixedSize(layout.Size());
  // The labels, the controls without ids.
  for (const ZtDialogItem& item : layout.Items())
    if (item.id == 0) AddLabel(this, item.text, item.rect);
  m_edit->setGeometry(layout.Rect(IDC_DELETE_TEXT_EDIT));
  m_spin->setGeometry(layout.Rect(IDC_DELETE_TEXT_SPIN));
  AddButton(this, layout.Text(IDOK), IDOK, layout.Rect(IDOK), true);
  AddButton(this, layout.Text(IDCANCEL), IDCANCEL, layout.Rect(IDCANCEL));
}
