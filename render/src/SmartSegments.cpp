/*
 * Splits an edit's frame range into segments that can be copied from source files and segments
 * that must be rendered, and renders the latter to temporary files. ZtPlanSmartSegments finds the
 * range, collects the clips and the objects that force rendering, and lets ZtSmartPlanner cut what
 * they claim out of the range. What stays free is copied if one copyable clip covers it.
 * ZtIsCopyableFile holds the format comparison that decides whether a source matches the output.
 * Positions inside the planner are frame numbers held as doubles.
 */
#include <render/SmartSegments.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include <engine/ZtAviFile.h>
#include <engine/ZtClip.h>
#include <engine/ZtFilter.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtMpegFile.h>
#include <com/comptr.h>
#include <dshow/dshow.h>
#include <render/ZtDShowEditTarget.h>
#include <vfw/compressors.h>

// Avi and Dv keep the default policy. Net shares the 60-frame margin and minimum with Mpeg, but
// also leaves objects unclipped and lets copyable forced objects claim just their margins.
ZtSmartPolicy ZtSmartPolicy::For(ZtSmartKind kind) {
  ZtSmartPolicy p;
  if (kind == ZtSmartKind::Mpeg || kind == ZtSmartKind::Net) p.margin = p.minimum = 60;
  if (kind == ZtSmartKind::Net) {
    p.clipToRange = false;
    p.marginsInForced = true;
  }
  return p;
}

// Rounds a time of zero or more to the nearest frame: 1.03 s at 25 fps is 25.75, plus 0.5 is
// 26.25, cut to 26.
double ZtFrameOf(double rate, double seconds) { return std::trunc(rate * seconds + 0.5); }

bool ZtSmartPlanner::IsCopyable(ZtEditObj* pObj) const {
  // Only plain file clips: user clips carry the engine's global file.
  if (pObj->GetRuntimeClass() != ZT_RUNTIME_CLASS(ZtClip)) return false;
  ZtFile* pFile = pObj->GetFile();
  // With an empty copy test no clip counts as copyable, and everything the clips cover is
  // rendered.
  return pFile != nullptr && m_copyable && m_copyable(pFile);
}

void ZtSmartPlanner::BuildSegments(double S, double E, const std::vector<ZtEditObj*>& clips,
                                   const std::vector<ZtEditObj*>& forced,
                                   ZtSmartSegments& segments) const {
  const double M = m_policy.margin, MIN = m_policy.minimum, EPS = m_policy.gap;
  // The parts that may still be copied. It starts as the whole range, and claim() shrinks, splits
  // or removes its entries.
  std::list<std::pair<double, double>> free{{S, E}};

  auto claim = [&](double a, double b) {
    // With a minimum of 60 and a range of 0 to 100, a claim of 80 to 90 needs 50 more frames: 10
    // fit on the right and 40 go to the left, giving 40 to 100.
    if (b - a < MIN) {
      // Too short a range is widened to the shortest length, to the right
      // first, then to the left.
      const double need = MIN - (b - a);
      const double right = std::min(need, E - b);
      b += right;
      a -= std::min(need - right, a - S);
    }
    for (auto it = free.begin(); it != free.end();) {
      // Taken before the list changes, because the current entry may be erased. A piece inserted
      // before next is not visited in this pass, and need not be, as it starts behind the claim.
      const auto next = std::next(it);
      auto& [s, e] = *it;
      const bool aIn = s <= a && a <= e, bIn = s <= b && b <= e;
      bool keep = true;
      if (aIn && bIn) {
        // The right-hand rest must be inserted first, since it needs the old value of e that the
        // next line overwrites. A rest shorter than MIN is dropped and so gets rendered.
        if (e - (b + EPS) >= MIN) free.insert(next, {b + EPS, e});
        if ((a - EPS) - s >= MIN) e = a - EPS;
        else keep = false;
      } else if (a <= s && s <= b && a <= e && e <= b) {
        keep = false;
      } else if (aIn) {
        if ((a - EPS) - s >= MIN) e = a - EPS;
        else keep = false;
      } else if (bIn) {
        if (e - (b + EPS) >= MIN) s = b + EPS;
        else keep = false;
      }
      if (!keep) free.erase(it);
      it = next;
    }
  };

  auto take = [&](ZtEditObj* pObj, bool marginsOnly) {
    const double r = pObj->GetFrameRate();
    const double cs = ZtFrameOf(r, pObj->m_dStart), ce = ZtFrameOf(r, pObj->m_dEnd);
    double a0 = cs, b0 = ce;
    if (m_policy.clipToRange) {
      a0 = cs > S ? cs : S;
      b0 = ce < E ? ce : E;
      // An object that lies outside the range, or has no length left in it, claims nothing.
      if (!(a0 < b0)) return;
    }
    // A copyable Mpeg clip over a range of 0 to 300 claims 0 to 60 and 240 to 300. With a gap of 1
    // this leaves 61 to 239 free.
    if (marginsOnly && IsCopyable(pObj)) {
      claim(a0, a0 + M);
      claim(b0 - M, b0);
    } else {
      claim(a0, b0);
    }
  };
  for (ZtEditObj* pObj : clips) take(pObj, true);
  for (ZtEditObj* pObj : forced) take(pObj, m_policy.marginsInForced);

  auto coveringClip = [&](double s, double e) -> ZtClip* {
    // Searched from the end, so the last clip that spans the whole piece decides. If that one is
    // not copyable the answer is null, even when an earlier clip spans the piece too.
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
      ZtEditObj* pObj = *it;
      const double r = pObj->GetFrameRate();
      if (ZtFrameOf(r, pObj->m_dStart) <= s && ZtFrameOf(r, pObj->m_dEnd) >= e)
        return IsCopyable(pObj) ? static_cast<ZtClip*>(pObj) : nullptr;
    }
    return nullptr;
  };
  // Starts one gap before S so that the first cur is S itself. With no free piece left, the line
  // after the loop makes a single rendered segment from S to E.
  double prev = S - EPS;
  for (const auto& [s, e] : free) {
    const double cur = prev + EPS;
    if (s > cur) segments.push_back(ZtSmartSegment::Make(1, cur, s - EPS));
    segments.push_back(
        ZtSmartSegment::Make(0, s, e, coveringClip(s, e)));
    prev = e;
  }
  if (prev < E) segments.push_back(ZtSmartSegment::Make(1, prev + EPS, E));
  NormalizeSegments(segments, S, E);
}

