// The main window keeps the timeline, the player and the controls in step
// with what the user does: drags on the audio row change only what they
// overlap, and the movie played after an edit is the edited one.
#include <capture/CameraCapture.h>
#include <capture/LiveStore.h>
#include <capture/Narration.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <storyboard/Playback.h>
#include <storyboard/PlayerWnd.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>
#include <fstream>
#include <sstream>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/scratch.h>

#include "studio_test_support.h"

namespace {

class EditsAndPlaybackBase : public ::testing::Test {
 public:
  void SetUp() override {
    StudioTestSetUp();
    app.LoadMenu();
    ZteeInitialize();
    folder = zt_test::MakeScratchFolder("edits-and-playback");
  }
  void TearDown() override {
    ZteeUninitialize();
    zt_test::RemoveTree(folder);
  }

  std::string Picture(const char* name, QColor colour) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(colour);
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(img.save(QString::fromStdString(path)));
    return path;
  }
  std::string Sound(const char* name, double seconds) {
    return zt_test::MakeWithFfmpeg(folder + "/" + name, {"-f", "lavfi", "-i",
                                                         "sine=frequency=440:sample_rate=22050:duration=" +
                                                             std::to_string(seconds)});
  }
  std::string Write(const char* name, const std::string& text) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Records a narration, stops it once the movie is past stopAt seconds,
  // then deletes a frame.
  void StopNarrationThenEdit(double stopAt);

  CStudioApp app;
  MessageBoxes boxes;
  std::string folder;
};
using EditsAndPlayback = EditsAndPlaybackBase;

// A mouse move over the timeline with the left button held.
void DragTo(QWidget* view, const QPoint& p) {
  QMouseEvent e(QEvent::MouseMove, p, view->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &e);
}

// The audio clips of a saved project: "name start end" per clip.
std::vector<std::string> SavedAudioClips(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("AUDIOCLIP=", 0) != 0) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string value = line.substr(10);
    const size_t c2 = value.rfind(','), c1 = value.rfind(',', c2 - 1);
    const std::string file = value.substr(0, c1);
    char text[64];
    std::snprintf(text, sizeof text, " %.2f %.2f", std::stod(value.substr(c1 + 1, c2 - c1 - 1)),
                  std::stod(value.substr(c2 + 1)));
    out.push_back(file.substr(file.rfind('/') + 1) + text);
  }
  return out;
}

}  // namespace

