/*
 * Holds the tracks and export settings of an edit and renders it to a movie file. The Read methods
 * turn the parameter map into members, and GetParameterString turns the members back into text,
 * which it caches. AddClip fills the tracks, from which ComputeRange works out the span to render.
 * OpenOutput must come before Render: it creates a temporary file beside the wanted movie, Render
 * picks the merging, network, smart or full route to fill it, and only a good result is renamed
 * into place. Callers learn the outcome from m_bRenderResult, since Render also returns TRUE after
 * a failed export.
 */
#include <render/ZtDShowEditTarget.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <engine/ZtAviFile.h>
#include <engine/ZtClip.h>
#include <engine/ZtFilter.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtRunFiles.h>
#include <render/ZtDShowEncodingInst.h>
#include <render/SmartSegments.h>
#include <render/ZtAviSmartTarget.h>
#include <render/ZtMpegMergeTarget.h>
#include <render/ZtMpegNetTarget.h>
#include <render/ZtMpegSmartTarget.h>
#include <vfw/compressors.h>
#include <win/error.h>

namespace {

// Clip times are seconds held as doubles, while the render range is held in whole units of 100
// nanoseconds.
constexpr double kUnitsPerSecond = 10000000.0;

// The movie being written beside its target: this prefix, the process id, '-'.
constexpr char kWorkPrefix[] = ".zt-render-";

// Kind 3 is the editing export target; every other kind joins MPEG files.
ZtTarget* MakeStudioTarget(int nKind, ZtJoblist* pJoblist) {
  if (nKind == 3) return new ZtDShowEditTarget(pJoblist);
  return new ZtMpegMergeTarget(pJoblist);
}

// The trailing slash is kept so that a file name can be appended directly: /a/b.avi gives /a/, and
// a bare b.avi gives ./ as its folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The system's text for an errno value, without its line end.
std::string ReasonOf(int error) {
  // The errno value is mapped to a Win32 code first, because FormatMessageA looks up those. If no
  // text comes back, strerror supplies one.
  char text[256] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                 nullptr, ZtWin32ErrorFromErrno(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                 sizeof text, nullptr);
  std::string reason(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  return reason.empty() ? std::string(std::strerror(error)) : reason;
}

}  // namespace

// Has to run before targets are created by kind, as it registers the function that picks their
// class.
void ZtInstallRenderTargets() { ZtSetTargetFactory(MakeStudioTarget); }

ZtDShowEditTarget::ZtDShowEditTarget(ZtJoblist* pJoblist) : ZtTarget(pJoblist) {
  ZtMpegFile::SetDefaultMatrices(&m_mpegInfo);
}

// The file is closed before it is removed. Render clears the work path when it finishes, so a
// completed movie is not touched here.
ZtDShowEditTarget::~ZtDShowEditTarget() {
  CloseOutput();
  // A temporary file that no render completed never outlives the target.
  if (!m_strWorkPath.empty()) {
    ::unlink(m_strWorkPath.c_str());
    ZtRunFileForget(m_strWorkPath);
  }
}

// Takes the export format from a source file. For MPEG the stream settings are copied and the base
// class then carries on, while an AVI file that is not DV is handled here completely.
BOOL ZtDShowEditTarget::SetFormatFromFile(ZtFile* pFile) {
  m_nPlacement = 0;
  if (pFile != nullptr && pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtMpegFile))) {
    m_mpegInfo = *static_cast<ZtMpegFile*>(pFile)->GetStreamInfo();
    m_mpegInfo.bMultiplexed = 1;
  } else if (pFile != nullptr && pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtAviFile)) &&
             !static_cast<ZtAviFile*>(pFile)->IsDv()) {
    // The copied frames keep their own stream header and format.
    auto* pAvi = static_cast<ZtAviFile*>(pFile);
    // The smart AVI target builds its joined stream from this header and the format block below.
    // ReadAvi clears both, so this method has to run after the parameters are read.
    m_pAviVideoHeader = std::make_unique<AVISTREAMINFOA>(pAvi->m_videoHeader);
    m_videoFormatBlock.assign(pAvi->m_pVideoFormatBlock, pAvi->m_pVideoFormatBlock + pAvi->m_cbVideoFormatBlock);
    // Dropping the cached text makes GetParameterString build it again with the new format.
    m_strParameters.clear();
    return TRUE;
  }
  return ZtTarget::SetFormatFromFile(pFile);
}

// ---- Parameter string -------------------------------------------------------

BOOL ZtDShowEditTarget::ReadParameters() {
  // Full rendering stands unless a reader chooses otherwise, and a missing TYPE means MPEG. The
  // readers run before the base class, so the values they force or default are already in the map
  // when it reads.
  m_nRenderMode = ZtRenderFull;
  auto it = m_parameters.find("TYPE");
  const std::string type = it == m_parameters.end() ? std::string("MPEG") : it->second;
  if (type == "MPEG") ReadMpeg();
  else if (type == "DVAVI") ReadDvAvi();
  else if (type == "AVI") ReadAvi();
  else if (type == "ASF") ReadAsf();
  else if (type == "WAV") {
    // A sound-only export ends here and skips the reading done by the base class.
    ReadWav();
    return TRUE;
  }
  return ZtTarget::ReadParameters();
}

