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

#include <QComboBox>
#include <QFile>
#include <QMouseEvent>

#include <fstream>
#include <sstream>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/scratch.h>

#include "studio_test_support.h"

namespace {

class EditsAndPlayback : public ::testing::Test {
 protected:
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

  CStudioApp app;
  MessageBoxes boxes;
  std::string folder;
};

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
    ASSERT_TRUE(sb.OpenProject(project, false));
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
    ASSERT_TRUE(sb.WriteProjectFile(saved));
    EXPECT_EQ(SavedAudioClips(Read(saved)), c.saved);
    EXPECT_NEAR(ZteeGetInPoint(moved), in, 1e-9);
    EXPECT_NEAR(ZteeGetInPoint(b->m_hClip), 0.5, 1e-9);  // b's sound goes on from where it was
    sb.SetModified(false);
  }
}
