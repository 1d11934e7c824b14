// The main window as a person meets it in everyday work: leaving by the
// menu, recording a narration, following the player, going to a frame.
#include <capture/CameraCapture.h>
#include <capture/Narration.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <shellapi/shellapi.h>
#include <render/ExportCommands.h>
#include <storyboard/CreateTitleDlg.h>
#include <storyboard/Playback.h>
#include <storyboard/PlayerWnd.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QPlainTextEdit>

#include <testsupport/fake_storyboard_dialogs.h>
#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

#include "studio_test_support.h"

namespace {

class StudioUse : public StudioWindowTest {};

// Opens the Project popup with the Menu button and clicks the item `id`.
bool ClickProjectMenuItem(CStudioMainDlg& dlg, int id) {
  ClickId(&dlg, 20175);
  QMenu* menu = dlg.ProjectMenu();
  if (!menu || !WaitFor([menu] { return menu->isVisible(); }, 2000)) return false;
  for (QAction* a : menu->actions())
    if (a->data().toInt() == id) {
      const QPoint at = menu->actionGeometry(a).center();
      QTest::mouseMove(menu, at);
      QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
      return true;
    }
  menu->close();
  return false;
}

TEST_F(StudioUse, MenuExitClosesTheWindowThroughTheTeardown) {
  StepRecorder steps;
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ASSERT_TRUE(ClickProjectMenuItem(dlg, 57665));
  EXPECT_TRUE(WaitFor([&] { return !dlg.isVisible(); }, 5000));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(steps.InOrder({"OnDestroy", "end StopPlayer", "end DestroyMenu", "end imgTabB.DeleteObject"}));
  // Events still queued for the window run without touching what it freed.
  QTest::qWait(50);
}

// Presses Space in the timeline and waits for the frame to arrive.
bool CaptureWithSpace(CStudioMainDlg& dlg) {
  CChartTrack* frames = dlg.Storyboard().Timeline().GetClipTrack();
  const int before = frames->GetCount();
  if (!WaitFor([&] { return dlg.Camera().m_bPreviewPainted && !dlg.Camera().m_bCapturing; }, 3000)) return false;
  QTest::keyClick(dlg.Timeline(), Qt::Key_Space);
  return WaitFor([&] { return frames->GetCount() == before + 1 && !dlg.Camera().m_bCapturing; }, 8000);
}

// What the window shows in one of its areas now.
QImage Area(CStudioMainDlg& dlg, const QRect& r) {
  QCoreApplication::processEvents();
  return dlg.grab(r).toImage().convertToFormat(QImage::Format_RGB32);
}

// The first narration of a session: the countdown starts the player (loading
// its graph for the first time), the recording runs with its clock moving on
// the screen, Stop ends it and the window takes input again.
TEST_F(StudioUse, FirstNarrationRecordsWithAMovingClockAndUnlocksTheWindow) {
  CStudioMainDlg dlg(&app);
  // A fresh start, OK in Settings with one frame a second: 6 s of movie.
  WhenModal([](QWidget* m) {
    auto* rates = GetDlgItemAs<QComboBox>(m, 20206);
    ASSERT_TRUE(rates);
    rates->setFocus();
    QTest::keyClick(rates, Qt::Key_Home);
    QTest::mouseClick(GetDlgItem(m, IDOK), Qt::LeftButton);
  });
  dlg.show();
  ASSERT_TRUE(WaitFor([&] { return !dlg.UiLocked(); }));
  ASSERT_EQ(dlg.Storyboard().FrameDuration(), 1.0);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(CaptureWithSpace(dlg));
  ClickId(&dlg, 20181);
  QTest::keyClick(dlg.Timeline(), Qt::Key_Home);
  const int audioBefore = dlg.Storyboard().Timeline().GetAudioTrack()->GetCount();
  ClickId(&dlg, 20172);
  ASSERT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() == 2; }, 6000)) << "the recording did not start";
  QElapsedTimer recording;
  recording.start();
  EXPECT_TRUE(GetDlgItem(&dlg, 20173)->isEnabled()) << "Stop is greyed while recording";
  EXPECT_FALSE(GetDlgItem(&dlg, 20175)->isEnabled()) << "the menu is usable while recording";
  const QRect clock = dlg.Layout().countdown;
  const QImage first = Area(dlg, clock);
  // The time on the screen counts up while the recording runs.
  EXPECT_TRUE(WaitFor([&] { return dlg.Narration().RecordTime() >= "00:00:01"; }, 3000))
      << dlg.Narration().RecordTime().toStdString();
  EXPECT_TRUE(WaitFor([&] { return dlg.Narration().RecordTime() >= "00:00:02"; }, 3000))
      << dlg.Narration().RecordTime().toStdString();
  const QImage later = Area(dlg, clock);
  EXPECT_NE(first, later) << "the recording time on the screen stands still";
  EXPECT_TRUE(later.save(ScreenshotPath("use-narration-clock.png")));
  EXPECT_EQ(dlg.Narration().RecordState(), 2);
  ClickId(&dlg, 20173);
  const double seconds = recording.elapsed() / 1000.0;
  EXPECT_EQ(dlg.Narration().RecordState(), 0);
  EXPECT_TRUE(WaitFor([&] { return !dlg.UiLocked(); }, 3000));
  for (int id : {20175, 20202, 20167, 20172}) EXPECT_TRUE(GetDlgItem(&dlg, id)->isEnabled()) << id;
  EXPECT_EQ(dlg.Storyboard().Timeline().GetAudioTrack()->GetCount(), audioBefore + 1);
  const std::string file = dlg.Narration().RecordFile();
  auto probe = zt_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=duration", "-of",
                                    "default=nw=1:nk=1", file});
  ASSERT_TRUE(probe.Ok()) << file;
  EXPECT_GE(std::atof(probe.out.c_str()), 1.5);
  EXPECT_LE(std::atof(probe.out.c_str()), seconds + 0.35);
  dlg.Storyboard().SetModified(false);
}

