// The output pin of a file-making filter (AVI Mux, WAV destination): it
// connects only to a pin that is an IStream (the File Writer's input) and
// writes the file through it at any offset.
#pragma once

#include <cstdint>

#include <dshow/streams.h>
#include <media/AviWriter.h>

namespace media {

class StreamOutputPin final : public CBasePin {
 public:
  StreamOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const GUID* subtype)
      : CBasePin("stream output", filter, lock, phr, name, PINDIR_OUTPUT), m_subtype(*subtype) {}
  ~StreamOutputPin() override { BreakConnect(); }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Stream &&
                   (pmt->subtype == m_subtype || pmt->subtype == GUID_NULL)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&m_subtype);
    return S_OK;
  }
  HRESULT CheckConnect(IPin* pPin) override {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    BreakConnect();
    hr = pPin->QueryInterface(IID_IStream, reinterpret_cast<void**>(&m_stream));
    if (FAILED(hr) || m_stream == nullptr) {
      m_stream = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  HRESULT BreakConnect() override {
    if (m_stream != nullptr) m_stream->Release();
    m_stream = nullptr;
    return S_OK;
  }
  IStream* Stream() const { return m_stream; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

 private:
  GUID m_subtype;
  IStream* m_stream = nullptr;
};

// The writer's bytes go to the File Writer's stream.
class StreamSink final : public IAviByteSink {
 public:
  explicit StreamSink(IStream* stream) : m_stream(stream) { m_stream->AddRef(); }
  ~StreamSink() override { m_stream->Release(); }
  bool WriteAt(std::uint64_t offset, const void* data, size_t size) override {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (FAILED(m_stream->Seek(at, STREAM_SEEK_SET, nullptr))) return false;
    const BYTE* p = static_cast<const BYTE*>(data);
    while (size > 0) {
      const ULONG part = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
      ULONG done = 0;
      if (m_stream->Write(p, part, &done) != S_OK || done != part) return false;
      p += part;
      size -= part;
    }
    return true;
  }

 private:
  IStream* m_stream;
};

// IMediaSeeking of a writer, for progress only: the current position (also
// given as duration and stop) is the time written so far.
class WrittenPositionSeeking : public IMediaSeeking {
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
};

}  // namespace media
