/*
 * Provides two dialogs for choosing a Windows Media profile. The first lists the system profiles
 * and shows what the selected one gives. The second also accepts a profile file, lets the video
 * bit rate be edited and, on OK, delivers either the index of an unchanged system profile or the
 * profile's text. In it, m_pProfile is the current profile, ShowProfile() fills the controls from
 * it, and m_bModified tells OnOK() whether edits must be written back. The helpers at the top
 * fetch media types as byte blocks, which go through TypeOf() before their format is read.
 */
#include <render/WmvProfileDlg.h>

#include <render/OutputChainSteps.h>

#include <controls/DialogLayout.h>
#include <registry/winreg.h>
#include <ui/format.h>
#include <ui/message.h>
#include <ui/msgbox.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <cstring>

#include "CompressorLists.h"

namespace {

constexpr UINT IDS_PROFILE_NOT_IMPORTED = 1116;
constexpr UINT IDS_PROFILE_TOO_LARGE = 1117;
constexpr UINT IDS_IMPORT_CHOICE_NOT_SAVED = 1118;

// A stream's media type with its format bytes behind it; empty when the
// stream has none.
std::vector<BYTE> MediaTypeOf(IWMStreamConfig* config) {
  // The type has a variable length, so it is fetched in two calls: a null buffer first gives the
  // size, then the block is filled. A size below the fixed structure counts as no type.
  ComPtr<IWMMediaProps> props;
  DWORD size = 0;
  if (config == nullptr ||
      FAILED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(props.GetAddressOf()))) ||
      FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE))
    return {};
  std::vector<BYTE> out(size);
  if (FAILED(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(out.data()), &size))) return {};
  return out;
}

// The type of such a block, its format pointer made to point into it.
WM_MEDIA_TYPE* TypeOf(std::vector<BYTE>& block) {
  if (block.size() < sizeof(WM_MEDIA_TYPE)) return nullptr;
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  // The format length is cut to the bytes that really follow the structure: a cbFormat of 40 with
  // 18 bytes behind it becomes 18. The pointer is set anew on each call, since a copied block
  // would still point into the old one. The result is valid for as long as the block is neither
  // freed nor resized.
  type->cbFormat = static_cast<ULONG>(std::min<size_t>(type->cbFormat, block.size() - sizeof(WM_MEDIA_TYPE)));
  type->pbFormat = type->cbFormat > 0 ? block.data() + sizeof(WM_MEDIA_TYPE) : nullptr;
  return type;
}

// Returns null unless the format is a WAVEFORMATEX and long enough to hold one, so callers need
// just one test.
const WAVEFORMATEX* AudioFormatOf(WM_MEDIA_TYPE* type) {
  return type != nullptr && type->formattype == WMFORMAT_WaveFormatEx && type->cbFormat >= sizeof(WAVEFORMATEX)
             ? reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat)
             : nullptr;
}

// Unlike the audio counterpart this gives a writable pointer, because CWmvProfileDlg::OnOK()
// stores the new bit rate through it.
VIDEOINFOHEADER* VideoFormatOf(WM_MEDIA_TYPE* type) {
  return type != nullptr && type->formattype == WMFORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER)
             ? reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)
             : nullptr;
}

// A size in the bitmap header that is zero or negative, as for top-down rows, is replaced by that
// of the source rectangle.
void FrameSize(const VIDEOINFOHEADER* v, int* width, int* height) {
  *width = v->bmiHeader.biWidth > 0 ? v->bmiHeader.biWidth : v->rcSource.right - v->rcSource.left;
  *height = v->bmiHeader.biHeight > 0 ? v->bmiHeader.biHeight : v->rcSource.bottom - v->rcSource.top;
}

// A name of the runtime, at most 255 characters as the lists show them.
template <class Get>
QString RuntimeText(Get get, int limit) {
  // The getter is called once for the length and once for the text. Reading through c_str() stops
  // at the terminating zero, which therefore does not end up in the result. A limit of 0 means no
  // cut.
  DWORD length = 0;
  if (FAILED(get(nullptr, &length)) || length == 0) return QString();
  std::wstring text(length, L'\0');
  if (FAILED(get(text.data(), &length))) return QString();
  QString out = QString::fromWCharArray(text.c_str());
  return limit > 0 ? out.left(limit) : out;
}

QString ProfileName(IWMProfile* profile) {
  return RuntimeText([&](WCHAR* t, DWORD* n) { return profile->GetName(t, n); }, 255);
}

