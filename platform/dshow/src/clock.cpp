#include <dshow/clock.h>
#include <dshow/base_util.h>

#include <chrono>

REFERENCE_TIME DsSystemTime() {
  auto d = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

namespace {

class SystemClock final : public CUnknown, public IReferenceClock {
 public:
  SystemClock() : CUnknown("System clock", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    // Never runs backwards, and two calls in a row differ (documented behaviour).
    REFERENCE_TIME now = DsSystemTime();
    REFERENCE_TIME last = m_last.load();
    while (true) {
      REFERENCE_TIME next = now > last ? now : last + 1;
      if (m_last.compare_exchange_weak(last, next)) {
        *pTime = next;
        return next == now ? S_OK : S_FALSE;
      }
    }
  }
  // Advise notifications need waitable handles of the Win32 layer; renderers
  // of this system wait on the clock's time directly.
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* pdwAdviseCookie) override {
    if (pdwAdviseCookie) *pdwAdviseCookie = 0;
    return E_NOTIMPL;
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR* pdwAdviseCookie) override {
    if (pdwAdviseCookie) *pdwAdviseCookie = 0;
    return E_NOTIMPL;
  }
  HRESULT Unadvise(DWORD_PTR) override { return S_FALSE; }

 private:
  std::atomic<REFERENCE_TIME> m_last{0};
};

}  // namespace

HRESULT DsCreateSystemClock(IReferenceClock** ppClock) {
  if (!ppClock) return E_POINTER;
  auto* clock = new SystemClock;
  return clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(ppClock));
}

namespace dshow_detail {
HRESULT CreateSystemClockObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* clock = new SystemClock;
  clock->NonDelegatingAddRef();
  HRESULT hr = clock->NonDelegatingQueryInterface(riid, ppv);
  clock->NonDelegatingRelease();
  return hr;
}
}  // namespace dshow_detail
