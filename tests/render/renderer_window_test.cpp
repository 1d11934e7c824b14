// The preview branch of an export: a Smart Tee hands the pictures to a Video
// Renderer without an owner, which shows them in a window of its own, while
// the writing path gets every frame as before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <media/media.h>
#include <render/OutputChainSteps.h>
#include <render/RendererWindow.h>
#include <render/ZtDShowEditTarget.h>
#include <testsupport/grey_clip.h>
#include <testsupport/gui_test.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>
#include <testsupport/test_filters.h>
#include <testsupport/test_graph.h>

namespace {

namespace fs = std::filesystem;

CRendererWindow* OpenWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<CRendererWindow*>(w)) return window;
  return nullptr;
}

TEST(RendererWindow, ThePreviewShowsThePicturesWhileTheCaptureGetsEveryFrame) {
  ZtTestApp();
  CoInitialize(nullptr);
  ZtMediaRegisterFilters();
  ZtInstallRendererWindows();
  {
    dstest::TestGraph g;
    auto* source = new dstest::PushSource(10, dstest::VideoType(MEDIASUBTYPE_RGB24, 64, 48, 24));
    // Frame n: its upper half blue 20 n, green 200, red 30, its lower half
    // red (bottom-up rows: the lower half comes first).
    source->Stream()->bufferSize = 64 * 48 * 3;
    source->Stream()->fill = [](int n, BYTE* p, LONG size) {
      for (LONG i = 0; i + 2 < size; i += 3) {
        const bool lower = i < size / 2;
        p[i] = lower ? 0 : static_cast<BYTE>(20 * n);
        p[i + 1] = lower ? 0 : 200;
        p[i + 2] = lower ? 220 : 30;
      }
    };
    auto* capture = new dstest::CountingRenderer();
    g.graph->AddFilter(source->Filter(), L"Video Editor");
    g.graph->AddFilter(capture->Filter(), L"Writer");
    ComPtr<IPin> out = FindFirstPin(source->Filter(), PINDIR_OUTPUT);
    ComPtr<IPin> pin = AddPreviewBranch(g.graph.Get(), out.Get());
    ASSERT_TRUE(pin);
    ASSERT_NE(pin.Get(), out.Get());  // the tee's "Capture" pin
    ASSERT_EQ(g.graph->Connect(pin.Get(), capture->Pin()), S_OK);
    EXPECT_EQ(g.RunToEnd(), EC_COMPLETE);
    // The writing path: every frame, in order, at its time.
    ASSERT_EQ(capture->starts.size(), 10u);
    for (size_t i = 0; i < capture->starts.size(); ++i) EXPECT_EQ(capture->starts[i], static_cast<REFERENCE_TIME>(i) * 400000);
    for (LONG length : capture->lengths) EXPECT_EQ(length, 64 * 48 * 3);
    ASSERT_FALSE(capture->lastData.empty());
    EXPECT_EQ(capture->lastData[2], 220);
    // The preview: its own window with the last picture.
    Drain();
    CRendererWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_GE(window->PictureCount(), 10);  // the first once more if it came while paused
    EXPECT_LE(window->PictureCount(), 11);
    EXPECT_EQ(window->Picture().size(), QSize(64, 48));
    window->resize(128, 96);
    const QImage shown = Grab(window);
    EXPECT_EQ(shown.pixelColor(64, 20), QColor(30, 200, 180));
    EXPECT_EQ(shown.pixelColor(64, 76), QColor(220, 0, 0));
    fs::create_directories(ZT_SCREENSHOT_DIR);
    shown.save(QString(ZT_SCREENSHOT_DIR) + "/export_preview_window.png");
    RemoveAllFilters(g.graph.Get());
  }
  // The window goes with its renderer.
  Drain();
  EXPECT_EQ(OpenWindow(), nullptr);
  ZtMediaSetOwnWindowPresenter(nullptr);
  CoUninitialize();
}