// Rec, Stop, Rec, Stop in one session: each recording runs until its Stop,
// leaves its own clip in the audio row and a file as long as it ran.
TEST_F(StudioUse, TwoNarrationsInARowEachRecordUntilTheirStop) {
  CStudioMainDlg dlg(&app);
  WhenModal([](QWidget* m) {
    auto* rates = GetDlgItemAs<QComboBox>(m, 20206);
    ASSERT_TRUE(rates);
    rates->setFocus();
    QTest::keyClick(rates, Qt::Key_Home);  // one frame a second
    QTest::mouseClick(GetDlgItem(m, IDOK), Qt::LeftButton);
  });
  dlg.show();
  ASSERT_TRUE(WaitFor([&] { return !dlg.UiLocked(); }));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(CaptureWithSpace(dlg));
  ClickId(&dlg, 20181);
  CChartTrack* audio = dlg.Storyboard().Timeline().GetAudioTrack();
  const int audioBefore = audio->GetCount();
  struct Take {
    Qt::Key frameKey;  // picks the frame the narration starts at
    std::string file;
    double seconds;
  } takes[] = {{Qt::Key_Home, {}, 0}, {Qt::Key_Right, {}, 0}};
  for (Take& take : takes) {
    const int n = static_cast<int>(&take - takes) + 1;
    QTest::keyClick(dlg.Timeline(), take.frameKey);
    if (take.frameKey == Qt::Key_Right) QTest::keyClick(dlg.Timeline(), Qt::Key_Right);
    ClickId(&dlg, 20172);
    ASSERT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() == 2; }, 6000)) << "take " << n;
    QElapsedTimer recording;
    recording.start();
    // Two seconds on the recording clock, and still recording.
    EXPECT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() != 2 || dlg.Narration().RecordTime() >= "00:00:02"; },
                        5000));
    ASSERT_EQ(dlg.Narration().RecordState(), 2) << "take " << n << " stopped by itself";
    EXPECT_TRUE(GetDlgItem(&dlg, 20173)->isEnabled()) << "take " << n;
    ClickId(&dlg, 20173);
    take.seconds = recording.elapsed() / 1000.0;
    take.file = dlg.Narration().RecordFile();
    EXPECT_EQ(dlg.Narration().RecordState(), 0) << "take " << n;
    EXPECT_TRUE(WaitFor([&] { return !dlg.UiLocked(); }, 3000)) << "take " << n;
    EXPECT_EQ(audio->GetCount(), audioBefore + n) << "take " << n;
  }
  EXPECT_NE(takes[0].file, takes[1].file);
  for (const Take& take : takes) {
    auto probe = zt_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=duration", "-of",
                                      "default=nw=1:nk=1", take.file});
    ASSERT_TRUE(probe.Ok()) << take.file;
    EXPECT_GE(std::atof(probe.out.c_str()), 1.9) << take.file;
    EXPECT_LE(std::atof(probe.out.c_str()), take.seconds + 0.35) << take.file;
  }
  dlg.Storyboard().SetModified(false);
}

