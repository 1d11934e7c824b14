/*
 * Builds and runs a DirectShow graph that leads a capture device's output into a dump filter,
 * which hands the frames to a callback. Init creates the graph, the device and its stream
 * configuration; SelectCaptureSize then picks a size, sets it and starts the preview through
 * DoPreview and BuildGraph. The format is changed only after TearDown, which removes the filters
 * behind the device but keeps the device. Failures in Init and DoPreview end in ReleaseAll, which
 * drops all interfaces, so Init has to be called again afterwards.
 */
#include <capture/CaptureGraph.h>

#include <capture/StepLog.h>

#include <win/windows.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct StandardSize {
  int width, height;
};
// Only these sizes are offered; others that a device reports are left out.
const StandardSize kStandardSizes[] = {{320, 240}, {352, 240}, {352, 288}, {360, 240}, {480, 480},
                                       {480, 576}, {640, 480}, {720, 480}, {720, 576}};

bool IsStandard(int w, int h) {
  return std::any_of(std::begin(kStandardSizes), std::end(kStandardSizes),
                     [&](const StandardSize& s) { return s.width == w && s.height == h; });
}

struct PreferredFormat {
  const GUID* subtype;
  WORD bits;
  DWORD compression;
};
// In order of preference: SetPreferredFormat stops at the first one the device accepts. The
// compression value is the four-character code of the subtype with its first letter in the lowest
// byte, so 0x49, the "I" of I420, stands last in the number.
const PreferredFormat kPreferredFormats[] = {
    {&MEDIASUBTYPE_I420, 12, 0x30323449}, {&MEDIASUBTYPE_YV12, 12, 0x32315659}, {&MEDIASUBTYPE_YUY2, 16, 0x32595559},
    {&MEDIASUBTYPE_UYVY, 16, 0x59565955}, {&MEDIASUBTYPE_RGB24, 24, BI_RGB}};

