// The preview branch of an export: a Smart Tee hands the pictures to a Video
// Renderer without an owner, which shows them in a window of its own, while
// the writing path gets every frame as before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <engine/ZtClip.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <media/media.h>
#include <render/OutputChainSteps.h>
#include <render/RendererWindow.h>
#include <render/ZtDShowEditTarget.h>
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

std::atomic<int> g_pictures{0}, g_closed{0};
void CountPictures(const void*, const BITMAPINFOHEADER* format, const BYTE*) { ++(format != nullptr ? g_pictures : g_closed); }

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(RendererWindow, AnExportWithItsPreviewWritesTheSameFileAsOneWithout) {
  ZteeInitialize();
  ZtInstallRenderTargets();
  ZtMediaSetOwnWindowPresenter(&CountPictures);
  const std::string dir = zt_test::ScratchFolder("export_preview");
  fs::create_directories(dir + "/temp");
  const std::string clip = dir + "/clip.avi";
  auto made = zt_test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v",
                                   "mjpeg", "-c:a", "pcm_s16le", clip});
  ASSERT_TRUE(made.Ok()) << made.err;
  std::string movies[2];
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "with preview" : "without");
    ZtJoblist job("Editor", nullptr, nullptr, (dir + "/temp").c_str());
    if (!preview) job.SetProperty("ProgressView", "0");
    ZtDShowEditTarget target(&job);
    ASSERT_TRUE(target.SetParameters("type=avi;width=160;height=120;framerate=25;samplerate=48000;render=full;"));
    auto* file = static_cast<ZtFile*>(ZteeOpenFile(clip.c_str(), &job));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(target.AddClip(new ZtClip(file, 0, 2, 0)));
    movies[preview] = dir + (preview ? "/with.avi" : "/without.avi");
    ASSERT_TRUE(target.OpenOutput(movies[preview].c_str()));
    ASSERT_TRUE(target.Render());
    ASSERT_TRUE(target.GetRenderResult());
    if (preview) {
      // Every picture was shown (the first once more when it came while
      // the graph was still paused), and the window closed with the render.
      EXPECT_GE(g_pictures, 50);
      EXPECT_LE(g_pictures, 51);
      EXPECT_EQ(g_closed, 1);
    }
  }
  const int shown = g_pictures;
  EXPECT_LE(shown, 51);  // none without the preview
  const std::string with = ReadAll(movies[1]), without = ReadAll(movies[0]);
  EXPECT_GT(with.size(), 50u * 160 * 120 * 3);
  EXPECT_TRUE(with == without);
  ZtMediaSetOwnWindowPresenter(nullptr);
}

}  // namespace
