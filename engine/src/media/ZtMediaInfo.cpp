// The texts of the media-file properties dialogs.
#include <engine/ZtMediaInfo.h>

#include <cstdio>

#include <engine/ZtAviFile.h>
#include <engine/ZtEngine.h>
#include <engine/ZtMpegFile.h>
#include <engine/ZtResource.h>
#include <vfw/vfw.h>

namespace {

// Turns a probed media file into the strings its properties dialog shows. Fill does the work for
// plain and AVI files, and ZtFillMpegInfo has its own path for the MPEG stream fields. Both clear
// the texts, set the name and only then probe, so a failed probe returns 0 with just the name
// filled in. Fields for a stream the file lacks stay empty.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

std::string Number(const char* format, long long value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// Strings 1052 to 1059 of the engine resources; these texts serve when the
// resources have none.
std::string EngineString(UINT id) {
  static const char* const kDefaults[8] = {"MPEG Audio", "Layer I",      "Layer II",     "Layer III",
                                           "Stereo",     "Joint Stereo", "Dual Channel", "Mono"};
  char text[256];
  // Only a non-empty resource string is used. The range test below keeps the index within the
  // eight defaults; other ids give an empty text.
  if (ZtLoadString(g_ZteeResourceModule, id, text, sizeof(text)) > 0) return text;
  return id >= 1052 && id <= 1059 ? kDefaults[id - 1052] : "";
}

// The description of the installed decompressor for a handler code.
std::string CodecDescription(DWORD fccHandler) {
  // Query mode opens the codec only to ask about it. No installed codec for the code gives an
  // empty description.
  HIC hic = ICOpen(ICTYPE_VIDEO, fccHandler, ICMODE_QUERY);
  if (hic == nullptr) return "";
  ICINFO info{};
  info.dwSize = sizeof(info);
  ICGetInfo(hic, &info, sizeof(info));
  ICClose(hic);
  std::string text;
  // The description is wide text; characters from 0x80 up become '?' in the narrow result.
  for (const WCHAR* p = info.szDescription; *p && p < info.szDescription + 128; ++p)
    text += static_cast<char>(*p < 0x80 ? *p : '?');
  return text;
}

std::string FormatTagName(WORD tag) {
  ACMFORMATTAGDETAILSA details{};
  // ACM needs the structure size filled in before the call. The null driver lets it search the
  // installed ones for the tag.
  details.cbStruct = sizeof(details);
  details.dwFormatTag = tag;
  if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) != MMSYSERR_NOERROR)
    return "";
  return details.szFormatTag;
}

// Both dialogs' shared steps, with the AVI steps when pAvi is given.
int Fill(ZtFile* pFile, ZtAviFile* pAvi, ZtMediaInfoTexts* t) {
  *t = ZtMediaInfoTexts{};
  t->name = pFile->GetName();
  if (!pFile->Probe()) return 0;
  if (pAvi != nullptr) {
    if (pAvi->IsDv())
      t->type = pAvi->IsDvType1() ? "DV-AVI Type1" : "DV-AVI Type2";
    else
      t->type = "AVI (" + pAvi->m_strVideoHandler + ")";
  }
  if (pFile->HasVideo()) {
    t->width = Number("%lld", pFile->GetWidth());
    t->height = Number("%lld", pFile->GetHeight());
    t->frameRate = Format("%4.2f", pFile->GetFrameRate());
    // Probe has already put the format's compression code into this handler when there was one.
    if (pAvi != nullptr) t->codec = CodecDescription(pAvi->m_videoHeader.fccHandler);
  }
  if (pFile->HasAudio()) {
    const WAVEFORMATEX* wf = pFile->GetAudioFormat();
    // Any count from two up is shown as stereo, so six channels also read "Stereo".
    t->channels = EngineString(wf->nChannels >= 2 ? 1056 : 1059);
    t->sampleRate = Number("%lld Hz", wf->nSamplesPerSec);
    t->formatName = FormatTagName(wf->wFormatTag);
  }
  t->fileSize = ZtFormatFileSize(static_cast<std::int64_t>(pFile->GetFileSize()));
  // Whole seconds by way of sixtieths.
  const int sixtieths = static_cast<int>(pFile->GetDuration() * 60.0);
  // Fractions are dropped, not rounded: 61.99 seconds is 3719 sixtieths, then 61, shown as
  // 00:01:01.
  const int s = sixtieths / 60;
  char text[64];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
  t->duration = text;
  return 1;
}

}  // namespace