// The format block is plain bytes, so its type and length are checked before the cast. The result
// points into pmt: writing through it changes the media type, and it is dead once DeleteMediaType
// has run.
BITMAPINFOHEADER* HeaderOf(AM_MEDIA_TYPE* pmt) {
  if (!pmt || !pmt->pbFormat) return nullptr;
  if (pmt->formattype == FORMAT_VideoInfo && pmt->cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<VIDEOINFOHEADER*>(pmt->pbFormat)->bmiHeader;
  if (pmt->formattype == FORMAT_VideoInfo2 && pmt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<VIDEOINFOHEADER2*>(pmt->pbFormat)->bmiHeader;
  return nullptr;
}

template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

// Fills the table from the front without gaps and sorts it; ChooseCaptureSize depends on both,
// since it stops at the first invalid slot and takes the first entry that is large enough. Sizes
// that find no free slot are dropped.
void FillCaptureSizes(const std::vector<VIDEO_STREAM_CONFIG_CAPS>& caps, CaptureSizeEntry table[kCaptureSizeSlots]) {
  for (int i = 0; i < kCaptureSizeSlots; ++i) table[i] = CaptureSizeEntry{};
  int used = 0;
  auto listed = [&](int w, int h) {
    for (int i = 0; i < used; ++i)
      if (table[i].width == w && table[i].height == h) return true;
    return false;
  };
  auto add = [&](int w, int h) {
    if (used >= kCaptureSizeSlots) return;
    table[used].valid = true;
    table[used].width = w;
    table[used].height = h;
    ++used;
  };
  if (!caps.empty()) {
    const VIDEO_STREAM_CONFIG_CAPS& c0 = caps[0];
    // Equal cropping limits mean a device with fixed sizes, so the output sizes of each capability
    // are looked at. Otherwise the first capability alone describes a range, and the standard
    // sizes are tested against it.
    if (c0.MinCroppingSize.cx == c0.MaxCroppingSize.cx && c0.MinCroppingSize.cy == c0.MaxCroppingSize.cy) {
      for (const auto& c : caps) {
        const int mw = c.MinOutputSize.cx, mh = c.MinOutputSize.cy;
        if (IsStandard(mw, mh)) {
          if (listed(mw, mh)) continue;  // the maximum of this capability is not offered
          add(mw, mh);
        }
        const int xw = c.MaxOutputSize.cx, xh = c.MaxOutputSize.cy;
        if (IsStandard(xw, xh) && !listed(xw, xh)) add(xw, xh);
      }
    } else {
      // A granularity of 0 (or less) means any size on that axis.
      const int gx = c0.CropGranularityX > 0 ? c0.CropGranularityX : 1;
      const int gy = c0.CropGranularityY > 0 ? c0.CropGranularityY : 1;
      // With a maximum of 640x480 and a granularity of 16 on both axes, 320x240, 352x240, 352x288,
      // 480x480 and 640x480 pass. 360x240 fails because 360 leaves 8 when divided by 16, and the
      // others are too wide or too high.
      for (const auto& s : kStandardSizes)
        if (s.width <= c0.MaxCroppingSize.cx && s.height <= c0.MaxCroppingSize.cy && s.width % gx == 0 &&
            s.height % gy == 0)
          add(s.width, s.height);
    }
  }
  // Exchange sort by width, then height.
  for (int i = 0; i < used; ++i)
    for (int j = i + 1; j < used; ++j)
      if (table[j].width < table[i].width || (table[j].width == table[i].width && table[j].height < table[i].height))
        std::swap(table[i], table[j]);
  for (int i = 0; i < kCaptureSizeSlots; ++i)
    std::snprintf(table[i].text, sizeof table[i].text, " %d*%d", table[i].width, table[i].height);
}

// An offered size is left unchanged. Otherwise the first entry with at least the wanted area is
// taken: with 320x240, 352x288 and 640x480 listed, 400x300 (120000 pixels) passes over 352x288
// (101376) and becomes 640x480. If none is large enough the last entry is used, and an empty table
// gives 640x480.
void ChooseCaptureSize(const CaptureSizeEntry table[kCaptureSizeSlots], int* width, int* height) {
  // Widened before multiplying, so a large request cannot overflow int.
  const long long want = static_cast<long long>(*width) * *height;
  const CaptureSizeEntry* last = nullptr;
  for (int i = 0; i < kCaptureSizeSlots && table[i].valid; ++i)
    if (table[i].width == *width && table[i].height == *height) return;
  for (int i = 0; i < kCaptureSizeSlots && table[i].valid; ++i) {
    last = &table[i];
    if (static_cast<long long>(table[i].width) * table[i].height >= want) {
      *width = table[i].width;
      *height = table[i].height;
      return;
    }
  }
  *width = last ? last->width : 640;
  *height = last ? last->height : 480;
}

// Returns the n-th pin of one direction, counted from 0, or null. The caller owns the reference
// and must release it.
IPin* GetPin(IBaseFilter* filter, PIN_DIRECTION dir, int n) {
  if (!filter) return nullptr;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    // n goes down only for pins of the right direction, because && stops before it for the others.
    // The match skips the Release below and so keeps its reference.
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir && n-- == 0) {
      found = pin;
      continue;
    }
    pin->Release();
  }
  pins->Release();
  return found;
}

// Compares just the first two characters and looks at ten pins at most. The result is an index for
// GetPin, or -1 if there is no match or the name is shorter than two characters.
int FindPinByName(IBaseFilter* filter, PIN_DIRECTION dir, const wchar_t* name) {
  if (!name || std::wcslen(name) < 2) return -1;
  for (int i = 0; i < 10; ++i) {
    IPin* pin = GetPin(filter, dir, i);
    if (!pin) return -1;
    PIN_INFO info{};
    bool match = false;
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      // QueryPinInfo returns a counted reference to the filter; unreleased, it would keep the
      // filter alive.
      if (info.pFilter) info.pFilter->Release();
      match = std::wcsncmp(info.achName, name, 2) == 0;
    }
    pin->Release();
    if (match) return i;
  }
  return -1;
}

CCaptureGraph::CCaptureGraph() = default;
CCaptureGraph::~CCaptureGraph() { ReleaseAll(); }

