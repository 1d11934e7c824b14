// Filters: an effect or transition of a client filter class placed on a clip
// for a stretch of the timeline.
#pragma once

#include <vector>

#include <engine/ZtEditObj.h>

class ZtClip;
class ZtFilterClass;

class ZtFilter : public ZtEditObj {
  ZT_DECLARE_RUNTIME_CLASS(ZtFilter, ZtEditObj)

 public:
  ZtFilter(ZtClip* pOwner, ZtFilterClass* pClass, double dStart, double dEnd,
           CObject* pClientData);
  ~ZtFilter() override;

  int GetFrame(ZtFrameProc pProc, void* pContext, int nWidth, int nHeight) override;
  HWND ShowProperties(HWND, HWND) override { return nullptr; }
  ZtFile* GetFile() override;
  double GetFrameRate() override;

  // 0 none, 1 effect, 2 transition, 3 transition with a second input.
  int GetCategory() const;
  BOOL IsVideo() const;

  int ApplyVideoEffect(const BITMAPINFOHEADER* pFormat, void* pFrame, double dTime1,
                       double dTime2);
  int ApplyAudioEffect(const WAVEFORMATEX* pFormat, void* pBuffer, int nBytes, double dTime1,
                       double dTime2);
  int ApplyVideoTransition(const BITMAPINFOHEADER* pFormat, void* pFrameA, void* pFrameB,
                           void* pOutput, double dTime1, double dTime2);
  int ApplyAudioTransition(const WAVEFORMATEX* pFormat, int nBytes, void* pBufferA,
                           void* pBufferB, void* pOutput, double dTime1, double dTime2);

  void Link(ZtFilter* pOther, BOOL bLink);
  int GetLinkedFilterCount() const { return static_cast<int>(m_linked.size()); }
  ZtFilter* GetLinkedFilter(int nIndex) const;

  ZtFilterClass* m_pClass;
  ZtClip* m_pOwner;
  CObject* m_pClientData;
  int m_bOwnsClientData;
  std::vector<ZtFilter*> m_linked;  // not owned
  ZtFilter* m_pLinkOwner = nullptr;
  bool m_bMoving = false;  // set while linked filters follow a move

 private:
  // from, to and length relative to the filter's start.
  void FilterTimes(double dTime1, double dTime2, double& dFrom, double& dTo,
                   double& dLength) const;
};
