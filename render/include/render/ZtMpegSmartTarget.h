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

  ZtDShowEditTarget* m_pParent = nullptr;  // not owned
};
