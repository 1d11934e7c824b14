/*
 * Builds the chain of DirectShow filters that leads from a source filter to a given target pin. A
 * lookup maps a media type to the filter that should take it next, or says that the type can go
 * straight to the target. The connecting loop asks that lookup about the output pins of the
 * current filter, adds the filter found, moves on to it and repeats until a pin can be joined to
 * the target. Where the pixel format calls for it, the loop inserts the converters from
 * ZtColorFilters. Two further walks follow existing connections, one to find a free decodable
 * output, one to change filter states.
 */
#include <engine/ZtDsGraph.h>
#include <engine/ZtColorFilters.h>

#include <dshow/streams.h>

#include <new>
#include <vector>

// A const at namespace scope is local to its file by default; extern gives the definition external
// linkage so that other files can refer to it.
#define INITGUID_LOCAL(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  extern const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// Not a class to be created through COM: DsGraph_Connect recognises this value and builds a
// Yuy2Filter itself.
INITGUID_LOCAL(CLSID_Yuy2FilterMarker, 0xAF3578C5, 0xF438, 0x4BC2, 0x82, 0x11, 0xE7, 0x32, 0x01, 0x4B, 0x33, 0xEB);
// The splitter library defines the same identifier; a program that links both
// keeps one.
extern const GUID CLSID_Mpeg2Splitter __attribute__((weak)) = {
    0x0B650C65, 0x8D69, 0x4FD8, {0x9E, 0x6E, 0xF0, 0xD6, 0xAF, 0x3D, 0x8F, 0x02}};