void ZtSmartPlanner::NormalizeSegments(ZtSmartSegments& segments, double S, double E) {
  for (auto it = segments.begin(); it != segments.end();) {
    auto next = std::next(it);
    if (it->render == 0 && it->clip == nullptr) {
      // Not covered by a source clip: rendered together with its neighbours.
      it->render = 1;
      // The segment takes over its predecessor's start, then hands it to its successor. Rendered 0
      // to 99, uncovered 100 to 200 and rendered 201 to 300 thus become one segment, 0 to 300.
      if (it != segments.begin()) {
        it->start = std::prev(it)->start;
        segments.erase(std::prev(it));
      }
      if (next != segments.end()) {
        next->start = it->start;
        segments.erase(it);
      }
    }
    it = next;
  }
  for (auto it = segments.begin(); it != segments.end(); ++it) {
    if (it->render != 0) continue;
    // Copied segments keep their bounds and the neighbours are moved to touch them: 0 to 60, copy
    // 61 to 239, 240 to 300 becomes 0 to 61, 61 to 239, 239 to 300.
    if (it != segments.begin()) std::prev(it)->end = it->start;
    if (std::next(it) != segments.end()) std::next(it)->start = it->end;
  }
  if (segments.empty()) return;
  // A rendered segment at either end is stretched to the range; a copied one cannot be, so a
  // rendered segment is added beside it.
  ZtSmartSegment& head = segments.front();
  if (head.start > S) {
    if (head.render != 0) head.start = S;
    else segments.push_front(ZtSmartSegment::Make(1, S, head.start));
  }
  ZtSmartSegment& tail = segments.back();
  if (tail.end < E) {
    if (tail.render != 0) tail.end = E;
    else segments.push_back(ZtSmartSegment::Make(1, tail.end, E));
  }
}

// ---- Copy tests ---------------------------------------------------------------

