/*
 * Exports an edit by copying unchanged source frames where it can and rendering the rest, then
 * joining both into one movie. RenderTo drives the run: it plans segments, moves the copied ones
 * to cut points their source allows, renders the others to temporary files, converts DV copies of
 * another kind and joins the pieces. The segments carry the state between these steps: an empty
 * file name means nothing to join, and a set render flag means a piece that is taken whole. The DV
 * variant has its own cut rule, conversion and join. The outcome is left in the parent's
 * m_bRenderResult.
 */
#include <render/ZtAviSmartTarget.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <com/comptr.h>
#include <engine/ZtAviFile.h>
#include <engine/ZtClip.h>
#include <engine/ZtJoblist.h>
#include <render/ZtDShowEditTarget.h>
#include <vfw/vfw.h>

#include "JoinedVideoSource.h"

namespace {

constexpr const char* kRule = "==============================================";
constexpr DWORD kIavs = mmioFOURCC('i', 'a', 'v', 's');

// The first stream of the file that is video (or interleaved DV when asked).
PAVISTREAM OpenVideoStream(PAVIFILE file, bool interleavedToo, int* pIndex) {
  // The index counts streams of every type, because the type argument is 0. JoinInto passes it
  // back with the same 0 and so finds the same stream. The caller owns the returned stream and
  // must release it.
  for (int i = 0;; ++i) {
    PAVISTREAM s = nullptr;
    if (AVIFileGetStream(file, &s, 0, i) != AVIERR_OK) return nullptr;
    AVISTREAMINFOA info{};
    AVIStreamInfoA(s, &info, sizeof(info));
    if (info.fccType == streamtypeVIDEO || (interleavedToo && info.fccType == kIavs)) {
      *pIndex = i;
      return s;
    }
    AVIStreamRelease(s);
  }
}

}  // namespace

BOOL ZtAviSmartTarget::Render() { return RenderTo(nullptr); }

// Moves the wanted range inward to key frames, the start forward and the end back, so that no
// copied frame loses the key frame it builds on. With key frames every 15 frames, a wanted 10 to
// 100 becomes 15 and 90. The end is exclusive: RenderTo then copies up to frame 89.
BOOL ZtAviSmartTarget::FindKeyFrameCut(const char* pszPath, int* pFirst, int* pLast, int* pStream) {
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, pszPath, OF_READ, nullptr) != AVIERR_OK) return FALSE;
  int index = 0;
  PAVISTREAM s = OpenVideoStream(file, false, &index);
  LONG first = -1, last = -1;
  if (s != nullptr) {
    first = AVIStreamFindSample(s, *pFirst, FIND_NEXT | FIND_KEY);
    last = AVIStreamFindSample(s, *pLast, FIND_PREV | FIND_KEY);
    AVIStreamRelease(s);
  }
  AVIFileRelease(file);
  // A missing stream or key frame gives FALSE, and so does a cut of fewer than 30 frames. The
  // arguments are written only past this test, so on failure they keep the wanted range.
  if (s == nullptr || first < 0 || last < 0 || last < first + 30) return FALSE;
  *pFirst = first;
  *pLast = last;
  *pStream = index;
  return TRUE;
}

// Has the same contract as the AVI version, but also accepts interleaved DV, which gets a cut rule
// of its own.
BOOL ZtDVSmartTarget::FindKeyFrameCut(const char* pszPath, int* pFirst, int* pLast, int* pStream) {
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, pszPath, OF_READ, nullptr) != AVIERR_OK) return FALSE;
  int index = 0;
  PAVISTREAM s = OpenVideoStream(file, true, &index);
  if (s == nullptr) {
    AVIFileRelease(file);
    return FALSE;
  }
  AVISTREAMINFOA info{};
  AVIStreamInfoA(s, &info, sizeof(info));
  LONG first, last;
  if (info.fccType == kIavs) {
    // Interleaved DV is cut where its sound blocks line up: every 30 frames.
    first = (*pFirst + 29) / 30 * 30;
    // The start rounds up and the end down. A wanted 10 to 100 gives (10 + 29) / 30 * 30 = 30 and
    // 100 / 30 * 30 = 90, so frames 30 to 89 are copied.
    last = *pLast / 30 * 30;
  } else {
    first = AVIStreamFindSample(s, *pFirst, FIND_NEXT | FIND_KEY);
    last = AVIStreamFindSample(s, *pLast, FIND_PREV | FIND_KEY);
  }
  AVIStreamRelease(s);
  AVIFileRelease(file);
  if (first < 0 || last < 0 || last < first + 30) return FALSE;
  *pFirst = first;
  *pLast = last;
  *pStream = index;
  return TRUE;
}