// Returns null when no manager can be had or when it lacks the second interface, so callers must
// test the result.
ComPtr<IWMProfileManager2> ProfileManager() {
  ComPtr<IWMProfileManager> manager;
  ComPtr<IWMProfileManager2> manager2;
  if (SUCCEEDED(LoadWmProfileManager(manager.GetAddressOf())) && manager)
    manager->QueryInterface(IID_IWMProfileManager2, reinterpret_cast<void**>(manager2.GetAddressOf()));
  return manager2;
}

}  // namespace

// The time per frame counts 100 ns units: 400,000 gives 25 fps and 333,667 about 29.97. Zero or
// less gives 0 instead of a division by zero.
double ZtWmFrameRate(REFERENCE_TIME avgTimePerFrame) {
  return avgTimePerFrame > 0 ? 10000000.0 / static_cast<double>(avgTimePerFrame) : 0.0;
}

// ---- The system profile dialog --------------------------------------------------

CWmvSystemProfileDlg::CWmvSystemProfileDlg(QWidget* parent) : CEngineDialog(parent, 549, "WMV Settings") {
  const CDialogLayout layout(QStringLiteral("WmvSystemProfile"), font());
  setFixedSize(layout.Size());
  AddStatic(1120, layout.Text(1120), layout.Rect(1120));
  m_profileCombo = AddCombo(1124, layout.Rect(1124));
  AddGroup(1121, layout.Text(1121), layout.Rect(1121));
  AddStatic(1127, layout.Text(1127), layout.Rect(1127));
  AddEdit(1126, layout.Rect(1126));
  AddStatic(1128, layout.Text(1128), layout.Rect(1128));
  AddEdit(1125, layout.Rect(1125));
  AddCheck(1019, layout.Text(1019), layout.Rect(1019));
  AddStatic(1129, layout.Text(1129), layout.Rect(1129));
  AddEdit(1122, layout.Rect(1122));
  AddStatic(1130, layout.Text(1130), layout.Rect(1130));
  AddEdit(1123, layout.Rect(1123));
  for (int id : {1122, 1123, 1125, 1126}) GetDlgItemAs<QLineEdit>(this, id)->setReadOnly(true);
  Enable(1019, false);
  AddOkCancel(layout.Rect(IDOK), layout.Rect(IDCANCEL));
  // The activated signal comes from the user's choice, not from setCurrentIndex(), so
  // FillProfileList() calls OnProfileChange() itself.
  connect(m_profileCombo, &QComboBox::activated, this, [this] { OnProfileChange(); });
}

CWmvSystemProfileDlg::~CWmvSystemProfileDlg() = default;

void CWmvSystemProfileDlg::DoDataExchange(bool save) {
  if (save) return;  // the fields only show what the profile gives
  GetDlgItemAs<QLineEdit>(this, 1126)->setText(m_strAudioBitRate);
  GetDlgItemAs<QLineEdit>(this, 1123)->setText(m_strFrameRate);
  GetDlgItemAs<QLineEdit>(this, 1122)->setText(m_strFrameSize);
  GetDlgItemAs<QLineEdit>(this, 1125)->setText(m_strSampleRate);
  GetDlgItemAs<QCheckBox>(this, 1019)->setChecked(m_bStereo != 0);
}

void CWmvSystemProfileDlg::OnInitDialog() { FillProfileList(); }

void CWmvSystemProfileDlg::FillProfileList() {
  ComPtr<IWMProfileManager2> manager = ProfileManager();
  if (!manager || FAILED(manager->SetSystemProfileVersion(WMT_VER_8_0))) return;
  DWORD count = 0;
  if (FAILED(manager->GetSystemProfileCount(&count))) return;
  // The row in the list doubles as the number of the system profile. A profile that fails to load
  // therefore ends the filling; skipping it would shift the rows behind it.
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IWMProfile> profile;
    if (FAILED(manager->LoadSystemProfile(i, profile.GetAddressOf())) || !profile) return;
    m_profileCombo->insertItem(static_cast<int>(i), ProfileName(profile.Get()));
  }
  UpdateData(true);
  m_profileCombo->setCurrentIndex(0);
  OnProfileChange();
}

