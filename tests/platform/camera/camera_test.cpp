// The camera layer through its COM surface: the device list, the stream
// configuration, the camera graph with the converter and the dump filter,
// the controls and their property page.
#include <camera/camera.h>

#include <testsupport/gui_test.h>

#include <com/comptr.h>

#include <QDialog>
#include <QDir>
#include <QSlider>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::wstring> DeviceNames() {
  ZtCameraRegisterFilters();
  std::vector<std::wstring> names;
  ComPtr<ICreateDevEnum> devEnum;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             reinterpret_cast<void**>(devEnum.GetAddressOf())),
            S_OK);
  ComPtr<IEnumMoniker> monikers;
  // An empty category is answered with S_FALSE and no enumerator, which a SUCCEEDED test would let
  // through; the result is then an empty list.
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.GetAddressOf(), 0) != S_OK) return names;
  IMoniker* m = nullptr;
  // Next hands over a reference with each moniker. As m is a raw pointer, the loop has to release
  // it every round.
  while (monikers->Next(1, &m, nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.GetAddressOf())))) {
      VARIANT v;
      VariantInit(&v);
      // The name is copied into the vector before VariantClear frees the string it came from.
      if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr))) names.push_back(v.bstrVal);
      VariantClear(&v);
    }
    m->Release();
  }
  return names;
}

// Binds the first device in the list, which the device list test expects to be the test camera.
// The result is null when nothing is listed or binding fails, so callers check it.
ComPtr<IBaseFilter> TestCamera() {
  ZtCameraRegisterFilters();
  ComPtr<ICreateDevEnum> devEnum;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                   reinterpret_cast<void**>(devEnum.GetAddressOf()));
  ComPtr<IEnumMoniker> monikers;
  ComPtr<IBaseFilter> filter;
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.GetAddressOf(), 0) != S_OK) return filter;
  IMoniker* m = nullptr;
  if (monikers->Next(1, &m, nullptr) == S_OK) {
    m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
    // The moniker can go at once, since the bound filter holds its own reference.
    m->Release();
  }
  return filter;
}

ComPtr<IAMStreamConfig> StreamConfig(IBaseFilter* camera) {
  ComPtr<ICaptureGraphBuilder> builder;
  EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder,
                             reinterpret_cast<void**>(builder.GetAddressOf())),
            S_OK);
  ComPtr<IAMStreamConfig> config;
  // The builder serves only for the search; the interface found keeps its own reference after the
  // builder is released. The absence of a preview pin is checked along the way, on every call.
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, camera, IID_IAMStreamConfig,
                                   reinterpret_cast<void**>(config.GetAddressOf())),
            S_OK);
  // There is no preview pin.
  ComPtr<IAMStreamConfig> preview;
  EXPECT_NE(builder->FindInterface(&PIN_CATEGORY_PREVIEW, camera, IID_IAMStreamConfig,
                                   reinterpret_cast<void**>(preview.GetAddressOf())),
            S_OK);
  return config;
}

// Takes a copy of the current format and changes just the subtype, width and height; the other
// fields, such as the image size, keep the values of the format set before. The caller frees the
// result with DeleteMediaType.
AM_MEDIA_TYPE* Format(IAMStreamConfig* config, const GUID& subtype, LONG w, LONG h) {
  AM_MEDIA_TYPE* pmt = nullptr;
  config->GetFormat(&pmt);
  pmt->subtype = subtype;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->pbFormat);
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  return pmt;
}

// What the frame callback has delivered so far: one header and one size per frame, but the pixels
// of the newest frame only. The mutex guards the vectors, while the atomic count can be polled
// without it.
struct Received {
  std::mutex mutex;
  std::vector<BITMAPINFOHEADER> headers;
  std::vector<DWORD> sizes;
  std::vector<BYTE> last;
  std::atomic<int> count{0};
};

int Collect(void* context, BITMAPINFOHEADER* format, BYTE* pixels, DWORD* size) {
  auto* r = static_cast<Received*>(context);
  std::lock_guard<std::mutex> l(r->mutex);
  r->headers.push_back(*format);
  r->sizes.push_back(*size);
  // Copied, because the pixels belong to the caller's buffer and the test looks at them after the
  // callback has returned.
  r->last.assign(pixels, pixels + *size);
  // Raised last and under the lock, so whoever sees the count and then takes the mutex finds that
  // frame's entries complete.
  ++r->count;
  return 1;
}

