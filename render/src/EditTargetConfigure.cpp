// The export target's configuration: the output type and the settings
// dialog of that type, whose confirmed values go straight into the target.
#include <render/ZtDShowEditTarget.h>

#include <render/AudioCompressorDlg.h>
#include <render/AviSettingsDlg.h>
#include <render/DvAviSettingsDlg.h>
#include <render/EngineDialog.h>
#include <render/MpegSettingsDlg.h>
#include <render/OutputTypeDlg.h>
#include <render/WmvProfileDlg.h>

#include <engine/ZtAviFile.h>
#include <engine/ZtClip.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtParams.h>
#include <ui/msgbox.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>

namespace {

// The notice shown when a smart MPEG render falls back to a full one because of the reference
// clip's frame size.
constexpr UINT IDS_SMART_NEEDS_MACROBLOCKS = 1119;

// The option lists of one Configure call.
struct Options {
  // Only a reference to the target's m_options is held, so an Options must not outlive the target
  // or a change of that map.
  const ZtOptionMap& map;
  // Null means that the key is absent; a key with an empty list gives a valid pointer. Configure
  // relies on the difference: without TYPE it asks the user, with an empty TYPE it gives up.
  const ZtOptionList* List(const char* key) const {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }
  // The first entry of a present, non-empty list.
  bool First(const char* key, std::string* value) const {
    // On false, *value keeps what it held before, so callers test the result before they read it.
    const ZtOptionList* list = List(key);
    if (list == nullptr || list->empty()) return false;
    *value = list->front();
    return true;
  }
  // An absent key, an empty list and an empty first entry all give an empty text, so a dialog
  // cannot tell them apart.
  QString FirstText(const char* key) const {
    std::string value;
    return First(key, &value) ? QString::fromStdString(value) : QString();
  }
  // Compares whole words with their case: "smart" does not match "SMART".
  bool Has(const char* key, const char* word) const {
    const ZtOptionList* list = List(key);
    if (list == nullptr) return false;
    for (const std::string& entry : *list)
      if (entry == word) return true;
    return false;
  }
};

// Rounds up to the next multiple of step, for values from 0: 1080 with step 16 gives 1095 / 16 =
// 68, times 16 = 1088, while 720 stays 720.
int Multiple(int value, int step) { return (value + step - 1) / step * step; }

// Writes both outputs in every case; 0 x 0 stands for no clip or a clip without a video format.
void ClipSize(ZtClip* pClip, int* width, int* height) {
  const BITMAPINFOHEADER* format = pClip != nullptr ? pClip->GetVideoFormat() : nullptr;
  *width = format != nullptr ? format->biWidth : 0;
  *height = format != nullptr ? format->biHeight : 0;
}

bool HasNamedFile(ZtClip* pClip) {
  return pClip != nullptr && pClip->GetFile() != nullptr && !pClip->GetFile()->GetName().empty();
}

// Adds pClip unless the file of a listed clip is compatible with its file in video.
void ListUnlessCompatible(std::vector<ZtClip*>& list, ZtClip* pClip) {
  // The first clip of each format stands for the later ones that match it, so the dialog offers
  // one reference per format. Listed clips and pClip must have a file, since GetFile() is used
  // here unchecked; the callers test that before they call.
  for (ZtClip* pListed : list)
    if (pListed->GetFile()->IsCompatibleWith(pClip->GetFile(), TRUE, FALSE)) return;
  list.push_back(pClip);
}

// The profile a settings dialog opens with: the options' name and description.
template <class Values>
void OfferProfile(const Options& options, Values& values) {
  values.m_strProfileName = options.FirstText("PROFILE_NAME");
  values.m_strProfileDesc = options.FirstText("PROFILE_DESC");
}

// The profile a settings dialog confirmed.
void TakeProfile(ZtDShowEditTarget& target, const QString& name, const QString& desc) {
  target.m_strProfileName = name.toStdString();
  // Only the description is escaped; the name is stored as the dialog gave it.
  target.m_strProfileDesc = ZtEscapeParameterValue(desc.toStdString());
}

// A smart render copies from the reference the dialog chose; without one the
// movie is rendered in full.
void TakeSmartAviRender(ZtDShowEditTarget& target, const CProfileSettingsDlg& dlg) {
  // Both conditions are needed: the reference may be null even with the smart box set. Otherwise
  // m_nRenderMode keeps the ZtRenderFull that Configure put there. Fields a caller assigns after
  // this call win over what SetFormatFromFile wrote, and those assigned before it may be replaced.
  if (dlg.m_bSmart && dlg.m_pReference != nullptr) {
    target.m_nRenderMode = ZtRenderSmartAvi;
    target.SetFormatFromFile(dlg.m_pReference->GetFile());
  }
}

}  // namespace

