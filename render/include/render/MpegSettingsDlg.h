// The MPEG export settings: stream preset, frame size and rate, quality,
// audio sample rate and bit rate, and the render mode with its reference
// clip.
#pragma once

#include <render/EngineDialog.h>

#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabBar;
class ZtClip;

// The caller's current MPEG values.
struct CMpegOptionValues {
  QString m_strWidth, m_strHeight, m_strFrameRate, m_strBitRate, m_strSampleRate,
      m_strAudioBitRate, m_strProfileName, m_strProfileDesc;
  int m_bVbr = 0;
  int m_bInterlaceEncoding = 0;
  int m_bDeinterlace = 0;
  int m_nTopFirst = 0;
};

// What the dialog confirmed, in the order the export target takes it.
struct CMpegResult {
  int nWidth, nHeight;
  int nMuxType;        // 0 MPEG-1, 1 VCD, 2 MPEG-2, 3 SVCD, 4 DVD
  int nFrameRateCode;  // 1 23.976 ... 5 30
  int nBitRate;
  int nAspectRatio;
  int nProfile, nLevel;
  int nAudioBitRateIndex;  // Layer II index
  int nAudioMode;          // 0 stereo
  int nSampleRateIndex;    // 0 44100, 1 48000, 2 32000
  int bVbr;
  int nEncoderOption;
  int bInterlaced;
  int nTopFirst;  // -1 not set
  int bDeinterlace;
};

enum : int { MPEG_RENDER_MERGE = 0, MPEG_RENDER_SMART = 1, MPEG_RENDER_FULL = 2 };

class CMpegSettingsDlg : public CEngineDialog {
  Q_OBJECT
 public:
  explicit CMpegSettingsDlg(QWidget* parent);
  ~CMpegSettingsDlg() override;

  void DoDataExchange(bool save) override;
  void GetResult(CMpegResult* pResult) const;
  static int SuggestedBitRate(int width, int height, int dvdBitRate);

  void ApplyPreset();
  void SuggestBitRate();
  void SelectPresetForReference(int bKeepStandard);
  void OnRenderMerge();
  void OnRenderSmart();
  void OnRenderFull();
  void OnReferenceScroll(int position);
  void OnCustomSize();
  void OnVbrClicked();
  void OnAdvanced();
  void OnTabChange();
  void ShowSimplePage();
  void SelectCurrentSettings();

  // Controls.
  QComboBox* m_sizeCombo;
  QLineEdit* m_bitRateEdit;
  QComboBox* m_audioBitRateCombo;
  QComboBox* m_presetCombo;
  QComboBox* m_sampleRateCombo;
  QComboBox* m_frameRateCombo;
  QSpinBox* m_referenceSpin;
  QLabel* m_bitRateLabel;
  QCheckBox* m_vbrCheck;
  QPushButton* m_customSizeButton;
  QPushButton* m_advancedButton;
  QTabBar* m_tab;
  QLineEdit* m_descEdit;
  QLineEdit* m_nameEdit;
  QComboBox* m_qualityCombo;

  // Exchanged values.
  int m_nAudioBitRate = 0;
  int m_nFrameRate = 0;
  int m_nSampleRate = 0;
  QString m_strBitRate = "1150000";
  int m_nSize = 0;
  int m_nRender = MPEG_RENDER_FULL;
  int m_bVbr = 0;
  int m_nQuality = 1;
  QString m_strDesc;
  QString m_strName;

  CMpegOptionValues m_options;
  int m_nWidth = 352;
  int m_nHeight = 240;
  QString m_strSourceFrameRate = "29.97";
  int m_bInterlaced = 0;
  int m_nTopFirst = -1;
  int m_bDeinterlace = 0;
  ZtClip* m_pReference = nullptr;
  std::vector<ZtClip*> m_candidates;  // the edit's clips, not owned
  QString m_strCurrentSize;
  QString m_strBitRateLabel;
  QString m_strBitRateLabelVbr;
  DWORD m_dwSubtypes = 31;  // bit 0 MPEG1, 1 VCD, 2 SVCD, 3 DVD, 4 MPEG2
  DWORD m_dwTvSystems = 3;  // bit 0 NTSC, bit 1 PAL
  int m_nPreset = 0;
  int m_bDvdBitRateEditable = 1;
  int m_nDvdBitRate = 6000000;

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void FillPresets(DWORD subtypes, DWORD tvSystems);
  void FilterCandidates();
  int PresetCode() const;
  void SelectPresetText(const char* first, const char* fallback);

  QButtonGroup* m_renderGroup;
};
