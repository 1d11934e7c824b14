// The camera source filter: one "Capture" output pin with IAMStreamConfig
// (I420, YV12 and RGB24 at every size the device offers) and the device's
// controls through IAMVideoProcAmp and IAMCameraControl. The back end runs on
// the pin's streaming thread; frames are converted to the chosen format.
#include "camera_filter.h"

#include <camera/camera.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "camera_filter.h"
#include "backend.h"
#include "convert.h"

namespace camera {
namespace {

// GetStreamCaps turns a capability index into a position in this list, so the order is visible to
// applications and kSubtypeCount must equal the number of entries.
const GUID* const kSubtypes[] = {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_RGB24};
constexpr int kSubtypeCount = 3;
// In units of 100 ns. The same value goes into the media types, the capability limits and the
// sample times; the camera's own rate is not consulted.
constexpr REFERENCE_TIME kFrameTime = 666666;  // 15 frames a second

class CameraFilter;

// CSourceStream owns the worker thread, which calls OnThreadCreate, DoBufferProcessingLoop and
// OnThreadDestroy in that order; the back end is started, read and stopped there. Applications
// pick m_layout through IAMStreamConfig before connecting, and each frame is then converted to
// that layout.
class CaptureStream final : public CSourceStream, public IAMStreamConfig {
 public:
  CaptureStream(HRESULT* phr, CameraFilter* filter, Backend* backend);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IAMStreamConfig>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    // The streaming loop reads m_layout without the lock, so it must not change under a running
    // pin. Refusing while connected ensures that, and keeps the layout equal to the type agreed
    // with the downstream pin.
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    Layout l;
    // LayoutOf rejects malformed types and Offered those this pin does not list. RGB32, for
    // example, passes the first test but not the second.
    if (!LayoutOf(pmt, &l) || !Offered(l)) return VFW_E_INVALIDMEDIATYPE;
    m_layout = l;
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (!ppmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    // CreateMediaType makes a heap copy, format block included, which the caller frees with
    // DeleteMediaType.
    CMediaType mt = VideoMediaType(m_layout, kFrameTime);
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) override {
    if (!piCount || !piSize) return E_POINTER;
    *piCount = static_cast<int>(m_sizes.size()) * kSubtypeCount;
    *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int i, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override {
    if (!ppmt || !pSCC) return E_POINTER;
    // Indices run through the subtypes of one size before moving to the next. With two sizes there
    // are 6 entries, and index 4 means size 4 / 3 = 1 and subtype 4 % 3 = 1, which is YV12.
    if (i < 0 || i >= static_cast<int>(m_sizes.size()) * kSubtypeCount) return S_FALSE;
    const SizeRange& r = m_sizes[static_cast<size_t>(i / kSubtypeCount)];
    Layout l;
    l.subtype = *kSubtypes[i % kSubtypeCount];
    // A stepwise range is represented by its largest size; the minimum sizes and granularities
    // below describe the rest of it.
    l.width = r.maxWidth;
    l.height = r.maxHeight;
    CMediaType mt = VideoMediaType(l, kFrameTime);
    *ppmt = CreateMediaType(&mt);
    if (!*ppmt) return E_OUTOFMEMORY;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    caps.guid = FORMAT_VideoInfo;
    caps.InputSize = SIZE{r.maxWidth, r.maxHeight};
    caps.MinCroppingSize = SIZE{r.minWidth, r.minHeight};
    caps.MaxCroppingSize = SIZE{r.maxWidth, r.maxHeight};
    caps.CropGranularityX = r.stepWidth;
    caps.CropGranularityY = r.stepHeight;
    caps.CropAlignX = caps.CropAlignY = 1;
    caps.MinOutputSize = SIZE{r.minWidth, r.minHeight};
    caps.MaxOutputSize = SIZE{r.maxWidth, r.maxHeight};
    caps.OutputGranularityX = r.stepWidth;
    caps.OutputGranularityY = r.stepHeight;
    caps.MinFrameInterval = caps.MaxFrameInterval = kFrameTime;
    // pSCC is a plain byte pointer with no promised alignment, so the structure is built locally
    // and copied. The caller's buffer must hold the size GetNumberOfCapabilities reports.
    std::memcpy(pSCC, &caps, sizeof(caps));
    return S_OK;
  }

  // Pin
  HRESULT GetMediaType(CMediaType* pmt) override {
    CAutoLock lock(m_pFilter->pStateLock());
    // The pin proposes just the currently chosen layout, so SetFormat is the way to change what a
    // connection gets.
    return pmt->Set(VideoMediaType(m_layout, kFrameTime));
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    Layout l;
    if (!LayoutOf(pmt, &l)) return E_INVALIDARG;
    return l.subtype == m_layout.subtype && l.width == m_layout.width && l.height == m_layout.height ? S_OK
                                                                                                      : E_INVALIDARG;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = std::max<LONG>(req->cBuffers, 3);
    // For 640x480 this is 921600 bytes in RGB24 and 460800 in I420.
    req->cbBuffer = static_cast<LONG>(PictureBytes(m_layout));
    if (req->cbAlign == 0) req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(req, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than was asked. A buffer smaller than one picture would make
    // Convert refuse each frame, so the connection fails here instead.
    return actual.cbBuffer < req->cbBuffer ? E_FAIL : S_OK;
  }
  HRESULT QueryId(LPWSTR* Id) override { return AMGetWideString(L"Capture", Id); }

  HRESULT OnThreadCreate() override {
    // The device may deliver another size than the layout's. That size is kept apart, because it
    // describes m_frame, and the converter scales from it to the layout.
    m_started = m_backend->Start(m_layout.width, m_layout.height, &m_actualW, &m_actualH);
    m_frameNumber = 0;
    return S_OK;  // an unplugged device streams nothing rather than failing the graph
  }
  // StopStreaming is called whether or not Start succeeded, so a back end has to accept it in both
  // states.
  HRESULT OnThreadDestroy() override {
    m_backend->StopStreaming();
    m_started = false;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample*) override { return E_UNEXPECTED; }  // the loop below delivers

  // Waits for the camera's frames, checking for commands between them, so a
  // stop never waits for a camera that delivers nothing.
  HRESULT DoBufferProcessingLoop() override {
    Command com;
    OnThreadStartPlay();
    do {
      // CheckRequest only looks for a command and does not block. The waits for the camera below
      // are limited to 50 ms each, so a command is noticed soon even when no frames come.
      while (!CheckRequest(&com)) {
        // A device that did not start in OnThreadCreate is tried again here, so it can begin
        // streaming later without a restart of the graph.
        if (!m_started) {
          m_started = m_backend->Start(m_layout.width, m_layout.height, &m_actualW, &m_actualH);
          if (!m_started) {
            Sleep(50);
            continue;
          }
        }
        if (!m_backend->ReadFrame(m_frame, 50)) continue;
        IMediaSample* sample = nullptr;
        // This fails once the allocator is decommitted, as happens during a stop; going round
        // again lets the loop see the command.
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) continue;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const size_t bytes = PictureBytes(m_layout);
        // The sample is held from here on, so each way out has to release it, or the allocator
        // runs out of buffers.
        if (!m_converter.Convert(TopDownBgr(m_actualW, m_actualH), m_frame.data(), m_frame.size(), m_layout, p,
                                 static_cast<size_t>(sample->GetSize()))) {
          sample->Release();
          continue;
        }
        sample->SetActualDataLength(static_cast<LONG>(bytes));
        // Times come from a count, not a clock: frame 2 runs from 1333332 to 1999998. Frames
        // skipped above use up no number, so the times stay contiguous.
        REFERENCE_TIME t0 = m_frameNumber * kFrameTime, t1 = t0 + kFrameTime;
        ++m_frameNumber;
        sample->SetTime(&t0, &t1);
        sample->SetSyncPoint(TRUE);
        const HRESULT hr = Deliver(sample);
        sample->Release();
        // Downstream wants no more data. The thread returns to the base class, which waits there
        // for the next command.
        if (hr != S_OK) return S_OK;
      }
      // The sender of a command blocks until it is answered. CMD_STOP gets no reply here because
      // it stays pending, and the base class's thread procedure picks it up and answers it after
      // this loop returns.
      if (com == CMD_RUN || com == CMD_PAUSE) Reply(S_OK);
      else if (com != CMD_STOP) Reply(static_cast<DWORD>(E_UNEXPECTED));
    } while (com != CMD_STOP);
    return S_FALSE;
  }

 private:
  // With an empty size list nothing matches, so each layout is refused.
  bool Offered(const Layout& l) const {
    bool subtype = false;
    for (const GUID* s : kSubtypes) subtype = subtype || *s == l.subtype;
    if (!subtype) return false;
    return std::any_of(m_sizes.begin(), m_sizes.end(), [&](const SizeRange& r) { return r.Admits(l.width, l.height); });
  }

  // Not owned. CameraFilter holds the back end and deletes this pin before letting go of it.
  Backend* m_backend;
  std::vector<SizeRange> m_sizes;
  Layout m_layout;
  bool m_started = false;
  int m_actualW = 0, m_actualH = 0;
  LONGLONG m_frameNumber = 0;
  std::vector<BYTE> m_frame;
  Converter m_converter;
};

// The V4L2 control of each VideoProcAmp property, and of each camera control.
uint32_t ProcAmpControl(LONG p) {
  switch (p) {
    case VideoProcAmp_Brightness: return V4L2_CID_BRIGHTNESS;
    case VideoProcAmp_Contrast: return V4L2_CID_CONTRAST;
    case VideoProcAmp_Hue: return V4L2_CID_HUE;
    case VideoProcAmp_Saturation: return V4L2_CID_SATURATION;
    case VideoProcAmp_Sharpness: return V4L2_CID_SHARPNESS;
    case VideoProcAmp_Gamma: return V4L2_CID_GAMMA;
    case VideoProcAmp_WhiteBalance: return V4L2_CID_WHITE_BALANCE_TEMPERATURE;
    case VideoProcAmp_BacklightCompensation: return V4L2_CID_BACKLIGHT_COMPENSATION;
    case VideoProcAmp_Gain: return V4L2_CID_GAIN;
    // 0 marks a property without a V4L2 counterpart; Range, SetValue and GetValue turn it into
    // E_PROP_ID_UNSUPPORTED without asking the back end.
    default: return 0;
  }
}
uint32_t CameraControlId(LONG p) {
  switch (p) {
    case CameraControl_Exposure: return V4L2_CID_EXPOSURE_ABSOLUTE;
    case CameraControl_Focus: return V4L2_CID_FOCUS_ABSOLUTE;
    case CameraControl_Zoom: return V4L2_CID_ZOOM_ABSOLUTE;
    default: return 0;
  }
}

// IAMCameraControl beside IAMVideoProcAmp on one object: a small helper
// object delegating to the filter.
class CameraFilter final : public CSource, public IAMVideoProcAmp, public ISpecifyPropertyPages {
 public:
  CameraFilter(const CLSID& clsid, std::unique_ptr<Backend> backend)
      : CSource("Camera", nullptr, clsid), m_backend(std::move(backend)), m_cameraControl(this) {
    HRESULT hr = S_OK;
    // The base constructor adds the pin to the filter's list, so no pointer is kept here.
    // m_backend is already set by now, which the raw pointer relies on.
    new CaptureStream(&hr, this, m_backend.get());  // owned by CSource
  }
  // CSource's destructor would delete the pins too, but only after m_backend is destroyed. Each
  // deleted pin removes itself from the filter, which lowers m_iPins and ends the loop.
  ~CameraFilter() override {
    // The pins go first: they stop the streaming thread that uses the back end.
    while (m_iPins > 0) delete m_paStreams[m_iPins - 1];
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The helper forwards its reference counting to the filter, so a pointer handed out here keeps
    // the whole filter alive.
    if (riid == IID_IAMCameraControl) return GetInterface(static_cast<IAMCameraControl*>(&m_cameraControl), ppv);
    const HRESULT hr = ZtQueryInterfaceFor<IAMVideoProcAmp, ISpecifyPropertyPages>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CSource::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetRange(LONG p, LONG* pMin, LONG* pMax, LONG* pStep, LONG* pDef, LONG* pFlags) override {
    return Range(ProcAmpControl(p), pMin, pMax, pStep, pDef, pFlags);
  }
  HRESULT Set(LONG p, LONG v, LONG) override { return SetValue(ProcAmpControl(p), v); }
  HRESULT Get(LONG p, LONG* v, LONG* flags) override { return GetValue(ProcAmpControl(p), v, flags); }

  HRESULT GetPages(CAUUID* pPages) override {
    if (!pPages) return E_POINTER;
    pPages->cElems = 1;
    // The caller frees this array with CoTaskMemFree, so it has to come from the COM allocator.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->pElems[0] = CLSID_ZtCameraPropertyPage;
    return S_OK;
  }

  // Range, SetValue and GetValue take V4L2 ids and serve both control interfaces, each of which
  // first maps its own property numbers.
  HRESULT Range(uint32_t id, LONG* pMin, LONG* pMax, LONG* pStep, LONG* pDef, LONG* pFlags) {
    if (!pMin || !pMax || !pStep || !pDef || !pFlags) return E_POINTER;
    ControlRange r;
    if (id == 0 || !m_backend->QueryControl(id, &r)) return E_PROP_ID_UNSUPPORTED;
    *pMin = r.min;
    *pMax = r.max;
    *pStep = r.step;
    *pDef = r.def;
    *pFlags = VideoProcAmp_Flags_Manual;
    return S_OK;
  }
  HRESULT SetValue(uint32_t id, LONG v) {
    ControlRange r;
    if (id == 0 || !m_backend->QueryControl(id, &r)) return E_PROP_ID_UNSUPPORTED;
    // Both limits are allowed: for a range of 0 to 255, 255 is passed on and 256 gives
    // E_INVALIDARG.
    if (v < r.min || v > r.max) return E_INVALIDARG;
    return m_backend->SetControl(id, v) ? S_OK : E_FAIL;
  }
  HRESULT GetValue(uint32_t id, LONG* v, LONG* flags) {
    if (!v || !flags) return E_POINTER;
    long value = 0;
    if (id == 0 || !m_backend->GetControl(id, &value)) return E_PROP_ID_UNSUPPORTED;
    *v = static_cast<LONG>(value);
    *flags = VideoProcAmp_Flags_Manual;
    return S_OK;
  }

 private:
  // Both control interfaces declare GetRange, Set and Get with the same signatures, so one class
  // could not tell the calls apart. Property 4, for instance, is sharpness in one and exposure in
  // the other.
  struct CameraControl final : IAMCameraControl {
    explicit CameraControl(CameraFilter* f) : filter(f) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return filter->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return filter->AddRef(); }
    ULONG Release() override { return filter->Release(); }
    HRESULT GetRange(LONG p, LONG* a, LONG* b, LONG* c, LONG* d, LONG* e) override {
      return filter->Range(CameraControlId(p), a, b, c, d, e);
    }
    HRESULT Set(LONG p, LONG v, LONG) override { return filter->SetValue(CameraControlId(p), v); }
    HRESULT Get(LONG p, LONG* v, LONG* f) override { return filter->GetValue(CameraControlId(p), v, f); }
    CameraFilter* filter;
  };