// Megabytes keep two decimals while kilobytes are cut to whole ones: 1572864 gives "1.50 MB", 1536
// gives "1 KB" and 1023 gives "1023 byte".
std::string ZtFormatFileSize(std::int64_t llSize) {
  if (llSize >= 1048576) return Format("%.2f MB", static_cast<double>(llSize) / 1048576.0);
  if (llSize >= 1024) return Number("%lld KB", llSize / 1024);
  return Number("%lld byte", llSize);
}

// Drops the fraction and lets the hours grow past two digits: 3725.9 gives "01:02:05".
std::string ZtFormatDuration(double dSeconds) {
  const long long s = static_cast<long long>(dSeconds);
  char text[64];
  std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return text;
}

int ZtFillMediaInfo(ZtFile* pFile, ZtMediaInfoTexts* pTexts) {
  return pFile != nullptr ? Fill(pFile, nullptr, pTexts) : 0;
}

// The same object goes in twice; the second pointer switches on the type and codec texts.
int ZtFillAviInfo(ZtAviFile* pFile, ZtMediaInfoTexts* pTexts) {
  return pFile != nullptr ? Fill(pFile, pFile, pTexts) : 0;
}

int ZtFillMpegInfo(ZtFile* pFile, ZtMpegInfoTexts* t) {
  static const char* const kTypes[5] = {"MPEG-I", "VCD", "MPEG-II", "SVCD", "DVD"};
  // The layer field counts backwards: 3 is Layer I, 2 is Layer II, 1 is Layer III, and 0 falls
  // back to the general "MPEG Audio". Keep this order if the strings are renumbered.
  static const UINT kLayers[4] = {1052, 1055, 1054, 1053};
  *t = ZtMpegInfoTexts{};
  if (pFile == nullptr || !pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtMpegFile))) return 0;
  ZtMpegFile* f = static_cast<ZtMpegFile*>(pFile);
  t->name = f->GetName();
  if (!f->Probe()) return 0;
  const ZtMpegStreamInfo* info = f->GetStreamInfo();
  // A subtype beyond the table leaves the type text empty.
  if (info->nSubtype <= 4) t->type = kTypes[info->nSubtype];
  if (info->bHasVideo) {
    t->width = Number("%lld", f->GetWidth());
    t->height = Number("%lld", f->GetHeight());
    t->frameRate = Format("%4.2f", f->GetFrameRate());
    t->bitRate = Number("%lld bit/s", f->GetBitRate());
  }
  if (info->bHasAudio) {
    // Modes 0 to 3 follow the order of strings 1056 to 1059, so mode 1 gives "Joint Stereo".
    if (info->nAudioMode <= 3) t->mode = EngineString(1056 + info->nAudioMode);
    if (info->nAudioLayer <= 4) {
      // Value 4 means AC3 and lies outside kLayers, so it must be caught before the table is
      // indexed.
      t->layer = info->nAudioLayer == 4 ? "AC3" : EngineString(kLayers[info->nAudioLayer]);
      t->audioBitRate = Number("%lld Kbit/s", ZtMpegFile::AudioBitRateFromIndex(
                                                  static_cast<int>(info->nAudioLayer),
                                                  static_cast<int>(info->nAudioBitRateIndex)));
    }
    // An index above 2 leaves the sample rate empty and is not passed on to SampleRateFromIndex.
    if (info->nSampleRateIndex <= 2)
      t->sampleRate =
          Number("%lld", ZtMpegFile::SampleRateFromIndex(static_cast<int>(info->nSampleRateIndex)));
  }
  t->fileSize = ZtFormatFileSize(static_cast<std::int64_t>(f->GetFileSize()));
  t->duration = ZtFormatDuration(f->GetDuration());
  return 1;
}
