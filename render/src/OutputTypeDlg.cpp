#include <render/OutputTypeDlg.h>

#include <QButtonGroup>
#include <QRadioButton>

COutputTypeDlg::COutputTypeDlg(QWidget* parent)
    : CEngineDialog(parent, 548, "Export Movie"), m_group(new QButtonGroup(this)) {
  setFixedSize(260, 190);
  AddGroup(1118, "Save the movie as", QRect(15, 10, 230, 130));
  AddRadio(m_group, 0, 1114, "MPEG (VCD, SVCD, DVD)", QRect(30, 35, 200, 20));
  AddRadio(m_group, 1, 1115, "DV-AVI", QRect(30, 60, 200, 20));
  AddRadio(m_group, 2, 1116, "AVI", QRect(30, 85, 200, 20));
  AddRadio(m_group, 3, 1117, "Windows Media (WMV)", QRect(30, 110, 200, 20));
  AddOkCancel(QRect(30, 152, 95, 26), QRect(135, 152, 95, 26));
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
  Enable(1114, (m_dwMask & 1) != 0);
  Enable(1116, (m_dwMask & 2) != 0);
  Enable(1115, (m_dwMask & 4) != 0);
  Enable(1117, (m_dwMask & 8) != 0);
}