// Three colour frames of 0.6 s: red, blue, green.
void ThreeFrames(CStudioMainDlg& dlg) {
  CStoryboard& sb = dlg.Storyboard();
  ASSERT_TRUE(sb.InsertColorFrame(0x000000FF, 0, 0.6, 3));
  ASSERT_TRUE(sb.InsertColorFrame(0x00FF0000, 1, 0.6, 3));
  ASSERT_TRUE(sb.InsertColorFrame(0x0000FF00, 2, 0.6, 3));
  sb.Timeline().RulerSizeChange();
  sb.Timeline().RelayoutTracks();
  sb.Timeline().m_bDirty = true;
  dlg.SyncTimeline();
  dlg.Playback().ReloadPreview();  // as the storyboard's commands end
}

QRgb PictureCentre(CStudioMainDlg& dlg) {
  const QImage p = dlg.Playback().Player()->CurrentPicture();
  return p.isNull() ? 0 : p.pixel(p.width() / 2, p.height() / 2) & 0xFFFFFF;
}

QPoint FrameMiddle(CStudioMainDlg& dlg, int index) {
  CChartTrack* frames = dlg.Storyboard().Timeline().GetClipTrack();
  const RECT r = frames->GetAbsRect(frames->GetClipAt(index));
  return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The frame counter under the preview, the storyboard's selection and its
// frame line follow the player through the transport, and a click on a
// frame moves the player there.
TEST_F(StudioUse, FrameCounterSelectionAndClicksFollowThePlayer) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ThreeFrames(dlg);
  CTimelineModel& timeline = dlg.Storyboard().Timeline();
  CChartTrack* frames = timeline.GetClipTrack();
  CPlayerWnd* player = dlg.Playback().Player();
  const QRect caption = dlg.Layout().previewCaption;
  auto selected = [&](int index) {
    return timeline.m_selection.size() == 1 && timeline.m_selection.front() == frames->GetClipAt(index);
  };
  auto frameLine = [&] { return GetDlgItemAs<QLabel>(&dlg, 20199)->text(); };

  ClickId(&dlg, 20167);  // Play: the counter on the screen moves on
  ASSERT_EQ(player->GetState(), 2);
  const QImage atStart = Area(dlg, caption);
  EXPECT_TRUE(WaitFor([&] { return Area(dlg, caption) != atStart; }, 3000)) << "the frame counter stands still";
  ClickId(&dlg, 20191);  // Pause

  const struct {
    int button;
    int frame;
    QRgb colour;
    const char* counter;
    const char* line;
  } steps[] = {{20169, 0, 0xFF0000, "Preview 1 / 9", "1 / 9 Frame"}, {20168, 1, 0x0000FF, "Preview 4 / 9", "4 / 9 Frame"},
               {20171, 2, 0x00FF00, "Preview 7 / 9", "7 / 9 Frame"}, {20170, 1, 0x0000FF, "Preview 4 / 9", "4 / 9 Frame"}};
  const QImage before = Area(dlg, caption);
  for (const auto& s : steps) {
    ClickId(&dlg, s.button);
    EXPECT_EQ(dlg.PreviewCaptionText(), s.counter) << s.button;
    EXPECT_TRUE(selected(s.frame)) << s.button << ": the storyboard does not mark the player's frame";
    EXPECT_EQ(frameLine(), s.line) << s.button;
    EXPECT_TRUE(WaitFor([&] { return PictureCentre(dlg) == s.colour; }, 2000)) << s.button;
  }
  EXPECT_TRUE(WaitFor([&] { return Area(dlg, caption) != before; }, 2000));

  // A click on a frame: the player goes there, paused or playing.
  QTest::mouseClick(dlg.Timeline(), Qt::LeftButton, Qt::NoModifier, FrameMiddle(dlg, 2));
  EXPECT_TRUE(selected(2));
  EXPECT_NEAR(player->GetPosition(), 1.2, 0.001);
  EXPECT_TRUE(WaitFor([&] { return PictureCentre(dlg) == 0x00FF00; }, 2000));
  EXPECT_EQ(dlg.PreviewCaptionText(), "Preview 7 / 9");
  ClickId(&dlg, 20167);
  QTest::mouseClick(dlg.Timeline(), Qt::LeftButton, Qt::NoModifier, FrameMiddle(dlg, 1));
  EXPECT_TRUE(selected(1));
  EXPECT_GE(player->GetPosition(), 0.6 - 0.001);
  EXPECT_LT(player->GetPosition(), 1.0);
  EXPECT_EQ(player->GetState(), 2);
  EXPECT_TRUE(WaitFor([&] { return PictureCentre(dlg) == 0x0000FF; }, 2000));
  ClickId(&dlg, 20191);
  EXPECT_TRUE(dlg.grab().save(ScreenshotPath("use-follow-player.png")));
  dlg.Storyboard().SetModified(false);
}

