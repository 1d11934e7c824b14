/*
 * Lets the user pick an audio compressor and one of its formats for WAV output. Initialization
 * collects the compressor names and ids; each choice then refills the format list through an
 * enumeration callback, and OK copies the selection into the members the caller reads. The names
 * and ids must be loaded before the first refill, which looks the format tag up in them.
 */
#include <render/AudioCompressorDlg.h>

#include <controls/DialogLayout.h>

#include <QComboBox>

#include "CompressorLists.h"

CAudioCompressorDlg::CAudioCompressorDlg(QWidget* parent) : CEngineDialog(parent, 555, "WAV Settings") {
  const CDialogLayout layout(QStringLiteral("AudioCompressor"), font());
  setFixedSize(layout.Size());
  AddGroup(1063, layout.Text(1063), layout.Rect(1063));
  AddStatic(1052, layout.Text(1052), layout.Rect(1052));
  m_compressorCombo = AddCombo(1011, layout.Rect(1011));
  AddStatic(1051, layout.Text(1051), layout.Rect(1051));
  m_formatCombo = AddCombo(1072, layout.Rect(1072));
  AddOkCancel(layout.Rect(IDOK), layout.Rect(IDCANCEL));
  connect(m_compressorCombo, &QComboBox::activated, this, [this] { OnCompressorChange(); });
}

CAudioCompressorDlg::~CAudioCompressorDlg() = default;

void CAudioCompressorDlg::OnInitDialog() {
  m_strNoCompression = ResString(1110, " - No compression -");
  ZtEnumCompressors(false, false, &m_names, &m_ids);
  ZtFillCompressorList(m_compressorCombo, m_strNoCompression, m_names, 0);
  OnCompressorChange();
  UpdateData(false);
}

// The instance value is the dialog pointer that OnCompressorChange passed in; returning TRUE keeps
// the enumeration going.
BOOL CAudioCompressorDlg::AddAudioFormat(HACMDRIVERID, ACMFORMATDETAILSA* pafd, DWORD_PTR instance, DWORD) {
  ZtAddAudioFormatEntry(reinterpret_cast<CAudioCompressorDlg*>(instance)->m_formatCombo, pafd);
  return TRUE;
}

void CAudioCompressorDlg::OnCompressorChange() {
  m_formatCombo->clear();
  m_dwFormatTag = 0;
  if (m_compressorCombo->currentIndex() < 0) return;
  const QString selected = SelectedText(m_compressorCombo);
  const bool plain = selected == m_strNoCompression;
  // The "no compression" entry is only a display text, so its tag is looked up under "PCM".
  m_dwFormatTag = ZtFormatTagOfId(ZtCompressorId(m_names, m_ids, plain ? QString("PCM") : selected));
  if (!ZtListAudioFormats(m_formatCombo, m_dwFormatTag, &CAudioCompressorDlg::AddAudioFormat,
                          reinterpret_cast<DWORD_PTR>(this))) {
    m_formatCombo->clear();
    return;
  }
  // Uncompressed sound starts at its best format, the last one.
  m_formatCombo->setCurrentIndex(plain ? m_formatCombo->count() - 1 : 0);
}

void CAudioCompressorDlg::OnOK() {
  m_strId.clear();
  // Without a format the dialog stays open, with the id already cleared.
  if (m_formatCombo->currentIndex() < 0) return;
  m_strFormatName = SelectedText(m_formatCombo);
  const QString selected = SelectedText(m_compressorCombo);
  // An entry that is not an enumerated name, such as "no compression", leaves the id empty.
  if (m_compressorCombo->currentIndex() >= 0 && m_names.contains(selected)) {
    m_strId = ZtCompressorId(m_names, m_ids, selected);
    m_strName = selected;
  }
  m_format = ZtSelectedFormat(m_formatCombo);
  CEngineDialog::OnOK();
}
