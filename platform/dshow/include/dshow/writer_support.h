// What the file-making filters share: the file name behind IFileSinkFilter,
// and IMediaSeeking for progress, whose position is the time written so far.
#pragma once

#include <algorithm>
#include <string>

#include <dshow/dshow.h>

// The name a file sink was given, as given and as a UTF-8 path.
class CFileSinkName {
 public:
  // E_POINTER for no name, E_INVALIDARG for an empty one.
  HRESULT Set(LPCOLESTR pszFileName);
  // The name as the caller's own CoTaskMemAlloc copy; E_FAIL while there is none.
  HRESULT Copy(LPOLESTR* ppszFileName) const;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  std::wstring m_wide;
};

// IMediaSeeking of a writer, for progress only: the current position (also
// given as duration and stop) is the time written so far.
class CWrittenPositionSeeking : public IMediaSeeking {
 public:
  virtual REFERENCE_TIME WrittenTime() = 0;

  HRESULT GetCapabilities(DWORD* p) override {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD* p) override { return p ? (*p == 0 ? S_OK : E_FAIL) : E_POINTER; }
  HRESULT IsFormatSupported(const GUID* f) override { return f && *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  HRESULT QueryPreferredFormat(GUID* f) override {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* f) override { return QueryPreferredFormat(f); }
  HRESULT IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  HRESULT SetTimeFormat(const GUID* f) override { return IsFormatSupported(f) == S_OK ? S_OK : E_INVALIDARG; }
  HRESULT GetDuration(LONGLONG* p) override { return GetCurrentPosition(p); }
  HRESULT GetStopPosition(LONGLONG* p) override { return GetCurrentPosition(p); }
  HRESULT GetCurrentPosition(LONGLONG* p) override {
    if (!p) return E_POINTER;
    *p = WrittenTime();
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetPositions(LONGLONG* c, LONGLONG* s) override {
    if (c) *c = WrittenTime();
    if (s) *s = WrittenTime();
    return S_OK;
  }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double r) override { return r == 1.0 ? S_OK : E_NOTIMPL; }
  HRESULT GetRate(double* r) override {
    if (!r) return E_POINTER;
    *r = 1.0;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }

 protected:
  // The least time written on the connected input pins (each with a
  // `written` member): 0 when none is connected.
  template <class Pins>
  static REFERENCE_TIME LeastWritten(const Pins& pins) {
    REFERENCE_TIME at = 0;
    bool any = false;
    for (const auto* pin : pins) {
      if (!pin->IsConnected()) continue;
      at = any ? std::min(at, pin->written) : pin->written;
      any = true;
    }
    return at;
  }
};