// Ctrl+G: the frame typed in becomes the selection and the player's place.
TEST_F(StudioUse, GoToFrameSelectsTheFrameAndMovesThePlayerThere) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ThreeFrames(dlg);
  ClickId(&dlg, 20223);  // frame view
  bool answered = false;
  WhenModal([&](QWidget* m) {
    auto* edit = GetDlgItemAs<QLineEdit>(m, 20054);
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, "3");
    answered = true;
    QTest::mouseClick(GetDlgItem(m, IDOK), Qt::LeftButton);
  });
  QTest::keyClick(dlg.Timeline(), Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(WaitFor([&] { return answered && QApplication::activeModalWidget() == nullptr; }, 3000));
  CTimelineModel& timeline = dlg.Storyboard().Timeline();
  ASSERT_EQ(timeline.m_selection.size(), 1u);
  EXPECT_EQ(timeline.m_selection.front(), timeline.GetClipTrack()->GetClipAt(2));
  EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 20199)->text(), "7 / 9 Frame");
  ASSERT_TRUE(dlg.Playback().PlayerLoaded());
  EXPECT_NEAR(dlg.Playback().GetPosition(), 1.2, 0.001);
  EXPECT_EQ(dlg.Playback().Player()->GetState(), 1);
  EXPECT_EQ(dlg.PreviewCaptionText(), "Preview 7 / 9");
  EXPECT_TRUE(WaitFor([&] { return PictureCentre(dlg) == 0x00FF00; }, 2000));
  dlg.Storyboard().SetModified(false);
}

// The dark text of a light button face (inside its border), shifted by (dx, dy).
QImage Ink(const QImage& face, int dx = 0, int dy = 0) {
  QImage ink(face.size(), QImage::Format_Grayscale8);
  ink.fill(0);
  for (int y = 0; y < face.height(); ++y)
    for (int x = 0; x < face.width(); ++x) {
      const int sx = x + dx, sy = y + dy;
      if (sx < 3 || sy < 3 || sx >= face.width() - 3 || sy >= face.height() - 3) continue;
      if (qGray(face.pixel(sx, sy)) < 80) ink.setPixel(x, y, 255);
    }
  return ink;
}
int InkDifference(const QImage& a, const QImage& b, int* inkA) {
  int diff = 0;
  *inkA = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const bool pa = qGray(a.pixel(x, y)) > 0, pb = qGray(b.pixel(x, y)) > 0;
      *inkA += pa;
      diff += pa != pb;
    }
  return diff;
}

// The auto-capture button says what a click does next: "Start" while idle,
// another word while the timer runs (the pressed face may shift its text
// by a pixel; the word itself must change).
TEST_F(StudioUse, AutoCaptureButtonChangesItsWordWhileRunning) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  QWidget* button = GetDlgItem(&dlg, 20075);
  ASSERT_TRUE(button && button->isVisible());
  const QImage idle = button->grab().toImage();
  ClickId(&dlg, 20075);
  ASSERT_TRUE(dlg.Camera().m_bAutoCapture);
  const QImage running = button->grab().toImage();
  EXPECT_TRUE(running.save(ScreenshotPath("use-auto-capture-running.png")));
  ClickId(&dlg, 20075);
  EXPECT_FALSE(dlg.Camera().m_bAutoCapture);
  // The least difference over small shifts of the pressed face.
  int ink = 0, moved = INT_MAX;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) moved = std::min(moved, InkDifference(Ink(idle), Ink(running, dx, dy), &ink));
  ASSERT_GT(ink, 20) << "no text on the idle face";
  EXPECT_GT(moved, ink * 2 / 5) << "the running face shows the idle face's word";
  dlg.Storyboard().SetModified(false);
}