void CWmvSystemProfileDlg::OnProfileChange() {
  m_nProfileIndex = m_profileCombo->currentIndex();
  // Cleared before loading, so a profile that cannot be read leaves zeros, which OnOK() refuses.
  m_nHeight = m_nWidth = m_nFrameRate = 0;
  m_nSampleRate = m_nAudioBitRate = 0;
  m_bStereo = 0;
  ComPtr<IWMProfileManager2> manager = ProfileManager();
  ComPtr<IWMProfile> profile;
  // The manager is a new one on each call, so the version has to be set again or the index could
  // refer to another set of profiles.
  if (m_nProfileIndex >= 0 && manager && SUCCEEDED(manager->SetSystemProfileVersion(WMT_VER_8_0)) &&
      SUCCEEDED(manager->LoadSystemProfile(static_cast<DWORD>(m_nProfileIndex), profile.GetAddressOf())) && profile) {
    ComPtr<IWMStreamConfig> stream;
    // Expects audio in stream 0 and video in stream 1. A profile ordered differently leaves the
    // fields at zero.
    if (SUCCEEDED(profile->GetStream(0, stream.GetAddressOf()))) {
      std::vector<BYTE> block = MediaTypeOf(stream.Get());
      WM_MEDIA_TYPE* type = TypeOf(block);
      if (const WAVEFORMATEX* wf = type != nullptr && type->majortype == WMMEDIATYPE_Audio ? AudioFormatOf(type) : nullptr) {
        m_nSampleRate = wf->nSamplesPerSec;
        // The format gives bytes per second: 8000 is shown as 64000 bps.
        m_nAudioBitRate = wf->nAvgBytesPerSec * 8;
        m_bStereo = wf->nChannels == 2 ? 1 : 0;
      }
    }
    // Emptied before its address is handed out again for the second stream.
    stream.Reset();
    if (SUCCEEDED(profile->GetStream(1, stream.GetAddressOf()))) {
      std::vector<BYTE> block = MediaTypeOf(stream.Get());
      WM_MEDIA_TYPE* type = TypeOf(block);
      if (const VIDEOINFOHEADER* v = type != nullptr && type->majortype == WMMEDIATYPE_Video ? VideoFormatOf(type) : nullptr) {
        FrameSize(v, &m_nWidth, &m_nHeight);
        // The fraction is cut off for display, so 29.97 is shown as 29 fps.
        m_nFrameRate = static_cast<int>(ZtWmFrameRate(v->AvgTimePerFrame));
      }
    }
  }
  m_strAudioBitRate = ZtFormat("%ubps", m_nAudioBitRate);
  m_strSampleRate = ZtFormat("%uHz", m_nSampleRate);
  m_strFrameSize = ZtFormat("%ld x %ld", static_cast<long>(m_nWidth), static_cast<long>(m_nHeight));
  m_strFrameRate = ZtFormat("%dfps", m_nFrameRate);
  UpdateData(false);
}

void CWmvSystemProfileDlg::OnOK() {
  // Returns without closing the dialog when nothing usable is selected. The frame rate is not part
  // of the test.
  if (m_nProfileIndex < 0 || m_nWidth < 1 || m_nHeight < 1 || m_nSampleRate == 0) return;
  CEngineDialog::OnOK();
}

// ---- The custom profile dialog --------------------------------------------------