INITGUID_LOCAL(CLSID_Mpeg2VideoDecoder, 0x61DC8C73, 0x3303, 0x4A3B, 0x86, 0xDC, 0x20, 0xFB, 0xC2, 0x50, 0xDC, 0xB1);
INITGUID_LOCAL(IID_IMpeg2VideoDecoderControl, 0xA29BE5D2, 0x971F, 0x496B, 0xAC, 0x31, 0x47, 0xF6, 0x36, 0x7F, 0x83, 0x48);
INITGUID_LOCAL(CLSID_Mpeg2AudioDecoder, 0x71EF0221, 0x05E1, 0x4555, 0x92, 0x43, 0xB1, 0x2F, 0x2D, 0x64, 0xD2, 0xA4);
INITGUID_LOCAL(CLSID_Ac3AudioDecoder, 0x19FACBA3, 0x3DD1, 0x4FD0, 0xA3, 0x10, 0x12, 0xA7, 0x00, 0x27, 0xA6, 0x6B);
INITGUID_LOCAL(CLSID_LpcmAudioDecoder, 0xD43A1357, 0xB254, 0x423F, 0xB4, 0x3E, 0xF6, 0x39, 0xAC, 0x48, 0xA6, 0x8A);
INITGUID_LOCAL(CLSID_AsfVideoStreamHandler, 0xB9D1F322, 0xC401, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
INITGUID_LOCAL(CLSID_AsfAudioStreamHandler, 0xB9D1F321, 0xC401, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
INITGUID_LOCAL(MEDIATYPE_AsfStream, 0x18056900, 0xC406, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
INITGUID_LOCAL(ASF_Video_Media, 0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B);
INITGUID_LOCAL(ASF_Audio_Media, 0xF8699E40, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B);
INITGUID_LOCAL(FORMAT_Tagged, 0xC4C4C4D1, 0x0049, 0x4E2B, 0x98, 0xFB, 0x95, 0x37, 0xF6, 0xCE, 0x51, 0x6D);

// Returned for FORMAT_Tagged types; DsGraph_Connect then binds this name through BindFilter
// instead of creating the class id that comes with it.
const char* const g_szDecryptTagDisplayName = "@device:sw:{C4C4C4FC-0049-4E2B-98FB-9537F6CE516D}\\Decrypt/Tag";

namespace {

// The header interface of the Windows Media reader; only asked for.
const GUID kIID_IWMHeaderInfo = {0x96406BDA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};

bool Is(const GUID& a, const GUID& b) { return a == b; }

const GUID* ClassifyStream(const AM_MEDIA_TYPE* t, BOOL video) {
  const GUID& s = t->subtype;
  if (Is(s, MEDIASUBTYPE_Avi)) return &CLSID_AviSplitter;
  if (Is(s, MEDIASUBTYPE_Asf)) return nullptr;
  if (Is(s, MEDIASUBTYPE_MPEG1System) || Is(s, MEDIASUBTYPE_MPEG1VideoCD) || Is(s, MEDIASUBTYPE_MPEG1Video))
    return &CLSID_MPEG1Splitter;
  // A stream with no stated subtype is treated like an MPEG-2 program stream.
  if (Is(s, MEDIASUBTYPE_MPEG2_PROGRAM) || Is(s, GUID_NULL)) return &CLSID_Mpeg2Splitter;
  // A WAVE stream carries no picture, so a video lookup gets null.
  if (Is(s, MEDIASUBTYPE_WAVE) && !video) return &CLSID_WAVEParser;
  if (Is(s, MEDIASUBTYPE_QTMovie)) return &CLSID_QuickTimeParser;
  return nullptr;
}

std::wstring Wide(const char* s) {
  std::wstring w;
  // The step through unsigned char keeps bytes from 0x80 upwards from being sign-extended. A null
  // pointer gives an empty string.
  for (; s && *s; ++s) w += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return w;
}

// Binds a filter named by a display name.
ComPtr<IBaseFilter> BindFilter(IBindCtx* bc, const std::string& name) {
  ComPtr<IBaseFilter> filter;
  // DsGraph_Connect does not check its bind context, so a missing one is caught here and gives an
  // empty result, like any other failure.
  if (!bc) return filter;
  ComPtr<IMoniker> mk;
  ULONG eaten = 0;
  std::wstring wname = Wide(name.c_str());
  if (FAILED(MkParseDisplayName(bc, wname.c_str(), &eaten, mk.GetAddressOf())) || !mk) return filter;
  mk->BindToObject(bc, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
  return filter;
}

ComPtr<IPin> FirstPin(IBaseFilter* f, PIN_DIRECTION dir) {
  ComPtr<IPin> result;
  ComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(e.GetAddressOf())) || !e) return result;
  ComPtr<IPin> p;
  // ReleaseAndGetAddressOf drops the pin of the previous round before the next is stored; without
  // it each rejected pin would leak a reference.
  while (e->Next(1, p.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) return p;
  }
  return result;
}

// The filter on the other side of a connected pin.
HRESULT PeerFilter(IPin* pin, ComPtr<IBaseFilter>* filter) {
  ComPtr<IPin> peer;
  HRESULT hr = pin->ConnectedTo(peer.GetAddressOf());
  if (FAILED(hr)) return hr;
  PIN_INFO info{};
  hr = peer->QueryPinInfo(&info);
  if (FAILED(hr)) return hr;
  // QueryPinInfo has already added a reference to pFilter. Attach takes that one over without
  // adding another, so it is released with the ComPtr.
  filter->Attach(info.pFilter);
  return *filter ? S_OK : E_FAIL;
}

// The media types a pin offers, in order.
std::vector<CMediaType> TypesOf(IPin* pin) {
  std::vector<CMediaType> types;
  ComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(e.GetAddressOf())) || !e) return types;
  AM_MEDIA_TYPE* pmt = nullptr;
  while (e->Next(1, &pmt, nullptr) == S_OK) {
    // The vector holds its own copy of the type, so the one allocated by the enumerator is freed
    // right away.
    types.emplace_back(*pmt);
    DeleteMediaType(pmt);
  }
  return types;
}

// Subtypes of decoders whose RGB24 output goes through the colour converter.
bool NeedsRgb32Detour(const GUID& subtype) {
  DWORD fourcc = 0;
  if (!IsFourccGuid(subtype, &fourcc)) return false;
  // The first character of a FOURCC is in the lowest byte, so 'DIV3' unpacks to D, I, V, 3. For
  // the DIV family only the first three are compared, and case matters.
  char c[4] = {static_cast<char>(fourcc & 0xFF), static_cast<char>((fourcc >> 8) & 0xFF),
               static_cast<char>((fourcc >> 16) & 0xFF), static_cast<char>((fourcc >> 24) & 0xFF)};
  if (c[0] == 'D' && c[1] == 'I' && c[2] == 'V') return true;
  if (c[0] == 'X' && c[1] == 'V' && c[2] == 'I' && c[3] == 'D') return true;
  return c[0] == 'S' && c[1] == 'M' && c[2] == 'V' && c[3] == '2';
}

// A filter made with new starts with a reference count of zero. The reference taken by the ComPtr
// is its first, and releasing the last one deletes the filter.
ComPtr<IBaseFilter> OwnFilter(CBaseFilter* f) {
  return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(f));
}

}  // namespace