// Eight frames of 1 s with the sounds a (0-2 s), b (2-4 s, played from 0.5 s
// into its file) and c (4-8 s). A clip dragged by the mouse onto a frame
// starts there; the clip playing into that frame is cut there; nothing else
// moves, goes or starts its file again.
TEST_F(EditsAndPlayback, DraggingAnAudioClipChangesOnlyWhatItNowOverlaps) {
  const std::string pic = Picture("grey.png", Qt::gray);
  std::string text = "\r\n[PROJECT]\r\nVERSION=2.0\r\nFRAMERATE=1\r\n[VIDEO1TRACK]\r\n";
  for (int i = 0; i < 8; ++i)
    text += "USERCLIP=" + pic + "," + std::to_string(i) + ".0," + std::to_string(i + 1) + ".0,0,0\r\n";
  text += "[AUDIOMIX1TRACK]\r\nAUDIOCLIP=" + Sound("a.wav", 2) + ",0.0,2.0\r\nAUDIOCLIP=" + Sound("b.wav", 3) +
          ",2.0,4.0\r\nAUDIOCLIP=" + Sound("c.wav", 20) + ",4.0,8.0\r\n";
  const std::string project = Write("drag.cms", text);
  struct Case {
    const char* clip;
    int frame;  // from 0
    std::vector<std::string> saved;
  } cases[] = {
      {"c.wav", 1, {"a.wav 0.00 1.00", "c.wav 1.00 2.00", "b.wav 2.00 4.00"}},
      {"b.wav", 3, {"a.wav 0.00 2.00", "b.wav 3.00 4.00", "c.wav 4.00 8.00"}},
  };
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    ASSERT_TRUE(sb.Project().OpenProject(project, false));
    ASSERT_EQ(sb.Timeline().GetAudioTrack()->GetCount(), 3);
    ClickId(&dlg, 20196);  // the smallest zoom shows every frame
    CChartTrack* audio = sb.Timeline().GetAudioTrack();
    CChartClip* b = audio->GetClipAt(1);
    // b plays its file from 0.5 s.
    ZteeMoveClip(ZteeGetParent(b->m_hClip), b->m_hClip, 0.5, 2.5, 2.0);
    CChartClip* dragged = nullptr;
    for (int i = 0; i < audio->GetCount(); ++i)
      if (audio->GetClipAt(i)->m_strName.find(c.clip) != std::string::npos) dragged = audio->GetClipAt(i);
    ASSERT_TRUE(dragged);
    const ZtHandle moved = dragged->m_hClip;
    const double in = ZteeGetInPoint(moved);
    const RECT from = audio->GetAbsRect(dragged);
    const RECT to = sb.Timeline().GetClipTrack()->GetAbsRect(sb.Timeline().GetClipTrack()->GetClipAt(c.frame));
    const int y = (from.top + from.bottom) / 2;
    QWidget* view = dlg.Timeline();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint((from.left + from.right) / 2, y));
    DragTo(view, QPoint((to.left + to.right) / 2, y));
    view->repaint();
    if (c.frame == 1) {
      EXPECT_TRUE(dlg.grab().save(ScreenshotPath("audio-clip-drag.png")));
    }
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint((to.left + to.right) / 2, y));
    const std::string saved = folder + "/saved.cms";
    ASSERT_TRUE(sb.Project().WriteProjectFile(saved));
    EXPECT_EQ(SavedAudioClips(Read(saved)), c.saved);
    EXPECT_NEAR(ZteeGetInPoint(moved), in, 1e-9);
    EXPECT_NEAR(ZteeGetInPoint(b->m_hClip), 0.5, 1e-9);  // b's sound goes on from where it was
    sb.SetModified(false);
  }
}