// A type 1 movie is written by JoinInto with one stage per segment, so RenderTo has to weigh its
// stages differently.
bool ZtDVSmartTarget::JoinsIntoOutput() const { return m_pParent->m_bDvType1 != 0; }

// RenderTo asks this before the cuts, to weigh the stages, and ConvertCopies asks again for the
// segments that kept a file.
bool ZtDVSmartTarget::NeedsConversion(const ZtSmartSegment& s) const {
  if (s.render || s.clip == nullptr) return false;
  ZtFile* pFile = s.clip->GetFile();
  if (pFile == nullptr || !pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtAviFile))) return false;
  auto* pAvi = static_cast<ZtAviFile*>(pFile);
  // Both flags are reduced to true or false first, so two different non-zero values still count as
  // the same type.
  const bool sameType = (pAvi->IsDvType1() != 0) == (m_pParent->m_bDvType1 != 0);
  const bool sameRate = static_cast<int>(pAvi->GetAudioFormat()->nSamplesPerSec) == m_pParent->m_nDvSampleRate;
  return !sameType || !sameRate;
}

BOOL ZtDVSmartTarget::ConvertCopies(ZtSmartSegments& segments, int* pStage) {
  ZtDShowEditTarget& parent = *m_pParent;
  const double rate = parent.GetFrameRate();
  for (ZtSmartSegment& s : segments) {
    if (s.file.empty() || !NeedsConversion(s)) continue;
    auto* pAvi = static_cast<ZtAviFile*>(s.clip->GetFile());
    const std::string conv = m_pJoblist->MakeTempFileName("_dvconvert.avi");
    m_pJoblist->NextStage((*pStage)++, 1);
    m_pJoblist->NoticeId(1103, *pStage, static_cast<int>(std::trunc(s.start)), static_cast<int>(std::trunc(s.end)));
    const int sourceRate = static_cast<int>(pAvi->GetAudioFormat()->nSamplesPerSec);
    // The end time lies one frame past the inclusive last frame. Frames 30 to 89 at 25 frames a
    // second become 1.2 to 3.6 seconds.
    const BOOL ok = ConvertDvType(s.file.c_str(), pAvi->IsDvType1(), conv.c_str(), parent.m_bDvType1,
                                  sourceRate != parent.m_nDvSampleRate, parent.m_nDvSampleRate, s.first / rate,
                                  (s.last + 1) / rate);
    // Cancelling is tested before the result, so a stopped conversion does not start the fallback
    // render. The segment still names its source with render unset, so the cleanup in RenderTo
    // leaves that file alone.
    if (!m_pJoblist->ShouldContinue()) {
      m_pJoblist->DeleteTempFile(conv.c_str());
      return FALSE;
    }
    if (ok) {
      // The converted file is joined whole, and deleted with the pieces.
      s.render = 1;
      s.file = conv;
      s.stream = 0;
      continue;
    }
    // Copied as it is, a stretch of the other kind would leave frames of
    // two DV types or two sound rates in one stream: it is rendered.
    m_pJoblist->DeleteTempFile(conv.c_str());
    m_pJoblist->Log(" Rendering frames %d to %d of another DV kind", static_cast<int>(s.start),
                    static_cast<int>(s.end));
    s.render = 1;
    if (!RenderSegment(s, pStage)) return FALSE;
  }
  return TRUE;
}

bool ZtAviSmartTarget::ParentStreamFormat(const ZtSmartSegments& segments, AVISTREAMINFOA* pInfo,
                                          std::vector<BYTE>* pFormat) {
  // Frames copied from an AVI source go into a stream made from the
  // parent's header (the export's compressor) and the source's format.
  const ZtDShowEditTarget& parent = *m_pParent;
  bool copied = false;
  for (const ZtSmartSegment& s : segments) copied = copied || (!s.render && !s.file.empty());
  // On false the callers fall back: JoinInto takes the first piece's format, and JoinAviFiles
  // passes no format to the joined source.
  if (Kind() != ZtSmartKind::Avi || !copied || !parent.m_pAviVideoHeader ||
      parent.m_videoFormatBlock.size() < sizeof(BITMAPINFOHEADER))
    return false;
  *pInfo = *parent.m_pAviVideoHeader;
  pInfo->fccType = streamtypeVIDEO;
  pInfo->fccHandler = ZtParentAviVideoCode(*m_pParent);
  // The header may still hold the length of the file it was copied from, which says nothing about
  // the joined stream.
  pInfo->dwLength = 0;
  std::snprintf(pInfo->szName, sizeof(pInfo->szName), "stream#1");
  *pFormat = parent.m_videoFormatBlock;
  return true;
}

