/*
 * Lets the user set deinterlacing, interlaced coding and the field order in a small modal dialog.
 * The caller fills the members before DoModal, OnInitDialog loads them into the controls, and the
 * saving side of DoDataExchange reads them back.
 */
#include <render/MpegAdvancedDlg.h>

#include <controls/DialogLayout.h>

#include <QCheckBox>
#include <QComboBox>

CMpegAdvancedDlg::CMpegAdvancedDlg(QWidget* parent) : CEngineDialog(parent, 552, "Advanced MPEG Settings") {
  const CDialogLayout layout(QStringLiteral("MpegAdvanced"), font());
  setFixedSize(layout.Size());
  AddCheck(1010, layout.Text(1010), layout.Rect(1010));
  m_interlaceCheck = AddCheck(1022, layout.Text(1022), layout.Rect(1022));
  AddStatic(1023, layout.Text(1023), layout.Rect(1023));
  QComboBox* order = AddCombo(1021, layout.Rect(1021));
  order->addItems({"Not set", "Bottom field first", "Top field first"});
  AddOkCancel(layout.Rect(IDOK), layout.Rect(IDCANCEL));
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
    // A value outside the list shows an empty choice.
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

// The order can be chosen just while interlacing is ticked. OnInitDialog calls this itself, since
// setChecked does not emit clicked.
void CMpegAdvancedDlg::OnInterlaceClicked() { Enable(1021, m_interlaceCheck->isChecked()); }