namespace {

// Lookups of the parameter map with the vocabulary's default and forced rules.
struct ParamAccess {
  // This refers to the target's own map, so Default and Force change the stored parameters and not
  // a copy.
  ZtParamMap& map;
  std::string Get(const char* key, const char* missing) const {
    auto it = map.find(key);
    return it == map.end() ? std::string(missing) : it->second;
  }
  bool Has(const char* key) const { return map.count(key) != 0; }
  // The at call throws for a missing key, so callers first test with Has or set a Default. Text
  // that is not a number gives 0.
  int Int(const char* key) const { return std::atoi(map.at(key).c_str()); }
  // An existing value is left alone by emplace, so of several defaults for one key the first wins.
  void Default(const char* key, const char* value) const { map.emplace(key, value); }
  void Force(const char* key, const char* value) const { map[key] = value; }
};

}  // namespace

// Goes from the special to the general: the subtype forces or defaults its own values, then common
// defaults fill what is left. SUBTYPE=DVD with NTSC=NO gives 720 by 576 at 25 frames a second, and
// a BITRATE of 6000000 unless one was given.
void ZtDShowEditTarget::ReadMpeg() {
  ParamAccess p{m_parameters};
  m_nOutputType = ZtOutputMpeg;
  m_mpegInfo.bHasVideo = 1;
  m_mpegInfo.bHasAudio = 1;
  const std::string render = p.Get("RENDER", "SMART");
  // Smart is the default, and a word other than MERGE or SMART means full rendering.
  m_nRenderMode = render == "MERGE" ? ZtRenderMerge
                  : render == "SMART" ? ZtRenderSmartMpeg
                                      : ZtRenderFull;
  const std::string subtype = p.Get("SUBTYPE", "VCD");
  const bool ntsc = ZtIsTrueWord(p.Get("NTSC", "YES"));
  // Height and frame rate are replaced even when they were given, so the two cannot come from
  // different television standards.
  auto standard = [&](const char* ntscHeight, const char* palHeight) {
    p.Force("HEIGHT", ntsc ? ntscHeight : palHeight);
    p.Force("FRAMERATE", ntsc ? "29.97" : "25");
  };
  if (subtype == "VCD") {
    m_mpegInfo.nSubtype = 1;
    p.Force("WIDTH", "352");
    p.Default("BITRATE", "1150000");
    standard("240", "288");
    p.Force("SAMPLERATE", "44100");
  } else if (subtype == "SVCD" || subtype == "DVD") {
    const bool dvd = subtype == "DVD";
    m_mpegInfo.nSubtype = dvd ? 4 : 3;
    p.Force("WIDTH", dvd ? "720" : "480");
    p.Default("BITRATE", dvd ? "6000000" : "2500000");
    standard("480", "576");
    p.Default("PROFILE", "4");
    p.Default("LEVEL", "8");
    p.Force("SAMPLERATE", dvd ? "48000" : "44100");
  } else if (subtype == "MPEG1") {
    m_mpegInfo.nSubtype = 0;
    p.Default("WIDTH", "352");
    p.Default("HEIGHT", "240");
  } else if (subtype == "MPEG2") {
    m_mpegInfo.nSubtype = 2;
    p.Default("WIDTH", "720");
    p.Default("HEIGHT", "480");
    p.Default("PROFILE", "4");
    p.Default("LEVEL", "8");
  }
  // Takes effect only for subtypes that set no frame rate above, such as MPEG1. The BITRATE
  // default below works the same way.
  p.Default("FRAMERATE", "29.97");
  m_mpegInfo.nFrameRateCode =
      static_cast<DWORD>(ZtMpegFile::FrameRateToCode(std::atof(p.Get("FRAMERATE", "").c_str())));
  p.Default("BITRATE", "1150000");
  // These optional fields change only when their key is present. Otherwise m_mpegInfo keeps what
  // it held, for example from an earlier SetFormatFromFile.
  if (p.Has("ASPECTRATIO")) m_mpegInfo.nAspectRatio = static_cast<DWORD>(p.Int("ASPECTRATIO"));
  if (p.Has("VBR") && ZtIsTrueWord(p.Get("VBR", ""))) m_mpegInfo.bVbr = 1;
  if (p.Has("PROFILE")) m_mpegInfo.nProfile = static_cast<DWORD>(p.Int("PROFILE"));
  if (p.Has("LEVEL")) m_mpegInfo.nLevel = static_cast<DWORD>(p.Int("LEVEL"));
  m_mpegInfo.nAudioLayer = 2;
  p.Default("CHANNEL", "2");
  m_mpegInfo.nAudioMode = static_cast<DWORD>(ZtMpegFile::ModeFromChannels(p.Int("CHANNEL")));
  p.Default("SAMPLERATE", "44100");
  m_mpegInfo.nSampleRateIndex =
      static_cast<DWORD>(ZtMpegFile::SampleRateToIndex(p.Int("SAMPLERATE")));
  // The default of 224 is used here without being stored in the map.
  const int kbps = std::atoi(p.Get("AUDIOBITRATE", "224").c_str());
  m_mpegInfo.nAudioBitRateIndex = static_cast<DWORD>(ZtMpegFile::AudioBitRateToIndex(2, kbps));
}