// Names come in the order of the device enumerator, which MakeVideoDevice walks as well. On
// failure the list is empty and the result 0.
int CCaptureGraph::EnumDevices(std::vector<std::string>& names) {
  names.clear();
  ZtCameraRegisterFilters();
  CoInitialize(nullptr);
  ICreateDevEnum* devEnum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devEnum))))
    return 0;
  IEnumMoniker* monikers = nullptr;
  // For an empty category the call succeeds with S_FALSE and no enumerator, hence the test for
  // S_OK.
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK && monikers) {
    IMoniker* m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) && bag) {
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) {
          std::string name = QString::fromWCharArray(v.bstrVal).toLocal8Bit().toStdString();
          // StartCamera compares names that were both cut here, so long ones still match.
          if (name.size() > 79) name.resize(79);
          names.push_back(name);
        }
        // Frees the string. It is valid even after a failed Read, since VariantInit made the
        // variant empty.
        VariantClear(&v);
        bag->Release();
      }
      m->Release();
    }
    monikers->Release();
  }
  devEnum->Release();
  return static_cast<int>(names.size());
}

BOOL CCaptureGraph::MakeGraphBuilder() {
  const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      reinterpret_cast<void**>(&m_pGraph));
  WriteStepLog("Step", "MakeGraphBuilder");
  return SUCCEEDED(hr) && m_pGraph;
}

BOOL CCaptureGraph::MakeCaptureBuilder() {
  const HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                      IID_ICaptureGraphBuilder, reinterpret_cast<void**>(&m_pBuilder));
  WriteStepLog("Step", "MakeCaptureBuilder");
  return SUCCEEDED(hr) && m_pBuilder;
}

BOOL CCaptureGraph::MakeVideoDevice(int device) {
  ICreateDevEnum* devEnum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devEnum))))
    return FALSE;
  IEnumMoniker* monikers = nullptr;
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK && monikers) {
    IMoniker* m = nullptr;
    int i = 0;
    // Ends as soon as the device is bound. An index that is negative or past the last device binds
    // nothing, and the method returns FALSE.
    while (!m_pDevice && monikers->Next(1, &m, nullptr) == S_OK) {
      if (i++ == device) m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&m_pDevice));
      m->Release();
    }
    monikers->Release();
  }
  devEnum->Release();
  return m_pDevice != nullptr;
}

// COM must be initialised on the calling thread; EnumDevices does that, and the camera code calls
// it before it opens a device.
BOOL CCaptureGraph::Init(HWND owner, HWND notify, int device) {
  if (m_bInitialised) return TRUE;
  ZtCameraRegisterFilters();
  ReleaseAll();
  m_bVideo = m_bPreviewing = m_bInitialised = FALSE;
  // Each step may leave interfaces behind, so the error exits below go through this one release.
  auto fail = [this] {
    ReleaseAll();
    return FALSE;
  };
  if (!MakeGraphBuilder() || !MakeCaptureBuilder()) return fail();
  // The builder must know the graph before FindInterface can search it.
  if (m_pBuilder->SetFiltergraph(m_pGraph) != S_OK) return fail();
  if (!MakeVideoDevice(device)) return fail();
  m_nDevice = device;
  if (FAILED(m_pGraph->AddFilter(m_pDevice, L"Video Device Driver"))) return fail();
  WriteStepLog("Step", "MakeVideoDevice");
  if (FindPinByName(m_pDevice, PINDIR_OUTPUT, L"VP") >= 0) return fail();  // a video-port pin
  m_hwndOwner = owner;
  m_hwndNotify = notify;
  if (FAILED(m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, m_pDevice, IID_IAMStreamConfig,
                                       reinterpret_cast<void**>(&m_pStreamConfig))) ||
      !m_pStreamConfig)
    return fail();
  m_bVideo = TRUE;
  AM_MEDIA_TYPE* pmt = nullptr;
  if (SUCCEEDED(m_pStreamConfig->GetFormat(&pmt)) && pmt) {
    // Read before DeleteMediaType frees the block. A format that cannot be read is no error; only
    // one that is known not to be video is refused.
    const bool video = pmt->majortype == MEDIATYPE_Video;
    DeleteMediaType(pmt);
    if (!video) {
      m_bVideo = FALSE;
      return fail();
    }
  }
  // Neither call can make Init fail: without a preferred format the device keeps its own, and
  // without a size list 640x480 is asked for later.
  SetPreferredFormat();
  ListCaptureSizes();
  WriteStepLog("Step", "Init end");
  // Set last, because DoPreview takes a graph without this flag as unusable and releases it.
  m_bInitialised = TRUE;
  return TRUE;
}