// Both outputs of the Smart Tee get every picture as it came in; the
// capture keeps the sample times, the preview has none.
TEST(SmartTee, CaptureKeepsTheTimesAndThePreviewGetsEveryPictureWithout) {
  CoInitialize(nullptr);
  ZtMediaRegisterFilters();
  {
    dstest::TestGraph g;
    auto* source = new dstest::PushSource(6, dstest::VideoType(MEDIASUBTYPE_RGB24, 16, 8, 24));
    source->Stream()->bufferSize = 16 * 8 * 3;
    // Frame n: its number, then bytes 3 n + i.
    source->Stream()->fill = [](int n, BYTE* p, LONG size) {
      for (LONG i = 0; i < size; ++i) p[i] = static_cast<BYTE>(3 * n + i);
      std::memcpy(p, &n, sizeof n);
    };
    auto* capture = new dstest::CountingRenderer();
    auto* preview = new dstest::CountingRenderer();
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(tee.GetAddressOf())),
              S_OK);
    g.graph->AddFilter(source->Filter(), L"Source");
    g.graph->AddFilter(tee.Get(), L"Tee");
    g.graph->AddFilter(capture->Filter(), L"Writer");
    g.graph->AddFilter(preview->Filter(), L"Preview");
    ComPtr<IPin> in, capturePin, previewPin;
    tee->FindPin(L"Input", in.GetAddressOf());
    tee->FindPin(L"Capture", capturePin.GetAddressOf());
    tee->FindPin(L"Preview", previewPin.GetAddressOf());
    ASSERT_TRUE(in && capturePin && previewPin);
    ASSERT_EQ(g.graph->Connect(FindFirstPin(source->Filter(), PINDIR_OUTPUT).Get(), in.Get()), S_OK);
    ASSERT_EQ(g.graph->Connect(capturePin.Get(), capture->Pin()), S_OK);
    ASSERT_EQ(g.graph->Connect(previewPin.Get(), preview->Pin()), S_OK);
    EXPECT_EQ(g.RunToEnd(), EC_COMPLETE);
    const std::vector<int> numbers = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(capture->frames, numbers);
    EXPECT_EQ(preview->frames, numbers);
    for (size_t i = 0; i < capture->starts.size(); ++i) EXPECT_EQ(capture->starts[i], static_cast<REFERENCE_TIME>(i) * 400000);
    EXPECT_EQ(preview->starts, std::vector<REFERENCE_TIME>(6, 0));
    EXPECT_EQ(preview->lengths, std::vector<LONG>(6, 16 * 8 * 3));
    ASSERT_EQ(preview->lastData.size(), 384u);
    EXPECT_EQ(preview->lastData[383], static_cast<BYTE>(3 * 5 + 383));
    EXPECT_EQ(preview->lastData, capture->lastData);
    RemoveAllFilters(g.graph.Get());
  }
  CoUninitialize();
}

std::atomic<int> g_pictures{0}, g_closed{0};

// The last picture a preview renderer handed over, as it came (bottom-up BGR
// rows padded to 4 bytes).
std::mutex g_lastLock;
BITMAPINFOHEADER g_lastFormat{};
std::vector<BYTE> g_lastPicture;
void KeepLastPicture(const void*, const BITMAPINFOHEADER* format, const BYTE* bits) {
  if (format == nullptr) {
    ++g_closed;
    return;
  }
  ++g_pictures;
  std::lock_guard<std::mutex> lock(g_lastLock);
  g_lastFormat = *format;
  const size_t stride = (static_cast<size_t>(format->biWidth) * 3 + 3) & ~size_t{3};
  g_lastPicture.assign(bits, bits + stride * static_cast<size_t>(std::abs(format->biHeight)));
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Renders the movie that fill sets up twice, with the preview branch and
// without it ("ProgressView" 0); shown checks the preview after the first
// render. The two files' bytes.
void ExportWithAndWithout(const std::string& dir, const char* params, const char* ext,
                          const std::function<void(ZtJoblist&, ZtDShowEditTarget&)>& fill,
                          const std::function<void()>& shown, std::string* with, std::string* without) {
  fs::create_directories(dir + "/temp");
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "with preview" : "without");
    ZtJoblist job("Editor", nullptr, nullptr, (dir + "/temp").c_str());
    if (!preview) job.SetProperty("ProgressView", "0");
    ZtDShowEditTarget target(&job);
    ASSERT_TRUE(target.SetParameters(params));
    fill(job, target);
    const std::string movie = dir + (preview ? "/with." : "/without.") + ext;
    ASSERT_TRUE(target.OpenOutput(movie.c_str()));
    ASSERT_TRUE(target.Render());
    ASSERT_TRUE(target.GetRenderResult());
    if (preview) shown();
    *(preview ? with : without) = ReadAll(movie);
  }
}