  std::unique_ptr<Backend> m_backend;
  CameraControl m_cameraControl;
};

// Defined after CameraFilter because the conversion to the base class's CSource pointer needs the
// complete type. The size list is read once and kept for the pin's life. 640x480 is preferred;
// otherwise the first entry's largest size is used, and an empty list leaves 640x480.
CaptureStream::CaptureStream(HRESULT* phr, CameraFilter* filter, Backend* backend)
    : CSourceStream("Capture", phr, filter, L"Capture"), m_backend(backend), m_sizes(backend->Sizes()) {
  m_layout.subtype = MEDIASUBTYPE_RGB24;
  m_layout.width = 640;
  m_layout.height = 480;
  if (!m_sizes.empty() && !Offered(m_layout)) {
    m_layout.width = m_sizes[0].maxWidth;
    m_layout.height = m_sizes[0].maxHeight;
  }
}

// A new filter starts with a count of zero. The temporary reference makes the final Release delete
// it when the query fails, and leaves the caller's single reference when it succeeds.
HRESULT Wrap(CameraFilter* f, REFIID riid, void** ppv) {
  f->AddRef();
  const HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

HRESULT NewV4l2Camera(void* context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The context is the path string that ListVideoInputDevices stored in the device entry.
  auto backend = OpenV4l2Backend(*static_cast<const std::string*>(context));
  if (!backend) return VFW_E_NO_CAPTURE_HARDWARE;
  return Wrap(new CameraFilter(CLSID_ZtV4l2Camera, std::move(backend)), riid, ppv);
}

HRESULT NewTestCamera(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!ZtTestCameraPlugged()) return VFW_E_NO_CAPTURE_HARDWARE;
  return Wrap(new CameraFilter(CLSID_ZtTestCamera, OpenTestBackend()), riid, ppv);
}

std::wstring Widen(const std::string& s) {
  std::wstring w;
  // Going through unsigned char avoids sign extension: byte 0xE9 becomes 0x00E9.
  for (unsigned char c : s) w.push_back(static_cast<wchar_t>(c));
  return w;
}

bool TestDevicesOn() {
  const char* v = std::getenv("QUENDRIK_TEST_DEVICES");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

std::vector<DsDeviceInfo> ListVideoInputDevices() {
  std::vector<DsDeviceInfo> out;
  if (TestDevicesOn() && ZtTestCameraPlugged()) {
    DsDeviceInfo d{};
    d.kind = L"sw";
    d.id = L"quendrik-test-camera";
    d.friendlyName = L"Quendrik Test Camera";
    d.clsid = CLSID_ZtTestCamera;
    d.create = NewTestCamera;
    out.push_back(d);
  }
  // Device paths live as long as the program, so monikers can keep pointing at them.
  static std::mutex mutex;
  static std::set<std::string> paths;
  for (const auto& dev : ListV4l2Devices()) {
    const std::string* path;
    {
      std::lock_guard<std::mutex> l(mutex);
      // Inserting a known path returns the existing element, so repeated listings reuse one
      // string. Set elements do not move when others are added, which keeps the pointer valid
      // after the lock is released.
      path = &*paths.insert(dev.path).first;
    }
    DsDeviceInfo d{};
    d.kind = L"pnp";
    // The path is part of the id so that two nodes reporting the same bus stay distinct.
    d.id = Widen(dev.bus + "#" + dev.path);
    d.friendlyName = Widen(dev.name);
    d.clsid = CLSID_ZtV4l2Camera;
    d.properties.push_back({L"DevicePath", Widen(dev.path)});
    d.context = const_cast<std::string*>(path);
    d.createWithContext = NewV4l2Camera;
    out.push_back(d);
  }
  return out;
}

}  // namespace camera