CWmvProfileDlg::CWmvProfileDlg(QWidget* parent) : CEngineDialog(parent, 554, "WMV Settings") {
  const CDialogLayout layout(QStringLiteral("WmvProfile"), font());
  setFixedSize(layout.Size());
  AddGroup(1131, layout.Text(1131), layout.Rect(1131));
  AddStatic(1132, layout.Text(1132), layout.Rect(1132));
  m_versionCombo = AddCombo(1125, layout.Rect(1125));
  AddStatic(1133, layout.Text(1133), layout.Rect(1133));
  m_profileCombo = AddCombo(1124, layout.Rect(1124));
  m_importCheck = AddCheck(1064, layout.Text(1064), layout.Rect(1064));
  m_importEdit = AddEdit(1065, layout.Rect(1065));
  m_importEdit->setReadOnly(true);
  AddPushButton(1025, layout.Text(1025), layout.Rect(1025));
  AddPushButton(1026, layout.Text(1026), layout.Rect(1026))->hide();
  AddGroup(1134, layout.Text(1134), layout.Rect(1134));
  AddStatic(1135, layout.Text(1135), layout.Rect(1135));
  m_videoCodecCombo = AddCombo(1010, layout.Rect(1010));
  AddStatic(1136, layout.Text(1136), layout.Rect(1136));
  m_sizeCombo = AddCombo(1009, layout.Rect(1009));
  AddStatic(1137, layout.Text(1137), layout.Rect(1137));
  m_frameRateCombo = AddCombo(1067, layout.Rect(1067));
  AddStatic(1138, layout.Text(1138), layout.Rect(1138));
  m_videoBitRateEdit = AddEdit(1030, layout.Rect(1030));
  AddGroup(1139, layout.Text(1139), layout.Rect(1139));
  AddStatic(1140, layout.Text(1140), layout.Rect(1140));
  m_audioCodecCombo = AddCombo(1011, layout.Rect(1011));
  AddStatic(1141, layout.Text(1141), layout.Rect(1141));
  m_formatCombo = AddCombo(1072, layout.Rect(1072));
  AddStatic(1142, layout.Text(1142), layout.Rect(1142));
  m_totalEdit = AddEdit(1031, layout.Rect(1031));
  m_totalEdit->setReadOnly(true);
  AddOkCancel(layout.Rect(IDOK), layout.Rect(IDCANCEL));
  // What the profile gives; only the video bit rate is the user's to change.
  for (QComboBox* shown : {m_videoCodecCombo, m_sizeCombo, m_frameRateCombo}) shown->setEnabled(false);

  connect(m_profileCombo, &QComboBox::activated, this, [this] { OnProfileChange(); });
  connect(m_versionCombo, &QComboBox::activated, this, [this] { OnVersionChange(); });
  connect(m_audioCodecCombo, &QComboBox::activated, this, [this] { OnAudioCodecChange(); });
  connect(m_formatCombo, &QComboBox::activated, this, [this] { OnAudioFormatChange(); });
  // The textEdited signal comes from typing and not from setText(), so ShowProfile() can fill the
  // field without marking the profile as modified.
  connect(m_videoBitRateEdit, &QLineEdit::textEdited, this, [this] { OnVideoBitRateChange(); });
  // The clicked signal does not follow setChecked() either, which is why InitControls() calls
  // OnImportClicked() by hand.
  connect(m_importCheck, &QCheckBox::clicked, this, [this] { OnImportClicked(); });
  connect(GetDlgItemAs<QPushButton>(this, 1025), &QPushButton::clicked, this, [this] { OnBrowseProfile(); });
}

CWmvProfileDlg::~CWmvProfileDlg() = default;

void CWmvProfileDlg::OnInitDialog() {
  InitControls();
  m_audioCodecCombo->setEnabled(false);
  m_formatCombo->setEnabled(false);
}