// Frame size and rate follow from the NTSC choice and override what the parameters say. A SUBTYPE
// other than TYPE1 means type 2.
void ZtDShowEditTarget::ReadDvAvi() {
  ParamAccess p{m_parameters};
  m_nOutputType = ZtOutputDvAvi;
  m_nRenderMode = p.Get("RENDER", "SMART") == "SMART" ? ZtRenderSmartAvi : ZtRenderFull;
  m_bDvType1 = p.Get("SUBTYPE", "TYPE1") == "TYPE1" ? 1 : 0;
  m_bDvNtsc = ZtIsTrueWord(p.Get("NTSC", "YES")) ? 1 : 0;
  p.Force("WIDTH", "720");
  p.Force("HEIGHT", m_bDvNtsc ? "480" : "576");
  p.Force("FRAMERATE", m_bDvNtsc ? "29.97" : "25");
  // The smart DV target compares this rate with that of each copied source and converts the ones
  // that differ.
  p.Default("REAL_SAMPLERATE", "48000");
  m_nDvSampleRate = p.Int("REAL_SAMPLERATE");
}

void ZtDShowEditTarget::ReadAvi() {
  ParamAccess p{m_parameters};
  m_nOutputType = ZtOutputAvi;
  m_nRenderMode = p.Get("RENDER", "SMART") == "SMART" ? ZtRenderSmartAvi : ZtRenderFull;
  p.Default("WIDTH", "320");
  p.Default("HEIGHT", "240");
  p.Default("SAMPLERATE", "48000");
  p.Default("FRAMERATE", "29.97");
  // The optional members are reset first, so that a codec, format or state block from an earlier
  // parameter string cannot carry over into this export.
  m_strVideoCompressor.clear();
  m_strAudioCompressor.clear();
  m_pAviVideoHeader.reset();
  m_videoFormatBlock.clear();
  m_audioFormatBlock.clear();
  m_stateBlock.clear();
  // The value -1 remains when the parameters give no quality or key frame setting.
  m_nAviQuality = -1;
  m_nAviKeyFrame = -1;
  if (p.Has("AVI_QUALITY")) m_nAviQuality = p.Int("AVI_QUALITY");
  if (p.Has("AVI_KEYFRAME")) m_nAviKeyFrame = p.Int("AVI_KEYFRAME");
  if (p.Has("AVI_STATE")) m_stateBlock = HexDecodeBlock(p.Get("AVI_STATE", ""));
  if (p.Has("AVI_VIDEO")) m_strVideoCompressor = HexDecodeText(p.Get("AVI_VIDEO", ""));
  if (p.Has("AVI_AUDIO")) m_strAudioCompressor = ZtCurrentAudioCompressorId(HexDecodeText(p.Get("AVI_AUDIO", "")));
  if (p.Has("AVI_AUDIO_FORMAT")) m_audioFormatBlock = HexDecodeBlock(p.Get("AVI_AUDIO_FORMAT", ""));
}

void ZtDShowEditTarget::ReadAsf() {
  ParamAccess p{m_parameters};
  m_nOutputType = ZtOutputWmv;
  p.Default("SAMPLERATE", "44100");
  p.Default("FRAMERATE", "29.97");
  p.Default("WIDTH", "320");
  p.Default("HEIGHT", "240");
  p.Default("CHANNEL", "2");
  p.Default("WMV_INDEX", "0");
  m_nWmvIndex = p.Int("WMV_INDEX");
  p.Default("WMV_VERSION", "524288");
  m_nWmvVersion = static_cast<unsigned>(std::strtoul(p.Get("WMV_VERSION", "").c_str(), nullptr, 10));
  m_wmvProfile.clear();
  m_bHasWmvProfile = 0;
  const std::string digits = p.Get("WMV_STRING", "");
  if (!digits.empty()) {
    // A UTF-16 unit takes four digits, so an incomplete one at the end is cut off: five digits
    // keep 5 / 4 * 4 = 4. The low byte comes first, so the digits 4100 become 0x0041, the letter
    // A.
    const std::vector<BYTE> bytes = HexDecodeBlock(digits.substr(0, digits.size() / 4 * 4));
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      m_wmvProfile += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    m_bHasWmvProfile = 1;
  }
}

