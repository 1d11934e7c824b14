// The filter classes of the media layer and how they are created.
#pragma once

#include <new>

#include <dshow/streams.h>

namespace media {

enum class DemuxKind { Avi, Mpeg1, Wave, QuickTime, Mpeg2, FileSource, AsfReader };
enum class DecoderKind {
  Mpeg1Video, Mpeg1Audio, Mpeg2Video, Mpeg2Audio, Ac3, Lpcm, DvVideo, AviDec, AcmWrapper
};

// Creates a filter of class F (constructed from an HRESULT pointer) and asks
// it for riid.
template <class F>
HRESULT CreateFilterObject(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  auto* f = new (std::nothrow) F(&hr);
  if (f == nullptr) return E_OUTOFMEMORY;
  f->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = f->NonDelegatingQueryInterface(riid, ppv);
  f->NonDelegatingRelease();
  return hr;
}

HRESULT CreateDemux(DemuxKind kind, REFIID riid, void** ppv);
HRESULT CreateDvSplitter(REFIID riid, void** ppv);
HRESULT CreateDecoder(DecoderKind kind, REFIID riid, void** ppv);
HRESULT CreateRenderer(bool video, REFCLSID clsid, REFIID riid, void** ppv);
HRESULT CreateMediaDet(REFIID riid, void** ppv);
HRESULT CreateAviMux(REFIID riid, void** ppv);
HRESULT CreateFileWriter(REFIID riid, void** ppv);
HRESULT CreateWavDest(REFIID riid, void** ppv);
HRESULT CreateDvMux(REFIID riid, void** ppv);
HRESULT CreateSmartTee(REFIID riid, void** ppv);
HRESULT CreateCaptureBuilder2(REFIID riid, void** ppv);

// The class of our own generic file source (MPEG audio, raw DV and other
// files the async reader cannot type).
extern const GUID CLSID_ZtMediaFileSource;
extern const GUID CLSID_MPEG2Demultiplexer;
// The decoders of the classification table that have no SDK name.
extern const GUID CLSID_ZtMpeg2VideoDecoder;
extern const GUID CLSID_ZtMpeg2AudioDecoder;
extern const GUID CLSID_ZtAc3Decoder;
extern const GUID CLSID_ZtLpcmDecoder;

}  // namespace media
