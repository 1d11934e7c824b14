// The output pin of a file-making filter (AVI Mux, WAV destination): it
// connects only to a pin that is an IStream (the File Writer's input) and
// writes the file through it at any offset.
#pragma once

#include <cstdint>

#include <dshow/streams.h>
#include <dshow/writer_support.h>
#include <media/AviWriter.h>

namespace media {

// Agrees on a byte-stream connection and hands out the peer's IStream, through which a sink writes
// at given offsets. CheckConnect obtains the interface, and the pin owns that reference until
// BreakConnect. A StreamSink built from it adds a reference of its own, so it can outlast the
// connection. No media samples pass here: data moves only by Seek and Write calls.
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
    // A connection attempt may follow an earlier one, so the interface from that one is released
    // before m_stream is overwritten.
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
  // Borrowed: the caller adds a reference to keep it. Null while nothing is connected.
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
    // One seek is enough, as each Write moves the stream position on for the next part.
    if (FAILED(m_stream->Seek(at, STREAM_SEEK_SET, nullptr))) return false;
    const BYTE* p = static_cast<const BYTE*>(data);
    while (size > 0) {
      // Write takes a 32-bit count, so large blocks go in parts of at most 1 GiB: 2.5 GiB becomes
      // 1, 1 and 0.5.
      const ULONG part = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
      ULONG done = 0;
      // A short write counts as a failure even when the call itself succeeds.
      if (m_stream->Write(p, part, &done) != S_OK || done != part) return false;
      p += part;
      size -= part;
    }
    return true;
  }

 private:
  IStream* m_stream;
};

}  // namespace media
