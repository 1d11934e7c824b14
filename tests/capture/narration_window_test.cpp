// Narration through a window that stands in for the main dialog: its audio
// panel's buttons, edit and meters, the recording area, its timers, and the
// storyboard's audio clips over the engine.
#include <capture/Narration.h>

#include <audio_clips_fixture.h>
#include <testsupport/gui_test.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <testsupport/scratch.h>

using audio_clips_test::FakeStoryboard;

namespace {

const QRect kRecordingArea(660, 40, 150, 150);

// A real widget in place of the recording fake: control ids lead to child widgets, timers run on
// the event loop, and clips go through CAudioClips into the storyboard. The window is both hosts
// of its own CNarration, so button clicks and timer ticks enter narration and its answers come
// back through the overrides below.
class AudioPanelWindow : public QWidget, public IStudioHost, public INarrationHost {
 public:
  // Members are set up in the order they are declared, so the storyboard reference and the clips
  // exist before narration. Narration is handed this object while it is still under construction.
  explicit AudioPanelWindow(FakeStoryboard& sb) : m_sb(sb), clips(sb, sb), narration(*this, *this) {
    setWindowTitle("Narration");
    resize(820, 290);
    const struct {
      int id;
      const char* text;
      QRect rect;
    } buttons[] = {{IDC_NARRATION_REC, "Rec", {693, 200, 48, 24}},
                   {IDC_NARRATION_STOP, "Stop", {747, 200, 48, 24}},
                   {IDC_NARRATION_SETUP, "Setup", {693, 222, 102, 22}},
                   {IDC_ADD_AUDIO_PANEL, "Add Audio", {560, 200, 120, 24}},
                   {IDC_DEL_AUDIO, "Del Audio", {560, 230, 120, 24}}};
    for (const auto& b : buttons) {
      auto* w = new QPushButton(b.text, this);
      w->setGeometry(b.rect);
      // The id is what GetDlgItem searches by, so it has to be set before the connect calls below
      // look the buttons up.
      SetDlgCtrlID(w, b.id);
    }
    auto* edit = new QLineEdit(this);
    edit->setReadOnly(true);
    edit->setGeometry(560, 260, 120, 22);
    SetDlgCtrlID(edit, IDC_NARRATION_FRAME);
    connect(GetDlgItemAs<QPushButton>(this, IDC_NARRATION_REC), &QPushButton::clicked, [this] { narration.OnRec(); });
    connect(GetDlgItemAs<QPushButton>(this, IDC_NARRATION_STOP), &QPushButton::clicked, [this] { narration.OnStop(); });
    narration.CreateMeters(this);
  }
  // The meters are children of this window and are deleted by the QWidget base, after narration
  // itself has gone. Closing the recorder here stops it while both still exist.
  ~AudioPanelWindow() override { narration.CloseRecorder(); }

  // IStudioHost
  int MessageBoxById(UINT id, UINT) override {
    // Each question is answered with yes and its id kept, so the test can check at the end that
    // none was asked.
    messages.push_back(id);
    return IDYES;
  }
  int MessageBoxText(const QString&, UINT) override { return IDOK; }
  void PumpMessages() override { QCoreApplication::processEvents(); }
  bool StopRequested() const override { return false; }
  void ClearStopRequest() override {}
  void EnableControl(int id, bool enable) override {
    // An id with no widget on this window is passed over, since the panel carries just some of the
    // dialog's controls.
    if (QWidget* w = GetDlgItem(this, id)) w->setEnabled(enable);
  }
  void SetControlText(int id, const QString& text) override {
    if (auto* e = GetDlgItemAs<QLineEdit>(this, id)) e->setText(text);
  }
  void Repaint(int) override { update(); }
  // The leading colons are needed: without them the name would find this member, which takes no
  // window, and not the free function. The ticks come back to event() as WM_TIMER.
  void SetTimer(UINT_PTR id, UINT ms) override { ::SetTimer(this, id, ms); }
  void KillTimer(UINT_PTR id) override { ::KillTimer(this, id); }
  void PostToMain(UINT message, WPARAM wParam, LPARAM lParam) override { PostMessage(this, message, wParam, lParam); }
  QWidget* Window() override { return this; }