// The answer has three forms: null when no filter is known, the address of GUID_NULL when the type
// needs no further filter, otherwise the class id to create. Callers compare the address with
// &GUID_NULL, so that exact object must be returned. displayName may be null and is filled only
// for types where a named filter should be preferred.
const GUID* DsGraph_FindFilterClsid(const AM_MEDIA_TYPE* type, BOOL video, std::string* displayName,
                                    BOOL windowsMediaSource) {
  if (!type) return nullptr;
  const GUID& major = type->majortype;
  const GUID& sub = type->subtype;
  const GUID& fmt = type->formattype;
  if (Is(major, MEDIATYPE_Stream)) return ClassifyStream(type, video);
  // Interleaved DV carries sound and picture together and must be split first; the same subtypes
  // under MEDIATYPE_Video go to the DV decoder below.
  if (Is(major, MEDIATYPE_Interleaved)) {
    if (Is(sub, MEDIASUBTYPE_dvsd) || Is(sub, MEDIASUBTYPE_dvhd) || Is(sub, MEDIASUBTYPE_dvsl)) return &CLSID_DVSplitter;
    return nullptr;
  }
  if (video && Is(major, MEDIATYPE_Video)) {
    if (Is(sub, MEDIASUBTYPE_MPEG1Payload) || Is(sub, MEDIASUBTYPE_MPEG1Packet)) return &CLSID_CMpegVideoCodec;
    if (Is(sub, MEDIASUBTYPE_MPEG2_VIDEO)) return &CLSID_Mpeg2VideoDecoder;
    // RGB24 is what the target takes, but only without VIDEOINFOHEADER2; with that format it goes
    // on to the YUY2 marker below.
    if (Is(sub, MEDIASUBTYPE_RGB24) && !Is(fmt, FORMAT_VideoInfo2)) return &GUID_NULL;
    if (Is(sub, MEDIASUBTYPE_dvsd) || Is(sub, MEDIASUBTYPE_dvhd) || Is(sub, MEDIASUBTYPE_dvsl)) return &CLSID_DVVideoCodec;
    if (Is(fmt, FORMAT_VideoInfo)) {
      // The result is ignored on purpose: if nothing is found, the name stays empty and the class
      // id returned below is used.
      if (windowsMediaSource && displayName) DsGraph_FindPreferredFilter(type, displayName, 0);
      return &CLSID_AVIDec;
    }
    if (Is(fmt, FORMAT_VideoInfo2)) return &CLSID_Yuy2FilterMarker;
    if (Is(fmt, FORMAT_Tagged)) {
      if (displayName) *displayName = g_szDecryptTagDisplayName;
      return &CLSID_AVIDec;
    }
    return nullptr;
  }
  if (!video && Is(major, MEDIATYPE_Audio)) {
    if (Is(sub, MEDIASUBTYPE_MPEG1Audio) || Is(sub, MEDIASUBTYPE_MPEG1Payload) || Is(sub, MEDIASUBTYPE_MPEG1AudioPayload))
      return &CLSID_CMpegAudioCodec;
    if (Is(sub, MEDIASUBTYPE_MPEG2_AUDIO)) return &CLSID_Mpeg2AudioDecoder;
    if (Is(sub, MEDIASUBTYPE_DOLBY_AC3)) return &CLSID_Ac3AudioDecoder;
    if (Is(sub, MEDIASUBTYPE_DVD_LPCM_AUDIO)) return &CLSID_LpcmAudioDecoder;
    if (Is(sub, MEDIASUBTYPE_PCM)) return &GUID_NULL;
    // Must come after the subtype tests. PCM and compressed audio commonly use this format too and
    // would otherwise be sent to the ACM wrapper.
    if (Is(fmt, FORMAT_WaveFormatEx)) {
      if (displayName) DsGraph_FindPreferredFilter(type, displayName, 0);
      return &CLSID_ACMWrapper;
    }
    if (Is(fmt, FORMAT_Tagged)) {
      if (displayName) *displayName = g_szDecryptTagDisplayName;
      return &CLSID_AVIDec;
    }
    return nullptr;
  }
  // These packs are resolved for audio only; a video lookup falls through to null.
  if (!video && (Is(major, MEDIATYPE_DVD_ENCRYPTED_PACK) || Is(major, MEDIATYPE_MPEG2_PES))) {
    if (Is(sub, MEDIASUBTYPE_MPEG2_AUDIO)) return &CLSID_Mpeg2AudioDecoder;
    if (Is(sub, MEDIASUBTYPE_DOLBY_AC3)) return &CLSID_Ac3AudioDecoder;
    if (Is(sub, MEDIASUBTYPE_DVD_LPCM_AUDIO)) return &CLSID_LpcmAudioDecoder;
    return nullptr;
  }
  if (Is(major, MEDIATYPE_AsfStream)) {
    if (video && Is(sub, ASF_Video_Media)) return &CLSID_AsfVideoStreamHandler;
    if (!video && Is(sub, ASF_Audio_Media)) return &CLSID_AsfAudioStreamHandler;
  }
  return nullptr;
}

