// Position and seeking base classes: IMediaPosition over IDispatch, the
// pass-through that forwards seeking upstream, and the source-side seeker.
#pragma once

#include <dshow/base_util.h>

// IMediaPosition with a minimal IDispatch part (no type information).
class CMediaPosition : public IMediaPosition, public CUnknown {
 public:
  CMediaPosition(LPCSTR name, IUnknown* pUnk, HRESULT* phr = nullptr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgdispid) override;
  HRESULT Invoke(DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pdispparams,
                 VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) override;
};

// Forwards IMediaSeeking and IMediaPosition to the filter upstream of a pin.
class CPosPassThru : public IMediaSeeking, public CMediaPosition {
 public:
  CPosPassThru(LPCSTR name, IUnknown* pUnk, HRESULT* phr, IPin* pPin);
  // A new pass-through for the pin, aggregated by pUnk, holding one
  // reference (let go with NonDelegatingRelease); *ppOut stays null when it
  // cannot be made.
  static HRESULT Create(LPCSTR name, IUnknown* pUnk, IPin* pPin, CPosPassThru** ppOut);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetCapabilities(DWORD* pCapabilities) override;
  HRESULT CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT IsFormatSupported(const GUID* pFormat) override;
  HRESULT QueryPreferredFormat(GUID* pFormat) override;
  HRESULT GetTimeFormat(GUID* pFormat) override;
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT SetTimeFormat(const GUID* pFormat) override;
  HRESULT GetDuration(LONGLONG* pDuration) override;
  HRESULT GetStopPosition(LONGLONG* pStop) override;
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags) override;
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT SetRate(double dRate) override;
  HRESULT GetRate(double* pdRate) override;
  HRESULT GetPreroll(LONGLONG* pllPreroll) override;

  HRESULT get_Duration(REFTIME* plength) override;
  HRESULT put_CurrentPosition(REFTIME llTime) override;
  HRESULT get_CurrentPosition(REFTIME* pllTime) override;
  HRESULT get_StopTime(REFTIME* pllTime) override;
  HRESULT put_StopTime(REFTIME llTime) override;
  HRESULT get_PrerollTime(REFTIME* pllTime) override;
  HRESULT put_PrerollTime(REFTIME llTime) override;
  HRESULT put_Rate(double dRate) override;
  HRESULT get_Rate(double* pdRate) override;
  HRESULT CanSeekForward(LONG* pCanSeekForward) override;
  HRESULT CanSeekBackward(LONG* pCanSeekBackward) override;

  // The media time of the current sample, when a renderer knows it.
  virtual HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) { (void)pStartTime; (void)pEndTime; return E_FAIL; }
  HRESULT ForceRefresh() { return S_OK; }

 protected:
  HRESULT GetPeer(IMediaPosition** ppMP);
  HRESULT GetPeerSeeking(IMediaSeeking** ppMS);

 private:
  IPin* m_pPin;
};

// IMediaSeeking for a source: keeps duration, start, stop and rate in media
// time, and calls ChangeStart, ChangeStop and ChangeRate under its lock.
class CSourceSeeking : public IMediaSeeking, public CUnknown {
 public:
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT IsFormatSupported(const GUID* pFormat) override;
  HRESULT QueryPreferredFormat(GUID* pFormat) override;
  HRESULT SetTimeFormat(const GUID* pFormat) override;
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT GetTimeFormat(GUID* pFormat) override;
  HRESULT GetDuration(LONGLONG* pDuration) override;
  HRESULT GetStopPosition(LONGLONG* pStop) override;
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT GetCapabilities(DWORD* pCapabilities) override;
  HRESULT CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags) override;
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT SetRate(double dRate) override;
  HRESULT GetRate(double* pdRate) override;
  HRESULT GetPreroll(LONGLONG* pPreroll) override;

 protected:
  CSourceSeeking(LPCSTR pName, IUnknown* pUnk, HRESULT* phr, CCritSec* pLock);
  virtual HRESULT ChangeRate() = 0;
  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;

  CRefTime m_rtDuration;
  CRefTime m_rtStart;
  CRefTime m_rtStop;
  double m_dRateSeeking = 1.0;
  DWORD m_dwSeekingCaps;
  CCritSec* m_pLock;
};