void CWmvProfileDlg::InitControls() {
  m_versionCombo->addItems({"Version 8.0", "Version 7.0"});
  AddEntries(m_frameRateCombo, kOfferedFrameRates);
  AddEntries(m_sizeCombo, kOfferedSizes);
  // The empty last entries stand for a profile file being imported.
  m_frameRateCombo->addItem("");
  m_sizeCombo->addItem("");
  m_versionCombo->setCurrentIndex(0);
  m_pManager = ProfileManager();
  // Without a manager no codec or profile can be listed, and the stored import choice is not read.
  if (!m_pManager) return;

  ComPtr<IWMCodecInfo2> info;
  if (SUCCEEDED(m_pManager->QueryInterface(IID_IWMCodecInfo2, reinterpret_cast<void**>(info.GetAddressOf())))) {
    // For both kinds the combo rows and the entries vector must stay parallel, because a row is
    // used as an index into the vector.
    for (bool video : {true, false}) {
      const GUID& kind = video ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio;
      QComboBox* combo = video ? m_videoCodecCombo : m_audioCodecCombo;
      std::vector<Entry>& entries = video ? m_videoCodecs : m_audioCodecs;
      DWORD count = 0;
      if (FAILED(info->GetCodecInfoCount(kind, &count))) count = 0;
      for (DWORD i = 0; i < count; ++i) {
        ComPtr<IWMStreamConfig> format;
        // A skipped codec is left out of both lists, while e.codec keeps the runtime's number. If
        // codec 1 fails, row 1 holds codec 2.
        if (FAILED(info->GetCodecFormat(kind, i, 0, format.GetAddressOf()))) continue;
        Entry e;
        e.codec = i;
        e.mediaType = MediaTypeOf(format.Get());
        if (WM_MEDIA_TYPE* type = TypeOf(e.mediaType)) e.subtype = type->subtype;
        const QString name = RuntimeText([&](WCHAR* t, DWORD* n) { return info->GetCodecName(kind, i, t, n); }, 0);
        combo->addItem(name);
        entries.push_back(std::move(e));
      }
      // Qt selects the first item added to an empty combo box; this takes that selection back.
      combo->setCurrentIndex(-1);
    }
    m_videoCodecCombo->addItem("");
    // Gives the empty combo entry a partner, so that rows and vector keep the same length.
    m_videoCodecs.emplace_back();
  }
  // Has to follow the codec lists, since it ends in ShowProfile(), which looks up the profile's
  // codecs in them.
  FillProfileList();
  Enable(1025, false);

  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kImportKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return;
  char text[1024] = {};
  // One byte is held back so that the zeroed buffer still ends in a zero, as registry strings need
  // not be stored with one.
  DWORD size = sizeof(text) - 1, type = 0;
  // RegCreateKeyExA also creates the key if there is none; a key just made has no value worth
  // reading.
  const bool read = disposition == REG_OPENED_EXISTING_KEY &&
                    RegQueryValueExA(key, kImportValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ;
  RegCloseKey(key);
  const QString value = read ? QString::fromUtf8(text) : QString();
  // The value is the path followed by "/1" for import on or "/0" for off, as OnOK() writes it. The
  // last two characters are cut off to get the path.
  if (value.endsWith("/1")) {
    m_importCheck->setChecked(true);
    // Comes before the import because it drops the current profile; the other way round it would
    // discard the one just imported.
    OnImportClicked();
    ImportProfileFile(value.left(value.size() - 2));
  }
}

void CWmvProfileDlg::FillProfileList() {
  m_profileCombo->clear();
  // After an import no version is selected and this is -1, which leaves the list empty.
  const int version = m_versionCombo->currentIndex();
  if (m_pManager && (version == 0 || version == 1)) {
    m_nVersion = version == 0 ? WMT_VER_8_0 : WMT_VER_7_0;
    DWORD count = 0;
    if (SUCCEEDED(m_pManager->SetSystemProfileVersion(static_cast<WMT_VERSION>(m_nVersion))) &&
        SUCCEEDED(m_pManager->GetSystemProfileCount(&count))) {
      for (DWORD i = 0; i < count; ++i) {
        ComPtr<IWMProfile> profile;
        // Rows are profile numbers here as well, so the list ends at the first profile that fails
        // to load.
        if (FAILED(m_pManager->LoadSystemProfile(i, profile.GetAddressOf())) || !profile) break;
        m_profileCombo->addItem(ProfileName(profile.Get()));
      }
    }
  }
  UpdateData(true);
  m_profileCombo->setCurrentIndex(m_profileCombo->count() > 0 ? 0 : -1);
  OnProfileChange();
}

void CWmvProfileDlg::OnProfileChange() {
  m_nProfileIndex = m_profileCombo->currentIndex();
  // Dropped first, so that a failed load leaves no profile and OnOK() refuses to close with the
  // former one.
  m_pProfile.Reset();
  if (!m_pManager || m_nProfileIndex < 0 ||
      FAILED(m_pManager->LoadSystemProfile(static_cast<DWORD>(m_nProfileIndex), m_pProfile.GetAddressOf())))
    return;
  ShowProfile();
}

bool CWmvProfileDlg::ShowProfile() {
  if (!m_pProfile) return false;
  // These values stand for a stream that the profile does not have. A profile without audio keeps
  // 44100 and so passes the sample rate test in OnOK().
  m_nWidth = 320;
  m_nHeight = 240;
  m_dFrameRate = 0;
  m_nSampleRate = 44100;
  m_bStereo = 0;
  m_nAudioBitRate = m_nVideoBitRate = 0;
  DWORD count = 0;
  if (FAILED(m_pProfile->GetStreamCount(&count))) return false;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IWMStreamConfig> stream;
    DWORD bitrate = 0;
    // One unreadable stream ends the whole display with false; the values read up to then stay in
    // the members.
    if (FAILED(m_pProfile->GetStream(i, stream.GetAddressOf())) || FAILED(stream->GetBitrate(&bitrate))) return false;
    std::vector<BYTE> block = MediaTypeOf(stream.Get());
    WM_MEDIA_TYPE* type = TypeOf(block);
    if (type == nullptr) return false;
    if (type->majortype == WMMEDIATYPE_Audio) {
      // The bit rate comes from the stream's configuration, not from the audio format.
      m_nAudioBitRate = static_cast<int>(bitrate);
      if (const WAVEFORMATEX* wf = AudioFormatOf(type)) {
        m_nSampleRate = wf->nSamplesPerSec;
        m_bStereo = wf->nChannels == 2 ? 1 : 0;
      }
      m_audioCodecCombo->setCurrentIndex(-1);
      // The loop has no break, so among codecs that share a subtype the last one is selected. The
      // video search below takes the first.
      for (size_t c = 0; c < m_audioCodecs.size(); ++c)
        if (m_audioCodecs[c].subtype == type->subtype) m_audioCodecCombo->setCurrentIndex(static_cast<int>(c));
      // Fills m_audioFormats for the codec just selected, which the search that follows depends
      // on. It also sets m_bModified, which is cleared at the end.
      OnAudioCodecChange();
      for (size_t f = 0; f < m_audioFormats.size(); ++f) {
        WM_MEDIA_TYPE* listed = TypeOf(m_audioFormats[f].mediaType);
        // The lengths are compared first, so that memcmp stays inside both blocks.
        if (listed != nullptr && listed->cbFormat == type->cbFormat &&
            std::memcmp(listed->pbFormat, type->pbFormat, type->cbFormat) == 0) {
          m_formatCombo->setCurrentIndex(static_cast<int>(f));
          break;
        }
      }
    } else if (type->majortype == WMMEDIATYPE_Video) {
      m_nVideoBitRate = static_cast<int>(bitrate);
      if (const VIDEOINFOHEADER* v = VideoFormatOf(type)) {
        FrameSize(v, &m_nWidth, &m_nHeight);
        m_dFrameRate = ZtWmFrameRate(v->AvgTimePerFrame);
      }
      m_videoCodecCombo->setCurrentIndex(-1);
      // Leaves out the last entry, which is the empty one. Written as c + 1 < size, the test also
      // holds for an empty vector, where size - 1 would wrap around.
      for (size_t c = 0; c + 1 < m_videoCodecs.size(); ++c)
        if (m_videoCodecs[c].subtype == type->subtype) {
          m_videoCodecCombo->setCurrentIndex(static_cast<int>(c));
          break;
        }
    }
  }
  m_videoBitRateEdit->setText(ZtFormat("%d", m_nVideoBitRate));
  ShowTotalBitRate();
  AddUniqueAndSelect(m_sizeCombo, ZtFormat("%dx%d", m_nWidth, m_nHeight));
  // A rate the list lacks is added; none (a stream without a time per
  // frame) selects the empty entry, whose value is 0.
  const long long wanted = static_cast<long long>(m_dFrameRate * 1000);
  int rate = -1;
  for (int i = 0; i < m_frameRateCombo->count() && rate < 0; ++i)
    if (static_cast<long long>(std::atof(m_frameRateCombo->itemText(i).toLatin1().constData()) * 1000) == wanted)
      rate = i;
  if (rate < 0) rate = AddUniqueAndSelect(m_frameRateCombo, ZtFormat("%f", m_dFrameRate));
  m_frameRateCombo->setCurrentIndex(rate);
  // Cleared last, because filling the controls has set it on the way. From here on it records just
  // the user's changes.
  m_bModified = 0;
  return true;
}