namespace {

// Compares rates to two decimals, so 29.97 and 30000/1001 both give 2997.
int Hundredths(double rate) { return static_cast<int>(std::trunc(rate * 100 + 0.5)); }

// The first character goes into the lowest byte, so "DIB " becomes 0x20424944.
DWORD FourCc(const char* code) {
  return static_cast<DWORD>(code[0]) | (static_cast<DWORD>(code[1]) << 8) |
         (static_cast<DWORD>(code[2]) << 16) | (static_cast<DWORD>(code[3]) << 24);
}

// A compressor whose code cannot be told matches no source.
constexpr DWORD kUnknownCompressor = 0xFFFFFFFF;

// Lowers ASCII letters so that "DVSD" and "dvsd" compare equal. Other bytes stay as they are,
// which leaves kUnknownCompressor unchanged.
DWORD LowerFourCc(DWORD code) {
  DWORD out = 0;
  for (int i = 0; i < 4; ++i) {
    DWORD c = (code >> (8 * i)) & 0xFF;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    out |= c << (8 * i);
  }
  return out;
}

// The code that names how the file's video is compressed.
DWORD FileVideoCode(ZtAviFile* pFile) {
  const BITMAPINFOHEADER* v = pFile->GetVideoFormat();
  if (v != nullptr && v->biCompression != 0) return v->biCompression;
  return pFile->m_videoHeader.fccHandler;
}

bool SameAviFormat(ZtDShowEditTarget& parent, ZtAviFile* pFile) {
  DWORD code = FileVideoCode(pFile);
  const DWORD want = ZtParentAviVideoCode(parent);
  // "DIB " and a zero handler both name uncompressed pictures.
  if (code == FourCc("DIB ")) code = 0;
  if (LowerFourCc(code) != LowerFourCc(want)) return false;
  if (Hundredths(pFile->GetFrameRate()) != Hundredths(parent.GetFrameRate())) return false;
  const BITMAPINFOHEADER* v = pFile->GetVideoFormat();
  // Heights are compared with their sign, so a top-down picture with a negative biHeight does not
  // match a bottom-up output.
  if (v == nullptr || v->biWidth != parent.m_videoFormat.biWidth || v->biHeight != parent.m_videoFormat.biHeight)
    return false;
  // Uncompressed pictures are rendered as bottom-up 24-bit rows.
  return code != 0 || v->biBitCount == 24;
}

}  // namespace

DWORD ZtParentAviVideoCode(ZtDShowEditTarget& parent) {
  if (parent.GetOutputType() == ZtOutputDvAvi) return FourCc("dvsd");
  // No compressor means uncompressed output, which the comparison knows as code 0.
  if (parent.m_strVideoCompressor.empty()) return 0;
  // The "FccHandler" that the compressor's device lists.
  ZtRegisterCompressorCategories();
  ComPtr<IBindCtx> ctx;
  ComPtr<IMoniker> moniker;
  ComPtr<IPropertyBag> bag;
  ULONG eaten = 0;
  const std::wstring name(parent.m_strVideoCompressor.begin(), parent.m_strVideoCompressor.end());
  if (FAILED(CreateBindCtx(0, ctx.GetAddressOf())) ||
      FAILED(MkParseDisplayName(ctx.Get(), name.c_str(), &eaten, moniker.GetAddressOf())) || !moniker ||
      FAILED(moniker->BindToStorage(ctx.Get(), nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.GetAddressOf()))) ||
      !bag)
    return kUnknownCompressor;
  VARIANT v{};
  v.vt = VT_I4;
  // The type is tested again after the read, because a bag may return another type than the one
  // asked for.
  const bool read = SUCCEEDED(bag->Read(L"FccHandler", &v, nullptr)) && v.vt == VT_I4;
  const DWORD code = read ? static_cast<DWORD>(v.lVal) : kUnknownCompressor;
  // The code is read out before this call, which empties the variant and frees what it may hold.
  VariantClear(&v);
  return code == FourCc("DIB ") ? 0 : code;
}

bool ZtIsCopyableFile(ZtSmartKind kind, ZtDShowEditTarget& parent, ZtFile* pFile) {
  if (pFile == nullptr) return false;
  switch (kind) {
    case ZtSmartKind::Avi:
    case ZtSmartKind::Dv: {
      if (!pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtAviFile))) return false;
      auto* pAvi = static_cast<ZtAviFile*>(pFile);
      // Avi refuses type 1 DV files, while Dv refuses files that are not DV.
      if (kind == ZtSmartKind::Avi ? pAvi->IsDvType1() != 0 : pAvi->IsDv() == 0) return false;
      return SameAviFormat(parent, pAvi);
    }
    case ZtSmartKind::Mpeg:
    case ZtSmartKind::Net: {
      if (!pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtMpegFile))) return false;
      const ZtMpegStreamInfo& f = *static_cast<ZtMpegFile*>(pFile)->GetStreamInfo();
      const ZtMpegStreamInfo& p = parent.m_mpegInfo;
      // The export always writes a multiplexed stream, and only a multiplexed
      // source can be cut.
      if (kind == ZtSmartKind::Mpeg && f.bMultiplexed != 1) return false;
      if (f.nSubtype != p.nSubtype || f.nAspectRatio != p.nAspectRatio ||
          f.nFrameRateCode != p.nFrameRateCode || f.nLevel != p.nLevel || f.nProfile != p.nProfile)
        return false;
      // A variable-rate source does not fit a constant-rate export; the opposite case is accepted.
      if (kind == ZtSmartKind::Mpeg && p.bVbr == 0 && f.bVbr != 0) return false;
      if (pFile->GetWidth() != parent.m_videoFormat.biWidth ||
          pFile->GetHeight() != parent.m_videoFormat.biHeight)
        return false;
      if (pFile->GetBitRate() / 10000 != parent.GetBitRate() / 10000) return false;
      // The quantiser matrices are compared for Mpeg alone; Net does without this test.
      if (kind == ZtSmartKind::Mpeg &&
          (std::memcmp(f.intraMatrix, p.intraMatrix, 64) != 0 ||
           std::memcmp(f.nonIntraMatrix, p.nonIntraMatrix, 64) != 0))
        return false;
      return true;
    }
  }
  return false;
}

