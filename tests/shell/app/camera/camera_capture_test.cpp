// The camera capture with the test camera, in a small window standing in for
// the main dialog: frames reach the preview and, by Space, the Capture button
// and the auto-capture timer, the storyboard; the drawing aids, chroma key
// and onion skin show in the preview; a lost camera disables the tools.
#include <app/CameraCommands.h>
#include <capture/CameraCapture.h>
#include <capture/LivePainter.h>

#include "capture_fakes.h"

#include <camera/camera.h>
#include <dshow/registry.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <testsupport/scratch.h>

namespace {

QString TmpDir(const QString& name) {
  const QString dir = QString::fromStdString(zt_test::ScratchRoot()) + QStringLiteral("/") + name;
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  return dir;
}

void Screenshot(const QImage& img, const char* name) {
  QDir().mkpath(QStringLiteral(ZT_SCREENSHOT_DIR));
  img.save(QStringLiteral(ZT_SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name)));
}

// A background picture: a pale sky over green hills.
QString MakeBackground(const QString& dir) {
  CxImage img;
  img.Create(320, 240);
  for (LONG y = 0; y < 240; ++y)
    for (LONG x = 0; x < 320; ++x) {
      const bool hill = y < 80 + static_cast<LONG>(20 * std::sin(x / 30.0));
      img.SetPixelColor(x, y, hill ? RGBQUAD{40, 160, 60, 0} : RGBQUAD{235, 200, 150, 0});
    }
  const QString path = dir + QStringLiteral("/backdrop.jpg");
  img.Save(path.toLocal8Bit().constData(), CXIMAGE_FORMAT_JPG);
  return path;
}

struct WithApp {
  WithApp() { ZtTestApp(); }
};

class CaptureTest : public ::testing::Test, public WithApp {
 protected:
  CaptureTest()
      : store(studio),
        capture(studio, store, studio, studio),
        painter(studio, store, studio, studio, capture),
        commands(studio, store, studio, studio, capture, painter) {
    studio.capture = &capture;
    studio.painter = &painter;
    painter.CreatePreview(&studio);
    work = TmpDir(QStringLiteral("work"));
    capture.SetWorkFolder(work);
    studio.captureFolder = work + QStringLiteral("/Capture");
    studio.show();
    ZtTestCameraSetPlugged(true);
  }
  ~CaptureTest() override {
    studio.KillTimer(IDT_PREVIEW);
    capture.ShutDownCamera();
    studio.capture = nullptr;
    studio.painter = nullptr;
  }
  // The camera connected and its frames painted into the preview.
  void StartLive() {
    capture.StartCamera();
    ASSERT_TRUE(capture.m_bCameraOn);
    ASSERT_EQ(capture.m_strCameraName, QStringLiteral("Quendrik Test Camera"));
    studio.SetTimer(IDT_PREVIEW, 150);
    // Painted once a camera frame is in the store (a paint before that is black).
    ASSERT_TRUE(QTest::qWaitFor([&] { return LiveFrames() >= 2 && capture.m_bPreviewPainted; }, 8000));
    const int painted = LiveFrames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return LiveFrames() > painted; }, 8000));
    QTest::qWait(200);
  }
  QRgb PreviewPixel(int x, int y) { return painter.Preview()->Picture().pixel(x, y); }
  // Counts the frames the store has taken (watching the live buffer change).
  int LiveFrames() {
    CLiveStore::Guard lock(store);
    if (store.m_live.empty()) return 0;
    if (store.m_live != m_lastLive) {
      m_lastLive = store.m_live;
      ++m_liveFrames;
    }
    return m_liveFrames;
  }
  std::vector<BYTE> m_lastLive;
  int m_liveFrames = 0;
  int Frames() { return static_cast<int>(studio.frames.size()); }

  TestStudio studio;
  CLiveStore store;
  CCameraCapture capture;
  CLivePainter painter;
  CCameraCommands commands;
  QString work;
};

}  // namespace