void CWmvProfileDlg::OnAudioCodecChange() {
  m_formatCombo->clear();
  m_audioFormats.clear();
  m_bModified = 1;
  const int codec = m_audioCodecCombo->currentIndex();
  ComPtr<IWMCodecInfo2> info;
  if (codec < 0 || !m_pManager ||
      FAILED(m_pManager->QueryInterface(IID_IWMCodecInfo2, reinterpret_cast<void**>(info.GetAddressOf()))))
    return;
  // Turns the row into the runtime's codec number, which differs from it when a codec was skipped.
  const DWORD index = m_audioCodecs[static_cast<size_t>(codec)].codec;
  DWORD count = 0;
  if (FAILED(info->GetCodecFormatCount(WMMEDIATYPE_Audio, index, &count))) return;
  for (DWORD f = 0; f < count; ++f) {
    ComPtr<IWMStreamConfig> config;
    DWORD length = 0;
    // The first call asks for the length of the description alone; the second fetches the text
    // together with the stream configuration.
    if (FAILED(info->GetCodecFormatDesc(WMMEDIATYPE_Audio, index, f, nullptr, nullptr, &length))) continue;
    std::wstring text(length, L'\0');
    if (FAILED(info->GetCodecFormatDesc(WMMEDIATYPE_Audio, index, f, config.GetAddressOf(), text.data(), &length)) ||
        !config)
      continue;
    Entry e;
    e.codec = index;
    config->GetBitrate(&e.bitrate);
    e.mediaType = MediaTypeOf(config.Get());
    // The text and its entry are added together, after the last test that can skip a format, so
    // that a row always matches its index in m_audioFormats.
    m_formatCombo->addItem(QString::fromWCharArray(text.c_str()));
    m_audioFormats.push_back(std::move(e));
  }
  // No format is chosen yet; ShowProfile() selects the one that equals the profile's.
  m_formatCombo->setCurrentIndex(-1);
}