void ZtSmartRange(ZtDShowEditTarget& parent, double* pS, double* pE) {
  // Must come first, as the range read below is the one it works out. The range counts 100 ns
  // units: 100,000,000 is 10 s, or frame 250 at 25 fps.
  parent.ComputeRange();
  const double rate = parent.GetFrameRate();
  *pS = ZtFrameOf(rate, static_cast<double>(parent.m_llRangeStart) * 1e-7);
  *pE = ZtFrameOf(rate, static_cast<double>(parent.m_llRangeStop) * 1e-7);
}

void ZtCollectSmartObjects(ZtSmartKind kind, ZtDShowEditTarget& parent,
                           std::vector<ZtEditObj*>* pClips, std::vector<ZtEditObj*>* pForced) {
  pClips->clear();
  pForced->clear();
  // Clips of the first track are candidates for copying. Clips of further tracks and the filters
  // of the tracks visited force rendering where they lie.
  for (size_t t = 0; t < parent.m_videoTracks.size(); ++t) {
    ZtClip* pTrack = parent.m_videoTracks[t];
    for (int i = 0; i < pTrack->GetChildCount(); ++i)
      (t == 0 ? pClips : pForced)->push_back(pTrack->GetChild(i));
    for (int i = 0; i < pTrack->GetFilterCount(); ++i) pForced->push_back(pTrack->GetFilter(i));
    // The network target renders only what the main track's filters cover.
    if (kind == ZtSmartKind::Net) break;
  }
}

ZtClipFrames ZtClipFramesOf(ZtClip* pClip) {
  const double r = pClip->GetFrameRate();
  return ZtClipFrames{static_cast<int>(ZtFrameOf(r, pClip->m_dStart)),
                      static_cast<int>(ZtFrameOf(r, pClip->m_dInPoint)),
                      static_cast<int>(ZtFrameOf(r, pClip->m_dEnd)),
                      static_cast<int>(ZtFrameOf(r, pClip->GetOutPoint()))};
}

void ZtPlanSmartSegments(ZtSmartKind kind, ZtDShowEditTarget& parent, const ZtSmartPlanner::CopyTest& copyable,
                         double* pS, double* pE, ZtSmartSegments& segments) {
  // The segments are appended and then normalized as one list, so the caller must pass an empty
  // list.
  ZtSmartRange(parent, pS, pE);
  std::vector<ZtEditObj*> clips, forced;
  ZtCollectSmartObjects(kind, parent, &clips, &forced);
  ZtSmartPlanner(ZtSmartPolicy::For(kind), copyable).BuildSegments(*pS, *pE, clips, forced, segments);
}

ZtPieceResult ZtRenderSmartPiece(ZtJoblist* pJob, ZtDShowEditTarget& parent, ZtSmartSegment& s, const char* tempName,
                                 int* pCounter) {
  const double rate = parent.GetFrameRate();
  s.file = pJob->MakeTempFileName(tempName);
  // NextStage gets the old count and the messages the new one: with a counter of 0 the stage is 0
  // and the part is called 1.
  pJob->NextStage((*pCounter)++, 1);
  const int a = static_cast<int>(std::trunc(s.start)), b = static_cast<int>(std::trunc(s.end));
  pJob->NoticeId(1103, *pCounter, a, b);
  const BOOL ok = parent.RenderPiece(a / rate, b / rate, s.file.c_str(), nullptr, FALSE);
  // Asked before the result is looked at, so a render cut short by a stop is not reported as an
  // error.
  if (!pJob->ShouldContinue()) return ZtPieceResult::Stopped;
  if (!ok) {
    pJob->Error("Render : part %d could not be rendered", *pCounter);
    return ZtPieceResult::Failed;
  }
  return ZtPieceResult::Done;
}

ZtPieceResult ZtRenderSmartPieces(ZtJoblist* pJob, ZtDShowEditTarget& parent, ZtSmartSegments& segments,
                                  const char* tempName, int* pCounter) {
  for (ZtSmartSegment& s : segments) {
    if (!s.render) continue;
    // The first piece that stops or fails ends the loop, and later segments are given no file
    // here.
    const ZtPieceResult r = ZtRenderSmartPiece(pJob, parent, s, tempName, pCounter);
    if (r != ZtPieceResult::Done) return r;
  }
  return ZtPieceResult::Done;
}