// Settles the output type, resets the parameters, lets the method of that type show its dialog and
// copy the confirmed values, then derives the formats from them. FALSE does not mean an untouched
// target: render mode and placement are set early, and a cancelled settings dialog comes after the
// reset.
BOOL ZtDShowEditTarget::Configure(HWND hParent, const char* pszOptions) {
  if (!ZtTarget::Configure(hParent, pszOptions)) return FALSE;
  m_nPlacement = 0;
  // The methods for MPEG, DV AVI and AVI take m_tracks.front(), which is undefined for an empty
  // list.
  if (m_tracks.empty()) return FALSE;
  m_nRenderMode = ZtRenderFull;
  CEngineResourceScope resources;
  // The window handle carries a QWidget pointer here. Without one the active window becomes the
  // parent, and that too is null when the application has none.
  QWidget* parent = hParent != nullptr ? static_cast<QWidget*>(hParent) : QApplication::activeWindow();
  const Options options{m_options};

  // Exactly one TYPE word decides without asking. A word outside this chain leaves m_nOutputType
  // as it was before the call.
  if (const ZtOptionList* types = options.List("TYPE"); types != nullptr && types->size() == 1) {
    const std::string& type = types->front();
    if (type == "MPEG") m_nOutputType = ZtOutputMpeg;
    else if (type == "AVI") m_nOutputType = ZtOutputAvi;
    else if (type == "DVAVI") m_nOutputType = ZtOutputDvAvi;
    else if (type == "WMV" || type == "ASF") m_nOutputType = ZtOutputWmv;
    else if (type == "WAV") m_nOutputType = ZtOutputWav;
  } else if (types != nullptr && types->empty()) {
    return FALSE;
  } else {
    COutputTypeDlg dlg(parent);
    if (types != nullptr) {
      // The mask starts empty and each word adds its bit, so MPEG and WMV give 1 | 8 = 9. WAV has
      // no bit. Without a TYPE list the dialog keeps the mask it was built with.
      dlg.m_dwMask = 0;
      for (const std::string& type : *types) {
        if (type == "MPEG") dlg.m_dwMask |= 1;
        else if (type == "AVI") dlg.m_dwMask |= 2;
        else if (type == "DVAVI") dlg.m_dwMask |= 4;
        else if (type == "WMV" || type == "ASF") dlg.m_dwMask |= 8;
      }
    }
    if (dlg.DoModal() != IDOK) return FALSE;
    // The choice numbers do not follow the order of the mask bits: choice 1 is DV AVI and choice 2
    // plain AVI, whereas in the mask AVI comes before DVAVI. This chain has no WAV, which is
    // reached only as the single TYPE word.
    m_nOutputType = dlg.m_nChoice == 0   ? ZtOutputMpeg
                    : dlg.m_nChoice == 1 ? ZtOutputDvAvi
                    : dlg.m_nChoice == 2 ? ZtOutputAvi
                                         : ZtOutputWmv;
  }

  // Must come before the type's method: each one overwrites just some of the parameters, and the
  // rest keep their reset values.
  ResetParameters();
  ZtMpegFile::SetDefaultMatrices(&m_mpegInfo);
  BOOL confirmed = TRUE;
  switch (m_nOutputType) {
    case ZtOutputMpeg: confirmed = ConfigureMpeg(parent); break;
    case ZtOutputDvAvi: confirmed = ConfigureDvAvi(parent); break;
    case ZtOutputAvi: confirmed = ConfigureAvi(parent); break;
    case ZtOutputWav: confirmed = ConfigureWav(parent); break;
    case ZtOutputWmv: confirmed = ConfigureWmv(parent); break;
    default: break;
  }
  if (!confirmed) return FALSE;
  // Done once for all types, after the dialogs and before DeriveFormats, so that the derived
  // formats see the rounded rate.
  m_audioFormat.nSamplesPerSec = RoundSampleRate(m_audioFormat.nSamplesPerSec);
  m_strParameters.clear();
  return DeriveFormats();
}