void CCaptureGraph::SetPreferredFormat() {
  if (!m_pDevice || !m_bVideo || !m_pStreamConfig) return;
  AM_MEDIA_TYPE* pmt = nullptr;
  if (FAILED(m_pStreamConfig->GetFormat(&pmt)) || !pmt) return;
  // The device's current format serves as the template for the attempts, so it must be of the
  // plain video type with a readable header.
  if (TearDown() && pmt->formattype == FORMAT_VideoInfo && HeaderOf(pmt)) {
    for (const auto& f : kPreferredFormats)
      if (TrySetFormat(pmt, *f.subtype, f.bits, f.compression)) break;
  }
  DeleteMediaType(pmt);
}

// Asks for 320x240 first and then for the size found in pmt. If both fail that size is back in the
// header, so the next format starts from it; subtype, depth and compression are overwritten by
// each attempt. The caller has checked that pmt has a header.
BOOL CCaptureGraph::TrySetFormat(AM_MEDIA_TYPE* pmt, const GUID& subtype, WORD bits, DWORD compression) {
  BITMAPINFOHEADER* bih = HeaderOf(pmt);
  const LONG w = bih->biWidth, h = bih->biHeight;
  pmt->subtype = subtype;
  bih->biBitCount = bits;
  bih->biCompression = compression;
  bih->biWidth = 320;
  bih->biHeight = 240;
  if (m_pStreamConfig->SetFormat(pmt) == S_OK) return TRUE;
  bih->biWidth = w;
  bih->biHeight = h;
  return m_pStreamConfig->SetFormat(pmt) == S_OK;
}

BOOL CCaptureGraph::ListCaptureSizes() {
  for (auto& e : m_sizes) e = CaptureSizeEntry{};
  int count = 0, size = 0;
  if (!m_pStreamConfig || FAILED(m_pStreamConfig->GetNumberOfCapabilities(&count, &size)) ||
      size != sizeof(VIDEO_STREAM_CONFIG_CAPS) || count <= 0)
    return FALSE;
  std::vector<VIDEO_STREAM_CONFIG_CAPS> caps;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* pmt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS c{};
    const HRESULT hr = m_pStreamConfig->GetStreamCaps(i, &pmt, reinterpret_cast<BYTE*>(&c));
    if (pmt) DeleteMediaType(pmt);
    if (hr != S_OK) {
      // A failure at the first capability means there is no list; a later one keeps those read so
      // far.
      if (i == 0) return FALSE;
      break;
    }
    caps.push_back(c);
  }
  FillCaptureSizes(caps, m_sizes);
  return TRUE;
}

BOOL CCaptureGraph::SelectCaptureSize(int* width, int* height) {
  if (!m_pDevice) return FALSE;
  if (!m_bVideo) return TRUE;
  ChooseCaptureSize(m_sizes, width, height);
  return SetFormatSize(width, height);
}

// The values go in as a wish and come out as the device's answer. TRUE means that the preview
// runs, not that the wish was met.
BOOL CCaptureGraph::SetFormatSize(int* width, int* height) {
  if (!m_pDevice) return FALSE;
  if (!m_bVideo) return TRUE;
  AM_MEDIA_TYPE* pmt = nullptr;
  if (!m_pStreamConfig || FAILED(m_pStreamConfig->GetFormat(&pmt)) || !pmt) {
    // Without a readable format the preview is still started, but FALSE tells the caller that no
    // size was set.
    DoPreview();
    return FALSE;
  }
  // The filters behind the device must be gone before its pin takes another format; if the graph
  // cannot be stopped, the old format stays.
  if (!TearDown()) {
    DeleteMediaType(pmt);
    return FALSE;
  }
  BITMAPINFOHEADER* bih = HeaderOf(pmt);
  if (!bih) {
    DeleteMediaType(pmt);
    return FALSE;
  }
  bih->biWidth = *width;
  bih->biHeight = *height;
  m_pStreamConfig->SetFormat(pmt);
  DeleteMediaType(pmt);
  pmt = nullptr;
  // The result of SetFormat is not tested; the format read back decides. If 720x480 was asked for
  // and the device stays at 640x480, the caller receives 640x480.
  if (SUCCEEDED(m_pStreamConfig->GetFormat(&pmt)) && pmt) {
    if (BITMAPINFOHEADER* now = HeaderOf(pmt)) {
      *width = now->biWidth;
      *height = now->biHeight;
    }
    DeleteMediaType(pmt);
  }
  return DoPreview();
}