// True once `done` holds; false when it still does not after `ms`.
template <class Done>
bool WaitUntil(Done done, int ms = 4000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Asked once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  return done();
}
bool WaitFor(const std::atomic<int>& counter, int atLeast, int ms = 4000) {
  return WaitUntil([&] { return counter >= atLeast; }, ms);
}

// camera -> (converter) -> dump, connected by the graph builder.
struct CameraGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> camera, converter, dump;
  ComPtr<IZTVideoDump> control;
  // Sets the camera's format, puts the three filters into a new graph and connects camera to dump.
  // Returns E_FAIL without a camera, otherwise the first failure of SetFormat or the result of
  // Connect.
  HRESULT Build(const GUID& subtype, LONG w, LONG h) {
    camera = TestCamera();
    if (!camera) return E_FAIL;
    auto config = StreamConfig(camera.Get());
    AM_MEDIA_TYPE* pmt = Format(config.Get(), subtype, w, h);
    // Done while the camera's pin is still unconnected, so that the connection below is negotiated
    // with this size and subtype.
    HRESULT hr = config->SetFormat(pmt);
    DeleteMediaType(pmt);
    if (FAILED(hr)) return hr;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(graph.GetAddressOf()));
    CoCreateInstance(CLSID_ZTVideoDump, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(dump.GetAddressOf()));
    CoCreateInstance(CLSID_ZTColorSpaceConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(converter.GetAddressOf()));
    dump->QueryInterface(IID_IZTVideoDump, reinterpret_cast<void**>(control.GetAddressOf()));
    graph->AddFilter(camera.Get(), L"Video Device Driver");
    graph->AddFilter(dump.Get(), L"Video Callback");
    // Only added, never connected by hand: Connect tries filters already in the graph when two
    // pins do not agree directly, so it can place the converter between them where the subtype
    // calls for it.
    graph->AddFilter(converter.Get(), L"ZT Color Space Converter");
    ComPtr<IEnumPins> pins;
    IPin* out = nullptr;
    IPin* in = nullptr;
    camera->EnumPins(pins.GetAddressOf());
    // The first pin of each filter is used: the camera's as output, the dump's as input. Both
    // arrive with a reference, which is released after connecting, whether that worked or not.
    pins->Next(1, &out, nullptr);
    ComPtr<IEnumPins> dpins;
    dump->EnumPins(dpins.GetAddressOf());
    dpins->Next(1, &in, nullptr);
    hr = graph->Connect(out, in);
    out->Release();
    in->Release();
    return hr;
  }
  HRESULT Run() {
    ComPtr<IMediaControl> mc;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(mc.GetAddressOf()));
    // The tests compare with S_OK, so S_FALSE, which means that filters are still changing state,
    // counts as a failure too.
    return mc->Run();
  }
  HRESULT Stop() {
    ComPtr<IMediaControl> mc;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(mc.GetAddressOf()));
    return mc->Stop();
  }
};

// The pixel (x, y from the top) of a bottom-up 24-bit frame with padded rows.
const BYTE* Pixel(const std::vector<BYTE>& f, int w, int h, int x, int y) {
  // Rows are rounded up to four bytes: a width of 320 gives 960 unchanged, a width of 321 gives
  // 963 and thus 964.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  // The top row is stored last. For pixel (300, 100) of a 320x240 frame the row in memory is 139
  // and the offset 139 * 960 + 900 = 134340.
  return f.data() + stride * (h - 1 - y) + x * 3;
}

}  // namespace

TEST(CameraDevices, TestCameraListedUnpluggedAndBack) {
  auto names = DeviceNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], L"Quendrik Test Camera");
  ZtTestCameraSetPlugged(false);
  // The plug state outlives this test, so the check must not leave early: EXPECT lets the camera
  // be plugged in again even when a name is wrong.
  for (const auto& n : DeviceNames()) EXPECT_NE(n, L"Quendrik Test Camera");
  ZtTestCameraSetPlugged(true);
  names = DeviceNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], L"Quendrik Test Camera");
}

