/*
 * Joins MPEG clips end to end: each clip's range is cut into one shared pair of temporary video
 * and audio streams, which are then multiplexed into the output file. AddClip is the gate that
 * makes this possible, since the first clip fixes the format in m_info and later ones must match
 * it. Render then relies on that agreement and checks no formats itself. StageWeights and Render
 * must agree on the stage order: one stage for each clip, then one for the multiplexer.
 */
#include <render/ZtMpegMergeTarget.h>

#include <cmath>
#include <string>

#include <engine/ZtClip.h>
#include <engine/ZtJoblist.h>
#include <mpeg/DemuxCutter.h>
#include <mpeg/Mux.h>

namespace {

// Rounds half up for the non-negative frame positions used here: 74.5 gives 75, 74.4 gives 74.
int Round(double x) { return static_cast<int>(std::trunc(x + 0.5)); }

// Gives null for a null clip, a clip without a file or a file of another class, so the cast runs
// only after the runtime class check.
ZtMpegFile* MpegFileOf(ZtClip* pClip) {
  ZtFile* pFile = pClip != nullptr ? pClip->GetFile() : nullptr;
  if (pFile == nullptr || !pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtMpegFile))) return nullptr;
  return static_cast<ZtMpegFile*>(pFile);
}

}  // namespace

BOOL ZtMpegMergeTarget::SetFormatFromFile(ZtFile* pFile) {
  if (pFile == nullptr || !pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtMpegFile))) return FALSE;
  m_info = *static_cast<ZtMpegFile*>(pFile)->GetStreamInfo();
  return ZtTarget::SetFormatFromFile(pFile);
}

BOOL ZtMpegMergeTarget::AddClip(ZtClip* pClip) {
  ZtMpegFile* pFile = MpegFileOf(pClip);
  if (pFile == nullptr) return FALSE;
  // An empty track list means this clip sets the format; the comparisons below then hold it
  // against its own data.
  if (m_tracks.empty() && !SetFormatFromFile(pFile)) return FALSE;
  const ZtMpegStreamInfo& f = *pFile->GetStreamInfo();
  if (f.nSubtype != m_info.nSubtype || f.bHasAudio != m_info.bHasAudio ||
      f.bHasVideo != m_info.bHasVideo)
    return FALSE;
  // Size and rate count only when there is a picture. The rate is compared exactly, so 25 and
  // 29.97 never mix.
  if (m_info.bHasVideo &&
      (pFile->GetWidth() != m_videoFormat.biWidth || pFile->GetHeight() != m_videoFormat.biHeight ||
       pFile->GetFrameRate() != m_dFrameRate))
    return FALSE;
  if (m_info.bHasAudio &&
      (f.nAudioLayer != m_info.nAudioLayer || f.nAudioMode != m_info.nAudioMode ||
       pFile->GetAudioFormat()->nSamplesPerSec != m_audioFormat.nSamplesPerSec ||
       f.nAudioBitRateIndex != m_info.nAudioBitRateIndex))
    return FALSE;
  return ZtTarget::AddClip(pClip);
}

std::vector<UINT> ZtMpegMergeTarget::StageWeights() {
  // Each cut weighs its own frames; the multiplexer an eighth of them all.
  std::vector<UINT> weights;
  UINT total = 0;
  for (ZtClip* pClip : m_tracks) {
    const double rate = pClip->GetFrameRate();
    // Both end frames count: at 25 frames a second, 2 s to 4 s is frames 50 to 100, so 51. A
    // reversed range weighs 0.
    const int n = Round(rate * pClip->m_dEnd) - Round(rate * pClip->m_dStart) + 1;
    weights.push_back(static_cast<UINT>(n > 0 ? n : 0));
    total += weights.back();
  }
  weights.push_back(total / 8);
  return weights;
}

BOOL ZtMpegMergeTarget::Render() {
  ZtJoblist* pJob = m_pJoblist;
  // Every render starts without a result.
  m_bRenderResult = 0;
  const int count = static_cast<int>(m_tracks.size());
  pJob->BeginStages(StageWeights());
  ZtMpegDemuxCutter cutter(pJob);
  const std::string video = pJob->MakeTempFileName("edited_v");
  const std::string audio = pJob->MakeTempFileName("edited_a");
  // Opened once for all clips, so that every cut adds to the same two streams.
  if (!cutter.OpenOutputs(video.c_str(), audio.c_str())) return FALSE;
  for (int k = 0; k < count; ++k) {
    ZtClip* pClip = m_tracks[static_cast<size_t>(k)];
    pJob->NextStage(k, 1);
    const double rate = pClip->GetFrameRate();
    DWORD first = static_cast<DWORD>(Round(rate * pClip->m_dInPoint));
    DWORD last = static_cast<DWORD>(Round(rate * pClip->GetOutPoint()));
    const std::string name = pClip->GetFile()->GetName();
    pJob->NoticeId(0x3FE, k + 1, name.c_str(), static_cast<int>(first), static_cast<int>(last));
    int scratch = 0;
    // The two flags mark the first and the last clip; a single clip gets both. The values returned
    // in scratch are not used.
    const int result = cutter.Cut(name.c_str(), nullptr, nullptr, &first, &last, 0, &scratch,
                                  &scratch, k == 0, k == count - 1, false);
    if (result != 0) {
      switch (result) {
        case 1: pJob->ErrorId(0x40D); break;
        case 2: pJob->ErrorId(0x40E); break;
        case 3: pJob->ErrorId(0x40F); break;
        case 9: pJob->ErrorId(0x410); break;
        default: pJob->Error("Merge : %s could not be cut", name.c_str()); break;
      }
      cutter.CloseOutputs();
      return FALSE;
    }
    // A cancel between two cuts ends the merge there.
    if (k + 1 < count && !pJob->ShouldContinue()) {
      cutter.CloseOutputs();
      return FALSE;
    }
  }
  // The result is kept until the cancel check is done, so a cancelled merge returns without
  // reporting a write error.
  const bool closed = cutter.CloseOutputs();
  if (!pJob->ShouldContinue()) return FALSE;
  if (!closed) {
    pJob->Error("Merge : the joined streams could not be written");
    return FALSE;
  }
  pJob->NextStage(count, 3);
  // The audio file itself decides, not m_info: if the check fails, the multiplexer gets a null
  // audio name and works with video alone.
  const bool withAudio = pJob->CheckOutputFile(audio.c_str()) != FALSE;
  CloseOutput();
  ZtMpegMux mux(pJob);
  const BOOL ok = mux.Run(video.c_str(), withAudio ? audio.c_str() : nullptr,
                          m_strOutputName.c_str(), static_cast<int>(m_info.nSubtype),
                          m_info.bVbr ? TRUE : FALSE);
  pJob->DeleteTempFile(video.c_str());
  if (withAudio) pJob->DeleteTempFile(audio.c_str());
  pJob->NextStage(count + 1, 0);
  // Set only on success; all earlier returns leave it at 0.
  if (ok) m_bRenderResult = 1;
  return ok;
}
