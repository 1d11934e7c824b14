// MPEG export rendered by remote processors: the edit's render stretches are
// divided into parts, each processor renders its parts, and the results are
// fetched through "ztee://" addresses, joined and multiplexed here.
#pragma once

#include <string>
#include <vector>

#include <engine/ZtTarget.h>
#include <render/SmartSegments.h>

class ZtDShowEditTarget;
class ZtNetProcessor;

class ZtMpegNetTarget : public ZtTarget {
  ZT_DECLARE_RUNTIME_CLASS(ZtMpegNetTarget, ZtTarget)

 public:
  explicit ZtMpegNetTarget(ZtJoblist* pJoblist) : ZtTarget(pJoblist) {}

  // The multiplexer's result, also the parent's render result; 0 when
  // stopped early or when no processor is there to render.
  BOOL Render() override;
  int RenderTo(const char* pszOutput);

  BOOL SetUpProcessor(ZtNetProcessor* pProcessor);
  // Divides the render segments between the processors in parts of about
  // the minimum part length; copy segments are carried over.
  void BuildPartList(const ZtSmartSegments& segments, ZtSmartSegments& parts);
  // A local copy of a processor's result (or the path itself when local).
  BOOL FetchRemoteFile(const char* pszAddress, std::string* pLocal);

  ZtDShowEditTarget* m_pParent = nullptr;  // not owned
  int m_bCopy = 0;
  int m_nMinimumPart = 1800;
  // The processors; the joblist's when none are given.
  std::vector<ZtNetProcessor*> m_processors;
};
