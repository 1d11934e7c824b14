// The Windows Media export settings: a system profile with what it gives
// (CWmvSystemProfileDlg), or a system profile of version 8.0 or 7.0 or a
// profile file, with its codecs and formats and a changed video bit rate
// (CWmvProfileDlg).
#pragma once

#include <render/EngineDialog.h>

#include <com/comptr.h>
#include <wmf/wmsdk.h>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;

// Frames per second of a video stream's time per frame (100 ns units); 0
// for a stream that gives none.
double ZtWmFrameRate(REFERENCE_TIME avgTimePerFrame);

class CWmvSystemProfileDlg : public CEngineDialog {
  Q_OBJECT
 public:
  explicit CWmvSystemProfileDlg(QWidget* parent);
  ~CWmvSystemProfileDlg() override;

  // Outputs, read after IDOK.
  int m_nHeight = 0;
  int m_nWidth = 0;
  int m_nFrameRate = 0;  // whole frames per second
  unsigned m_nSampleRate = 0;
  unsigned m_nAudioBitRate = 0;
  int m_bStereo = 0;
  int m_nProfileIndex = -1;

  QComboBox* m_profileCombo;
  QString m_strAudioBitRate, m_strFrameRate, m_strFrameSize, m_strSampleRate;

  void DoDataExchange(bool save) override;
  void FillProfileList();
  void OnProfileChange();

 protected:
  void OnInitDialog() override;
  void OnOK() override;
};

class CWmvProfileDlg : public CEngineDialog {
  Q_OBJECT
 public:
  explicit CWmvProfileDlg(QWidget* parent);
  ~CWmvProfileDlg() override;

  // Outputs, read after IDOK.
  int m_nHeight = 0;
  int m_nWidth = 0;
  double m_dFrameRate = 0;
  unsigned m_nSampleRate = 44100;
  int m_bStereo = 1;
  unsigned m_nVersion = WMT_VER_8_0;
  int m_nProfileIndex = -1;
  bool m_bHasProfileText = false;
  std::u16string m_profileText;  // the profile as UTF-16 text, for a custom one

  ComPtr<IWMProfileManager2> m_pManager;
  ComPtr<IWMProfile> m_pProfile;
  int m_bModified = 0;
  int m_nVideoBitRate = 0;
  int m_nAudioBitRate = 0;

  QComboBox *m_versionCombo, *m_profileCombo, *m_sizeCombo, *m_videoCodecCombo, *m_frameRateCombo, *m_formatCombo,
      *m_audioCodecCombo;
  QLineEdit *m_videoBitRateEdit, *m_totalEdit, *m_importEdit;
  QCheckBox* m_importCheck;

  // The registry value that remembers the imported file and the import choice.
  static constexpr const char* kImportKey = "SOFTWARE\\vantorell\\Marvesto\\command";
  static constexpr const char* kImportValue = "ImportProfile";
  // The largest profile file that is read.
  static constexpr size_t kMaxProfileFile = 65536;

  void InitControls();
  void FillProfileList();
  void OnVersionChange() { FillProfileList(); }
  void OnProfileChange();
  bool ShowProfile();
  void OnAudioCodecChange();
  void OnAudioFormatChange();
  void OnVideoBitRateChange();
  void ShowTotalBitRate();
  void OnImportClicked();
  void OnBrowseProfile();
  // Loads a profile file; false (and the profile is none) when it cannot be
  // read, is too large or is not a profile.
  bool ImportProfileFile(const QString& path);

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  struct Entry {
    DWORD codec = 0;
    DWORD bitrate = 0;
    GUID subtype{};
    std::vector<BYTE> mediaType;  // WM_MEDIA_TYPE followed by its format bytes
  };
  std::vector<Entry> m_videoCodecs, m_audioCodecs, m_audioFormats;
  bool m_bTooLarge = false;
};