TEST(RendererWindow, AnExportWithItsPreviewWritesTheSameFileAsOneWithout) {
  ZteeInitialize();
  ZtInstallRenderTargets();
  ZtMediaSetOwnWindowPresenter(&KeepLastPicture);
  const std::string dir = zt_test::ScratchFolder("export_preview");
  const std::string clip = dir + "/clip.avi";
  auto made = zt_test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v",
                                   "mjpeg", "-c:a", "pcm_s16le", clip});
  ASSERT_TRUE(made.Ok()) << made.err;
  std::string with, without;
  ExportWithAndWithout(
      dir, "type=avi;width=160;height=120;framerate=25;samplerate=48000;render=full;", "avi",
      [&](ZtJoblist& job, ZtDShowEditTarget& target) {
        auto* file = static_cast<ZtFile*>(ZteeOpenFile(clip.c_str(), &job));
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(target.AddClip(new ZtClip(file, 0, 2, 0)));
      },
      [] {
        // Every picture was shown (the first once more when it came while
        // the graph was still paused), and the window closed with the render.
        EXPECT_GE(g_pictures, 50);
        EXPECT_LE(g_pictures, 51);
        EXPECT_EQ(g_closed, 1);
      },
      &with, &without);
  EXPECT_LE(g_pictures, 51);  // none without the preview
  EXPECT_GT(with.size(), 50u * 160 * 120 * 3);
  EXPECT_TRUE(with == without);
  ZtMediaSetOwnWindowPresenter(nullptr);
}

// 2 x 2 user clips (of the grey clips' format): the lower row red 220, the
// upper row blue 100 + the clip's number, green 200.
struct TwoRowClip {
  static int GetFrame(void* data, double, void** frame) {
    static thread_local BYTE pixels[16];
    const BYTE n = static_cast<BYTE>(reinterpret_cast<intptr_t>(data));
    for (int x = 0; x < 2; ++x) {
      BYTE* lower = pixels + 3 * x;
      BYTE* upper = pixels + 8 + 3 * x;
      lower[0] = 0, lower[1] = 0, lower[2] = 220;
      upper[0] = static_cast<BYTE>(100 + n), upper[1] = 200, upper[2] = 30;
    }
    *frame = pixels;
    return 1;
  }
};