// Works in three parts: the options preset the dialog, the clips of the first track are sorted
// into candidates for a reference, and the confirmed result is copied according to the render
// mode.
BOOL ZtDShowEditTarget::ConfigureMpeg(QWidget* parent) {
  const Options options{m_options};
  CMpegSettingsDlg dlg(parent);
  if (const ZtOptionList* list = options.List("SUBTYPE"); list != nullptr && !list->empty()) {
    // A given list replaces the dialog's own mask: VCD and DVD give 2 | 8 = 10. Unknown words add
    // nothing, so a list of unknown words alone leaves 0.
    dlg.m_dwSubtypes = 0;
    for (const std::string& s : *list)
      dlg.m_dwSubtypes |= s == "MPEG1" ? 1 : s == "VCD" ? 2 : s == "SVCD" ? 4 : s == "DVD" ? 8
                          : s == "MPEG2" ? 16 : 0;
  }
  if (const ZtOptionList* list = options.List("NTSC"); list != nullptr && !list->empty()) {
    // Bit 1 allows NTSC and bit 2 the other system; a list with both YES and NO gives 3.
    dlg.m_dwTvSystems = 0;
    for (const std::string& s : *list) {
      if (s == "YES" || s == "1" || s == "TRUE") dlg.m_dwTvSystems |= 1;
      if (s == "NO" || s == "0" || s == "FALSE") dlg.m_dwTvSystems |= 2;
    }
  }
  // Each entry overwrites the one before, so the last word decides, and an unknown word means a
  // full render.
  if (const ZtOptionList* list = options.List("RENDER"))
    for (const std::string& s : *list)
      dlg.m_nRender = s == "MERGE" ? MPEG_RENDER_MERGE : s == "SMART" ? MPEG_RENDER_SMART : MPEG_RENDER_FULL;
  std::string value;
  // A bit rate from the options is fixed: the user sees it but cannot edit it. Text that is no
  // number becomes 0.
  if (options.First("DVD_BITRATE", &value)) {
    dlg.m_nDvdBitRate = std::atoi(value.c_str());
    dlg.m_bDvdBitRateEditable = 0;
  }
  CMpegOptionValues& o = dlg.m_options;
  o.m_strWidth = options.FirstText("WIDTH");
  o.m_strHeight = options.FirstText("HEIGHT");
  o.m_strFrameRate = options.FirstText("FRAMERATE");
  o.m_strBitRate = options.FirstText("BITRATE");
  o.m_strSampleRate = options.FirstText("SAMPLERATE");
  o.m_strAudioBitRate = options.FirstText("AUDIOBITRATE");
  OfferProfile(options, o);
  // The flags change only when their option is present; otherwise the dialog's own defaults stand.
  if (options.First("VBR", &value)) o.m_bVbr = ZtIsTrueWord(value) ? 1 : 0;
  if (options.First("INTERLACEENCODING", &value)) o.m_bInterlaceEncoding = ZtIsTrueWord(value) ? 1 : 0;
  if (options.First("DEINTERLACE", &value)) o.m_bDeinterlace = ZtIsTrueWord(value) ? 1 : 0;
  if (options.First("TOPFIRST", &value)) o.m_nTopFirst = std::atoi(value.c_str());

  // Sources that the export could copy (smart) or join (merge).
  ZtClip* pTrack = m_tracks.front();
  // Set together with mergePossible and only for clip 0, so it may be used wherever mergePossible
  // is true.
  ZtMpegFile* pReference = nullptr;
  bool mergePossible = false;
  for (int i = 0; i < pTrack->GetChildCount(); ++i) {
    ZtClip* pClip = pTrack->GetChild(i);
    auto* pMpeg = pClip->GetFile() != nullptr ? dynamic_cast<ZtMpegFile*>(pClip->GetFile()) : nullptr;
    const bool plainMpeg = pMpeg != nullptr && pClip->IsPlainCopy();
    if (i == 0) {
      // Without a named file, clip 0 leaves the dialog's size and frame rate alone and
      // mergePossible false; the later clips are then compared only with the listed candidates.
      if (!HasNamedFile(pClip)) continue;
      ClipSize(pClip, &dlg.m_nWidth, &dlg.m_nHeight);
      std::string rate;
      dlg.m_strSourceFrameRate = QString::fromStdString(*pClip->GetFile()->FormatFrameRate(&rate));
      if (plainMpeg) {
        dlg.m_candidates.push_back(pClip);
        if (IsPlainEdit()) {
          pReference = pMpeg;
          mergePossible = true;
        }
      }
      continue;
    }
    // A clip that is no plain MPEG copy breaks the run of joinable clips, but plain ones after it
    // may still be listed as references.
    if (!plainMpeg) {
      mergePossible = false;
      continue;
    }
    if (mergePossible) {
      // A clip that fully matches clip 0 needs no entry, as clip 0 already stands for it. The
      // first mismatch ends the run and goes on to the list below: clips A, A, B list A and B.
      if (pReference->IsCompatibleWith(pMpeg, TRUE, TRUE)) continue;
      mergePossible = false;
    }
    ListUnlessCompatible(dlg.m_candidates, pClip);
  }

  if (dlg.DoModal() != IDOK) return FALSE;
  TakeProfile(*this, dlg.m_strName, dlg.m_strDesc);
  CMpegResult r{};
  dlg.GetResult(&r);
  ZtClip* pSource = dlg.m_pReference;
  int sourceWidth = 0, sourceHeight = 0;
  ClipSize(pSource, &sourceWidth, &sourceHeight);
  // Without a chosen reference there is nothing to copy or join, so the render is full. Beyond
  // this line, merge and smart imply that pSource is not null.
  int choice = pSource != nullptr ? dlg.m_nRender : MPEG_RENDER_FULL;
  // For example 720 x 480 passes, while 1920 x 1080 does not, since 1080 % 16 = 8. A merge is not
  // tested.
  if (choice == MPEG_RENDER_SMART && (sourceWidth % 16 != 0 || sourceHeight % 16 != 0)) {
    // Only whole macroblocks can be copied: the user hears that the movie
    // is rendered in full instead.
    ZtMessageBox(parent, CEngineDialog::ResString(IDS_SMART_NEEDS_MACROBLOCKS, ""), MB_OK | MB_ICONINFORMATION);
    choice = MPEG_RENDER_FULL;
  }
  // Shared by the smart and the full render. In the smart one it must follow SetFormatFromFile, so
  // that the dialog's sound settings replace those of the reference file.
  auto takeAudio = [&] {
    m_mpegInfo.nAudioMode = static_cast<DWORD>(r.nAudioMode);
    m_mpegInfo.nSampleRateIndex = static_cast<DWORD>(r.nSampleRateIndex);
    m_mpegInfo.nAudioBitRateIndex = static_cast<DWORD>(r.nAudioBitRateIndex);
    m_mpegInfo.nAudioLayer = 2;
    m_audioFormat.nSamplesPerSec = static_cast<DWORD>(ZtMpegFile::SampleRateFromIndex(r.nSampleRateIndex));
    m_audioFormat.nChannels = static_cast<WORD>(ZtMpegFile::ChannelsFromMode(r.nAudioMode));
    m_nMpegQuality = r.nEncoderOption;
  };
  if (choice == MPEG_RENDER_MERGE) {
    m_nRenderMode = ZtRenderMerge;
    SetFormatFromFile(pSource->GetFile());
  } else if (choice == MPEG_RENDER_SMART) {
    m_nRenderMode = ZtRenderSmartMpeg;
    SetFormatFromFile(pSource->GetFile());
    takeAudio();
    // A smart render ignores the interlace settings of the dialog; they reach the target in a full
    // render only.
    m_bInterlaced = 0;
    m_nTopFirst = 0;
    m_bDeinterlace = 0;
  } else {
    m_nRenderMode = ZtRenderFull;
    m_mpegInfo.bHasVideo = 1;
    m_mpegInfo.bHasAudio = 1;
    m_mpegInfo.nSubtype = static_cast<DWORD>(r.nMuxType);
    m_mpegInfo.nFrameRateCode = static_cast<DWORD>(r.nFrameRateCode);
    m_nBitRate = r.nBitRate;
    m_mpegInfo.nAspectRatio = static_cast<DWORD>(r.nAspectRatio);
    m_mpegInfo.nProfile = static_cast<DWORD>(r.nProfile);
    m_mpegInfo.nLevel = static_cast<DWORD>(r.nLevel);
    m_mpegInfo.bVbr = static_cast<DWORD>(r.bVbr);
    m_bInterlaced = r.bInterlaced;
    m_nTopFirst = r.nTopFirst;
    m_bDeinterlace = r.bDeinterlace;
    takeAudio();
    m_dFrameRate = ZtMpegFile::FrameRateFromCode(r.nFrameRateCode);
    const int width = Multiple(r.nWidth, 16);
    // Interlaced frames need a multiple of 32, so that each field has whole rows of 16 lines: a
    // height of 240 grows to 256 when interlaced and stays 240 otherwise.
    const int height = Multiple(r.nHeight, r.bInterlaced ? 32 : 16);
    // A frame that had to grow shows the pictures centred, not stretched.
    if (width != r.nWidth || height != r.nHeight) m_nPlacement = 0x22;
    m_videoFormat.biWidth = width;
    m_videoFormat.biHeight = height;
  }
  return TRUE;
}

