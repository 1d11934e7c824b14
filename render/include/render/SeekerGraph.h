// The preview graph as the player sees it: an aggregated filter graph whose
// seeking interfaces ask a gate first, so that position, stop, preroll and
// rate changes can be refused while the render behind the graph is busy.
#pragma once

#include <dshow/streams.h>

#include <atomic>

// Non-zero refuses the change.
using SeekGateProc = int (*)(void* pContext, int nArgument);

class CSeekerGraph final : public IUnknown {
 public:
  // Aggregates a new graph of the class; without it only IUnknown and the
  // seeking interfaces answer.
  explicit CSeekerGraph(REFCLSID clsidGraph);
  CSeekerGraph(const CSeekerGraph&) = delete;
  CSeekerGraph& operator=(const CSeekerGraph&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  void SetGate(SeekGateProc pGate, void* pContext, int nArgument = 0) {
    m_pGate = pGate;
    m_pGateContext = pContext;
    m_nGateArgument = nArgument;
  }
  // Without a gate every change passes.
  bool Refuses() const { return m_pGate != nullptr && m_pGate(m_pGateContext, m_nGateArgument) != 0; }
  IUnknown* Inner() const { return m_pInner; }

 private:
  ~CSeekerGraph();

  SeekGateProc m_pGate = nullptr;
  void* m_pGateContext = nullptr;
  int m_nGateArgument = 0;
  IUnknown* m_pInner = nullptr;
  std::atomic<ULONG> m_cRef{0};
};

// IMediaSeeking and IMediaPosition of the seeker graph: every call goes on to
// the inner graph's interface; the changes ask the gate first.
class CSeekerPassThru : public IMediaSeeking, public CMediaPosition {
 public:
  CSeekerPassThru(CSeekerGraph* pOwner, HRESULT* phr);
  ~CSeekerPassThru() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetCapabilities(DWORD* p) override;
  HRESULT CheckCapabilities(DWORD* p) override;
  HRESULT IsFormatSupported(const GUID* p) override;
  HRESULT QueryPreferredFormat(GUID* p) override;
  HRESULT GetTimeFormat(GUID* p) override;
  HRESULT IsUsingTimeFormat(const GUID* p) override;
  HRESULT SetTimeFormat(const GUID* p) override;
  HRESULT GetDuration(LONGLONG* p) override;
  HRESULT GetStopPosition(LONGLONG* p) override;
  HRESULT GetCurrentPosition(LONGLONG* p) override;
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG source,
                            const GUID* pSourceFormat) override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD currentFlags, LONGLONG* pStop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* p) override;
  HRESULT GetPreroll(LONGLONG* p) override;

  HRESULT get_Duration(REFTIME* p) override;
  HRESULT put_CurrentPosition(REFTIME t) override;
  HRESULT get_CurrentPosition(REFTIME* p) override;
  HRESULT get_StopTime(REFTIME* p) override;
  HRESULT put_StopTime(REFTIME t) override;
  HRESULT get_PrerollTime(REFTIME* p) override;
  HRESULT put_PrerollTime(REFTIME t) override;
  HRESULT put_Rate(double rate) override;
  HRESULT get_Rate(double* p) override;
  HRESULT CanSeekForward(LONG* p) override;
  HRESULT CanSeekBackward(LONG* p) override;

  // The owner's gate: non-zero refuses.
  int AskGate() const { return m_pOwner->Refuses() ? 1 : 0; }

 private:
  CSeekerGraph* m_pOwner;
  IMediaSeeking* m_pSeeking = nullptr;
  IMediaPosition* m_pPosition = nullptr;
};