  // INarrationHost: the storyboard's share through the audio clips.
  void OnFrameMode() override {}
  void SeekToSelectedFrame() override {}
  void EnableAudioClips(BOOL enable) override { clips.EnableAudioClips(enable); }
  BOOL AddAudioToFrame(const QString& path, double start, double end) override {
    return clips.AddAudioToFrame(path, start, end);
  }
  void OnPlay() override {}
  void ShowPlayButton() override {}
  void StopPlayer() override {}
  void SetUserPaused() override {}
  void SuspendPreview() override {}
  void ReloadPreview() override {}
  void DisableControls() override {}
  void EnableControls() override {}
  void ClearFrameInfo() override {}
  void FocusTimeline() override {}
  bool SelectionEmpty() override { return m_sb.SelectionEmpty(); }
  bool HasAudioRow() override { return true; }
  bool FirstSelectedStart(double* start) override { return m_sb.FirstSelectedStart(start); }
  int AudioClipsStartingAt(double start) override {
    int n = 0;
    // Each comparison adds 0 or 1. The start times are matched exactly, without a tolerance.
    for (ZtHandle c : m_sb.AudioRowClips()) n += ZteeGetStartTime(c) == start;
    return n;
  }
  QString FrameText() override {
    // The selected frame counts from zero and is shown from one: index 10 of 100 clips reads "11 /
    // 100 Frame", from which narration makes "Frame No. 11". A negative index means no selection
    // and gives an empty text.
    return m_sb.selectedFrame < 0 ? QString()
                                  : QString("%1 / %2 Frame").arg(m_sb.selectedFrame + 1).arg(ZteeGetClipCount(m_sb.tracks[0]));
  }
  bool FirstSelectedIsAudioClip() override { return m_sb.FirstSelectedIsAudioClip(); }
  QString audioFolder;
  QString AudioFolder() override { return audioFolder; }

  std::vector<UINT> messages;
  FakeStoryboard& m_sb;
  CAudioClips clips;
  CNarration narration;

 protected:
  // Posted messages and timer ticks both arrive here as events. The timer's id travels in wParam
  // and tells narration which timer ticked. Other messages are taken as handled and dropped; plain
  // Qt events go on to QWidget.
  bool event(QEvent* e) override {
    if (CMessageEvent* m = IsMessage(e)) {
      if (m->message == WM_TIMER) narration.OnTimer(m->wParam);
      return true;
    }
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(236, 236, 236));
    p.fillRect(QRect(9, 35, 520, 245), QColor(60, 60, 60));  // the preview
    p.setPen(QColor(160, 160, 160));
    // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height, so
    // both are cut by one to keep the frame inside the area.
    p.drawRect(kRecordingArea.adjusted(0, 0, -1, -1));
    narration.PaintRecordingArea(p, kRecordingArea);
  }
};

void SaveScreenshot(const QImage& image, const QString& name) {
  QDir().mkpath(ZT_SCREENSHOT_DIR);
  EXPECT_TRUE(image.save(QString(ZT_SCREENSHOT_DIR) + "/" + name + ".png"));
}

// Samples one pixel, four to the right of the meter's left edge at half its height, so even a
// short bar covers it. The ramp is blue at that end, which a blue above 150 tells from the black
// of an idle meter.
bool MeterShowsLevel(const QImage& shot, const QRect& meter) {
  // Left of the bar's end the colour ramp shows, right of it black.
  const QColor start = shot.pixelColor(meter.left() + 4, meter.center().y());
  return start != QColor(0, 0, 0) && start.blue() > 150;
}

}  // namespace