BOOL ZtDShowEditTarget::ConfigureDvAvi(QWidget* parent) {
  const Options options{m_options};
  CDvAviSettingsDlg dlg(parent);
  CDvOptionValues& o = dlg.m_options;
  o.m_strSubtype = options.FirstText("SUBTYPE");
  o.m_strWidth = options.FirstText("WIDTH");
  o.m_strHeight = options.FirstText("HEIGHT");
  o.m_strNtsc = options.FirstText("NTSC");
  o.m_strRealSampleRate = options.FirstText("REAL_SAMPLERATE");
  OfferProfile(options, o);
  std::string value;
  // Only the presence of one of the three options counts here; the value read is not used.
  if (options.First("PROFILE_ENABLE", &value) || options.First("PROFILE_NAME", &value) ||
      options.First("PROFILE_DESC", &value))
    dlg.m_bProfileLock = 0;
  if (options.Has("RENDER", "SMART")) dlg.m_bSmart = 1;
  ZtClip* pTrack = m_tracks.front();
  for (int i = 0; i < pTrack->GetChildCount(); ++i) {
    ZtClip* pClip = pTrack->GetChild(i);
    auto* pAvi = pClip->GetFile() != nullptr ? dynamic_cast<ZtAviFile*>(pClip->GetFile()) : nullptr;
    int index = 0, ntsc = 0;
    // GetDvSize serves as a test only: a file whose size it cannot name is no candidate, and the
    // index and system it returns are dropped.
    if (pAvi != nullptr && pClip->IsPlainCopy() && pAvi->IsDv() && pAvi->GetDvSize(&index, &ntsc))
      ListUnlessCompatible(dlg.m_candidates, pClip);
  }
  if (dlg.DoModal() != IDOK) return FALSE;
  TakeProfile(*this, dlg.m_strName, dlg.m_strDesc);
  // A negative index, as of a list without a selection, becomes size 0.
  m_nDvResolution = dlg.m_nSize >= 0 ? dlg.m_nSize : 0;
  // In both lists the first entry, index 0, means yes: NTSC here, type 1 in the next line.
  m_bDvNtsc = dlg.m_nTv == 0 ? 1 : 0;
  m_bDvType1 = dlg.m_nType == 0 ? 1 : 0;
  // Placed before the sample rate, frame size and frame rate are assigned, so that the dialog's
  // values for these stand even when a reference file supplied its own.
  TakeSmartAviRender(*this, dlg);
  m_nDvSampleRate = dlg.m_nSampleRate != 0 ? 48000 : 32000;
  // The sound is written at the rate the user chose.
  m_audioFormat.nSamplesPerSec = static_cast<DWORD>(m_nDvSampleRate);
  int width = 720, height = 480;
  ZtAviFile::DvFrameSize(m_nDvResolution, m_bDvNtsc, &width, &height);
  m_videoFormat.biWidth = width;
  m_videoFormat.biHeight = height;
  m_dFrameRate = m_bDvNtsc ? 29.97 : 25.0;
  m_nOutputType = ZtOutputDvAvi;
  return TRUE;
}