// Copies frames without decoding them. The variable at is the next frame of the output and runs on
// across the pieces, while pos counts within one piece.
BOOL ZtAviSmartTarget::JoinInto(ZtSmartSegments& segments, int* pStage, const char* pszPath) {
  PAVIFILE out = nullptr;
  if (AVIFileOpenA(&out, pszPath, OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) {
    m_pJoblist->Error("Render : %s cannot be created", pszPath);
    return FALSE;
  }
  PAVISTREAM target = nullptr;
  LONG at = 0;
  int copies = *pStage;
  BOOL ok = TRUE;
  std::vector<BYTE> buffer;
  AVISTREAMINFOA parentInfo{};
  std::vector<BYTE> parentFormat;
  if (ParentStreamFormat(segments, &parentInfo, &parentFormat)) {
    if (AVIFileCreateStreamA(out, &target, &parentInfo) != AVIERR_OK ||
        AVIStreamSetFormat(target, 0, parentFormat.data(), static_cast<LONG>(parentFormat.size())) != AVIERR_OK) {
      m_pJoblist->Error("Render : the joined stream cannot be made");
      AVIStreamRelease(target);
      AVIFileRelease(out);
      return FALSE;
    }
  }
  for (ZtSmartSegment& s : segments) {
    // The stage advances for empty segments too, because RenderTo weighs one join stage for each
    // segment.
    m_pJoblist->NextStage((*pStage)++, 1);
    if (s.file.empty()) continue;
    PAVIFILE piece = nullptr;
    PAVISTREAM source = nullptr;
    if (AVIFileOpenA(&piece, s.file.c_str(), OF_READ, nullptr) != AVIERR_OK ||
        AVIFileGetStream(piece, &source, 0, s.stream) != AVIERR_OK) {
      m_pJoblist->Error("Render : the part %s cannot be opened", s.file.c_str());
      AVIFileRelease(piece);
      ok = FALSE;
      break;
    }
    if (target == nullptr) {
      // The joined stream takes the first piece's header and format.
      AVISTREAMINFOA info{};
      AVIStreamInfoA(source, &info, sizeof(info));
      std::snprintf(info.szName, sizeof(info.szName), "stream#1");
      LONG size = 0;
      // Called without a buffer, this only asks for the size of the format; the second call below
      // fills a buffer of that size.
      AVIStreamReadFormat(source, AVIStreamStart(source), nullptr, &size);
      std::vector<BYTE> format(static_cast<size_t>(size > 0 ? size : 0), 0);
      if (AVIFileCreateStreamA(out, &target, &info) != AVIERR_OK || size <= 0 ||
          AVIStreamReadFormat(source, AVIStreamStart(source), format.data(), &size) != AVIERR_OK ||
          AVIStreamSetFormat(target, 0, format.data(), size) != AVIERR_OK) {
        m_pJoblist->Error("Render : the joined stream cannot be made");
        AVIStreamRelease(source);
        AVIFileRelease(piece);
        ok = FALSE;
        break;
      }
    }
    // A rendered or converted piece is taken whole, while a copied one is limited to its cut.
    LONG first = 0, last = AVIStreamLength(source) - 1;
    if (!s.render) {
      first = s.first;
      last = s.last;
      m_pJoblist->NoticeId(1101, ++copies, static_cast<int>(first), static_cast<int>(last));
    }
    for (LONG pos = first; ok && pos <= last;) {
      LONG bytes = 0, count = 0;
      // Without a buffer, the read only reports how many bytes and frames a convenient chunk
      // holds.
      HRESULT hr = AVIStreamRead(source, pos, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &count);
      // A chunk that runs past the cut is measured again with an exact count. With pos 88, last 89
      // and count 4, 88 + 4 - 1 = 91 exceeds 89, so 2 frames are asked for.
      if (hr == AVIERR_OK && pos + count - 1 > last)
        hr = AVIStreamRead(source, pos, last - pos + 1, nullptr, 0, &bytes, &count);
      if (hr == AVIERR_OK && count > 0) {
        if (buffer.size() != static_cast<size_t>(bytes)) buffer.assign(static_cast<size_t>(bytes), 0);
        hr = AVIStreamRead(source, pos, count, buffer.data(), bytes, &bytes, &count);
      }
      if (hr == AVIERR_OK && count > 0) {
        // A frame is a key frame when the backward search from it stops on itself. Without the
        // flag, the new file would not show where decoding can start.
        const DWORD key = AVIStreamFindSample(source, pos, FIND_PREV | FIND_KEY) == pos ? AVIIF_KEYFRAME : 0;
        hr = AVIStreamWrite(target, at, count, buffer.data(), bytes, key, nullptr, nullptr);
      }
      // A frame that cannot be read or written would leave the movie
      // shorter than its sound: the export fails.
      if (hr != AVIERR_OK || count <= 0) {
        m_pJoblist->Error("Render : frame %d of %s cannot be copied", static_cast<int>(pos),
                          s.file.c_str());
        ok = FALSE;
        break;
      }
      pos += count;
      at += count;
      m_pJoblist->ReportProgress(static_cast<double>(pos - first) * 100.0 / (last - first + 1));
      // Cancelling ends the copy through ok, without logging an error.
      if (!m_pJoblist->ShouldContinue()) ok = FALSE;
    }
    AVIStreamRelease(source);
    AVIFileRelease(piece);
    if (!ok) break;
  }
  AVIStreamRelease(target);
  AVIFileRelease(out);
  // With no piece to join, no stream was ever made, and that counts as a failure.
  return ok && target != nullptr;
}

BOOL ZtAviSmartTarget::JoinAviFiles(ZtSmartSegments& segments, int* pStage, double dStart,
                                    double dStop, const char* pszOutput) {
  // The pieces' frames go straight into the movie, beside its sound.
  std::vector<ZtJoinedPiece> pieces;
  int copies = *pStage;
  for (const ZtSmartSegment& s : segments) {
    if (s.file.empty()) continue;
    ZtJoinedPiece piece;
    piece.file = s.file;
    piece.stream = s.stream;
    // A rendered piece keeps the default bounds of ZtJoinedPiece; only a copied one is limited to
    // its cut.
    if (!s.render) {
      piece.first = s.first;
      piece.last = s.last;
      m_pJoblist->NoticeId(1101, ++copies, static_cast<int>(s.first), static_cast<int>(s.last));
      if (s.last < s.first) continue;  // nothing to copy
    }
    pieces.push_back(piece);
  }
  AVISTREAMINFOA info{};
  std::vector<BYTE> format;
  const bool parentFormat = ParentStreamFormat(segments, &info, &format);
  std::string error;
  ComPtr<CJoinedVideoSource> source;
  // Attach takes over the reference that Create returns instead of adding one.
  source.Attach(CJoinedVideoSource::Create(pieces, parentFormat ? &info : nullptr, parentFormat ? &format : nullptr,
                                           &error));
  if (!source) {
    m_pJoblist->Error("Render : %s", error.c_str());
    return FALSE;
  }
  // A parent that writes to this same path has to let go of it before the joined movie is written
  // there.
  if (m_pParent->m_strOutputName == pszOutput) m_pParent->CloseOutput();
  m_pJoblist->NoticeId(1032);
  m_pJoblist->NextStage((*pStage)++, 1);
  BOOL result = m_pParent->RenderJoined(dStart, dStop, source.Get(), pszOutput);
  // The fault is read after the run and overrides a good result, so a movie with a failed source
  // is not reported as done.
  const std::string fault = source->Fault();
  if (!fault.empty()) {
    m_pJoblist->Error("Render : %s", fault.c_str());
    result = FALSE;
  }
  if (!result) m_pJoblist->DeleteTempFile(pszOutput);
  return result;
}

BOOL ZtDVSmartTarget::JoinAviFiles(ZtSmartSegments& segments, int* pStage, double dStart,
                                   double dStop, const char* pszOutput) {
  // Type 2 DV keeps its sound in a separate stream, so it is joined like any other AVI movie.
  if (!m_pParent->m_bDvType1) return ZtAviSmartTarget::JoinAviFiles(segments, pStage, dStart, dStop, pszOutput);
  // Interleaved DV carries its sound in every frame: the joined frames are
  // the movie.
  if (m_pParent->m_strOutputName == pszOutput) m_pParent->CloseOutput();
  return JoinInto(segments, pStage, pszOutput);
}

BOOL ZtAviSmartTarget::RenderSegment(ZtSmartSegment& s, int* pStage) {
  // The rendered piece is a file of its own, so the video is looked up there as stream 0.
  s.stream = 0;
  return ZtRenderSmartPiece(m_pJoblist, *m_pParent, s, "filted_v.avi", pStage) == ZtPieceResult::Done;
}

// Returns 1 even when the export fails or is cancelled, so callers must read m_bRenderResult.
// AVIFileInit and AVIFileExit have to stay paired, which is why failures skip steps instead of
// returning early.
int ZtAviSmartTarget::RenderTo(const char* pszOutput) {
  ZtDShowEditTarget& parent = *m_pParent;
  ZtJoblist* pJob = m_pJoblist;
  AVIFileInit();
  pJob->Notice("%s", kRule);
  pJob->NoticeId(1108);
  double S = 0, E = 0;
  const ZtSmartKind kind = Kind();
  ZtSmartSegments segments;
  ZtPlanSmartSegments(kind, parent, [&parent, kind](ZtFile* f) { return ZtIsCopyableFile(kind, parent, f); }, &S,
                      &E, segments);
  const double startSeconds = static_cast<double>(parent.m_llRangeStart) * 1e-7;
  const double stopSeconds = static_cast<double>(parent.m_llRangeStop) * 1e-7;
  const std::string output = pszOutput != nullptr ? pszOutput : parent.m_strOutputName;

  // Each stage weighs its own share: rendering a frame five times what
  // joining it costs, and the final pass half of all the rest. A join that
  // writes the movie with its sound is one stage, the join and the final
  // pass together.
  ZtSmartStages stages;
  // Weights are added in the order the stages run: renders, conversions, join. For 10 rendered and
  // 100 copied frames without conversion, the render weighs 50 and a single join stage gets 110 +
  // (50 + 110) / 2 = 190.
  for (const ZtSmartSegment& s : segments)
    if (s.render) stages.Add(5 * static_cast<UINT>(std::trunc(s.end - s.start)));
  for (const ZtSmartSegment& s : segments)
    if (NeedsConversion(s)) stages.Add(static_cast<UINT>(std::trunc(s.end - s.start)));
  UINT join = 0;
  for (const ZtSmartSegment& s : segments) join += static_cast<UINT>(std::trunc(s.end - s.start));
  if (JoinsIntoOutput()) {
    // With the same frames, the join is split into 10 and 100, and the share after them is (50 +
    // 10 + 100) / 2 = 80.
    for (const ZtSmartSegment& s : segments) stages.Add(static_cast<UINT>(std::trunc(s.end - s.start)));
    stages.Add(stages.total / 2);
  } else {
    stages.Add(join + (stages.total + join) / 2);
  }
  stages.Add(1);
  pJob->BeginStages(stages.weights);
  int counter = 0;

  for (ZtSmartSegment& s : segments) {
    if (s.render) continue;
    const ZtClipFrames f = ZtClipFramesOf(s.clip);
    // Timeline frames become source frames through the clip's offsets. For a clip at 100 to 300
    // that shows source frames 40 to 240, a segment from 150 to 250 asks for 90 to 190.
    int first = static_cast<int>(std::trunc(s.start)) + f.inF - f.startF;
    int last = static_cast<int>(std::trunc(s.end)) + f.outF - f.endF;
    s.file = s.clip->GetFile()->GetName();
    int stream = 0;
    if (FindKeyFrameCut(s.file.c_str(), &first, &last, &stream)) {
      pJob->Log(" Real cut [%d,%d]", first, last);
      s.stream = stream;
      s.first = first;
      // The end of the cut is exclusive, but s.last is inclusive. The bounds are then mapped back:
      // in the same clip, a cut at 96 and 180 copies frames 96 to 179 and covers 156 to 240 on the
      // timeline.
      s.last = last - 1;
      s.start = first + f.startF - f.inF;
      s.end = last + f.endF - f.outF;
    } else {
      // Its frames go to the render neighbours, each frame rendered once.
      s.file.clear();
      // With no length and no file, the segment is passed over by the conversion and by both
      // joins.
      s.end = s.start;
    }
  }
  // This has to follow all the cuts and precede the first render, because the cuts moved the
  // borders that the rendered segments must fill.
  ZtSmartPlanner::NormalizeSegments(segments, S, E);

  int result = 0;
  bool rendered = true;
  for (ZtSmartSegment& s : segments) {
    if (!s.render) continue;
    if (!RenderSegment(s, &counter)) {
      rendered = false;
      break;
    }
  }
  if (rendered && !segments.empty()) rendered = ConvertCopies(segments, &counter) != FALSE;
  if (rendered) {
    pJob->NoticeId(1026);
    result = JoinAviFiles(segments, &counter, startSeconds, stopSeconds, output.c_str()) ? 1 : 0;
  }
  // This runs after a failure too, so pieces finished before it do not stay on disk.
  for (ZtSmartSegment& s : segments)
    if (s.render && !s.file.empty()) pJob->DeleteTempFile(s.file.c_str());
  segments.clear();
  pJob->NextStage(counter, 3);
  parent.m_bRenderResult = result;
  AVIFileExit();
  return 1;
}