TEST(CameraStreamConfig, DiscreteSizesInEverySubtypeAndRefusesOthers) {
  auto camera = TestCamera();
  ASSERT_TRUE(camera);
  auto config = StreamConfig(camera.Get());
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  EXPECT_EQ(count, 9);  // three sizes in I420, YV12 and RGB24
  std::vector<std::pair<LONG, LONG>> sizes;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* pmt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &pmt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    // A minimum equal to the maximum means one fixed size instead of a range.
    EXPECT_EQ(caps.MinCroppingSize.cx, caps.MaxCroppingSize.cx);
    EXPECT_EQ(caps.MinOutputSize.cx, caps.MaxOutputSize.cx);
    // Entries 0, 3 and 6 each begin a new size, because the three subtypes of one size stand next
    // to each other.
    if (i % 3 == 0) sizes.push_back({caps.MaxOutputSize.cx, caps.MaxOutputSize.cy});
    DeleteMediaType(pmt);
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<LONG, LONG>>{{320, 240}, {640, 480}, {1280, 720}}));
  // The order matters: 640x480 in YV12 is the last format accepted, and the two refusals after it,
  // one for the size and one for the subtype, must leave it in force.
  struct Case {
    GUID subtype;
    LONG w, h;
    bool ok;
  } cases[] = {{MEDIASUBTYPE_I420, 320, 240, true}, {MEDIASUBTYPE_RGB24, 1280, 720, true},
               {MEDIASUBTYPE_YV12, 640, 480, true}, {MEDIASUBTYPE_I420, 800, 600, false},
               {MEDIASUBTYPE_YUY2, 640, 480, false}};
  for (const auto& c : cases) {
    AM_MEDIA_TYPE* pmt = Format(config.Get(), c.subtype, c.w, c.h);
    EXPECT_EQ(config->SetFormat(pmt) == S_OK, c.ok) << c.w << "x" << c.h;
    DeleteMediaType(pmt);
  }
  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_EQ(config->GetFormat(&now), S_OK);
  EXPECT_EQ(now->subtype, MEDIASUBTYPE_YV12);  // the last accepted format
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(now->pbFormat)->bmiHeader.biWidth, 640);
  DeleteMediaType(now);
}

// Every offered subtype reaches the dump as bottom-up RGB24 with the test
// pattern's colours: blue backdrop at the top right, grey bars at the bottom.
TEST(CameraGraph, FramesReachTheCallbackAsRgb24ThroughTheConverter) {
  ZtTestApp();
  for (const GUID& subtype : {MEDIASUBTYPE_I420, MEDIASUBTYPE_RGB24}) {
    CameraGraph g;
    ASSERT_EQ(g.Build(subtype, 320, 240), S_OK);
    Received r;
    // Mode and callback are set before the graph runs, so the first frame already finds them.
    ASSERT_EQ(g.control->SetDumpMode(ZT_DUMP_MODE_CALLBACK), S_OK);
    g.control->SetFrameCallback(&r, Collect);
    ASSERT_EQ(g.Run(), S_OK);
    ASSERT_TRUE(WaitFor(r.count, 3));
    {
      // Frames keep arriving during these checks, and Collect would replace the pixels. The block
      // ends before the waits below, so that the callback is not held up by them.
      std::lock_guard<std::mutex> l(r.mutex);
      const BITMAPINFOHEADER& h = r.headers.back();
      EXPECT_EQ(h.biWidth, 320);
      EXPECT_EQ(h.biHeight, 240);
      EXPECT_EQ(h.biBitCount, 24);
      // 320 pixels take 960 bytes, already a multiple of four, so the size contains no padding.
      EXPECT_EQ(r.sizes.back(), 320u * 240u * 3u);
      const BYTE* blue = Pixel(r.last, 320, 240, 300, 100);
      // Bytes are in the order blue, green, red: index 0 has to be high and index 2 low.
      EXPECT_GT(blue[0], 200);
      EXPECT_LT(blue[2], 60);
      const BYTE* white = Pixel(r.last, 320, 240, 315, 235);  // the last bar
      EXPECT_GT(white[0], 235);
      EXPECT_GT(white[1], 235);
      EXPECT_GT(white[2], 235);
    }
    // State 0 stops the hand-over at once: a frame that reaches the dump
    // after the change is not handed over. Frames come one after the other,
    // so once the next one has arrived no hand-over is under way.
    g.control->SetDumpState(0);
    LONG atChange = 0;
    g.control->GetFrameCount(&atChange);
    const auto dumped = [&] {
      LONG n = 0;
      g.control->GetFrameCount(&n);
      return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return dumped() > atChange; })) << "no frame reached the dump after the change";
    // Sampled only after one frame has passed since the change. With atChange at 5, this happens
    // at 6 or later, and the next wait lasts until 9, so further frames have the chance to be
    // handed over wrongly.
    const int before = r.count;
    ASSERT_TRUE(WaitUntil([&] { return dumped() > atChange + 3; })) << "the dump stopped receiving frames";
    EXPECT_EQ(r.count, before);
    // The dump goes on counting frames in state 0; only the hand-over stops.
    EXPECT_GT(dumped(), before);
    EXPECT_EQ(g.Stop(), S_OK);
  }
}

