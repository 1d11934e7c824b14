// Joins MPEG files of one kind into one MPEG file without re-encoding: each
// clip's range is cut out of its source as elementary streams, appended, and
// the two streams are multiplexed into the output.
#pragma once

#include <engine/ZtMpegFile.h>
#include <engine/ZtTarget.h>

class ZtMpegMergeTarget : public ZtTarget {
  ZT_DECLARE_RUNTIME_CLASS(ZtMpegMergeTarget, ZtTarget)

 public:
  explicit ZtMpegMergeTarget(ZtJoblist* pJoblist) : ZtTarget(pJoblist) {}

  // The first clip's file sets the stream description the others must match.
  BOOL SetFormatFromFile(ZtFile* pFile) override;
  // Accepts a clip of an MPEG file that matches the first one; an accepted
  // clip is owned by this target.
  BOOL AddClip(ZtClip* pClip) override;
  // Writes the joined file under the output name; TRUE when it is complete.
  BOOL Render() override;

  // Progress weights of the cuts (each clip's own frame count) and of the
  // multiplexer.
  std::vector<UINT> StageWeights();

  ZtMpegStreamInfo m_info{};
};