void ZtDShowEditTarget::ReadWav() {
  ParamAccess p{m_parameters};
  m_nOutputType = ZtOutputWav;
  m_strAudioCompressor.clear();
  m_audioFormatBlock.clear();
  // The members were cleared above, so a missing key leaves them empty.
  if (p.Has("AVI_AUDIO")) m_strAudioCompressor = ZtCurrentAudioCompressorId(HexDecodeText(p.Get("AVI_AUDIO", "")));
  if (p.Has("AVI_AUDIO_FORMAT")) m_audioFormatBlock = HexDecodeBlock(p.Get("AVI_AUDIO_FORMAT", ""));
}

// Key lookups and repeated calls go to the base class; the text is built here only while the cache
// is empty. Code that changes a setting must clear m_strParameters, or callers keep getting the
// old text.
std::string* ZtDShowEditTarget::GetParameterString(std::string* pOut, const char* pszKey) {
  if (pszKey != nullptr || !m_strParameters.empty())
    return ZtTarget::GetParameterString(pOut, pszKey);
  std::string base;
  ZtTarget::GetParameterString(&base, nullptr);
  std::string text = base;
  // Takes only numbers and fixed words, which fit into 96 characters even with the widest
  // integers. Names of any length are appended to the text directly.
  char part[96];
  // Hex keeps an identifier intact: a semicolon inside it cannot end the field, and the
  // upper-casing at the end does not alter the bytes it stands for.
  auto hexText = [](const std::string& s) { return HexEncodeBytes(s.data(), s.size()); };
  auto profile = [&] {
    text += "profile_name=" + m_strProfileName + ";profile_desc=" + m_strProfileDesc + ";";
  };
  switch (m_nOutputType) {
    case ZtOutputMpeg: {
      std::string mpeg;
      ZtMpegFile::FormatStreamInfo(&mpeg, &m_mpegInfo, &m_videoFormat);
      text += mpeg;
      profile();
      std::snprintf(part, sizeof(part), "interlaceencoding=%s;topfirst=%d;deinterlace=%s;",
                    m_bInterlaced ? "yes" : "no", m_nTopFirst, m_bDeinterlace ? "yes" : "no");
      text += part;
      break;
    }
    case ZtOutputAvi:
      text += "type=avi;";
      profile();
      text += "avi_video=" + hexText(m_strVideoCompressor) + ";";
      text += "avi_audio=" + hexText(m_strAudioCompressor) + ";";
      if (!m_videoFormatBlock.empty())
        text += "avi_video_format=" +
                HexEncodeBytes(m_videoFormatBlock.data(), m_videoFormatBlock.size()) + ";";
      if (!m_audioFormatBlock.empty())
        text += "avi_audio_format=" +
                HexEncodeBytes(m_audioFormatBlock.data(), m_audioFormatBlock.size()) + ";";
      if (!m_stateBlock.empty())
        text += "avi_state=" + HexEncodeBytes(m_stateBlock.data(), m_stateBlock.size()) + ";";
      std::snprintf(part, sizeof(part), "avi_quality=%d;avi_keyframe=%d;", m_nAviQuality,
                    m_nAviKeyFrame);
      text += part;
      text += "avi_audio_string_name=" + m_strAudioLabel + ";avi_audio_format_string_name=" +
              m_strAudioFormatLabel + ";avi_video_string_name=" + m_strVideoLabel + ";";
      break;
    case ZtOutputDvAvi:
      text += "type=dvavi;";
      profile();
      std::snprintf(part, sizeof(part), "ntsc=%d;subtype=%s;real_samplerate=%d;", m_bDvNtsc,
                    m_bDvType1 ? "type1" : "type2", m_nDvSampleRate);
      text += part;
      break;
    case ZtOutputWmv: {
      std::snprintf(part, sizeof(part), "type=asf;wmv_index=%d;wmv_version=%u;", m_nWmvIndex,
                    m_nWmvVersion);
      text += part;
      if (m_bHasWmvProfile) {
        std::vector<BYTE> bytes;
        // The low byte goes first, matching the order in which ReadAsf puts the units together
        // again: the letter A is written as 4100.
        for (char16_t c : m_wmvProfile) {
          bytes.push_back(static_cast<BYTE>(c & 0xFF));
          bytes.push_back(static_cast<BYTE>(c >> 8));
        }
        text += "wmv_string=" + HexEncodeBytes(bytes.data(), bytes.size()) + ";";
      }
      break;
    }
    case ZtOutputWav:
      text += "type=wav;avi_audio=" + hexText(m_strAudioCompressor) + ";";
      if (!m_audioFormatBlock.empty())
        text += "avi_audio_format=" +
                HexEncodeBytes(m_audioFormatBlock.data(), m_audioFormatBlock.size()) + ";";
      text += "avi_audio_string_name=" + m_strAudioLabel + ";avi_audio_format_string_name=" +
              m_strAudioFormatLabel + ";";
      break;
    default:
      break;
  }
  // Both smart modes share one word, and the readers tell them apart again by the output type.
  text += m_nRenderMode == ZtRenderSmartMpeg || m_nRenderMode == ZtRenderSmartAvi ? "render=smart;"
          : m_nRenderMode == ZtRenderMerge                                        ? "render=merge;"
                                                                                  : "render=full;";
  // The whole text is upper-cased, profile names and labels included, because the readers compare
  // against upper-case words.
  m_strParameters = ZtUpper(text);
  *pOut = m_strParameters;
  return pOut;
}