namespace {

// Ten frames of 0.2 s: five red, then five blue.
std::string RedThenBlue(EditsAndPlaybackBase& t, const std::string& name) {
  const std::string red = t.Picture("red.png", Qt::red), blue = t.Picture("blue.png", Qt::blue);
  std::string text = "\r\n[PROJECT]\r\nVERSION=2.0\r\nFRAMERATE=5\r\n[VIDEO1TRACK]\r\n";
  for (int i = 0; i < 10; ++i)
    text += "USERCLIP=" + (i < 5 ? red : blue) + "," + std::to_string(0.2 * i) + "," + std::to_string(0.2 * (i + 1)) +
            ",0,0\r\n";
  return t.Write(name.c_str(), text);
}

// The mean difference per channel of two pictures, both scaled to 32 x 24.
double Difference(const QImage& a, const QImage& b) {
  const QImage x = a.scaled(32, 24).convertToFormat(QImage::Format_RGB32);
  const QImage y = b.scaled(32, 24).convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int j = 0; j < 24; ++j)
    for (int i = 0; i < 32; ++i) {
      const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (32 * 24 * 3);
}

QImage Filled(QColor c) {
  QImage img(32, 24, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

}  // namespace

// A movie loaded into the player and paused, then edited without leaving
// the player: Play plays the edited movie. Its length is the player's, and
// Last shows the picture of the new last frame. (The rate goes last: it
// stays for the next project opened.)
TEST_F(EditsAndPlayback, PlayAfterAnEditPlaysTheEditedMovie) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  CPlayerWnd* player = dlg.Playback().Player();
  ASSERT_TRUE(WaitFor([&] { return dlg.Camera().m_bPreviewPainted; }));
  QImage captured;
  struct Edit {
    const char* name;
    std::function<void()> act;
    double seconds;
    std::function<QImage()> last;
  } edits[] = {
      {"Insert Blank Frame",
       [&] {
         WhenModal([](QWidget* m) {
           auto* colours = qobject_cast<QColorDialog*>(m);
           ASSERT_TRUE(colours) << m->metaObject()->className();
           colours->setCurrentColor(Qt::green);
           colours->accept();
         });
         PostMessage(&dlg, WM_COMMAND, 30020, 0);
         ASSERT_TRUE(WaitFor([&] { return sb.Timeline().GetClipTrack()->GetCount() == 11; }));
       },
       2.2, [] { return Filled(Qt::green); }},
      {"a capture with the live picture switched on",
       [&] {
         ClickId(&dlg, 20166);
         ASSERT_TRUE(dlg.Camera().m_bCameraMode);
         ASSERT_TRUE(WaitFor([&] {
           CLiveStore::Guard lock(dlg.LiveStore());
           return !dlg.LiveStore().m_live.empty() && dlg.LiveStore().m_live.size() == dlg.LiveStore().FrameBytes();
         })) << "no live picture";
         QTest::keyClick(dlg.Timeline(), Qt::Key_Space);
         ASSERT_TRUE(WaitFor([&] { return sb.Timeline().GetClipTrack()->GetCount() == 11; }, 8000));
         CChartTrack* row = sb.Timeline().GetClipTrack();
         captured = QImage(QString::fromStdString(sb.GetClipName(row->GetClipAt(10)->m_hClip)));
         ASSERT_FALSE(captured.isNull());
       },
       2.2, [&] { return captured; }},
      {"a step of the frame-rate list to 30 fps",
       [&] {
         auto* rates = GetDlgItemAs<QComboBox>(&dlg, 20186);
         rates->setFocus();
         for (int i = 0; i < 5; ++i) QTest::keyClick(rates, Qt::Key_Down);
         ASSERT_EQ(sb.FrameRate(), 30);
       },
       10 / 30.0, [] { return Filled(Qt::blue); }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    ASSERT_TRUE(sb.Project().OpenProject(RedThenBlue(*this, std::string(e.name) + ".cms"), false));
    ASSERT_EQ(sb.Timeline().GetClipTrack()->GetCount(), 10);
    sb.Timeline().ClearSelection();
    // Played for a while, then paused: the player keeps the movie.
    ClickId(&dlg, 20167);
    ASSERT_TRUE(WaitFor([&] { return player->GetState() == 2 && player->GetPosition() > 0.3; }));
    ClickId(&dlg, 20191);
    ASSERT_TRUE(WaitFor([&] { return player->GetState() == 1; }));
    ASSERT_TRUE(player->HasGraph());
    e.act();
    ASSERT_TRUE(player->HasGraph()) << "the edit unloaded the player";
    ClickId(&dlg, 20167);
    EXPECT_TRUE(WaitFor([&] { return std::abs(player->GetDuration() - e.seconds) < 0.001; }))
        << player->GetDuration();
    if (player->GetState() == 2) ClickId(&dlg, 20191);
    ClickId(&dlg, 20171);
    EXPECT_TRUE(WaitFor([&] { return Difference(player->CurrentPicture(), e.last()) < 12; }))
        << Difference(player->CurrentPicture(), e.last());
    EXPECT_TRUE(dlg.grab().save(ScreenshotPath(("played-after-" + std::to_string(&e - edits) + ".png").c_str())));
    sb.SetModified(false);
  }
}

// Camera, or a live tool, while the movie plays: the player is paused,
// hidden and let go (no picture, no sound behind the live view). Frame
// shows the player at the frame selected meanwhile.
TEST_F(EditsAndPlayback, CameraModeStopsThePlayerAndFrameModeShowsTheSelectedFrame) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  CPlayerWnd* player = dlg.Playback().Player();
  ASSERT_TRUE(sb.Project().OpenProject(RedThenBlue(*this, "modes.cms"), false));
  for (int tool : {20221, 20090}) {  // Camera, the Line mask tool
    SCOPED_TRACE(tool);
    ClickId(&dlg, 20167);
    ASSERT_TRUE(WaitFor([&] { return player->GetState() == 2 && player->isVisible(); }));
    ClickId(&dlg, tool);
    EXPECT_TRUE(dlg.Camera().m_bCameraMode);
    EXPECT_FALSE(player->isVisible());
    EXPECT_FALSE(player->HasControl());  // the graph is let go
    EXPECT_EQ(player->GetState(), 0);
    EXPECT_TRUE(GetDlgItem(&dlg, 20167)->isVisible());  // Play, not Pause
    EXPECT_FALSE(GetDlgItem(&dlg, 20191)->isVisible());
    // A click on frame 8 selects it; Frame shows it.
    CChartTrack* row = sb.Timeline().GetClipTrack();
    const RECT r = row->GetAbsRect(row->GetClipAt(7));
    QTest::mouseClick(dlg.Timeline(), Qt::LeftButton, Qt::NoModifier,
                      QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_TRUE(sb.Timeline().IsSelected(row->GetClipAt(7)));
    ClickId(&dlg, 20223);
    EXPECT_FALSE(dlg.Camera().m_bCameraMode);
    EXPECT_TRUE(player->isVisible());
    EXPECT_TRUE(WaitFor([&] { return player->HasControl() && std::abs(player->GetPosition() - 1.4) < 0.01; }))
        << player->GetPosition();
    EXPECT_TRUE(WaitFor([&] { return Difference(player->CurrentPicture(), Filled(Qt::blue)) < 12; }));
    EXPECT_NE(player->GetState(), 2);
  }
  EXPECT_TRUE(dlg.grab().save(ScreenshotPath("frame-mode-at-selected-frame.png")));
  sb.SetModified(false);
}

// A narration's Stop halts the movie as Pause does, after a recording too
// short to keep as after a longer one: the next edit reloads the player
// without playing, and Repeat does not start it again.
void EditsAndPlaybackBase::StopNarrationThenEdit(double stopAt) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  CPlayerWnd* player = dlg.Playback().Player();
  ASSERT_TRUE(sb.Project().OpenProject(RedThenBlue(*this, "narration.cms"), false));
  CChartTrack* row = sb.Timeline().GetClipTrack();
  auto clickFrame = [&](int i) {
    const RECT r = row->GetAbsRect(row->GetClipAt(i));
    QTest::mouseClick(dlg.Timeline(), Qt::LeftButton, Qt::NoModifier,
                      QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  };
  clickFrame(0);
  ClickId(&dlg, 20181);  // the audio tab
  ClickId(&dlg, 20172);  // Rec: the countdown, then the movie plays while it records
  ASSERT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() == 2; }, 6000));
  ASSERT_TRUE(WaitFor([&] { return player->GetState() == 2 && player->GetPosition() > stopAt; }));
  ClickId(&dlg, 20173);  // Stop
  EXPECT_EQ(dlg.Narration().RecordState(), 0);
  EXPECT_LE(sb.Timeline().GetAudioTrack()->GetCount(), 1);  // one narration at most
  QTest::qWait(100);
  EXPECT_NE(player->GetState(), 2) << "the movie goes on after Stop";
  // An edit: frame 5 deleted with the Delete key.
  clickFrame(4);
  QTest::keyClick(dlg.Timeline(), Qt::Key_Delete);
  ASSERT_EQ(row->GetCount(), 9);
  QTest::qWait(100);
  EXPECT_NE(player->GetState(), 2) << "the movie started by itself";
  EXPECT_TRUE(GetDlgItem(&dlg, 20167)->isVisible());
  sb.SetModified(false);
}

