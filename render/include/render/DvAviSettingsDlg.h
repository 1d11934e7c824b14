// The DV-AVI export settings: DV stream type, TV system and frame size,
// audio sample rate, smart render of a DV reference, and a profile name
// that profile.ini must not hold already.
#pragma once

#include <render/EngineDialog.h>

#include <string>
#include <vector>

class QButtonGroup;
class QComboBox;

// The caller's DV values, as texts.
struct CDvOptionValues {
  QString m_strSubtype, m_strWidth, m_strHeight, m_strNtsc, m_strRealSampleRate, m_strProfileName,
      m_strProfileDesc;
};

class CDvAviSettingsDlg : public CProfileSettingsDlg {
  Q_OBJECT
 public:
  explicit CDvAviSettingsDlg(QWidget* parent);
  ~CDvAviSettingsDlg() override;

  // Exchanged values.
  int m_nSampleRate = 0;  // 0 32000 Hz, 1 48000 Hz
  int m_nTv = 0;          // 0 NTSC, 1 PAL
  int m_nType = 0;        // 0 type 1, 1 type 2
  int m_nSize = 0;        // DV frame-size index

  CDvOptionValues m_options;
  int m_bValuesApplied = 0;
  int m_bProfileLock = 1;

  void DoDataExchange(bool save) override;
  void OnNtsc() { FillSizes(true); }
  void OnPal() { FillSizes(false); }
  void OnHScroll(int position);
  void OnTabChange() override;
  void ShowPage(int page);
  void EnterSmartMode() override;
  void EnterFullMode() override;
  void ApplyReference();
  void SelectCurrentSettings();
  // A name that no Info entry of profile.ini in the settings folder holds.
  static bool IsNewProfileName(const QString& name);
  static std::string ProfileListPath();

  QComboBox* m_sizeCombo;

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void FillSizes(bool ntsc);
  void Close();
  QButtonGroup* m_rateGroup;
  QButtonGroup* m_tvGroup;
  QButtonGroup* m_typeGroup;
};