int DsGraph_FindPreferredFilter(const AM_MEDIA_TYPE* type, std::string* displayName, int index) {
  if (!type || !displayName || index < 0) return 0;
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(mapper.GetAddressOf()))))
    return 0;
  // The mapper takes pairs of major type and subtype, so these two GUIDs count as the one pair in
  // the call below.
  GUID types[2] = {type->majortype, type->subtype};
  ComPtr<IEnumMoniker> e;
  // Asks for an exact match, at least preferred merit and an input pin, with no condition on the
  // output side.
  if (FAILED(mapper->EnumMatchingFilters(e.GetAddressOf(), 0, TRUE, MERIT_PREFERRED, TRUE, 1, types, nullptr, nullptr,
                                         FALSE, FALSE, 0, nullptr, nullptr, nullptr)) || !e)
    return 0;
  ComPtr<IBindCtx> bc;
  if (FAILED(CreateBindCtx(0, bc.GetAddressOf()))) return 0;
  ComPtr<IMoniker> mk;
  // Each call enumerates afresh and counts up to index, so callers can go through the candidates
  // with 0, 1, 2 and so on until the result is 0.
  for (int i = 0; e->Next(1, mk.ReleaseAndGetAddressOf(), nullptr) == S_OK; ++i) {
    if (i != index) continue;
    LPOLESTR name = nullptr;
    if (FAILED(mk->GetDisplayName(bc.Get(), nullptr, &name)) || !name) return 0;
    std::string narrow;
    // Characters outside ASCII become '?', since the name is kept as a narrow string.
    for (LPOLESTR p = name; *p; ++p) narrow += static_cast<char>(*p < 0x80 ? *p : '?');
    // GetDisplayName allocates the string with the COM task allocator and leaves it to the caller
    // to free.
    CoTaskMemFree(name);
    *displayName = narrow;
    return 1;
  }
  return 0;
}

