// Smart MPEG export: unchanged stretches of MPEG sources are cut out at GOPs
// and copied, the rest of the video is rendered in pieces, the whole audio is
// rendered once, and the pieces are joined and multiplexed.
#pragma once

#include <string>

#include <engine/ZtTarget.h>
#include <render/SmartSegments.h>

class ZtDShowEditTarget;

class ZtMpegSmartTarget : public ZtTarget {
  ZT_DECLARE_RUNTIME_CLASS(ZtMpegSmartTarget, ZtTarget)

 public:
  explicit ZtMpegSmartTarget(ZtJoblist* pJoblist) : ZtTarget(pJoblist) {}

  // Writes the parent's movie into pszOutput (the parent's output when
  // null). 1 when the export ran to its end, the outcome being the parent's
  // render result; 0 when it was cancelled.
  BOOL Render() override;
  int RenderTo(const char* pszOutput);

  // Cuts each copy segment's video out of its source at GOPs into a
  // temporary elementary stream; a segment that cannot be cut loses its file
  // and its length. False when the job was cancelled.
  static bool CutCopies(ZtJoblist* pJob, ZtSmartSegments& segments, int* pCounter);
  // Multiplexes the joined video and the audio (when not empty) into the
  // output; both streams are deleted.
  static BOOL Multiplex(ZtJoblist* pJob, ZtDShowEditTarget& parent, const std::string& video,
                        const std::string& audio, const std::string& output);

  ZtDShowEditTarget* m_pParent = nullptr;  // not owned
};