TEST(RendererWindow, AnMpegExportShowsItsPicturesAndWritesTheSameFileAsOneWithout) {
  ZteeInitialize();
  ZtInstallRenderTargets();
  ZtMediaSetOwnWindowPresenter(&KeepLastPicture);
  g_pictures = 0;
  g_closed = 0;
  const std::string dir = zt_test::ScratchFolder("mpeg_export_preview");
  ZtHandle hClass = ZteeRegisterUserClipClass(zt_test::GreyClip::Format, zt_test::GreyClip::Format,
                                              TwoRowClip::GetFrame, zt_test::GreyClip::Nothing,
                                              zt_test::GreyClip::Nothing);
  std::string with, without;
  ExportWithAndWithout(
      dir, "type=mpeg;subtype=mpeg1;width=176;height=144;framerate=25;render=full;", "mpg",
      [&](ZtJoblist&, ZtDShowEditTarget& target) {
        ZtHandle track = ZteeAddTrack(&target, 1, 0);
        ASSERT_NE(ZteeAddUserClip(track, hClass, 0.0, 1.0, reinterpret_cast<void*>(1)), nullptr);
        ASSERT_NE(ZteeAddUserClip(track, hClass, 1.0, 2.0, reinterpret_cast<void*>(2)), nullptr);
      },
      [] {
        // Every picture (the first once more when it came while the graph
        // was paused), the last one the second clip's stretched to the frame.
        EXPECT_GE(g_pictures, 50);
        EXPECT_LE(g_pictures, 51);
        EXPECT_EQ(g_closed, 1);
        std::lock_guard<std::mutex> lock(g_lastLock);
        ASSERT_EQ(g_lastFormat.biWidth, 176);
        ASSERT_EQ(g_lastFormat.biHeight, 144);
        ASSERT_EQ(g_lastPicture.size(), 176u * 3 * 144);
        auto pixel = [](int x, int row) { return g_lastPicture.data() + (static_cast<size_t>(row) * 176 + x) * 3; };
        // Bottom-up, nearest rows rounded: source row 0 fills rows 0 to 35.
        for (int row : {0, 35, 36, 143}) {
          for (int x : {0, 87, 175}) {
            const BYTE* p = pixel(x, row);
            const bool lower = row < 36;
            EXPECT_EQ(p[0], lower ? 0 : 102);
            EXPECT_EQ(p[1], lower ? 0 : 200);
            EXPECT_EQ(p[2], lower ? 220 : 30);
          }
        }
        QImage picture(176, 144, QImage::Format_BGR888);
        for (int y = 0; y < 144; ++y) std::memcpy(picture.scanLine(y), pixel(0, 143 - y), 176 * 3);
        fs::create_directories(ZT_SCREENSHOT_DIR);
        picture.save(QString(ZT_SCREENSHOT_DIR) + "/mpeg_export_preview.png");
      },
      &with, &without);
  EXPECT_LE(g_pictures, 51);  // none without the preview
  EXPECT_GT(with.size(), 10000u);
  EXPECT_TRUE(with == without);
  ZtMediaSetOwnWindowPresenter(nullptr);
  ZteeUninitialize();
}

TEST(RendererWindow, PackedPicturesOfAnOddWidthAreShownWithPaddedRows) {
  // 7 x 4 RGB24 with rows of 21 bytes one after the other (the editors'
  // frames): the picture handed over has rows of 24 bytes.
  CoInitialize(nullptr);
  ZtMediaRegisterFilters();
  ZtMediaSetOwnWindowPresenter(&KeepLastPicture);
  g_pictures = 0;
  {
    dstest::TestGraph g;
    auto* source = new dstest::PushSource(3, dstest::VideoType(MEDIASUBTYPE_RGB24, 7, 4, 24));
    source->Stream()->bufferSize = 7 * 4 * 3;
    source->Stream()->fill = [](int, BYTE* p, LONG size) {
      for (LONG i = 0; i < size; ++i) p[i] = static_cast<BYTE>(i);
    };
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(renderer.GetAddressOf())),
              S_OK);
    ASSERT_EQ(g.Connect({source->Filter(), renderer.Get()}), S_OK);
    EXPECT_EQ(g.RunToEnd(), EC_COMPLETE);
    RemoveAllFilters(g.graph.Get());
  }
  EXPECT_GE(g_pictures, 3);
  {
    std::lock_guard<std::mutex> lock(g_lastLock);
    EXPECT_EQ(g_lastFormat.biWidth, 7);
    ASSERT_EQ(g_lastPicture.size(), 24u * 4);
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 21; ++x) ASSERT_EQ(g_lastPicture[y * 24 + x], y * 21 + x) << y << "," << x;
  }
  ZtMediaSetOwnWindowPresenter(nullptr);
  CoUninitialize();
}

}  // namespace