// A failure here releases the device too, not just the preview. A preview that is already built is
// left alone, even if it has been stopped.
BOOL CCaptureGraph::DoPreview() {
  if (!m_bInitialised) {
    ReleaseAll();
    return FALSE;
  }
  if (m_bPreviewing) return TRUE;
  TearDown();
  WriteStepLog("Step", "DoPreview");
  if (!BuildGraph()) {
    ReleaseAll();
    return FALSE;
  }
  WriteStepLog("Step", "DoPreview End");
  if (!Run()) {
    ReleaseAll();
    return FALSE;
  }
  m_bPreviewing = TRUE;
  return TRUE;
}

// On failure the filters made so far stay in the members; DoPreview clears them with ReleaseAll.
BOOL CCaptureGraph::BuildGraph() {
  if (FAILED(CoCreateInstance(CLSID_ZTVideoDump, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&m_pDump))) ||
      !m_pDump || FAILED(m_pGraph->AddFilter(m_pDump, L"Video Callback")))
    return FALSE;
  SetDumpMode(ZT_DUMP_MODE_CALLBACK);
  SetNotifyWindow(m_hwndNotify);
  // Each rebuild makes a new dump filter that knows nothing of the earlier one's settings. Without
  // this line frames would stop arriving after a change of size.
  if (m_callback) SetFrameCallback(m_callbackContext, m_callback);
  WriteStepLog("Step", "CLSID_ZTVideoDump");
  if (FAILED(CoCreateInstance(CLSID_ZTColorSpaceConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&m_pConverter))) ||
      !m_pConverter || FAILED(m_pGraph->AddFilter(m_pConverter, L"ZT Color Space Converter")))
    return FALSE;
  WriteStepLog("Step", "CLSID_ColorSpaceConverter");
  IPin* out = GetOutPin(m_pDevice, 0);
  IPin* in = GetInPin(m_pDump, 0);
  HRESULT hr = E_FAIL;
  if (out && in) {
    Sleep(100);
    // Connect may put filters already in the graph between the two pins, which is why the
    // converter was added first. If either pin is missing, hr keeps E_FAIL.
    hr = m_pGraph->Connect(out, in);
  }
  if (out) out->Release();
  if (in) in->Release();
  return hr == S_OK;
}

// The control interfaces are fetched once and kept until ReleaseAll. Without a graph the result is
// FALSE, so switching to camera mode with no camera does no harm.
BOOL CCaptureGraph::Run() {
  if (m_bRunning) return TRUE;
  if (!m_pGraph) return FALSE;
  if (!m_pControl) m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl));
  if (!m_pEvent) m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pEvent));
  if (!m_pControl || FAILED(m_pControl->Run())) return FALSE;
  m_bRunning = TRUE;
  return TRUE;
}

// m_bPreviewing stays set, so the filters remain connected and Run can go on without a rebuild.
BOOL CCaptureGraph::Stop() {
  if (!m_bRunning || !m_pControl) return TRUE;
  if (FAILED(m_pControl->Stop())) return FALSE;
  m_bRunning = FALSE;
  return TRUE;
}

BOOL CCaptureGraph::TearDown() {
  if (!m_bPreviewing) return TRUE;
  // Pins cannot be disconnected while the graph runs, so a failed stop leaves everything in place.
  if (!Stop()) return FALSE;
  m_bPreviewing = FALSE;
  RemoveDownstream(m_pDevice);
  // Needed after RemoveDownstream, which reaches connected filters only: a converter that was not
  // used in the connection is removed here, and the member references are released.
  RemoveGraphFilters();
  return TRUE;
}