// A project of three picture frames (the second picture missing), a title on
// the third, narration at the third: written as the studio writes it.
struct FilmFolder {
  std::string dir, project, text;
  std::string Picture(const char* name) const { return dir + "/" + name; }
};
FilmFolder MakeFilm() {
  FilmFolder f;
  f.dir = zt_test::MakeScratchFolder("film");
  for (const char* c : {"red", "green"})
    EXPECT_FALSE(zt_test::MakeWithFfmpeg(f.dir + "/" + c + ".png", {"-f", "lavfi", "-i", std::string("color=") + c +
                                                                    ":size=64x48", "-frames:v", "1"}).empty());
  EXPECT_FALSE(zt_test::MakeWithFfmpeg(f.dir + "/voice.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                                              "-ac", "2", "-ar", "22050"}).empty());
  f.project = f.dir + "/film.cms";
  const std::string d = f.dir;
  const char* lines[] = {"[Project]", "version=2.0", "Title=Film", "Author=", "Width=640", "Height=480", "Company=",
                         "Framerate=5", "Comments=", "BackgroundMusic=", "BackgroundMusicFade=FALSE",
                         "CaptureFolder=", "AudioFolder=", "ImageCount=3", "", "[Video1Track]"};
  for (const char* l : lines) f.text += std::string(l) + "\r\n";
  f.text += "UserClip=" + d + "/red.png,0.000000,0.400000,0,0\r\n";
  f.text += "UserClip=" + d + "/gone.png,0.400000,0.800000,0,0\r\n";
  f.text += "UserClip=" + d + "/green.png,0.800000,1.200000,0,0\r\n";
  f.text += "Filter=Title,0.800000,1.200000,1\r\n\r\n[FILTER_1]\r\nINDEX=12000\r\nTITLE=Hi\r\n\r\n";
  f.text += "[AudioMix1Track]\r\nAudioClip=" + d + "/voice.wav,0.800000,1.200000\r\n";
  EXPECT_TRUE(zt_test::WriteBytes(f.project, f.text));
  return f;
}

// The lines of one section of a project file.
std::vector<std::string> SectionLines(const std::string& text, const std::string& section) {
  std::vector<std::string> out;
  bool in = false;
  for (const QString& line : QString::fromStdString(text).split("\r\n")) {
    if (line.startsWith('[')) in = line.compare("[" + QString::fromStdString(section) + "]", Qt::CaseInsensitive) == 0;
    else if (in && !line.isEmpty()) out.push_back(line.toStdString());
  }
  return out;
}

// Opens a project as a person does: Menu > Open Project, the file chosen.
void OpenFromMenu(CStudioMainDlg& dlg, const std::string& path) {
  auto asked = std::make_shared<bool>(false);
  // The file dialog answers; the storyboard's other dialogs stay the program's.
  static FakeStoryboardDialogs dialogs;
  if (dlg.Storyboard().Dialogs() != &dialogs) {
    dialogs = FakeStoryboardDialogs(dlg.Storyboard().Dialogs());
    dlg.Storyboard().SetDialogs(&dialogs);
  }
  dialogs.m_chooseProjectFile = [path, asked](bool) {
    *asked = true;
    return QString::fromStdString(path);
  };
  ASSERT_TRUE(ClickProjectMenuItem(dlg, 30005));
  ASSERT_TRUE(WaitFor([&] { return *asked; }, 3000)) << "Open Project asked for no file";
  ASSERT_TRUE(WaitFor([&] { return !dlg.UiLocked(); }, 10000));
  QTest::qWait(50);
}

// A missing picture: the whole project loads, its frame stays as a marked
// placeholder, one message names it, a save writes it back unchanged and an
// export is refused with its name.
TEST_F(StudioUse, MissingPictureStaysAsAMarkedPlaceholder) {
  const FilmFolder film = MakeFilm();
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  boxes.shown.clear();
  OpenFromMenu(dlg, film.project);
  CTimelineModel& timeline = dlg.Storyboard().Timeline();
  CChartTrack* frames = timeline.GetClipTrack();
  ASSERT_EQ(frames->GetCount(), 3);
  EXPECT_EQ(frames->GetClipAt(1)->m_strMissingFile, film.Picture("gone.png"));
  EXPECT_NEAR(ZteeGetStartTime(frames->GetClipAt(1)->m_hClip), 0.4, 1e-9);
  EXPECT_NEAR(ZteeGetEndTime(frames->GetClipAt(1)->m_hClip), 0.8, 1e-9);
  EXPECT_NE(frames->GetClipAt(2)->m_hTitleFilter, nullptr) << "the title after the missing picture was not loaded";
  EXPECT_EQ(timeline.GetAudioTrack()->GetCount(), 1) << "the sound after the missing picture was not loaded";
  EXPECT_EQ(dlg.TitleText(), "film.cms");
  ASSERT_EQ(boxes.shown.size(), 1) << boxes.shown.join(" | ").toStdString();
  EXPECT_TRUE(boxes.shown[0].contains(QString::fromStdString(film.Picture("gone.png"))));
  EXPECT_FALSE(boxes.shown[0].contains("red.png"));
  // The storyboard marks it in red.
  dlg.SyncTimeline();
  const QImage strip = dlg.Timeline()->grab().toImage();
  EXPECT_TRUE(strip.save(ScreenshotPath("use-missing-picture.png")));
  const RECT r = frames->GetAbsRect(frames->GetClipAt(1));
  int red = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const QRgb c = strip.pixel(x, y);
      red += qRed(c) > 200 && qGreen(c) < 40 && qBlue(c) < 40;
    }
  EXPECT_GT(red, 100) << "the placeholder is not marked";
  // It plays as a black frame.
  ClickId(&dlg, 20167);
  ClickId(&dlg, 20191);
  ClickId(&dlg, 20169);
  ClickId(&dlg, 20168);
  EXPECT_TRUE(WaitFor([&] { return PictureCentre(dlg) == 0x000000 && dlg.Playback().GetPosition() > 0.39; }, 3000));
  // Saved back: the same frames, titles and sound as the file had.
  ASSERT_TRUE(ClickProjectMenuItem(dlg, 30006));
  ASSERT_TRUE(WaitFor([&] { return !dlg.Storyboard().IsModified(); }, 3000));
  const std::string saved = zt_test::ReadText(film.project);
  EXPECT_EQ(SectionLines(saved, "Video1Track")[1], SectionLines(film.text, "Video1Track")[1]);
  EXPECT_EQ(SectionLines(saved, "Video1Track").size(), 4u);
  EXPECT_EQ(SectionLines(saved, "AudioMix1Track"), SectionLines(film.text, "AudioMix1Track"));
  // No export of a movie with a stand-in.
  boxes.shown.clear();
  bool asked = false;
  dlg.Export().m_chooseFile = [&](const QString&, const QString&, const QString&) {
    asked = true;
    return QString();
  };
  EXPECT_FALSE(dlg.Export().ExportMovie("type=avi"));
  EXPECT_FALSE(asked) << "the export went on to the save dialog";
  ASSERT_EQ(boxes.shown.size(), 1);
  EXPECT_TRUE(boxes.shown[0].contains(QString::fromStdString(film.Picture("gone.png"))));
  dlg.Storyboard().SetModified(false);
}

// A file that cannot be read leaves the open project as it was; a file cut
// short opens as far as it goes and says so.
TEST_F(StudioUse, FailedOpenKeepsTheProjectAndACutFileSaysSo) {
  const FilmFolder film = MakeFilm();
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  OpenFromMenu(dlg, film.project);
  ASSERT_EQ(dlg.Storyboard().Timeline().GetClipTrack()->GetCount(), 3);
  const std::string other = film.dir + "/other.cms";
  const std::string cut = film.dir + "/cut.cms";
  const size_t at = film.text.find("UserClip=" + film.dir + "/gone.png");
  ASSERT_NE(at, std::string::npos);
  ASSERT_TRUE(zt_test::WriteBytes(other, "[Project]\r\nversion=3.0\r\n[Video1Track]\r\n"));
  ASSERT_TRUE(zt_test::WriteBytes(cut, film.text.substr(0, at + 5)));
  boxes.shown.clear();
  OpenFromMenu(dlg, other);
  EXPECT_EQ(boxes.shown, QStringList{ZtLoadString(1128)});
  EXPECT_EQ(dlg.Storyboard().Timeline().GetClipTrack()->GetCount(), 3);
  EXPECT_EQ(dlg.Storyboard().Timeline().GetAudioTrack()->GetCount(), 1);
  EXPECT_EQ(dlg.TitleText(), "film.cms");
  boxes.shown.clear();
  OpenFromMenu(dlg, cut);
  EXPECT_EQ(dlg.TitleText(), "cut.cms");
  EXPECT_EQ(dlg.Storyboard().Timeline().GetClipTrack()->GetCount(), 1);
  ASSERT_FALSE(boxes.shown.isEmpty());
  EXPECT_TRUE(boxes.shown.last().contains("incomplete")) << boxes.shown.join(" | ").toStdString();
  dlg.Storyboard().SetModified(false);
}

// Add Title: the dialog shows the 4:3 movie in its own shape, the length the
// title command hands in (one frame), and typed text stays inside the picture.
TEST_F(StudioUse, CreateTitleShowsTheMovieInItsShapeAndKeepsNewTextInside) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  bool seen = false;
  WhenModal([&](QWidget* m) {
    auto* title = qobject_cast<CCreateTitleDlg*>(m);
    ASSERT_NE(title, nullptr) << m->windowTitle().toStdString();
    seen = true;
    CTitleCanvas& canvas = title->Canvas();
    QCoreApplication::processEvents();
    const QPointF tl = canvas.ToDevice(QPointF(0, canvas.FrameHeight()));
    const QPointF br = canvas.ToDevice(QPointF(canvas.FrameWidth(), 0));
    EXPECT_NEAR((br.x() - tl.x()) / (br.y() - tl.y()), 4.0 / 3.0, 0.01) << "the movie is shown squashed";
    EXPECT_EQ(GetDlgItemAs<QLineEdit>(m, 20038)->text(), "1");
    auto* edit = GetDlgItemAs<QPlainTextEdit>(m, 20032);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "A summer on the island");
    EXPECT_LE(canvas.TextBox().right, canvas.FrameWidth()) << "the new text runs off the picture";
    EXPECT_GE(canvas.TextBox().left, 0);
    // On the screen: the frame's colour at its corners, its last text column
    // inside it.
    const QImage shot = canvas.viewport()->grab().toImage();
    EXPECT_TRUE(m->grab().save(ScreenshotPath("use-create-title.png")));
    const QColor back(0x10, 0x40, 0x80);
    EXPECT_EQ(shot.pixelColor((tl + QPointF(3, 3)).toPoint()), back);
    EXPECT_EQ(shot.pixelColor((br - QPointF(3, 3)).toPoint()), back);
    ClickId(m, IDCANCEL);
  });
  ClickId(&dlg, 20233);
  EXPECT_TRUE(WaitFor([&] { return seen && QApplication::activeModalWidget() == nullptr; }, 5000));
  dlg.Storyboard().SetModified(false);
}

