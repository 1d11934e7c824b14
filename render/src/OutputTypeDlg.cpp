/*
 * Offers four export choices as radio buttons and carries the selected number in m_nChoice. The
 * caller's m_nChoice and m_dwMask have to be in place before OnInitDialog, which checks the
 * matching button and enables the choices by mask bit.
 */
#include <render/OutputTypeDlg.h>

#include <controls/DialogLayout.h>

#include <QButtonGroup>
#include <QRadioButton>

COutputTypeDlg::COutputTypeDlg(QWidget* parent)
    : CEngineDialog(parent, 548, "Export Movie"), m_group(new QButtonGroup(this)) {
  const CDialogLayout layout(QStringLiteral("OutputType"), font());
  setFixedSize(layout.Size());
  AddGroup(1118, layout.Text(1118), layout.Rect(1118));
  AddRadio(m_group, 0, 1114, layout.Text(1114), layout.Rect(1114));
  AddRadio(m_group, 1, 1115, layout.Text(1115), layout.Rect(1115));
  AddRadio(m_group, 2, 1116, layout.Text(1116), layout.Rect(1116));
  AddRadio(m_group, 3, 1117, layout.Text(1117), layout.Rect(1117));
  AddOkCancel(layout.Rect(IDOK), layout.Rect(IDCANCEL));
}

void COutputTypeDlg::DoDataExchange(bool save) {
  if (save) {
    m_nChoice = m_group->checkedId();
  } else if (QAbstractButton* b = m_group->button(m_nChoice)) {
    b->setChecked(true);
  }
}

void COutputTypeDlg::OnInitDialog() {
  UpdateData(false);
  Show(1117, true);
  Enable(1117, true);
  // Mask bits do not follow the choice numbers: bit 2 enables choice 2 and bit 4 choice 1, so a
  // mask of 5 leaves choices 0 and 1.
  Enable(1114, (m_dwMask & 1) != 0);
  Enable(1116, (m_dwMask & 2) != 0);
  Enable(1115, (m_dwMask & 4) != 0);
  Enable(1117, (m_dwMask & 8) != 0);
}
