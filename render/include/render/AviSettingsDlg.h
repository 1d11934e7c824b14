// The AVI export settings: frame size and rate, video compressor with its
// settings, quality and key-frame interval, audio compressor and format, and
// a smart render that copies unchanged stretches of a reference AVI clip.
#pragma once

#include <render/EngineDialog.h>

#include <QStringList>

#include <vector>

#include <vfw/vfw.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// The caller's current AVI values, as texts.
struct CAviOptionValues {
  QString m_strWidth, m_strHeight, m_strFrameRate, m_strAudioName, m_strAudioFormatName, m_strVideoName,
      m_strKeyFrame, m_strQuality, m_strProfileName, m_strProfileDesc;
};

class CAviSettingsDlg : public CProfileSettingsDlg {
  Q_OBJECT
 public:
  explicit CAviSettingsDlg(QWidget* parent);
  ~CAviSettingsDlg() override;

  // Exchanged values.
  QString m_strFrameRate = "29.97";

  CAviOptionValues m_options;
  // The values chosen at the last AVI export of this session, selected
  // again when the option lists name no profile.
  CAviOptionValues m_lastChosen;
  bool m_bHasLastChosen = false;
  QString m_strNoCompression;
  QStringList m_videoNames, m_audioNames, m_videoIds, m_audioIds;

  // Outputs, read after IDOK.
  QString m_strAudioName, m_strVideoName, m_strVideoId, m_strAudioId, m_strAudioFormatName;
  int m_nWidth = 352;
  int m_nHeight = 240;
  std::vector<BYTE> m_state;   // the video compressor's settings block
  int m_nQuality = -1;         // 0..10000
  int m_nKeyFrame = -1;
  std::vector<BYTE> m_audioFormat;  // the chosen WAVEFORMATEX with its extra bytes
  DWORD m_dwFormatTag = 0;

  void DoDataExchange(bool save) override;
  void OnVideoCompressorChange();
  void OnAudioCompressorChange();
  void OnConfigureCodec();
  void OnCustomSize();
  void OnHScroll(QWidget* from, int position);
  void OnTabChange() override;
  void ShowSimplePage();
  void EnterFullMode() override;
  void EnterSmartMode() override;
  void ApplyReference();
  void SelectCurrentSettings();
  void FillCompressorLists();
  // The compression manager's enumeration callback; instance is the dialog.
  static BOOL AddAudioFormat(HACMDRIVERID hadid, ACMFORMATDETAILSA* pafd, DWORD_PTR instance, DWORD support);

  QComboBox* m_sizeCombo;
  QComboBox* m_videoCombo;
  QComboBox* m_frameRateCombo;
  QComboBox* m_formatCombo;
  QComboBox* m_audioCombo;
  QSlider* m_qualitySlider;
  QLineEdit* m_keyFrameEdit;
  QLabel* m_qualityLabel;
  QPushButton* m_customSizeButton;

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void CloseCodec();
  void ShowQuality(int position);
  void SelectValues(const CAviOptionValues& values);
  // The DV encoder writes 720x480 and 720x576 frames only: the size list
  // offers just those while it is chosen.
  void OfferSizesFor(bool dv);
  HIC m_hic = nullptr;
  bool m_bDvSizes = false;
  bool m_bSmartOpened = false;
  QString m_strSizeBeforeDv;
};