void CWmvProfileDlg::OnAudioFormatChange() {
  m_bModified = 1;
  const int f = m_formatCombo->currentIndex();
  // With no row selected the former audio values stay in force.
  if (f >= 0 && static_cast<size_t>(f) < m_audioFormats.size()) {
    Entry& e = m_audioFormats[static_cast<size_t>(f)];
    m_nAudioBitRate = static_cast<int>(e.bitrate);
    if (const WAVEFORMATEX* wf = AudioFormatOf(TypeOf(e.mediaType))) {
      m_nSampleRate = wf->nSamplesPerSec;
      m_bStereo = wf->nChannels == 2 ? 1 : 0;
    }
  }
  ShowTotalBitRate();
}

void CWmvProfileDlg::OnVideoBitRateChange() {
  m_bModified = 1;
  // Text that is not a number gives 0. The total then shows the audio part alone, and OnOK()
  // leaves the video stream as it is.
  m_nVideoBitRate = std::atoi(m_videoBitRateEdit->text().toLatin1().constData());
  ShowTotalBitRate();
}

void CWmvProfileDlg::ShowTotalBitRate() {
  // Adds before dividing and drops the rest: 128000 + 32000 is 160000, shown as 156 Kbps.
  m_totalEdit->setText(ZtFormat("%d Kbps", (m_nAudioBitRate + m_nVideoBitRate) / 1024));
}

void CWmvProfileDlg::OnImportClicked() {
  const bool import = m_importCheck->isChecked();
  m_versionCombo->setEnabled(!import);
  m_profileCombo->setEnabled(!import);
  Enable(1025, import);
  // Switching import off goes back to the system profile still selected in the list.
  if (!import) {
    OnProfileChange();
    return;
  }
  // From here until a file has been imported there is no profile, so OnOK() does nothing.
  m_pProfile.Reset();
  m_frameRateCombo->setCurrentIndex(m_frameRateCombo->count() - 1);
  m_sizeCombo->setCurrentIndex(m_sizeCombo->count() - 1);
  m_videoCodecCombo->setCurrentIndex(m_videoCodecCombo->count() - 1);
  m_videoBitRateEdit->clear();
  m_totalEdit->clear();
}

void CWmvProfileDlg::OnBrowseProfile() {
  const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), "WMV profile (*.prx)", nullptr,
                                                    QFileDialog::ReadOnly);
  if (path.isEmpty()) return;
  // A file that is too large has already had its own message, so the general one is left out.
  if (!ImportProfileFile(path) && !m_bTooLarge)
    ZtMessageBox(this, ResString(IDS_PROFILE_NOT_IMPORTED, "The profile file could not be imported."), MB_OK);
}