TEST_F(CaptureTest, SpaceButtonAndAutoCaptureFillTheStoryboardBeforeTheEndingTitle) {
  StartLive();
  EXPECT_EQ(painter.PreviewRect(), QRect(9, 35, 640, 480));
  // The test camera's blue backdrop reaches the preview.
  const QRgb backdrop = PreviewPixel(600, 240);
  EXPECT_GT(qBlue(backdrop), 180);
  EXPECT_LT(qRed(backdrop), 80);

  studio.frames = {QStringLiteral("one.jpg"), QStringLiteral("two.jpg"), QStringLiteral("title.jpg")};
  studio.endingTitle = true;
  studio.setFocus();
  QTest::keyClick(&studio, Qt::Key_Space);
  ASSERT_EQ(Frames(), 4);
  EXPECT_EQ(studio.frames.back(), QStringLiteral("title.jpg"));
  const QString first = studio.frames[2];
  EXPECT_TRUE(first.startsWith(work + QStringLiteral("/Capture/")));
  EXPECT_TRUE(first.endsWith(QStringLiteral(".jpg")));
  CxImage saved;
  ASSERT_TRUE(saved.Load(first.toLocal8Bit().constData()));
  EXPECT_EQ(saved.GetType(), static_cast<DWORD>(CXIMAGE_FORMAT_JPG));
  EXPECT_EQ(saved.GetWidth(), 640u);
  EXPECT_EQ(saved.GetHeight(), 480u);
  EXPECT_EQ(studio.shown.back(), 3);
  EXPECT_EQ(studio.info, QStringLiteral("Captured frame No. 3"));
  EXPECT_EQ(studio.enabled[IDC_CAPTURE], true);

  // After frame 1: the Capture button puts the new frame second.
  studio.highlighted = 1;
  QTest::mouseClick(studio.CaptureButton(), Qt::LeftButton);
  ASSERT_EQ(Frames(), 5);
  EXPECT_NE(studio.frames[1], first);
  EXPECT_EQ(studio.frames[3], first);
  EXPECT_EQ(studio.frames.back(), QStringLiteral("title.jpg"));

  // Auto capture every 3 s: 33, 66, then a capture and back to 0.
  studio.highlighted = 0;
  capture.SetAutoIntervalSelection(1);
  capture.OnAutoCapture();
  ASSERT_TRUE(capture.m_bAutoCapture);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Frames() == 6; }, 5000));
  EXPECT_EQ(studio.progressSeen, (std::vector<int>{33, 66, 100, 0}));
  EXPECT_EQ(studio.frames[4].left(work.size()), work);
  EXPECT_EQ(studio.frames.back(), QStringLiteral("title.jpg"));
  // Space does nothing while auto capture runs.
  QTest::keyClick(&studio, Qt::Key_Space);
  EXPECT_EQ(Frames(), 6);
  capture.OnAutoCapture();
  EXPECT_FALSE(capture.m_bAutoCapture);
  EXPECT_EQ(studio.progress, 0);
  EXPECT_GE(studio.modified, 3);
}

