// The DV-AVI export settings: DV stream type, TV system and frame size,
// audio sample rate, smart render of a DV reference, and a profile name
// that profile.ini must not hold already.
#pragma once

#include <render/EngineDialog.h>

#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTabBar;
class ZtClip;

// The caller's DV values, as texts.
struct CDvOptionValues {
  QString m_strSubtype, m_strWidth, m_strHeight, m_strNtsc, m_strRealSampleRate, m_strProfileName,
      m_strProfileDesc;
};

class CDvAviSettingsDlg : public CEngineDialog {
  Q_OBJECT
 public:
  explicit CDvAviSettingsDlg(QWidget* parent);
  ~CDvAviSettingsDlg() override;

  // Exchanged values.
  int m_nSampleRate = 0;  // 0 32000 Hz, 1 48000 Hz
  int m_nTv = 0;          // 0 NTSC, 1 PAL
  int m_nType = 0;        // 0 type 1, 1 type 2
  int m_nSize = 0;        // DV frame-size index
  int m_bSmart = 0;
  QString m_strDesc;
  QString m_strName;

  CDvOptionValues m_options;
  int m_bValuesApplied = 0;
  ZtClip* m_pReference = nullptr;
  std::vector<ZtClip*> m_candidates;  // the edit's clips, not owned
  int m_bProfileLock = 1;

  void DoDataExchange(bool save) override;
  void OnSmartClicked();
  void OnNtsc() { FillSizes(true); }
  void OnPal() { FillSizes(false); }
  void OnHScroll(int position);
  void OnTabChange();
  void ShowPage(int page);
  void EnterSmartMode();
  void EnterFullMode();
  void ApplyReference();
  void SelectCurrentSettings();
  // A name that no Info entry of profile.ini in the settings folder holds.
  static bool IsNewProfileName(const QString& name);
  static std::string ProfileListPath();

  QComboBox* m_sizeCombo;
  QSpinBox* m_referenceSpin;
  QPlainTextEdit* m_descEdit;
  QLineEdit* m_nameEdit;
  QTabBar* m_tab;
  QCheckBox* m_smartCheck;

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