HRESULT DsGraph_FindPin(IBaseFilter* filter, int index, IPin** pin) {
  if (!filter || !pin) return E_POINTER;
  ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(e.GetAddressOf())) || !e) return E_FAIL;
  ComPtr<IPin> p;
  int n = 0;
  while (e->Next(1, p.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (FAILED(p->QueryDirection(&d)) || d != PINDIR_OUTPUT) continue;
    // The index counts output pins only: with pins in, out, out, index 1 is the third pin. E_FAIL
    // past the last one is how DsGraph_Connect notices the end.
    if (n++ == index) {
      *pin = p.Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT DsGraph_Connect(IGraphBuilder* graph, IBaseFilter* source, IPin* target, BOOL video, BOOL decoderOption,
                        const char* extraFilterName, IStream* extraFilterState) {
  if (!graph || !source || !target) return E_POINTER;
  ComPtr<IBindCtx> bc;
  CreateBindCtx(0, bc.GetAddressOf());
  // current is the filter whose outputs are being examined, n the index of the output pin, and
  // next a filter that is already connected but not yet examined.
  ComPtr<IBaseFilter> current(source), next;
  int n = 0;
  bool extraUsed = false;
  bool detour = false;
  ComPtr<IUnknown> wmHeader;
  // The interface serves as a sign of a Windows Media source, which changes the lookup for video;
  // the pointer is dropped at once.
  BOOL wms = SUCCEEDED(source->QueryInterface(kIID_IWMHeaderInfo, reinterpret_cast<void**>(wmHeader.GetAddressOf())));
  wmHeader.Reset();

  // A chain longer than this is a decoder loop: stop instead of hanging.
  int filtersWalked = 0;
  for (;;) {
    ComPtr<IPin> out;
    if (FAILED(DsGraph_FindPin(current.Get(), n, out.GetAddressOf()))) {
      // No more output pins (step 7), or on to the filter found last.
      if (next) {
        if (++filtersWalked > 32) return E_FAIL;
        current = next;
        next.Reset();
        n = 0;
        continue;
      }
      // Nothing matched on the last filter, so the graph manager is asked to join any of its
      // outputs to the target, adding filters of its own if needed.
      for (int i = 0;; ++i) {
        ComPtr<IPin> p;
        if (FAILED(DsGraph_FindPin(current.Get(), i, p.GetAddressOf()))) break;
        HRESULT hr = graph->Connect(p.Get(), target);
        if (SUCCEEDED(hr)) return hr;
      }
      return E_FAIL;
    }

    std::vector<CMediaType> types = TypesOf(out.Get());
    const CMediaType* finalType = nullptr;
    // All types of the pin are checked for a direct fit before a decoder is considered, so a pin
    // that lists RGB24 late is not sent through a needless filter.
    for (auto& t : types) {
      std::string unused;
      if (DsGraph_FindFilterClsid(&t, video, &unused, wms) == &GUID_NULL) {
        finalType = &t;
        break;
      }
    }

    if (finalType) {
      // Extra filter in front of the target, once.
      if (extraFilterName && !extraUsed) {
        ComPtr<IBaseFilter> extra = BindFilter(bc.Get(), extraFilterName);
        if (extra && SUCCEEDED(graph->AddFilter(extra.Get(), L"more filter"))) {
          ComPtr<IPin> in = FirstPin(extra.Get(), PINDIR_INPUT);
          if (in && SUCCEEDED(graph->ConnectDirect(out.Get(), in.Get(), finalType))) {
            ComPtr<IPersistStream> persist;
            if (extraFilterState &&
                SUCCEEDED(extra->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(persist.GetAddressOf()))))
              persist->Load(extraFilterState);
            // Prevents a second insertion when the loop later reaches the outputs of the extra
            // filter itself.
            extraUsed = true;
            next = extra;
            // The remaining outputs of the current filter are tried first; the walk moves on to
            // the extra filter once DsGraph_FindPin runs out of pins.
            ++n;
            continue;
          }
        }
      }
      // Final connection of this pin.
      HRESULT hr;
      // The decoder is asked for RGB32 instead of RGB24, and CvtColorFilter reduces that to the
      // RGB24 the target takes. The type names only major type and subtype and leaves the rest to
      // the pins.
      if (detour) {
        auto* cvt = new (std::nothrow) CvtColorFilter;
        if (!cvt) return E_OUTOFMEMORY;
        ComPtr<IBaseFilter> conv = OwnFilter(cvt);
        hr = graph->AddFilter(conv.Get(), L"Color Converter");
        ComPtr<IPin> cin = FirstPin(conv.Get(), PINDIR_INPUT), cout = FirstPin(conv.Get(), PINDIR_OUTPUT);
        if (SUCCEEDED(hr) && cin && cout) {
          CMediaType mt;
          mt.SetType(&MEDIATYPE_Video);
          mt.SetSubtype(&MEDIASUBTYPE_RGB32);
          hr = graph->ConnectDirect(out.Get(), cin.Get(), &mt);
          if (SUCCEEDED(hr)) {
            mt.SetSubtype(&MEDIASUBTYPE_RGB24);
            hr = graph->ConnectDirect(cout.Get(), target, &mt);
            if (FAILED(hr)) {
              // Disconnect releases one side of a connection, so it is called for both pins. The
              // decoder output must be free again for the attempts that follow.
              graph->Disconnect(out.Get());
              graph->Disconnect(cin.Get());
            }
          }
        } else if (SUCCEEDED(hr)) {
          hr = E_FAIL;
        }
      } else {
        hr = graph->ConnectDirect(out.Get(), target, finalType);
      }
      // Audio gets a second chance through the ACM wrapper, which can convert between PCM formats
      // when the target refuses the one offered.
      if (!video && FAILED(hr)) {
        ComPtr<IBaseFilter> acm;
        if (SUCCEEDED(CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(acm.GetAddressOf()))) &&
            SUCCEEDED(graph->AddFilter(acm.Get(), L"ACM Wrapper"))) {
          ComPtr<IPin> ain = FirstPin(acm.Get(), PINDIR_INPUT), aout = FirstPin(acm.Get(), PINDIR_OUTPUT);
          if (ain && aout) {
            hr = graph->ConnectDirect(out.Get(), ain.Get(), finalType);
            if (SUCCEEDED(hr)) hr = graph->ConnectDirect(aout.Get(), target, nullptr);
          }
        }
      }
      // Last resort for this pin: the graph manager may insert filters of its own choice.
      if (FAILED(hr)) return graph->Connect(out.Get(), target);
      return hr;
    }

    // Decoder for one of the pin's types.
    bool found = false;
    // Types are tried in the order the pin lists them; the first whose filter can be created,
    // added and connected wins.
    for (auto& t : types) {
      std::string displayName;
      const GUID* clsid = DsGraph_FindFilterClsid(&t, video, &displayName, wms);
      if (!clsid) continue;
      // Stays set for the rest of the walk, because the final connection that reads it happens in
      // a later round, on the output of the decoder.
      if (video && NeedsRgb32Detour(t.subtype)) detour = true;
      // Only these two class ids give way to a named filter. With an empty name the class itself
      // is created.
      bool named = (*clsid == CLSID_AVIDec || *clsid == CLSID_ACMWrapper) && !displayName.empty();
      ComPtr<IBaseFilter> filter;
      if (named) {
        filter = BindFilter(bc.Get(), displayName);
      } else if (*clsid == CLSID_Yuy2FilterMarker) {
        auto* y = new (std::nothrow) Yuy2Filter;
        if (y) filter = OwnFilter(y);
      } else {
        CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                         IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
      }
      // Covers each way of getting the filter: a failed bind, allocation or creation leaves the
      // pointer empty.
      if (!filter) continue;
      if (*clsid == CLSID_Mpeg2VideoDecoder) {
        ComPtr<IMpeg2VideoDecoderControl> control;
        if (SUCCEEDED(filter->QueryInterface(IID_IMpeg2VideoDecoderControl, reinterpret_cast<void**>(control.GetAddressOf())))) {
          control->SetMode(0);
          // The option is inverted: a nonzero decoderOption turns fast decoding off. Without this
          // interface the decoder runs with its own settings.
          control->SetFastDecoding(decoderOption ? FALSE : TRUE);
          control->SetOutputLevel(1);
        }
      } else if (*clsid == CLSID_DVVideoCodec) {
        ComPtr<IIPDVDec> dv;
        if (SUCCEEDED(filter->QueryInterface(IID_IIPDVDec, reinterpret_cast<void**>(dv.GetAddressOf()))))
          dv->put_IPDisplay(DVRESOLUTION_FULL);
      }
      // A filter has to be in the graph before its pins can be connected.
      if (FAILED(graph->AddFilter(filter.Get(), nullptr))) continue;
      ComPtr<IPin> in = FirstPin(filter.Get(), PINDIR_INPUT);
      HRESULT hr = in ? graph->ConnectDirect(out.Get(), in.Get(), &t) : E_FAIL;
      if (FAILED(hr)) {
        // A filter that does not connect is taken out again, so that failed candidates do not pile
        // up in the graph.
        graph->RemoveFilter(filter.Get());
        filter.Reset();
        if (*clsid == CLSID_ACMWrapper && !displayName.empty()) {
          // Starts at 1 because the lookup has already supplied candidate 0 as displayName, and
          // that one has just failed.
          for (int index = 1;; ++index) {
            std::string name;
            if (!DsGraph_FindPreferredFilter(&t, &name, index)) break;
            ComPtr<IBaseFilter> alt = BindFilter(bc.Get(), name);
            if (!alt || FAILED(graph->AddFilter(alt.Get(), nullptr))) continue;
            ComPtr<IPin> altIn = FirstPin(alt.Get(), PINDIR_INPUT);
            if (altIn && SUCCEEDED(graph->ConnectDirect(out.Get(), altIn.Get(), nullptr))) {
              filter = alt;
              break;
            }
            graph->RemoveFilter(alt.Get());
          }
        }
        if (!filter) continue;
      }
      // Behind an ASF stream handler the walk ends: the graph manager builds the rest, and its
      // result is final.
      if (*clsid == CLSID_AsfVideoStreamHandler || *clsid == CLSID_AsfAudioStreamHandler) {
        ComPtr<IPin> hout = FirstPin(filter.Get(), PINDIR_OUTPUT);
        if (!hout) return E_FAIL;
        return graph->Connect(hout.Get(), target);
      }
      next = filter;
      found = true;
      break;
    }
    if (found) {
      // Counted here and at the other place where current changes, so a chain that keeps finding
      // decoders ends after 32 steps.
      if (++filtersWalked > 32) return E_FAIL;
      current = next;
      next.Reset();
      n = 0;
    } else {
      // No type of this pin led to a filter, so the next output pin is tried.
      ++n;
    }
  }
}

// Looks on the filter connected to pin for a free output whose type the lookup knows, and failing
// that goes on through that filter's own connected inputs. Called with an input pin, it thus
// searches towards the source. The pin found is returned with a reference that the caller must
// release.
HRESULT DsGraph_FindDecodablePin(IPin* pin, BOOL video, IPin** found) {
  if (!pin || !found) return E_POINTER;
  ComPtr<IBaseFilter> filter;
  const HRESULT hr = PeerFilter(pin, &filter);
  if (FAILED(hr)) return hr;
  ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(e.GetAddressOf())) || !e) return E_FAIL;
  ComPtr<IPin> p;
  while (e->Next(1, p.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (FAILED(p->QueryDirection(&d)) || d != PINDIR_OUTPUT) continue;
    ComPtr<IPin> peer;
    // An output that is already connected is in use and therefore skipped.
    if (SUCCEEDED(p->ConnectedTo(peer.GetAddressOf()))) continue;
    for (auto& t : TypesOf(p.Get())) {
      std::string unused;
      // Any non-null answer counts, including GUID_NULL for a type that needs no decoder.
      if (DsGraph_FindFilterClsid(&t, video, &unused, FALSE)) {
        *found = p.Detach();
        return S_OK;
      }
    }
  }
  // The first pass has used up the enumerator; without the reset the pass over the inputs would
  // see no pins.
  e->Reset();
  while (e->Next(1, p.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (FAILED(p->QueryDirection(&d)) || d != PINDIR_INPUT) continue;
    // An unconnected input makes PeerFilter fail inside the call, and the loop simply goes on to
    // the next input.
    if (DsGraph_FindDecodablePin(p.Get(), video, found) == S_OK) return S_OK;
  }
  return E_FAIL;
}

// Sets the state of the filter on the other side of pin, then repeats from the first input pin of
// that filter, so the walk runs towards the source whatever kind of pin it began with. 2 runs, 1
// pauses, any other value stops.
HRESULT DsGraph_SetStateDownstream(IPin* pin, int state) {
  if (!pin) return E_POINTER;
  ComPtr<IBaseFilter> filter;
  const HRESULT hr = PeerFilter(pin, &filter);
  if (FAILED(hr)) return hr;
  if (state == 2)
    filter->Run(0);
  else if (state == 1)
    filter->Pause();
  else
    filter->Stop();
  // Only the first input is followed. A filter without inputs is the source and ends the walk with
  // S_OK, while an input that is not connected ends it with the error from PeerFilter.
  ComPtr<IPin> in = FirstPin(filter.Get(), PINDIR_INPUT);
  if (!in) return S_OK;
  return DsGraph_SetStateDownstream(in.Get(), state);
}