TEST(NarrationWindow, RecordsNarrationWithCountdownAndMetersIntoAClip) {
  ZtTestApp();
  const QString folder = QString::fromStdString(zt_test::ScratchRoot()) + "/narration-window";
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  // Numbers 0 and 2 are taken and 1 is left free, so the recording has to go into the gap as
  // wavCap1.wav. Opening for writing creates each empty file, and the temporary closes it at once.
  for (int n : {0, 2}) QFile(QString("%1/wavCap%2.wav").arg(folder).arg(n)).open(QIODevice::WriteOnly);

  FakeStoryboard sb(false);  // the recording opens as a real sound file
  // A hundred frames over 20 s are 0.2 s each, which puts the start of frame 10 at 2.0 s.
  sb.Frames(100);             // 20 s
  AudioPanelWindow w(sb);
  w.audioFolder = folder;
  ASSERT_GE(w.narration.EnumAudioDevices(), 2);  // the primary device and the test microphone
  EXPECT_EQ(w.narration.SoundDevices()[1].description, "Test microphone (tone)");
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.narration.OpenAudioMonitor();
  sb.selectedFrame = 10;  // 2.0 s
  w.narration.UpdateRecordControls();
  EXPECT_EQ(GetDlgItemAs<QLineEdit>(&w, IDC_NARRATION_FRAME)->text(), "Frame No. 11");
  // The monitor alone has to move the meter before anything is recorded. The level arrives in its
  // own time, so it is polled for up to three seconds.
  QTRY_VERIFY_WITH_TIMEOUT(w.narration.Meter(0)->BarEnd() > 0, 3000);

  auto* rec = GetDlgItemAs<QPushButton>(&w, IDC_NARRATION_REC);
  auto* stop = GetDlgItemAs<QPushButton>(&w, IDC_NARRATION_STOP);
  EXPECT_FALSE(stop->isEnabled());
  QTest::mouseClick(rec, Qt::LeftButton);
  ASSERT_EQ(w.narration.RecordState(), 1);
  EXPECT_FALSE(rec->isEnabled());
  QImage countdown = Grab(&w);
  SaveScreenshot(countdown, "narration_countdown");
  // The digit sits on a black disc in the middle of the recording area.
  EXPECT_EQ(countdown.pixelColor(kRecordingArea.center() + QPoint(0, 50)), QColor(0, 0, 0));

  // The countdown runs on its one-second timer: 3, 2, 1, then recording.
  std::vector<int> seen;
  // Polling every 10 ms is far finer than the one-second tick, so no value is missed, and a value
  // is kept just when it differs from the last. The loop ends when the state leaves 1, or after
  // about five seconds if the timer never runs out.
  for (int i = 0; i < 500 && w.narration.RecordState() == 1; ++i) {
    if (seen.empty() || seen.back() != w.narration.Countdown()) seen.push_back(w.narration.Countdown());
    QTest::qWait(10);
  }
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
  ASSERT_EQ(w.narration.RecordState(), 2);
  EXPECT_TRUE(stop->isEnabled());

  // Longer than a second on purpose: a recording stopped within its first second adds no clip.
  QTest::qWait(1500);
  const QImage shot = Grab(&w);
  SaveScreenshot(shot, "narration_recording");
  EXPECT_TRUE(MeterShowsLevel(shot, w.narration.Meter(0)->geometry()));
  EXPECT_TRUE(MeterShowsLevel(shot, w.narration.Meter(1)->geometry()));
  EXPECT_LT(w.narration.Meter(0)->BarEnd(), 100);  // a quiet tone: no full bar
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_EQ(w.narration.RecordState(), 0);
  EXPECT_TRUE(rec->isEnabled());

  // The recording became the clip at the frame where it started.
  const QString file = folder + "/wavCap1.wav";
  EXPECT_EQ(w.narration.RecordFile(), file);
  ASSERT_EQ(sb.row.size(), 1u);
  ZtHandle clip = sb.row[0].clip;
  // Sound is what follows the 44-byte header, at 22050 samples of 2 channels and 2 bytes, or 88200
  // bytes a second. A file of 132344 bytes would hold 1.5 s.
  const double seconds = (QFileInfo(file).size() - 44) / 88200.0;
  EXPECT_GT(seconds, 1.0);
  EXPECT_EQ(ZteeGetStartTime(clip), 2.0);
  // The clip's length has to agree with the sound in the file to a millisecond, not with the time
  // the test waited.
  EXPECT_NEAR(ZteeGetEndTime(clip) - 2.0, seconds, 0.001);
  EXPECT_EQ(sb.row[0].first, 10);
  // The audio row was empty at the start, so no overwrite question was due, and no file error was
  // reported.
  EXPECT_TRUE(w.messages.empty());
}
