/*
 * Supplies a reference clock in 100 ns units that is based on the steady clock and signals handles
 * when requested times arrive. Advise requests go into a list guarded by m_mutex, and one worker
 * thread, started by the first request, sleeps until the earliest due time, signals what is due
 * and drops or reschedules it. Each change to the list wakes the worker so that it works out its
 * sleep again. Reading the time uses only an atomic and never waits for that mutex.
 */
#include <dshow/clock.h>
#include <dshow/base_util.h>

#include <win/windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

REFERENCE_TIME DsSystemTime() {
  auto d = std::chrono::steady_clock::now().time_since_epoch();
  // Nanoseconds to 100 ns units: 1,000,000 ns become 10,000.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

namespace {

class SystemClock final : public CUnknown, public IReferenceClock {
 public:
  SystemClock() : CUnknown("System clock", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IReferenceClock>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    // Never runs backwards, and two calls in a row differ (documented behaviour).
    REFERENCE_TIME now = DsSystemTime();
    REFERENCE_TIME last = m_last.load();
    while (true) {
      // With last at 500, a reading of 480 or 500 gives 501 and S_FALSE, while 510 is returned
      // unchanged with S_OK. If another thread stores first, the failed exchange reloads last and
      // the step is repeated.
      REFERENCE_TIME next = now > last ? now : last + 1;
      if (m_last.compare_exchange_weak(last, next)) {
        *pTime = next;
        return next == now ? S_OK : S_FALSE;
      }
    }
  }
  // One-shot and periodic notifications: the event (a Win32-layer event
  // handle) is set when the clock reaches the time.
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                     DWORD_PTR* pdwAdviseCookie) override {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hEvent || baseTime + streamTime <= 0) return E_INVALIDARG;
    return Add(baseTime + streamTime, 0, hEvent, pdwAdviseCookie);
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                         DWORD_PTR* pdwAdviseCookie) override {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hSemaphore || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
    return Add(startTime, periodTime, hSemaphore, pdwAdviseCookie);
  }
  HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override {
    // Run signals under this mutex, so once the entry is erased and the call returns, this request
    // no longer touches the handle.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_advises.begin(); it != m_advises.end(); ++it) {
      if (it->cookie == dwAdviseCookie) {
        m_advises.erase(it);
        m_cv.notify_all();
        return S_OK;
      }
    }
    return S_FALSE;
  }
  ~SystemClock() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
      m_cv.notify_all();
    }
    // Joined after the lock is released, because Run needs the mutex to wake up and see m_quit.
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;
    DWORD_PTR handle;
    DWORD_PTR cookie;
  };
  HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, DWORD_PTR handle, DWORD_PTR* cookie) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Started on first use; the new thread blocks on m_mutex until the entry is in the list.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    *cookie = ++m_nextCookie;
    m_advises.push_back({due, period, handle, *cookie});
    m_cv.notify_all();
    return S_OK;
  }
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
      REFERENCE_TIME now = DsSystemTime();
      REFERENCE_TIME next = MAX_TIME;
      for (auto it = m_advises.begin(); it != m_advises.end();) {
        if (it->due <= now) {
          SetEvent(reinterpret_cast<HANDLE>(it->handle));
          if (it->period > 0) {
            // Advances by one period per pass. With due 100, period 10 and now 135, the wait is
            // negative and ends at once, so the loop signals for 100, 110, 120 and 130 before it
            // sleeps until 140.
            it->due += it->period;
          } else {
            it = m_advises.erase(it);
            continue;
          }
        }
        next = std::min(next, it->due);
        ++it;
      }
      // No entry is pending, so only a notification can end the wait.
      if (next == MAX_TIME)
        m_cv.wait(lock);
      else
        m_cv.wait_for(lock, std::chrono::nanoseconds((next - now) * 100));
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Advise> m_advises;
  // Incremented before use, so the first cookie is 1 and differs from the 0 written when a request
  // is rejected.
  DWORD_PTR m_nextCookie = 0;
  bool m_quit = false;
  std::thread m_thread;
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
  // The clock is built without an outer object, so it cannot be part of an aggregate.
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* clock = new SystemClock;
  // Keeps the clock alive during the query. The Release below leaves the caller's reference, or
  // destroys the clock if the query failed.
  clock->NonDelegatingAddRef();
  HRESULT hr = clock->NonDelegatingQueryInterface(riid, ppv);
  clock->NonDelegatingRelease();
  return hr;
}
}  // namespace dshow_detail