BOOL ZtDShowEditTarget::ConfigureAvi(QWidget* parent) {
  const Options options{m_options};
  CAviSettingsDlg dlg(parent);
  CAviOptionValues& o = dlg.m_options;
  o.m_strWidth = options.FirstText("WIDTH");
  o.m_strHeight = options.FirstText("HEIGHT");
  o.m_strFrameRate = options.FirstText("FRAMERATE");
  o.m_strAudioName = options.FirstText("AVI_AUDIO_STRING_NAME");
  o.m_strAudioFormatName = options.FirstText("AVI_AUDIO_FORMAT_STRING_NAME");
  o.m_strVideoName = options.FirstText("AVI_VIDEO_STRING_NAME");
  o.m_strKeyFrame = options.FirstText("AVI_KEYFRAME");
  o.m_strQuality = options.FirstText("AVI_QUALITY");
  OfferProfile(options, o);
  if (options.Has("RENDER", "SMART")) dlg.m_bSmart = 1;
  ZtClip* pTrack = m_tracks.front();
  for (int i = 0; i < pTrack->GetChildCount(); ++i) {
    ZtClip* pClip = pTrack->GetChild(i);
    // Guards the rest of the loop body, which uses GetFile() unchecked.
    if (!HasNamedFile(pClip)) continue;
    if (i == 0) {
      ClipSize(pClip, &dlg.m_nWidth, &dlg.m_nHeight);
      std::string rate;
      dlg.m_strFrameRate = QString::fromStdString(*pClip->GetFile()->FormatFrameRate(&rate));
    }
    auto* pAvi = dynamic_cast<ZtAviFile*>(pClip->GetFile());
    // Type 1 DV files are left out as references for a plain AVI.
    if (pAvi != nullptr && pClip->IsPlainCopy() && !pAvi->IsDvType1()) ListUnlessCompatible(dlg.m_candidates, pClip);
  }
  // m_lastAvi belongs to the target and outlives the call, so a second Configure offers what the
  // user confirmed last.
  if (m_lastAvi.chosen) {
    CAviOptionValues& last = dlg.m_lastChosen;
    last.m_strWidth = QString::number(m_lastAvi.width);
    last.m_strHeight = QString::number(m_lastAvi.height);
    last.m_strFrameRate = QString::fromStdString(m_lastAvi.frameRate);
    last.m_strVideoName = QString::fromStdString(m_lastAvi.video);
    last.m_strAudioName = QString::fromStdString(m_lastAvi.audio);
    last.m_strAudioFormatName = QString::fromStdString(m_lastAvi.audioFormat);
    last.m_strQuality = QString::number(m_lastAvi.quality);
    // A negative key frame value means that none was set and is shown as an empty text.
    last.m_strKeyFrame = m_lastAvi.keyFrame >= 0 ? QString::number(m_lastAvi.keyFrame) : QString();
    dlg.m_bHasLastChosen = true;
  }
  if (dlg.DoModal() != IDOK) return FALSE;
  // Written only after OK, so a cancelled dialog keeps the earlier choice. The braces fill the
  // fields by position, so their order must match the struct. A stream without a compressor is
  // remembered under the dialog's "no compression" text rather than as an empty name.
  m_lastAvi = {true, dlg.m_nWidth, dlg.m_nHeight, dlg.m_nQuality, dlg.m_nKeyFrame, dlg.m_strFrameRate.toStdString(),
               dlg.m_strVideoName.isEmpty() ? dlg.m_strNoCompression.toStdString() : dlg.m_strVideoName.toStdString(),
               dlg.m_strAudioName.isEmpty() ? dlg.m_strNoCompression.toStdString() : dlg.m_strAudioName.toStdString(),
               dlg.m_strAudioFormatName.toStdString()};
  TakeProfile(*this, dlg.m_strName, dlg.m_strDesc);
  // The state is moved out of the dialog and must not be read from dlg afterwards.
  m_stateBlock = std::move(dlg.m_state);
  m_nAviQuality = dlg.m_nQuality;
  m_nAviKeyFrame = dlg.m_nKeyFrame;
  m_strVideoCompressor = dlg.m_strVideoId.toStdString();
  m_strAudioCompressor = dlg.m_strAudioId.toStdString();
  m_videoFormat.biWidth = dlg.m_nWidth;
  m_videoFormat.biHeight = dlg.m_nHeight;
  m_dFrameRate = std::atof(dlg.m_strFrameRate.toLatin1().constData());
  TakeSmartAviRender(*this, dlg);
  // Follows TakeSmartAviRender, so that the sample rate from the dialog's audio format is the one
  // that stays.
  TakeAudioFormat(std::move(dlg.m_audioFormat));
  m_strAudioLabel = dlg.m_strAudioName.toStdString();
  m_strVideoLabel = dlg.m_strVideoName.toStdString();
  m_strAudioFormatLabel = dlg.m_strAudioFormatName.toStdString();
  m_nOutputType = ZtOutputAvi;
  return TRUE;
}

