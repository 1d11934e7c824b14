#include <render/MpegAdvancedDlg.h>

#include <QCheckBox>
#include <QComboBox>

CMpegAdvancedDlg::CMpegAdvancedDlg(QWidget* parent) : CEngineDialog(parent, 552, "Advanced MPEG Settings") {
  setFixedSize(280, 160);
  AddCheck(1010, "Deinterlace the pictures", QRect(15, 12, 250, 22));
  m_interlaceCheck = AddCheck(1022, "Interlaced encoding", QRect(15, 40, 250, 22));
  AddStatic(1023, "Field order:", QRect(35, 72, 80, 22));
  QComboBox* order = AddCombo(1021, QRect(115, 70, 150, 22));
  order->addItems({"Not set", "Bottom field first", "Top field first"});
  AddOkCancel(QRect(40, 120, 95, 26), QRect(145, 120, 95, 26));
  connect(m_interlaceCheck, &QCheckBox::clicked, this, [this] { OnInterlaceClicked(); });
}

void CMpegAdvancedDlg::DoDataExchange(bool save) {
  auto* deinterlace = static_cast<QCheckBox*>(Item(1010));
  auto* order = static_cast<QComboBox*>(Item(1021));
  if (save) {
    m_bDeinterlace = deinterlace->isChecked() ? 1 : 0;
    m_bInterlaced = m_interlaceCheck->isChecked() ? 1 : 0;
    m_nFieldOrder = order->currentIndex();
  } else {
    deinterlace->setChecked(m_bDeinterlace != 0);
    m_interlaceCheck->setChecked(m_bInterlaced != 0);
    order->setCurrentIndex(m_nFieldOrder >= 0 && m_nFieldOrder < order->count() ? m_nFieldOrder : -1);
  }
}

void CMpegAdvancedDlg::OnInitDialog() {
  UpdateData(false);
  if (!m_bInterlaceAllowed)
    m_interlaceCheck->setEnabled(false);
  else
    OnInterlaceClicked();
}

void CMpegAdvancedDlg::OnInterlaceClicked() { Enable(1021, m_interlaceCheck->isChecked()); }
