// The WAV export settings: the audio compressor and its format.
#pragma once

#include <render/EngineDialog.h>

#include <QStringList>

#include <vector>

#include <vfw/vfw.h>

class QComboBox;

class CAudioCompressorDlg : public CEngineDialog {
  Q_OBJECT
 public:
  explicit CAudioCompressorDlg(QWidget* parent);
  ~CAudioCompressorDlg() override;

  QComboBox* m_formatCombo;
  QComboBox* m_compressorCombo;
  QString m_strNoCompression;
  QStringList m_names, m_ids;

  // Outputs, read after IDOK.
  QString m_strName, m_strId, m_strFormatName;
  std::vector<BYTE> m_format;  // the chosen WAVEFORMATEX with its extra bytes
  DWORD m_dwFormatTag = 0;

  void OnCompressorChange();
  static BOOL AddAudioFormat(HACMDRIVERID hadid, ACMFORMATDETAILSA* pafd, DWORD_PTR instance, DWORD support);

 protected:
  void OnInitDialog() override;
  void OnOK() override;
};
