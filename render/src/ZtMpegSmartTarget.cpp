/*
 * Exports a timeline range as MPEG, copying the stretches of source video that allow it and
 * rendering the rest. RenderTo plans the segments and CutCopies cuts the copies first, because the
 * real cut points decide what the renders must cover. The renders, one audio track for the whole
 * range, the joining and Multiplex follow. Each segment carries the name of its temporary file,
 * and an empty name means there is nothing to join or delete.
 */
#include <render/ZtMpegSmartTarget.h>

#include <cmath>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtJoblist.h>
#include <mpeg/DemuxCutter.h>
#include <mpeg/GopJoiner.h>
#include <mpeg/Mux.h>
#include <render/ZtDShowEditTarget.h>

namespace {
constexpr const char* kRule = "==============================================";
}  // namespace

// Returns false only on a stop; a failed cut just empties its segment. Files cut before a stop
// stay named in the segments, and the caller deletes them.
bool ZtMpegSmartTarget::CutCopies(ZtJoblist* pJob, ZtSmartSegments& segments, int* pCounter) {
  for (ZtSmartSegment& s : segments) {
    if (s.render) continue;
    ZtMpegDemuxCutter cutter(pJob);
    s.file = pJob->MakeTempFileName("edited_v");
    const ZtClipFrames f = ZtClipFramesOf(s.clip);
    // Timeline positions become source frames: with startF 100 and inF 20, a start of 130 gives
    // frame 50.
    DWORD first = static_cast<DWORD>(std::trunc(s.start) + f.inF - f.startF);
    DWORD last = static_cast<DWORD>(std::trunc(s.end) + f.outF - f.endF);
    pJob->NextStage((*pCounter)++, 1);
    pJob->NoticeId(1101, *pCounter, static_cast<int>(first), static_cast<int>(last));
    int unused1 = 0, unused2 = 0;
    const int result = cutter.Cut(s.clip->GetFile()->GetName().c_str(), s.file.c_str(), nullptr,
                                  &first, &last, ZtMpegDemuxCutter::kMatchInside, &unused1,
                                  &unused2, &s == &segments.front(), &s == &segments.back(), true);
    if (result == 0 && last >= first) {
      pJob->Log(" Real cut [%d,%d]", static_cast<int>(first), static_cast<int>(last));
      // Maps the frames really cut back to the timeline. If the cut began at frame 54 instead of
      // 50, the start moves from 130 to 134. The cutter's last frame is inclusive and s.end is
      // exclusive, hence the + 1.
      s.start = first + f.startF - f.inF;
      s.end = last + 1 + f.endF - f.outF;
    } else {
      // Its frames go to the render neighbours, each frame rendered once.
      pJob->DeleteTempFile(s.file.c_str());
      // Without a name, neither the joining nor cleanUp touches the deleted file again.
      s.file.clear();
      s.end = s.start;
    }
    if (!pJob->ShouldContinue()) return false;
  }
  return true;
}

// Consumes both temporary inputs: they are deleted whether or not the mux succeeds. Audio that
// fails the check is left out, giving a video-only output.
BOOL ZtMpegSmartTarget::Multiplex(ZtJoblist* pJob, ZtDShowEditTarget& parent, const std::string& video,
                                  const std::string& audio, const std::string& output) {
  const bool withAudio = pJob->CheckOutputFile(audio.c_str()) != FALSE;
  // The parent must let go of its own output before the mux writes under that name.
  if (output == parent.m_strOutputName) parent.CloseOutput();
  ZtMpegMux mux(pJob);
  const BOOL result = mux.Run(video.c_str(), withAudio ? audio.c_str() : nullptr, output.c_str(),
                              static_cast<int>(parent.m_mpegInfo.nSubtype),
                              parent.m_mpegInfo.bVbr ? TRUE : FALSE);
  pJob->DeleteTempFile(video.c_str());
  pJob->DeleteTempFile(audio.c_str());
  return result;
}

BOOL ZtMpegSmartTarget::Render() { return RenderTo(nullptr); }