// A folder of stand-ins for desktop programs, first on PATH while it lives.
class DesktopTools {
 public:
  DesktopTools() : m_dir(QString::fromStdString(zt_test::MakeScratchFolder("desktop"))), m_path(qgetenv("PATH")) {
    // The machine's own desktop tools stay out of reach.
    qputenv("PATH", m_dir.toLocal8Bit());
  }
  ~DesktopTools() { qputenv("PATH", m_path); }
  void Add(const QString& name, const QString& body) {
    QFile f(m_dir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

 private:
  QString m_dir;
  QByteArray m_path;
};

// F1 and Help > User Guide open the guide with the desktop's viewer, or say
// what is missing; so does Check Your Computer Spec.
TEST_F(StudioUse, HelpSaysWhatIsMissingWithoutAViewer) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  QStringList started;
  const ZtProcessStarter previous = ZtSetProcessStarter([&](const QString& program, const QStringList& args,
                                                           const QString&) {
    started << program + " " + args.join(' ');
    return true;
  });
  DesktopTools tools;
  const struct {
    const char* opener;  // "" none
    const char* mime;    // what xdg-mime answers; nullptr: no xdg-mime
    const char* said;    // "" nothing
  } cases[] = {
      {"", nullptr, "xdg-open"},
      {"exit 0", "exit 0", "No program to show"},
      {"exit 0", "echo viewer.desktop", ""},
  };
  for (const auto& c : cases) {
    if (*c.opener) tools.Add("xdg-open", c.opener);
    if (c.mime) tools.Add("xdg-mime", c.mime);
    for (bool key : {true, false}) {
      boxes.shown.clear();
      started.clear();
      if (key) {
        QTest::keyClick(dlg.Timeline(), Qt::Key_F1);
      } else {
        ClickId(&dlg, 20190);
        QMenu* help = dlg.HelpMenu();
        ASSERT_TRUE(WaitFor([help] { return help->isVisible(); }));
        QAction* guide = nullptr;
        for (QAction* a : help->actions())
          if (a->data().toInt() == 32775) guide = a;
        ASSERT_TRUE(guide);
        QTest::mouseClick(help, Qt::LeftButton, Qt::NoModifier, help->actionGeometry(guide).center());
      }
      QTest::qWait(50);
      if (*c.said) {
        ASSERT_EQ(boxes.shown.size(), 1) << c.said;
        EXPECT_TRUE(boxes.shown[0].contains(c.said)) << boxes.shown[0].toStdString();
        EXPECT_TRUE(started.isEmpty());
      } else {
        EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(" | ").toStdString();
        ASSERT_EQ(started.size(), 1);
        EXPECT_TRUE(started[0].startsWith("xdg-open ") && started[0].endsWith("User Guide_Quendrik Studio2.pdf"))
            << started[0].toStdString();
      }
    }
  }
  // No system information program: the message names the ones that would do.
  boxes.shown.clear();
  dlg.OnCommand(32781);
  QTest::qWait(20);
  ASSERT_EQ(boxes.shown.size(), 1);
  EXPECT_TRUE(boxes.shown[0].contains("hardinfo")) << boxes.shown[0].toStdString();
  tools.Add("hardinfo", "exit 0");
  boxes.shown.clear();
  started.clear();
  dlg.OnCommand(32781);
  EXPECT_TRUE(boxes.shown.isEmpty());
  EXPECT_EQ(started.size(), 1);
  ZtSetProcessStarter(previous);
}

// tools/run-studio.sh on a fresh machine without a display: it installs and
// builds first, then says there is no display, naming a command that exists
// by then.
TEST_F(StudioUse, RunStudioWithoutADisplayInstallsAndBuildsFirst) {
  const QString root = QString::fromStdString(zt_test::MakeScratchFolder("fresh"));
  const QString repo = root + "/repo", installed = root + "/installed", tools = root + "/tools";
  const QString log = root + "/log";
  for (const QString& d : {repo + "/tools", installed, tools}) QDir().mkpath(d);
  const QString script = QString(ZT_SOURCE_DIR) + "/tools/run-studio.sh";
  ASSERT_TRUE(QFile::copy(script, repo + "/tools/run-studio.sh"));
  auto write = [](const QString& path, const QString& body) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  // The packages bring xvfb-run with them; cmake only notes what it is asked.
  write(repo + "/tools/install-deps.sh",
        "echo install >> '" + log + "'\nprintf '#!/bin/sh\\nexit 0\\n' > '" + installed + "/xvfb-run'\nchmod +x '" +
            installed + "/xvfb-run'");
  write(tools + "/cmake", "echo \"cmake $*\" >> '" + log + "'");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
  env.insert("PATH", installed + ":" + tools + ":/usr/bin:/bin");
  p.setProcessEnvironment(env);
  p.start("bash", {repo + "/tools/run-studio.sh"});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString said = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_NE(p.exitCode(), 0);
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "nothing was installed or built: " << said.toStdString();
  const QStringList steps = QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(steps.size(), 3) << steps.join(" | ").toStdString();
  EXPECT_EQ(steps[0], "install");
  EXPECT_TRUE(steps[1].startsWith("cmake -S . -B build"));
  EXPECT_TRUE(steps[2].startsWith("cmake --build build"));
  EXPECT_TRUE(said.contains("no display")) << said.toStdString();
  // The command it names can be run now.
  const QRegularExpression named("virtual one: (\\S+)");
  const QRegularExpressionMatch m = named.match(said);
  ASSERT_TRUE(m.hasMatch()) << said.toStdString();
  EXPECT_TRUE(QFileInfo(installed + "/" + m.captured(1)).isExecutable() ||
              !QStandardPaths::findExecutable(m.captured(1), {"/usr/bin", "/bin"}).isEmpty())
      << m.captured(1).toStdString();
}

}  // namespace
