// Smart rendering's plan: the edit's frame range cut into copy segments,
// stretches inside one unchanged source clip whose file goes into the output
// as it is, and render segments, everything else. One planner serves every
// smart target; what differs between them is their policy.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <vector>

#include <win/types.h>

class ZtClip;
class ZtEditObj;
class ZtJoblist;
class ZtFile;
class ZtNetProcessor;
class ZtDShowEditTarget;

struct ZtSmartSegment {
  int render = 1;          // 1 render segment, 0 copy segment
  double start = 0.0;      // first frame on the edit's timeline
  double end = 0.0;        // end frame (not included once normalised)
  ZtClip* clip = nullptr;  // copy segments: the source clip
  int stream = 0;          // AVI and DV: source stream copied
  int first = 0;           // AVI and DV: first source frame copied
  int last = 0;            // AVI and DV: last source frame copied, inclusive
  ZtNetProcessor* processor = nullptr;  // network parts: who renders it
  std::string file;        // the source file or a temporary piece

  static ZtSmartSegment Make(int render, double start, double end, ZtClip* clip = nullptr) {
    ZtSmartSegment s;
    s.render = render;
    s.start = start;
    s.end = end;
    s.clip = clip;
    return s;
  }
};
using ZtSmartSegments = std::list<ZtSmartSegment>;

enum class ZtSmartKind { Avi, Dv, Mpeg, Net };

struct ZtSmartPolicy {
  double margin = 30;   // frames rendered at each end of a copied clip
  double minimum = 30;  // shortest claimed range and shortest copy stretch
  double gap = 1;
  // Objects are clipped to the edit's range and skipped outside it.
  bool clipToRange = true;
  // Copyable clips of the always-rendered list also claim only margins.
  bool marginsInForced = false;
  static ZtSmartPolicy For(ZtSmartKind kind);
};

// Frame of a time in seconds at a frame rate, rounded half up.
double ZtFrameOf(double rate, double seconds);

class ZtSmartPlanner {
 public:
  using CopyTest = std::function<bool(ZtFile*)>;
  ZtSmartPlanner(const ZtSmartPolicy& policy, CopyTest copyable)
      : m_policy(policy), m_copyable(std::move(copyable)) {}

  // Plans frames S..E: clips holds the main track's clips in track order,
  // forced the objects whose frames are always rendered. The result is
  // normalised.
  void BuildSegments(double S, double E, const std::vector<ZtEditObj*>& clips,
                     const std::vector<ZtEditObj*>& forced, ZtSmartSegments& segments) const;
  // Copy segments without a clip go to rendering, neighbours of copy
  // segments meet them exactly, and the list covers S..E.
  static void NormalizeSegments(ZtSmartSegments& segments, double S, double E);

 private:
  bool IsCopyable(ZtEditObj* pObj) const;
  ZtSmartPolicy m_policy;
  CopyTest m_copyable;
};

// Whether frames of the file can be copied into the parent's export.
bool ZtIsCopyableFile(ZtSmartKind kind, ZtDShowEditTarget& parent, ZtFile* pFile);

// The handler code of the parent's AVI video stream: "dvsd" for DV
// exports, else the chosen video compressor's (0 without one: uncompressed
// pictures).
DWORD ZtParentAviVideoCode(ZtDShowEditTarget& parent);

// The parent's edit range in frames at its frame rate.
void ZtSmartRange(ZtDShowEditTarget& parent, double* pS, double* pE);

// The main track's clips, and the objects always rendered: the other video
// tracks' clips and every video track's filters (the network target renders
// only the main track's filters).
void ZtCollectSmartObjects(ZtSmartKind kind, ZtDShowEditTarget& parent,
                           std::vector<ZtEditObj*>* pClips, std::vector<ZtEditObj*>* pForced);

// Source frames of a copy segment of a clip: the segment's timeline frames
// moved by the clip's in point (first) and out point (last).
struct ZtClipFrames {
  int startF, inF, endF, outF;
};
ZtClipFrames ZtClipFramesOf(ZtClip* pClip);

// The kind's plan of the parent's edit range, frames *pS..*pE: copy segments
// over the files `copyable` passes, render segments for the rest.
void ZtPlanSmartSegments(ZtSmartKind kind, ZtDShowEditTarget& parent, const ZtSmartPlanner::CopyTest& copyable,
                         double* pS, double* pE, ZtSmartSegments& segments);

// A smart export's stage weights, in the order of its stages.
struct ZtSmartStages {
  std::vector<UINT> weights;
  UINT total = 0;
  void Add(UINT weight) {
    weights.push_back(weight);
    total += weight;
  }
};

// Renders a segment's video into a new temporary file named after
// `tempName`, as stage *pCounter (counted on). Stopped when the job was
// cancelled; Failed, with the error logged, when the piece could not be made.
enum class ZtPieceResult { Done, Stopped, Failed };
ZtPieceResult ZtRenderSmartPiece(ZtJoblist* pJob, ZtDShowEditTarget& parent, ZtSmartSegment& s, const char* tempName,
                                 int* pCounter);
// The same for every render segment of the list, up to the first that is not Done.
ZtPieceResult ZtRenderSmartPieces(ZtJoblist* pJob, ZtDShowEditTarget& parent, ZtSmartSegments& segments,
                                  const char* tempName, int* pCounter);