// Removes what hangs behind a filter, but not the filter itself. The recursion takes the far end
// first: with device, converter and dump in a row, the dump goes, then the converter, and the
// device stays.
void CCaptureGraph::RemoveDownstream(IBaseFilter* filter) {
  if (!filter || !m_pGraph) return;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      PIN_INFO info{};
      if (SUCCEEDED(peer->QueryPinInfo(&info))) {
        // Follows only peers that are inputs. The peer of an input pin is an output, so the walk
        // never climbs back towards the device.
        if (info.dir == PINDIR_INPUT && info.pFilter) {
          RemoveDownstream(info.pFilter);
          // Disconnect breaks one side only, so both pins need it.
          m_pGraph->Disconnect(peer);
          m_pGraph->Disconnect(pin);
          m_pGraph->RemoveFilter(info.pFilter);
        }
        if (info.pFilter) info.pFilter->Release();
      }
      peer->Release();
    }
    pin->Release();
  }
  pins->Release();
}

void CCaptureGraph::RemoveGraphFilters() {
  if (m_pGraph) {
    if (m_pConverter) m_pGraph->RemoveFilter(m_pConverter);
    if (m_pDump) m_pGraph->RemoveFilter(m_pDump);
  }
  SafeRelease(m_pConverter);
  SafeRelease(m_pDump);
}

// Works from any half-built state, as each pointer is tested. The graph goes last because the
// removals need it. The callback and its context are kept, so the next BuildGraph installs them
// again.
void CCaptureGraph::ReleaseAll() {
  if (m_bRunning && m_pControl) m_pControl->Stop();
  m_bRunning = FALSE;
  m_bPreviewing = FALSE;
  if (m_pDevice) RemoveDownstream(m_pDevice);
  RemoveGraphFilters();
  if (m_pGraph && m_pDevice) m_pGraph->RemoveFilter(m_pDevice);
  SafeRelease(m_pDevice);
  SafeRelease(m_pStreamConfig);
  SafeRelease(m_pControl);
  SafeRelease(m_pEvent);
  SafeRelease(m_pBuilder);
  SafeRelease(m_pGraph);
  m_bInitialised = FALSE;
}

void CCaptureGraph::Deinit() {
  TearDown();
  ReleaseAll();
  // Comes after the releases, since interfaces must not be used once COM has been closed on the
  // thread.
  CoUninitialize();
}

// TRUE means only that there is a device; one without property pages shows nothing. The dialog is
// modal, so the call returns when it is closed.
BOOL CCaptureGraph::ShowDeviceProperties() {
  if (!m_pDevice) return FALSE;
  ISpecifyPropertyPages* spp = nullptr;
  if (SUCCEEDED(m_pDevice->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spp))) && spp) {
    CAUUID pages{};
    if (SUCCEEDED(spp->GetPages(&pages))) {
      IUnknown* object = m_pDevice;
      OleCreatePropertyFrame(m_hwndOwner, 0, 0, nullptr, 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
      // GetPages allocates the list, and the caller has to free it.
      CoTaskMemFree(pages.pElems);
    }
    spp->Release();
  }
  return TRUE;
}

// QueryInterface adds a reference that each caller must release. Null means that no dump filter
// exists, which is so before BuildGraph and after TearDown.
IZTVideoDump* CCaptureGraph::DumpControl() {
  IZTVideoDump* dump = nullptr;
  if (m_pDump) m_pDump->QueryInterface(IID_IZTVideoDump, reinterpret_cast<void**>(&dump));
  return dump;
}

// Can be called before the preview exists: the values are kept and BuildGraph passes them on.
void CCaptureGraph::SetFrameCallback(void* context, CameraFrameCallbackFn callback) {
  m_callbackContext = context;
  m_callback = callback;
  if (IZTVideoDump* d = DumpControl()) {
    d->SetFrameCallback(context, callback);
    d->Release();
  }
}

BOOL CCaptureGraph::SetDumpMode(int mode) {
  IZTVideoDump* d = DumpControl();
  if (!d) return FALSE;
  const HRESULT hr = d->SetDumpMode(mode);
  d->Release();
  return hr == S_OK;
}

void CCaptureGraph::SetDumpState(int state) {
  if (IZTVideoDump* d = DumpControl()) {
    d->SetDumpState(state);
    d->Release();
  }
}

void CCaptureGraph::SetNotifyWindow(HWND window) {
  if (IZTVideoDump* d = DumpControl()) {
    // CCameraCapture::OnMessage answers this message number by pumping messages. Both places spell
    // it out, so they must change together.
    d->SetNotifyWindow(window, 0x40B);
    d->Release();
  }
}