TEST_F(CaptureTest, OnionSkinGridMaskAndChromaKeyShowInThePreview) {
  StartLive();
  // Onion skin: the captured frame shows at 40 % over the live picture.
  studio.frames = {QStringLiteral("a.jpg")};
  capture.OnCapture();
  ASSERT_EQ(Frames(), 2);
  {
    CLiveStore::Guard lock(store);
    ASSERT_EQ(store.m_overlay.size(), store.FrameBytes());
  }
  commands.OnHScroll(IDC_ONION_SLIDE, 40);
  EXPECT_EQ(store.m_nOverlayPercent, 40);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    CLiveStore::Guard lock(store);
    return store.m_work != store.m_live;
  }, 5000));
  QTest::qWait(300);
  Screenshot(painter.Preview()->Picture(), "live_onion_skin");
  {
    // Preview shows the blend, the captured frame never does.
    CLiveStore::Guard lock(store);
    EXPECT_NE(store.m_work, store.m_live);
  }
  commands.OnOverlayMin();

  // Chroma key over a picture background; the blue backdrop is replaced.
  capture.SetChromaBackgroundPath(MakeBackground(work));
  commands.OnChromaKey();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    CLiveStore::Guard lock(store);
    return !store.m_chromaBg.empty();
  }, 3000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return qGreen(PreviewPixel(600, 100)) > 170; }, 5000));
  const QRgb keyed = PreviewPixel(600, 100);  // the backdrop shows the pale sky
  EXPECT_GT(qGreen(keyed), 170);
  EXPECT_GT(qRed(keyed), 120);
  const QRgb bar = PreviewPixel(600, 460);  // the grey bars are never keyed
  EXPECT_NEAR(qRed(bar), qBlue(bar), 3);
  Screenshot(painter.Preview()->Picture(), "live_chroma_key");

  // Grid at its finest, and a "Mask Area" drawn free-hand over the top left.
  commands.OnGridMax();
  EXPECT_EQ(painter.m_nGridDivisions, 23);
  studio.maskMenuAnswer = ID_MASK_FREELINE;
  commands.OnChromaKeyMode();
  ASSERT_EQ(painter.m_nMaskMode, 2);
  commands.OnChromaKeyS();
  CLivePreview* preview = painter.Preview();
  QTest::mousePress(preview, Qt::LeftButton, {}, QPoint(40, 40));
  for (QPoint p : {QPoint(300, 40), QPoint(300, 200), QPoint(40, 200)}) QTest::mouseMove(preview, p);
  QTest::mouseRelease(preview, Qt::LeftButton, {}, QPoint(40, 200));
  EXPECT_FALSE(painter.m_bRegionActive);
  int cells = 0;
  {
    CLiveStore::Guard lock(store);
    for (int32_t c : store.m_keyMask) cells += c == live::kMaskArea;
  }
  EXPECT_GT(cells, 260 * 160 - 2000);
  EXPECT_LT(cells, 260 * 160 + 2000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PreviewPixel(150, 120) == qRgb(255, 0, 0); }, 5000));
  const QImage shot = painter.Preview()->Picture();
  Screenshot(shot, "live_grid_mask");
  // Mask cells are drawn where they lie in the preview, covering it.
  EXPECT_EQ(shot.pixel(150, 120), qRgb(255, 0, 0));
  EXPECT_EQ(shot.pixel(151, 121), qRgb(255, 0, 0));
  EXPECT_NE(shot.pixel(400, 300), qRgb(255, 0, 0));
  // The first grid lines lie on the left and top edges.
  EXPECT_EQ(shot.pixel(0, 300), qRgb(128, 128, 128));
  EXPECT_EQ(shot.pixel(400, 0), qRgb(128, 128, 128));
}

TEST_F(CaptureTest, LostCameraDisablesTheToolsAndComesBack) {
  StartLive();
  capture.SetAutoIntervalSelection(12);  // 10 hours: nothing is captured here
  capture.OnAutoCapture();
  const int enables = studio.enableControlsCalls;
  ZtTestCameraSetPlugged(false);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.m_bCameraOn; }, 6000));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(took, std::chrono::milliseconds(2500));
  EXPECT_TRUE(capture.m_strCameraName.isEmpty());
  EXPECT_FALSE(capture.m_bAutoCapture);
  EXPECT_GT(studio.enableControlsCalls, enables);
  QTest::keyClick(&studio, Qt::Key_Space);  // nothing to capture, no crash
  EXPECT_TRUE(studio.frames.empty());
  // Plugged back, choosing the camera again connects it.
  ZtTestCameraSetPlugged(true);
  capture.OnCameraSelChange(1);
  ASSERT_TRUE(capture.m_bCameraOn);
  store.m_bFrameSeen = false;
  EXPECT_TRUE(QTest::qWaitFor([&] { return store.m_bFrameSeen.load(); }, 3000));
}

// Switching cameras while the user-interface thread holds the capture lock
// and the streaming thread waits for it.
TEST_F(CaptureTest, SwitchingCamerasNeverWaitsForABlockedCallback) {
  StartLive();
  CLiveStore::Guard lock(store);
  QTest::qWait(300);  // a frame callback now waits for the lock
  const auto t0 = std::chrono::steady_clock::now();
  capture.OnCameraSelChange(0);  // "None"
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(capture.m_bCameraOn);
  EXPECT_TRUE(capture.m_strCameraName.isEmpty());
  capture.OnCameraSelChange(1);
  EXPECT_TRUE(capture.m_bCameraOn);
}