TEST_F(EditsAndPlayback, AfterAShortNarrationsStopAnEditLeavesTheMovieStill) { StopNarrationThenEdit(0.1); }
TEST_F(EditsAndPlayback, AfterANarrationsStopAnEditLeavesTheMovieStill) { StopNarrationThenEdit(1.2); }

namespace {

QAction* FindCommand(QMenu* menu, int id) {
  for (QAction* a : menu->actions()) {
    if (a->menu()) {
      if (QAction* found = FindCommand(a->menu(), id)) return found;
    } else if (!a->isSeparator() && a->data().toInt() == id) {
      return a;
    }
  }
  return nullptr;
}

}  // namespace

// "Record Audio" from the storyboard menu of a frame brings the audio tab up
// first: the countdown, the recording and its Stop button are in view.
TEST_F(EditsAndPlayback, RecordAudioFromTheStoryboardMenuShowsTheAudioTab) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  ASSERT_TRUE(sb.Project().OpenProject(RedThenBlue(*this, "record.cms"), false));
  ASSERT_EQ(dlg.CurrentTab(), 0);
  CChartTrack* row = sb.Timeline().GetClipTrack();
  const RECT r = row->GetAbsRect(row->GetClipAt(2));
  const QPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  QTest::mouseClick(dlg.Timeline(), Qt::LeftButton, Qt::NoModifier, at);
  bool chosen = false;
  auto* timer = new QTimer(&dlg);
  QObject::connect(timer, &QTimer::timeout, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return;
    timer->stop();
    QAction* record = FindCommand(popup, 30025);
    ASSERT_TRUE(record && record->isEnabled());
    const QPoint item = popup->actionGeometry(record).center();
    QTest::mouseMove(popup, item);
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, item);
    chosen = true;
  });
  timer->start(20);
  QTest::mouseClick(dlg.Timeline(), Qt::RightButton, Qt::NoModifier, at);
  ASSERT_TRUE(WaitFor([&] { return chosen; }));
  EXPECT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() == 1; }));
  EXPECT_EQ(dlg.CurrentTab(), 3);
  EXPECT_TRUE(GetDlgItem(&dlg, 20173)->isVisible());
  EXPECT_TRUE(dlg.grab().save(ScreenshotPath("record-audio-countdown.png")));
  ASSERT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() == 2; }, 6000));
  ASSERT_TRUE(WaitFor([&] { return GetDlgItem(&dlg, 20173)->isEnabled(); }));
  ClickId(&dlg, 20173);
  EXPECT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() == 0; }));
  sb.SetModified(false);
}