// ---- Tracks and range -------------------------------------------------------

BOOL ZtDShowEditTarget::AddClip(ZtClip* pClip) {
  // A clip without a file is taken as a track. A clip with a file goes onto the first video track,
  // the first audio track or both, and a missing track is made on the way.
  if (pClip == nullptr) return FALSE;
  ZtFile* pFile = pClip->GetFile();
  if (pFile == nullptr) {
    if (pClip->m_nKind != ZtTrackVideo && pClip->m_nKind != ZtTrackAudio) return FALSE;
    // The base class has to accept the track before it enters a list, so a refused track is not
    // kept here.
    if (!ZtTarget::AddClip(pClip)) return FALSE;
    (pClip->m_nKind == ZtTrackVideo ? m_videoTracks : m_audioTracks).push_back(pClip);
    m_bChanged = 1;
    return TRUE;
  }
  auto addTrack = [this](int nKind) {
    // The inner AddClip call gets a clip without a file and so takes the track branch above. A
    // refused track still belongs to this lambda, which deletes it.
    ZtClip* pTrack = new ZtClip(nKind, 0.0, 0.0);
    if (!AddClip(pTrack)) {
      delete pTrack;
      return false;
    }
    return true;
  };
  bool inVideo = false;
  if (pFile->HasVideo()) {
    if (m_videoTracks.empty() && !addTrack(ZtTrackVideo)) return FALSE;
    if (!m_videoTracks.front()->InsertChild(pClip, FALSE)) return FALSE;
    inVideo = true;
  }
  if (pFile->HasAudio()) {
    if (m_audioTracks.empty()) {
      if (!addTrack(ZtTrackAudio)) return FALSE;
      // The two first tracks are linked only when the audio track is made here and a video track
      // already exists.
      if (!m_videoTracks.empty()) m_videoTracks.front()->Link(m_audioTracks.front(), TRUE);
    }
    if (inVideo) {
      // The original already sits on the video track, so the sound needs a clip of its own. The
      // link below ties the two together.
      ZtClip* pClone = pClip->Clone();
      if (pClone == nullptr || !m_audioTracks.front()->InsertChild(pClone, FALSE)) {
        delete pClone;
        return FALSE;
      }
      pClip->Link(pClone, TRUE);
    } else if (!m_audioTracks.front()->InsertChild(pClip, FALSE)) {
      return FALSE;
    }
  }
  // Makes the next ComputeRange call measure the tracks again.
  m_bChanged = 1;
  return TRUE;
}

std::int64_t ZtDShowEditTarget::ComputeRange() {
  // The stored range is reused until m_bChanged is set. Code that moves a clip or filter without
  // setting it gets the old range back.
  if (!m_bChanged) return m_llRangeStop - m_llRangeStart;
  m_bChanged = 0;
  // The start can only fall from 100 units, and the stop can only rise from 0. A single clip from
  // 2 to 5 seconds gives 20000000 and 50000000; the first is not below 100, so the range becomes
  // 100 to 50000000. A clip that begins at 0 moves the start to 0.
  std::int64_t start = 100, stop = 0;
  auto take = [&](double dStart, double dEnd) {
    const auto t0 = static_cast<std::int64_t>(dStart * kUnitsPerSecond);
    const auto t1 = static_cast<std::int64_t>(dEnd * kUnitsPerSecond);
    if (t0 < start) start = t0;
    if (t1 > stop) stop = t1;
  };
  for (const auto* tracks : {&m_videoTracks, &m_audioTracks}) {
    for (ZtClip* pTrack : *tracks) {
      for (int i = 0; i < pTrack->GetChildCount(); ++i)
        take(pTrack->GetChild(i)->m_dStart, pTrack->GetChild(i)->m_dEnd);
      // Filters count as well, so one that reaches past the last clip lengthens the range.
      for (int i = 0; i < pTrack->GetFilterCount(); ++i)
        take(pTrack->GetFilter(i)->m_dStart, pTrack->GetFilter(i)->m_dEnd);
    }
  }
  m_llRangeStart = start;
  m_llRangeStop = stop;
  return stop - start;
}