// Uses neither the tracks nor the options; the video settings stay as ResetParameters left them.
BOOL ZtDShowEditTarget::ConfigureWav(QWidget* parent) {
  CAudioCompressorDlg dlg(parent);
  if (dlg.DoModal() != IDOK) return FALSE;
  m_strAudioCompressor = dlg.m_strId.toStdString();
  TakeAudioFormat(std::move(dlg.m_format));
  m_strAudioLabel = dlg.m_strName.toStdString();
  m_strAudioFormatLabel = dlg.m_strFormatName.toStdString();
  m_nOutputType = ZtOutputWav;
  return TRUE;
}

BOOL ZtDShowEditTarget::ConfigureWmv(QWidget* parent) {
  // Cleared before the dialog opens, so an earlier profile is gone even if the user cancels.
  m_wmvProfile.clear();
  m_bHasWmvProfile = 0;
  std::string property;
  // A missing job list or property, or text that is no number, leads to the system profile dialog;
  // only 2 and above opens the custom one.
  const bool custom = m_pJoblist != nullptr && m_pJoblist->GetProperty("WMV_Profile", &property) &&
                      std::atoi(property.c_str()) >= 2;
  // What both dialogs give.
  auto take = [this](const auto& dlg) {
    m_videoFormat.biHeight = dlg.m_nHeight;
    m_videoFormat.biWidth = dlg.m_nWidth;
    m_audioFormat.nSamplesPerSec = dlg.m_nSampleRate;
    // Relies on m_bStereo being 0 or 1, giving one or two channels.
    m_audioFormat.nChannels = static_cast<WORD>(1 + dlg.m_bStereo);
    m_nWmvIndex = dlg.m_nProfileIndex;
  };
  if (custom) {
    CWmvProfileDlg dlg(parent);
    if (dlg.DoModal() != IDOK) return FALSE;
    take(dlg);
    m_dFrameRate = dlg.m_dFrameRate;
    m_nWmvVersion = dlg.m_nVersion;
    m_wmvProfile = std::move(dlg.m_profileText);
    m_bHasWmvProfile = dlg.m_bHasProfileText ? 1 : 0;
  } else {
    CWmvSystemProfileDlg dlg(parent);
    if (dlg.DoModal() != IDOK) return FALSE;
    take(dlg);
    m_dFrameRate = dlg.m_nFrameRate;
    m_nWmvVersion = 0x80000;
  }
  // A profile without a time per frame leaves the rate of the reset formats.
  if (m_dFrameRate <= 0) m_dFrameRate = 29.97;
  m_nOutputType = ZtOutputWmv;
  return TRUE;
}

// Takes the block by value, so callers can move their buffer in. Without a usable header the rate
// is 44100 and the channel count stays as it was.
void ZtDShowEditTarget::TakeAudioFormat(std::vector<BYTE> block) {
  m_audioFormatBlock = std::move(block);
  m_audioFormat.nSamplesPerSec = 44100;
  // Also covers an empty block. A partial header is dropped rather than kept, so
  // m_audioFormatBlock is either empty or holds at least a whole WAVEFORMATEX.
  if (m_audioFormatBlock.size() < sizeof(WAVEFORMATEX)) {
    m_audioFormatBlock.clear();
    return;
  }
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_audioFormatBlock.data());
  m_audioFormat.nSamplesPerSec = wf->nSamplesPerSec;
  // The sound is composed with the channels the compressor is to get.
  if (wf->nChannels == 1 || wf->nChannels == 2) m_audioFormat.nChannels = wf->nChannels;
}