// While pictures are imported (the import pumps the window's messages) the
// frame-rate list takes no input; afterwards it does again.
TEST_F(EditsAndPlayback, TheFrameRateListIsLockedWhileAnImportRuns) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  QStringList names;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    Picture(name.c_str(), QColor(i * 6, 80, 120));
    names << "\"" + QString::fromStdString(name) + "\"";
  }
  auto* rates = GetDlgItemAs<QComboBox>(&dlg, 20186);
  const int rate = sb.FrameRate();
  WhenModal([&](QWidget* m) {
    auto* files = qobject_cast<QFileDialog*>(m);
    ASSERT_TRUE(files) << m->metaObject()->className();
    files->setDirectory(QString::fromStdString(folder));
    auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(edit);
    edit->setText(names.join(' '));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  // Meanwhile a key on the list, as a person would try.
  int tries = 0, enabledWhileLocked = 0;
  QTimer poke;
  QObject::connect(&poke, &QTimer::timeout, [&] {
    if (!dlg.UiLocked()) return;
    ++tries;
    if (rates->isEnabled()) ++enabledWhileLocked;
    QTest::keyClick(rates, Qt::Key_Down);
  });
  poke.start(5);
  ClickId(&dlg, 20165);
  ASSERT_TRUE(WaitFor([&] { return sb.Timeline().GetClipTrack()->GetCount() == 40 && !dlg.UiLocked(); }, 20000));
  poke.stop();
  EXPECT_GT(tries, 0) << "the import never let the window's messages run";
  EXPECT_EQ(enabledWhileLocked, 0);
  EXPECT_EQ(sb.FrameRate(), rate);
  EXPECT_TRUE(rates->isEnabled());
  int retimed = 0;
  for (int i = 0; i < 40; ++i)
    if (std::abs(ZteeGetDuration(sb.Timeline().GetClipTrack()->GetClipAt(i)->m_hClip) - 1.0 / rate) > 1e-9) ++retimed;
  EXPECT_EQ(retimed, 0) << "frames of another length";
  sb.SetModified(false);
}