// The first track of each kind may hold only plain copies and no filter, and further tracks may
// hold no clips. An edit without tracks also counts as plain.
BOOL ZtDShowEditTarget::IsPlainEdit() {
  for (const auto* tracks : {&m_videoTracks, &m_audioTracks}) {
    for (size_t t = 0; t < tracks->size(); ++t) {
      ZtClip* pTrack = (*tracks)[t];
      if (t == 0) {
        if (pTrack->GetFilterCount() != 0) return FALSE;
        for (int i = 0; i < pTrack->GetChildCount(); ++i)
          if (!pTrack->GetChild(i)->IsPlainCopy()) return FALSE;
      } else if (pTrack->GetChildCount() != 0) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

// Takes the end of the last child by index, which is the latest end only while the children are in
// time order. Sound that runs longer is not considered.
double ZtDShowEditTarget::GetEndTime() {
  if (m_videoTracks.empty() || m_videoTracks.front()->GetChildCount() == 0) return 0.0;
  ZtClip* pTrack = m_videoTracks.front();
  return pTrack->GetChild(pTrack->GetChildCount() - 1)->m_dEnd;
}

double ZtDShowEditTarget::GetDuration() {
  // An empty edit has the range 100..0; its duration is 0, not negative.
  const std::int64_t range = ComputeRange();
  return range > 0 ? static_cast<double>(range) * 0.0000001 : 0.0;
}

// The base settings are copied before the class is checked, so a FALSE result does not mean that
// the destination was left untouched.
BOOL ZtDShowEditTarget::CopySettingsTo(ZtTarget* pDestination) {
  if (!ZtTarget::CopySettingsTo(pDestination)) return FALSE;
  if (!pDestination->IsKindOf(ZT_RUNTIME_CLASS(ZtDShowEditTarget))) return FALSE;
  auto* pOther = static_cast<ZtDShowEditTarget*>(pDestination);
  pOther->m_nOutputType = m_nOutputType;
  pOther->m_nRenderMode = m_nRenderMode;
  pOther->m_mpegInfo = m_mpegInfo;
  pOther->m_bInterlaced = m_bInterlaced;
  pOther->m_nTopFirst = m_nTopFirst;
  pOther->m_bDeinterlace = m_bDeinterlace;
  pOther->m_nMpegQuality = m_nMpegQuality;
  pOther->m_strVideoCompressor = m_strVideoCompressor;
  pOther->m_strAudioCompressor = m_strAudioCompressor;
  pOther->m_videoFormatBlock = m_videoFormatBlock;
  pOther->m_audioFormatBlock = m_audioFormatBlock;
  pOther->m_stateBlock = m_stateBlock;
  pOther->m_nAviQuality = m_nAviQuality;
  pOther->m_nAviKeyFrame = m_nAviKeyFrame;
  pOther->m_bDvType1 = m_bDvType1;
  pOther->m_bDvNtsc = m_bDvNtsc;
  pOther->m_nDvResolution = m_nDvResolution;
  pOther->m_nDvSampleRate = m_nDvSampleRate;
  pOther->m_nWmvIndex = m_nWmvIndex;
  pOther->m_nWmvVersion = m_nWmvVersion;
  // Without a profile here, the destination keeps the one it had.
  if (m_bHasWmvProfile) {
    pOther->m_wmvProfile = m_wmvProfile;
    pOther->m_bHasWmvProfile = 1;
  }
  pOther->m_nPlacement = m_nPlacement;
  return TRUE;
}

// ---- Output and render ------------------------------------------------------

BOOL ZtDShowEditTarget::OpenOutput(const char* pszPath) {
  // An earlier output that was never rendered is dropped first, together with its temporary file.
  // Both paths are cleared before any check, so after a failure Render finds no open output.
  CloseOutput();
  if (!m_strWorkPath.empty()) {
    ::unlink(m_strWorkPath.c_str());
    ZtRunFileForget(m_strWorkPath);
  }
  m_strWorkPath.clear();
  m_strFinalPath.clear();
  // A null or empty path therefore only closes what was open.
  if (pszPath == nullptr || *pszPath == 0) return FALSE;
  // What would make the final rename fail is found now, before any frame
  // is rendered.
  struct stat target;
  // A failing stat is no error here, since the movie may simply not exist yet. A missing folder
  // shows up when the temporary file is created.
  if (::stat(pszPath, &target) == 0) {
    const char* problem = nullptr;
    if (S_ISDIR(target.st_mode)) problem = "it is a folder";
    else if (!S_ISREG(target.st_mode)) problem = "it is not a regular file";
    else if (::access(pszPath, W_OK) != 0) problem = "the file is read-only";
    if (problem != nullptr) {
      if (m_pJoblist != nullptr) m_pJoblist->Error("Cannot write the movie to %s: %s.", pszPath, problem);
      return FALSE;
    }
  }
  // The render writes a temporary file beside the target; the target itself
  // is replaced only when the render succeeds.
  const std::string folder = FolderOf(pszPath);
  // Unfinished movies of exports that were killed go first.
  ZtRemoveDeadRunFiles(folder, kWorkPrefix);
  std::string work = folder + ZtRunFilePrefix(kWorkPrefix) + "XXXXXX";
  // The call replaces the X characters and creates the file in the same step, so two exports
  // cannot end up with one name. Being in the target's folder, it can later be renamed without
  // copying.
  const int fd = ::mkstemp(work.data());
  if (fd < 0) {
    // Saved at once, because the stat call below can change errno.
    const int error = errno;
    if (m_pJoblist != nullptr) {
      struct stat where;
      const bool missing = error == ENOENT || error == ENOTDIR;
      // The slash is removed because stat on /a/b.txt/ fails even when b.txt exists. Without it, a
      // file standing where a folder is expected can be told from a missing folder. A folder of
      // just / stays as it is.
      const std::string bare = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
      const bool exists = ::stat(bare.c_str(), &where) == 0;
      if (missing && !exists)
        m_pJoblist->Error("Cannot write the movie into %s: the folder does not exist.", folder.c_str());
      else if (missing)
        m_pJoblist->Error("Cannot write the movie into %s: it is not a folder.", folder.c_str());
      else if (error == EACCES || error == EPERM || error == EROFS)
        m_pJoblist->Error("Cannot write the movie into %s: the folder is read-only.", folder.c_str());
      else
        m_pJoblist->Error("Cannot write the movie into %s: %s", folder.c_str(), ReasonOf(error).c_str());
    }
    return FALSE;
  }
  // The finished movie gets the permissions of any newly created file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  // The descriptor is closed by now, and the base class opens the file again by its name.
  if (!ZtTarget::OpenOutput(work.c_str())) {
    ::unlink(work.c_str());
    return FALSE;
  }
  // Registered only once opening has worked. The destructor, OpenOutput and Render each take the
  // file off the list again when they are done with it.
  ZtRunFileRegister(work, false);
  m_strWorkPath = work;
  m_strFinalPath = pszPath;
  // Set after the base class call, which was given the temporary name, so that m_strOutputName
  // holds the movie that was asked for.
  m_strOutputName = pszPath;
  return TRUE;
}

// Returns FALSE when the base class refuses or there are no tracks. A render that fails later
// still returns TRUE with m_bRenderResult at 0.
BOOL ZtDShowEditTarget::Render() {
  if (!ZtTarget::Render()) return FALSE;
  m_bRenderResult = 0;
  std::string value;
  if (m_pJoblist != nullptr && m_pJoblist->GetProperty("MPEGNET", &value) &&
      std::atoi(value.c_str()) != 0)
    m_bMpegNet = 1;
  // The version is kept in tenths, so a property of 6.5 becomes 65.
  if (m_pJoblist != nullptr && m_pJoblist->GetProperty("AVIVERSION", &value))
    m_nAviVersion = static_cast<int>(std::atof(value.c_str()) * 10);
  if (m_tracks.empty()) return FALSE;
  if (m_strWorkPath.empty()) {
    if (m_pJoblist != nullptr) m_pJoblist->Error("Render : no output file is open");
    return TRUE;
  }
  // The routes below write the temporary file by its name, so the target's own hold on it ends
  // first.
  CloseOutput();
  m_bRenderResult = 0;
  // The order matters: merging goes before the network route, and that before the smart one. A
  // smart AVI export with no clip to copy falls through to a full render. RenderMerge and the
  // smart AVI targets set m_bRenderResult themselves, so their return values are not used.
  if (m_nRenderMode == ZtRenderMerge) RenderMerge(m_strWorkPath.c_str());
  else if (m_bMpegNet && m_nOutputType == ZtOutputMpeg) RenderNet(m_strWorkPath.c_str());
  else if ((m_nRenderMode == ZtRenderSmartMpeg && m_nOutputType == ZtOutputMpeg) ||
           (m_nRenderMode == ZtRenderSmartAvi && HasCopyableClip()))
    RenderSmart(m_strWorkPath.c_str());
  else if (RenderFull(m_strWorkPath.c_str()))
    m_bRenderResult = 1;
  // An older movie of that name stays intact up to this point and is replaced in one step.
  if (m_bRenderResult && ::rename(m_strWorkPath.c_str(), m_strFinalPath.c_str()) != 0) {
    if (m_pJoblist != nullptr)
      m_pJoblist->Error("Cannot write the movie to %s: %s", m_strFinalPath.c_str(), ReasonOf(errno).c_str());
    m_bRenderResult = 0;
  }
  // This also covers a failed rename, which has just reset the result.
  if (!m_bRenderResult) ::unlink(m_strWorkPath.c_str());
  ZtRunFileForget(m_strWorkPath);
  // With the path cleared, a second Render without a new OpenOutput reports that no output file is
  // open.
  m_strWorkPath.clear();
  return TRUE;
}

BOOL ZtDShowEditTarget::RenderMerge(const char* pszPath) {
  if (m_pJoblist == nullptr) return FALSE;
  m_pJoblist->Notice("==============================================");
  m_pJoblist->NoticeId(0x3FD);
  ZtMpegMergeTarget merge(m_pJoblist);
  if (!m_videoTracks.empty()) {
    ZtClip* pTrack = m_videoTracks.front();
    for (int i = 0; i < pTrack->GetChildCount(); ++i) {
      // The merge target gets clones, so the edit's own clips stay on their track. A clone that it
      // does not accept still belongs to this method and is deleted.
      ZtClip* pClone = pTrack->GetChild(i)->Clone();
      if (pClone != nullptr && !merge.AddClip(pClone)) delete pClone;
    }
  }
  if (!merge.OpenOutput(pszPath)) return FALSE;
  const BOOL ok = merge.Render();
  if (ok) m_bRenderResult = 1;
  return ok;
}

// Each helper lives only for this call and reads the edit through m_pParent, which has to be set
// before RenderTo. For the AVI and DV helpers, a return value of 1 does not mean success.
BOOL ZtDShowEditTarget::RenderSmart(const char* pszPath) {
  if (m_pJoblist == nullptr) return FALSE;
  if (m_nOutputType == ZtOutputMpeg) {
    ZtMpegSmartTarget smart(m_pJoblist);
    smart.m_pParent = this;
    return smart.RenderTo(pszPath);
  }
  if (m_nOutputType == ZtOutputDvAvi) {
    ZtDVSmartTarget smart(m_pJoblist);
    smart.m_pParent = this;
    return smart.RenderTo(pszPath);
  }
  ZtAviSmartTarget smart(m_pJoblist);
  smart.m_pParent = this;
  return smart.RenderTo(pszPath);
}

BOOL ZtDShowEditTarget::RenderNet(const char* pszPath) {
  if (m_pJoblist == nullptr) return FALSE;
  ZtMpegNetTarget net(m_pJoblist);
  net.m_pParent = this;
  // Render takes the network route before it looks at the smart modes, so the smart choice is
  // handed on through this flag.
  net.m_bCopy = m_nRenderMode == ZtRenderSmartMpeg ? 1 : 0;
  return net.RenderTo(pszPath);
}

// A single match on the first video track is enough to send Render down the smart route; otherwise
// the whole edit is rendered.
bool ZtDShowEditTarget::HasCopyableClip() {
  if (m_nOutputType != ZtOutputAvi && m_nOutputType != ZtOutputDvAvi) return false;
  const ZtSmartKind kind = m_nOutputType == ZtOutputDvAvi ? ZtSmartKind::Dv : ZtSmartKind::Avi;
  if (m_videoTracks.empty()) return false;
  ZtClip* pTrack = m_videoTracks.front();
  for (int i = 0; i < pTrack->GetChildCount(); ++i) {
    ZtClip* pClip = pTrack->GetChild(i);
    // The classes are compared for equality, so a clip of a derived class does not count, whatever
    // its file.
    if (pClip->GetRuntimeClass() == ZT_RUNTIME_CLASS(ZtClip) && ZtIsCopyableFile(kind, *this, pClip->GetFile()))
      return true;
  }
  return false;
}

BOOL ZtDShowEditTarget::RenderPiece(double dStart, double dEnd, const char* pszVideo,
                                    const char* pszAudio, BOOL bVideoFromFile) {
  // Brings the stored range up to date before the encoding instance is built, in case a clip was
  // added since the last call.
  ComputeRange();
  ZtDShowEncodingInst inst(this, nullptr);
  // Track instances are made anew for each piece, in track order, so none is shared with an
  // earlier render.
  for (ZtClip* pTrack : m_videoTracks) inst.m_videoTracks.push_back(pTrack->CreateTrackInst(&inst, nullptr));
  for (ZtClip* pTrack : m_audioTracks) inst.m_audioTracks.push_back(pTrack->CreateTrackInst(&inst, nullptr));
  return inst.RenderPiece(dStart, dEnd, pszVideo, pszAudio, bVideoFromFile);
}

// The smart AVI join calls this with a filter that supplies the finished frames. The tracks are
// still set up as for a full render, since the movie's sound is written in the same pass.
BOOL ZtDShowEditTarget::RenderJoined(double dStart, double dEnd, IBaseFilter* pVideoSource, const char* pszOutput) {
  ComputeRange();
  ZtDShowEncodingInst inst(this, nullptr);
  for (ZtClip* pTrack : m_videoTracks) inst.m_videoTracks.push_back(pTrack->CreateTrackInst(&inst, nullptr));
  for (ZtClip* pTrack : m_audioTracks) inst.m_audioTracks.push_back(pTrack->CreateTrackInst(&inst, nullptr));
  return inst.RenderJoined(dStart, dEnd, pVideoSource, pszOutput);
}

// Reports through its return value alone, and Render sets m_bRenderResult from it.
BOOL ZtDShowEditTarget::RenderFull(const char* pszPath) {
  ComputeRange();
  ZtDShowEncodingInst inst(this, nullptr);
  for (ZtClip* pTrack : m_videoTracks) inst.m_videoTracks.push_back(pTrack->CreateTrackInst(&inst, nullptr));
  for (ZtClip* pTrack : m_audioTracks) inst.m_audioTracks.push_back(pTrack->CreateTrackInst(&inst, nullptr));
  return inst.RenderTo(pszPath);
}
