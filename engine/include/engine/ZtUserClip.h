// User clips: clips whose pixels come from a client's user-clip class.
#pragma once

#include <engine/ZtClip.h>

class ZtUserClipClass;

class ZtUserClip : public ZtClip {
  ZT_DECLARE_RUNTIME_CLASS(ZtUserClip, ZtClip)

 public:
  // Asks the class's GetFormat for the frame format; the file is the
  // engine's global file.
  ZtUserClip(ZtUserClipClass* pClass, double dStart, double dEnd, void* pUserData);
  ~ZtUserClip() override = default;

  // One Open, GetFrame (time 0), ReleaseFrame, Close cycle.
  int GetFrame(ZtFrameProc pProc, void* pContext, int nWidth, int nHeight) override;
  BITMAPINFOHEADER* GetVideoFormat() override;
  ZtClipInst* CreateInstance(ZtTargetInst* pInst, void* pGraph) override;

  BITMAPINFOHEADER m_format{};
  ZtUserClipClass* m_pClass;  // not owned
  void* m_pUserData;
};