TEST_F(CaptureTest, CaptureRulesAndFailures) {
  StartLive();
  // A capture never replaces a file: the names the next ticks would take
  // exist already and keep their contents.
  const QString folder = work + QStringLiteral("/Capture");
  QDir().mkpath(folder);
  const int now = static_cast<int>(GetTickCount());
  for (int t = now; t < now + 3000; ++t) {
    QFile f(QStringLiteral("%1/%2.jpg").arg(folder).arg(t));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  capture.OnCapture();
  ASSERT_EQ(Frames(), 1);
  const int taken = QFileInfo(studio.frames[0]).baseName().section(QLatin1Char('-'), 0, 0).toInt();
  if (taken < now + 3000) {
    EXPECT_TRUE(studio.frames[0].endsWith(QStringLiteral("-1.jpg"))) << studio.frames[0].toStdString();
  }
  for (int t = now; t < now + 3000; t += 57) {
    QFile f(QStringLiteral("%1/%2.jpg").arg(folder).arg(t));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
  }

  // A capture cannot start inside another (Space while it pumps messages).
  studio.onPaste = [&] { capture.OnCapture(); };
  capture.OnCapture();
  studio.onPaste = nullptr;
  EXPECT_EQ(Frames(), 2);

  // In frame mode Capture only returns to camera mode.
  commands.OnFrameMode();
  EXPECT_TRUE(studio.playerShown);
  capture.OnCapture();
  EXPECT_EQ(Frames(), 2);
  EXPECT_TRUE(capture.m_bCameraMode);

  // The storyboard refusing the picture: no sound, no onion skin.
  {
    CLiveStore::Guard lock(store);
    store.m_overlay.clear();
  }
  studio.refusePaste = true;
  capture.OnCapture();
  studio.refusePaste = false;
  {
    CLiveStore::Guard lock(store);
    EXPECT_TRUE(store.m_overlay.empty());
  }

  // A capture folder that cannot be made: "Save error!", auto capture stops.
  QFile blocker(work + QStringLiteral("/blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  studio.captureFolder = work + QStringLiteral("/blocker/Capture");
  capture.SetAutoIntervalSelection(12);
  capture.OnAutoCapture();
  capture.CaptureFrame();
  EXPECT_EQ(studio.boxes.back(), 1196u);
  EXPECT_FALSE(capture.m_bAutoCapture);
  EXPECT_EQ(Frames(), 2);
}

TEST_F(CaptureTest, PicturesThatFailToLoadLeaveNothingBehind) {
  StartLive();
  const QString good = MakeBackground(work);
  capture.SetChromaBackgroundPath(good);
  commands.OnChromaKey();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    CLiveStore::Guard lock(store);
    return !store.m_chromaBg.empty();
  }, 3000));
  commands.OnChromaKey();  // off
  // Now a file that is no picture: keying on again loads no background, not
  // the previous one.
  const QString bad = work + QStringLiteral("/broken.jpg");
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  f.close();
  const QString fitted = work + QStringLiteral("/Capture/chromakey.bmp");
  ASSERT_TRUE(QFileInfo::exists(fitted));
  capture.SetChromaBackgroundPath(bad);
  commands.OnChromaKey();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(fitted); }, 5000));
  CLiveStore::Guard lock(store);
  EXPECT_TRUE(store.m_chromaBg.empty());
}

TEST_F(CaptureTest, RotoscopeSliderAndColourOnionSkin) {
  StartLive();
  capture.SetRotoscopePath(MakeBackground(work));
  commands.OnHScroll(IDC_ROTO_SLIDE, 70);
  EXPECT_TRUE(capture.m_bRotoscope);
  EXPECT_EQ(store.m_nOverlayPercent, 70);  // the slider's new position
  QTest::qWait(100);
  commands.OnHScroll(IDC_ROTO_SLIDE, 20);
  EXPECT_EQ(store.m_nOverlayPercent, 20);
  // The onion slider takes over and switches rotoscope off.
  commands.OnHScroll(IDC_ONION_SLIDE, 30);
  EXPECT_FALSE(capture.m_bRotoscope);
  EXPECT_EQ(store.m_nOverlayPercent, 30);
  // A colour frame on the storyboard gives a colour onion skin.
  studio.frames = {MakeBackground(TmpDir(QStringLiteral("frames")))};
  studio.highlighted = 1;
  commands.OnFrameSelected();
  CLiveStore::Guard lock(store);
  ASSERT_EQ(store.m_overlay.size(), store.FrameBytes());
  const BYTE* top = store.m_overlay.data() + (static_cast<size_t>(store.Height() - 1) * store.Width()) * 3;
  EXPECT_GT(top[0], 215);  // the sky keeps its colour
  EXPECT_NEAR(top[1], 200, 20);
  EXPECT_NEAR(top[2], 150, 20);
}