bool CWmvProfileDlg::ImportProfileFile(const QString& path) {
  m_bTooLarge = false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // A longer file would be cut mid-profile: it is refused, not half read.
  const QByteArray bytes = file.read(static_cast<qint64>(kMaxProfileFile) + 1);
  file.close();
  if (bytes.size() > static_cast<qsizetype>(kMaxProfileFile)) {
    m_bTooLarge = true;
    ZtMessageBox(this, ResString(IDS_PROFILE_TOO_LARGE, "The profile file is larger than 64 KB."), MB_OK);
    return false;
  }
  const std::wstring text =
      ZtWmProfileTextFromBytes(reinterpret_cast<const BYTE*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  ComPtr<IWMProfile> profile;
  if (!m_pManager || FAILED(m_pManager->LoadProfileByData(text.c_str(), profile.GetAddressOf())) || !profile)
    return false;
  // Set once the text has been accepted, so a file that fails to load leaves the former profile in
  // place.
  m_pProfile = profile;
  m_versionCombo->setCurrentIndex(-1);
  // Marks the profile as none of the system's, so OnOK() delivers it as text even if nothing is
  // edited.
  m_nProfileIndex = -1;
  WMT_VERSION version = WMT_VER_8_0;
  if (SUCCEEDED(m_pProfile->GetVersion(&version))) m_nVersion = version;
  if (!ShowProfile()) return false;
  // The path is shown, and thereby stored by OnOK(), after the profile could be displayed.
  m_importEdit->setText(path);
  return true;
}

void CWmvProfileDlg::OnOK() {
  if (!m_pProfile || m_nWidth <= 0 || m_nHeight <= 0 || m_nSampleRate == 0) return;
  m_bHasProfileText = false;
  m_profileText.clear();
  // An unchanged system profile is fully named by its index. A changed or imported one gets the
  // index -1 and is handed over as text.
  if (m_bModified || m_nProfileIndex < 0) {
    m_nProfileIndex = -1;
    if (m_bModified) {
      DWORD count = 0;
      m_pProfile->GetStreamCount(&count);
      const int videoBitRate = std::atoi(m_videoBitRateEdit->text().toLatin1().constData());
      for (DWORD i = 0; i < count; ++i) {
        ComPtr<IWMStreamConfig> stream;
        ComPtr<IWMMediaProps> props;
        if (FAILED(m_pProfile->GetStream(i, stream.GetAddressOf())) ||
            FAILED(stream->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(props.GetAddressOf()))))
          continue;
        std::vector<BYTE> block = MediaTypeOf(stream.Get());
        WM_MEDIA_TYPE* type = TypeOf(block);
        if (type == nullptr) continue;
        // A format is applied when one is selected in the list; otherwise the audio stream keeps
        // its own.
        const int f = m_formatCombo->currentIndex();
        if (type->majortype == WMMEDIATYPE_Audio && f >= 0 && static_cast<size_t>(f) < m_audioFormats.size()) {
          Entry& e = m_audioFormats[static_cast<size_t>(f)];
          if (WM_MEDIA_TYPE* chosen = TypeOf(e.mediaType)) props->SetMediaType(chosen);
          // The stream's bit rate is what its encoder is given.
          stream->SetBitrate(e.bitrate);
        } else if (type->majortype == WMMEDIATYPE_Video && videoBitRate > 0) {
          stream->SetBitrate(static_cast<DWORD>(videoBitRate));
          if (VIDEOINFOHEADER* v = VideoFormatOf(type)) {
            // The block is a copy of the stream's type, so the new rate must be handed back with
            // SetMediaType(). It goes into the format as well as the stream's own bit rate, to
            // keep the two equal.
            v->dwBitRate = static_cast<DWORD>(videoBitRate);
            props->SetMediaType(type);
          }
        }
        // GetStream() gives a configuration whose changes reach the profile through this call;
        // without it the edits would not be in the saved text.
        m_pProfile->ReconfigStream(stream.Get());
      }
    }
    DWORD length = 0;
    // Called with a null buffer for the length first, then again for the text.
    if (m_pManager && SUCCEEDED(m_pManager->SaveProfile(m_pProfile.Get(), nullptr, &length)) && length > 0) {
      std::wstring text(length, L'\0');
      if (SUCCEEDED(m_pManager->SaveProfile(m_pProfile.Get(), text.data(), &length))) {
        // Building a new string from c_str() cuts the text at its terminating zero.
        for (wchar_t c : std::wstring(text.c_str())) {
          // Reached where wchar_t is wider than 16 bits. The character becomes a surrogate pair:
          // 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
          if (c >= 0x10000) {
            const unsigned u = static_cast<unsigned>(c) - 0x10000;
            m_profileText += static_cast<char16_t>(0xD800 + (u >> 10));
            m_profileText += static_cast<char16_t>(0xDC00 + (u & 0x3FF));
          } else {
            m_profileText += static_cast<char16_t>(c);
          }
        }
        m_bHasProfileText = true;
      }
    }
  }
  // The import choice for the next time; the user hears when it cannot be kept.
  const std::string value = (m_importEdit->text() + (m_importCheck->isChecked() ? "/1" : "/0")).toStdString();
  HKEY key = nullptr;
  bool saved = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kImportKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                               nullptr, &key, nullptr) == ERROR_SUCCESS;
  if (saved) {
    // The size includes the terminating zero, as REG_SZ expects. The bytes are UTF-8, which is how
    // InitControls() reads them, and the flush makes a failed write show up here.
    saved = RegSetValueExA(key, kImportValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS &&
            RegFlushKey(key) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  if (!saved)
    ZtMessageBox(this, ResString(IDS_IMPORT_CHOICE_NOT_SAVED, "The profile choice could not be saved."), MB_OK);
  // The dialog closes with OK even when the choice was not stored, since the profile itself does
  // not depend on it.
  CEngineDialog::OnOK();
}