TEST(CameraGraph, UnpluggedCameraDeliversNothingAndStopsAtOnce) {
  ZtTestApp();
  CameraGraph g;
  ASSERT_EQ(g.Build(MEDIASUBTYPE_I420, 320, 240), S_OK);
  Received r;
  g.control->SetDumpMode(ZT_DUMP_MODE_CALLBACK);
  g.control->SetFrameCallback(&r, Collect);
  ASSERT_EQ(g.Run(), S_OK);
  // One frame first, so that the unplugging hits a stream that is really running.
  ASSERT_TRUE(WaitFor(r.count, 1));
  ZtTestCameraSetPlugged(false);
  const LONG drawnAtUnplug = ZtTestCameraFrameCount();
  // Watched for several frame times (a frame each 66 ms): a camera read that
  // began before the unplug may still bring its one frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(g.Stop(), S_OK);
  // A stop must not wait for a frame that no longer comes; two seconds leave room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // A camera still plugged in would have drawn about six frames in the 400 ms.
  EXPECT_LE(ZtTestCameraFrameCount() - drawnAtUnplug, 1);
  const int frozen = r.count;
  ZtTestCameraSetPlugged(true);
  // Plugged back, a new run delivers again.
  ASSERT_EQ(g.Run(), S_OK);
  // The count carries on from the first run, so two more than the frozen value prove fresh frames.
  EXPECT_TRUE(WaitFor(r.count, frozen + 2));
  g.Stop();
}

TEST(CameraControls, BrightnessChangesThePictureAndThePageSetsControls) {
  ZtTestApp();
  auto camera = TestCamera();
  ASSERT_TRUE(camera);
  ComPtr<IAMVideoProcAmp> amp;
  ASSERT_EQ(camera->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(amp.GetAddressOf())), S_OK);
  LONG mn, mx, step, def, flags;
  ASSERT_EQ(amp->GetRange(VideoProcAmp_Brightness, &mn, &mx, &step, &def, &flags), S_OK);
  // One above the reported maximum is refused as out of range, not clamped.
  EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, mx + 1, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  EXPECT_EQ(amp->GetRange(VideoProcAmp_Sharpness, &mn, &mx, &step, &def, &flags), E_PROP_ID_UNSUPPORTED);
  ComPtr<IAMCameraControl> cam;
  ASSERT_EQ(camera->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void**>(cam.GetAddressOf())), S_OK);
  // Set before the dialog exists, so the Exposure slider can show 300 only by reading it from the
  // camera.
  EXPECT_EQ(cam->Set(CameraControl_Exposure, 300, CameraControl_Flags_Manual), S_OK);

  QDialog* page = ZtCreateCameraPropertyDialog(nullptr, camera.Get());
  page->adjustSize();
  // Saving a pixmap does not create missing folders. The dialog is drawn by grab without being
  // shown.
  QDir().mkpath(QStringLiteral(ZT_SCREENSHOT_DIR));
  page->grab().save(QStringLiteral(ZT_SCREENSHOT_DIR "/camera_properties.png"));
  auto* slider = page->findChild<QSlider*>(QStringLiteral("Brightness"));
  ASSERT_NE(slider, nullptr);
  ASSERT_NE(page->findChild<QSlider*>(QStringLiteral("Exposure")), nullptr);
  EXPECT_EQ(page->findChild<QSlider*>(QStringLiteral("Exposure"))->value(), 300);
  // Moving the slider reaches the camera at once, without confirming the dialog, as the next read
  // shows.
  slider->setValue(-40);
  LONG value = 0;
  amp->Get(VideoProcAmp_Brightness, &value, &flags);
  EXPECT_EQ(value, -40);
  page->reject();  // Cancel puts the start value back
  amp->Get(VideoProcAmp_Brightness, &value, &flags);
  EXPECT_EQ(value, 0);
  // Created without a parent, so the test has to delete the dialog itself.
  delete page;

  ComPtr<ISpecifyPropertyPages> spp;
  ASSERT_EQ(camera->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(spp.GetAddressOf())), S_OK);
  CAUUID pages{};
  ASSERT_EQ(spp->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_ZtCameraPropertyPage);
  // GetPages allocates the array and leaves it to the caller to free.
  CoTaskMemFree(pages.pElems);
}