// Returns 0 for a stop and 1 otherwise, failures included. Success is told by m_bRenderResult,
// which is set only after multiplexing.
int ZtMpegSmartTarget::RenderTo(const char* pszOutput) {
  ZtDShowEditTarget& parent = *m_pParent;
  ZtJoblist* pJob = m_pJoblist;
  auto stopped = [pJob] { return pJob != nullptr && !pJob->ShouldContinue(); };
  pJob->Notice("%s", kRule);
  pJob->NoticeId(1108);
  double S = 0, E = 0;
  ZtSmartSegments segments;
  ZtPlanSmartSegments(ZtSmartKind::Mpeg, parent,
                      [&parent](ZtFile* f) { return ZtIsCopyableFile(ZtSmartKind::Mpeg, parent, f); }, &S, &E,
                      segments);
  // The range is in 100 ns units, so 25000000 gives 2.5 seconds; S and E count frames.
  const double startSeconds = static_cast<double>(parent.m_llRangeStart) * 1e-7;
  const double stopSeconds = static_cast<double>(parent.m_llRangeStop) * 1e-7;
  const std::string output = pszOutput != nullptr ? pszOutput : parent.m_strOutputName;

  // Stage weights, each stage's own share: copies, renders (five times as
  // costly), the audio, and the multiplexer an eighth of all before it.
  ZtSmartStages stages;
  // Add order must match the order in which the stages run. A 300-frame copy and a 40-frame render
  // over 340 frames weigh 300 and 200, the audio 68, the multiplexer 568 / 8 = 71.
  for (const ZtSmartSegment& s : segments)
    if (!s.render) stages.Add(static_cast<UINT>(std::trunc(s.end - s.start)));
  for (const ZtSmartSegment& s : segments)
    if (s.render) stages.Add(5 * static_cast<UINT>(std::trunc(s.end - s.start)));
  stages.Add(static_cast<UINT>(E - S) / 5);
  stages.Add(stages.total / 8);
  pJob->BeginStages(stages.weights);
  int counter = 0;

  // Every temporary piece is deleted once the export no longer needs it.
  auto cleanUp = [&] {
    for (ZtSmartSegment& s : segments)
      if (!s.file.empty()) pJob->DeleteTempFile(s.file.c_str());
    segments.clear();
  };

  if (!CutCopies(pJob, segments, &counter)) {
    cleanUp();
    return 0;
  }
  // Must run between cutting and rendering, since the cuts may have moved or emptied segments.
  ZtSmartPlanner::NormalizeSegments(segments, S, E);

  switch (ZtRenderSmartPieces(pJob, parent, segments, "filted_v", &counter)) {
    case ZtPieceResult::Done: break;
    case ZtPieceResult::Stopped: cleanUp(); return 0;
    case ZtPieceResult::Failed: cleanUp(); return 1;
  }

  pJob->NextStage(counter++, 1);
  pJob->NoticeId(1104, counter, static_cast<int>(S), static_cast<int>(E));
  std::string audio = pJob->MakeTempFileName("audio_full");
  const BOOL audioOk = parent.RenderPiece(startSeconds, stopSeconds, nullptr, audio.c_str(), FALSE);
  if (stopped() || !audioOk) {
    if (!stopped()) pJob->Error("Render : the audio could not be rendered");
    cleanUp();
    pJob->DeleteTempFile(audio.c_str());
    return stopped() ? 0 : 1;
  }

  // Joining: every piece in timeline order onto the first one. A piece that
  // cannot be appended fails the export: its video would be missing.
  pJob->NoticeId(1026);
  std::string video;
  bool joined = true;
  for (ZtSmartSegment& s : segments) {
    if (s.file.empty()) continue;  // a cut that failed: rendered by its neighbours
    if (video.empty()) {
      video = s.file;
      // The first piece now belongs to video, so cleanUp can't delete the file that the others are
      // appended to.
      s.file.clear();
      continue;
    }
    ZtMpegGopJoiner joiner(pJob, static_cast<int>(parent.m_mpegInfo.nFrameRateCode),
                           parent.GetBitRate());
    if (!joiner.Append(video.c_str(), s.file.c_str(), 1)) {
      pJob->Error("Render : part %s could not be joined", s.file.c_str());
      joined = false;
    }
    pJob->DeleteTempFile(s.file.c_str());
    s.file.clear();
    if (!joined) break;
    if (stopped()) {
      cleanUp();
      pJob->DeleteTempFile(video.c_str());
      pJob->DeleteTempFile(audio.c_str());
      return 0;
    }
  }
  // Drops pieces left over after a failed join; video and audio are outside the segments and need
  // their own deletes.
  cleanUp();
  if (!joined || video.empty()) {
    pJob->DeleteTempFile(video.c_str());
    pJob->DeleteTempFile(audio.c_str());
    return 1;
  }

  pJob->NextStage(counter, 3);
  const BOOL result = Multiplex(pJob, parent, video, audio, output);
  // A cancel while packing is a cancel, not a failed file.
  if (stopped()) return 0;
  // A stop has already returned, so a cancelled export leaves m_bRenderResult unchanged.
  pJob->NextStage(counter + 1, 0);
  parent.m_bRenderResult = result ? 1 : 0;
  return 1;
}