// A big photo on the storyboard gives its onion skin at the live size:
// its left half red, its right half blue, as the photo has them.
TEST_F(CaptureTest, ABigPhotoGivesItsOnionSkinAtTheLiveSize) {
  StartLive();
  commands.OnHScroll(IDC_ONION_SLIDE, 50);
  QImage photo(4000, 3000, QImage::Format_RGB888);
  photo.fill(QColor(220, 30, 30));
  for (int y = 0; y < photo.height(); ++y)
    for (int x = photo.width() / 2; x < photo.width(); ++x) photo.setPixelColor(x, y, QColor(30, 40, 220));
  const QString path = TmpDir(QStringLiteral("photo")) + QStringLiteral("/photo.jpg");
  ASSERT_TRUE(photo.save(path, "JPG", 92));
  studio.frames = {path};
  studio.highlighted = 1;
  commands.OnFrameSelected();
  CLiveStore::Guard lock(store);
  ASSERT_EQ(store.m_overlay.size(), store.FrameBytes());
  for (int y : {10, store.Height() / 2, store.Height() - 10}) {
    SCOPED_TRACE(y);
    const BYTE* row = store.m_overlay.data() + static_cast<size_t>(y) * store.Width() * 3;
    const BYTE* left = row + 20 * 3;
    const BYTE* right = row + (store.Width() - 20) * 3;
    EXPECT_NEAR(left[2], 220, 12);  // blue, green, red
    EXPECT_NEAR(left[0], 30, 12);
    EXPECT_NEAR(right[0], 220, 12);
    EXPECT_NEAR(right[2], 30, 12);
  }
}

TEST_F(CaptureTest, NoCameraIsSaidOnceAndPaintedInThePreview) {
  ZtTestCameraSetPlugged(false);
  capture.StartCamera();
  ZtTestCameraSetPlugged(true);
  EXPECT_FALSE(capture.m_bCameraOn);
  EXPECT_EQ(studio.boxes, (std::vector<UINT>{1103}));
  painter.OnTimer(IDT_PREVIEW);
  const QImage shot = painter.Preview()->Picture();
  ASSERT_FALSE(shot.isNull());
  Screenshot(shot, "live_no_camera");
  // Navy text on white, in the middle.
  int navy = 0;
  for (int x = 0; x < shot.width(); ++x)
    for (int y = shot.height() / 2 - 20; y < shot.height() / 2 + 20; ++y) navy += shot.pixel(x, y) == qRgb(0, 0, 128);
  EXPECT_GT(navy, 50);
  EXPECT_EQ(shot.pixel(5, 5), qRgb(255, 255, 255));
  QTest::keyClick(&studio, Qt::Key_Space);
  EXPECT_TRUE(studio.frames.empty());
}

namespace {
std::vector<DsDeviceInfo> TwelveCameras() {
  std::vector<DsDeviceInfo> out;
  for (int i = 0; i < 12; ++i) {
    DsDeviceInfo d{};
    d.kind = L"sw";
    d.id = L"extra" + std::to_wstring(i);
    d.friendlyName = L"Extra Camera " + std::to_wstring(i);
    d.clsid = GUID_NULL;
    out.push_back(d);
  }
  return out;
}
}  // namespace

// Last in this file: the extra devices stay listed for the process.
TEST_F(CaptureTest, MoreThanTenDevicesAreListed) {
  ZtCameraRegisterFilters();
  DsRegisterDeviceProvider(CLSID_VideoInputDeviceCategory, TwelveCameras);
  const QStringList items = capture.OnCameraDropDown();
  ASSERT_GE(items.size(), 14);
  EXPECT_EQ(items[0], QStringLiteral("None"));
  EXPECT_EQ(items[1], QStringLiteral("Quendrik Test Camera"));
  EXPECT_TRUE(items.contains(QStringLiteral("Extra Camera 11")));
}
