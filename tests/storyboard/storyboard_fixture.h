// Shared pieces of the storyboard tests: a host that records what the
// storyboard asks of the window, a started engine with the storyboard set up
// on it, and small picture and sound files made on the spot.
#pragma once

#include <gtest/gtest.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <host/StudioHost.h>
#include <storyboard/AudioClipsHost.h>
#include <storyboard/Storyboard.h>

#include <testsupport/fake_storyboard_dialogs.h>
#include <testsupport/gui_test.h>
#include <testsupport/scratch.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// A base class rather than a member, because bases are constructed first: the application must
// exist before the widget inside FakeHost is created.
struct WithTestApp {
  WithTestApp() { ZtTestApp(); }
};

// Answers message boxes from a queue and records what was asked. WithTestApp must stay the first
// base, so that it is built before the window member.
class FakeHost : private WithTestApp, public IStudioHost {
 public:
  int MessageBoxById(UINT id, UINT) override {
    boxes.push_back(static_cast<int>(id));
    return NextAnswer();
  }
  int MessageBoxText(const QString& text, UINT) override {
    texts.push_back(text);
    // A box with free text is entered as 0, so boxes keeps the order of both kinds while texts
    // holds the wording.
    boxes.push_back(0);
    return NextAnswer();
  }
  void PumpMessages() override {}
  bool StopRequested() const override { return stop; }
  void ClearStopRequest() override { stop = false; }
  void EnableControl(int id, bool enable) override { enabled[id] = enable; }
  void SetControlText(int id, const QString& text) override { controlTexts[id] = text; }
  void Repaint(int) override {}
  void SetTimer(UINT_PTR, UINT) override {}
  void KillTimer(UINT_PTR) override {}
  void PostToMain(UINT, WPARAM, LPARAM) override {}
  QWidget* Window() override { return &window; }

  // Answers are used up in the order the boxes appear. With none left each box is confirmed with
  // OK, so a test queues answers just for the boxes where that would be wrong.
  int NextAnswer() {
    if (answers.empty()) return IDOK;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }

  std::vector<int> boxes;
  std::vector<QString> texts;
  std::deque<int> answers;
  std::map<int, bool> enabled;
  std::map<int, QString> controlTexts;
  // Set by a test to ask for a stop; it stays set until the code under test clears it.
  bool stop = false;
  MessageRecorder window;
};

// The storyboard as the audio clips see it, with no player, camera or
// narration behind it: the player is never loaded and the camera mode is the
// storyboard's own flag.
class StoryboardAudioLink : public IAudioClipsHost {
 public:
  explicit StoryboardAudioLink(CStoryboard& sb) : m_sb(sb) {}
  ZtHandle TrackVideo1() override { return m_sb.TrackVideo1(); }
  ZtHandle TrackMix1() override { return m_sb.TrackMix1(); }
  ZtHandle TrackMix2() override { return m_sb.TrackMix2(); }
  ZtHandle Converter() override { return m_sb.Converter(); }
  int FrameRate() override { return m_sb.FrameRate(); }
  bool CameraMode() override { return m_sb.m_bCameraMode; }
  bool HasClipRow() override { return true; }
  bool HasAudioRow() override { return true; }
  bool SelectionEmpty() override { return m_sb.Timeline().m_selection.empty(); }
  bool FirstSelectedStart(double* start) override {
    const CChartClip* c = m_sb.Timeline().GetFirstSelectedClip();
    // An empty selection returns false and leaves *start untouched. The pointer may be null when
    // the caller merely asks whether something is selected.
    if (c == nullptr) return false;
    if (start) *start = ZteeGetStartTime(c->m_hClip);
    return true;
  }
  bool FirstSelectedIsAudioClip() override {
    const CChartClip* c = m_sb.Timeline().GetFirstSelectedClip();
    return c != nullptr && c->m_bLook == 1;
  }
  std::vector<ZtHandle> SelectedAudioClips() override { return m_sb.SelectedAudioClips(); }
  void ClearSelection() override { m_sb.ClearSelection(); }
  std::vector<ZtHandle> AudioRowClips() override { return m_sb.AudioRowClips(); }
  void AddAudioObject(ZtHandle clip, const std::string& name, int firstFrame, int endFrame, int outPoint,
                      double frameRate) override {
    m_sb.AddAudioObject(clip, name, firstFrame, endFrame, outPoint, frameRate);
  }
  void SetAudioObjectFrames(ZtHandle clip, int firstFrame, int endFrame) override {
    m_sb.SetAudioObjectFrames(clip, firstFrame, endFrame);
  }
  void RemoveAudioObject(ZtHandle clip) override { m_sb.RemoveAudioObject(clip); }
  void RepaintAudioRow() override { m_sb.RepaintAudioRow(); }
  void SuspendPreview() override { m_sb.SuspendPreview(); }
  void ReloadPreview() override { m_sb.ReloadPreview(); }
  void StopPlayer() override { m_sb.StopPlayer(); }
  bool PlayerLoaded() override { return false; }
  // With no player to load, this goes the same way as ReloadPreview.
  void LoadPreview() override { m_sb.ReloadPreview(); }
  void RefreshAllAudioClip() override { m_sb.RefreshAllAudioClip(); }
  void SetModified() override { m_sb.SetModified(true); }
  void UpdateRecordControls() override {}
  void FocusTimeline() override { m_sb.FocusTimeline(); }

 private:
  // Held by reference, so the storyboard must outlive the link.
  CStoryboard& m_sb;
};

// A private folder under the test's temporary folder.
inline std::string TestFolder(const std::string& name) {
  const QString path = QString::fromStdString(zt_test::ScratchRoot() + "/storyboard/" + name);
  // Clears what an earlier run left behind. Asking twice for the same name therefore wipes the
  // files made after the first call.
  QDir(path).removeRecursively();
  QDir().mkpath(path);
  return path.toStdString();
}

inline std::string WriteBytes(const std::string& path, const std::string& bytes) {
  // The stream is a temporary and closes at the end of this statement, so the file is complete on
  // return. Binary mode keeps the line ends as given.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline std::string ReadBytes(const std::string& path) {
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string MakePicture(const std::string& path, int w = 64, int h = 48, QColor c = Qt::red) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(c);
  // The image format follows from the extension of the path.
  img.save(QString::fromStdString(path));
  return path;
}

// A 16-bit mono PCM WAV file of the given length.
inline std::string MakeWav(const std::string& path, double seconds, int rate = 8000) {
  // A fraction of a sample is cut off. Half a second at 8000 Hz gives 4000 samples, 8000 bytes of
  // data and a file of 8044 bytes.
  const uint32_t samples = static_cast<uint32_t>(seconds * rate);
  const uint32_t data = samples * 2;
  std::string b = "RIFF";
  // WAV numbers are little-endian; shifting the bytes out one by one gives that order on any
  // machine.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&](uint16_t v) { b += static_cast<char>(v & 0xFF); b += static_cast<char>(v >> 8); };
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus the data.
  u32(36 + data);
  b += "WAVEfmt ";
  // In order: format block length, PCM, one channel, sample rate, bytes per second, bytes per
  // sample, bits per sample.
  u32(16); u16(1); u16(1); u32(static_cast<uint32_t>(rate)); u32(static_cast<uint32_t>(rate) * 2); u16(2); u16(16);
  b += "data";
  u32(data);
  // Zero samples are silence in 16-bit PCM.
  b += std::string(data, '\0');
  return WriteBytes(path, b);
}

// The engine started with the storyboard set up on it.
class StoryboardTest : public ::testing::Test {
 protected:
  // The engine has to be up before the storyboard is made, and the fake dialogs are in place
  // before the editor is set up.
  void SetUp() override {
    ZteeInitialize();
    sb = std::make_unique<CStoryboard>(host);
    sb->SetDialogs(&dialogs);
    sb->InitEditor();
    sb->m_bCameraMode = true;
    // The folder is named after the test alone, without its suite, so two tests of one name would
    // share it.
    dir = TestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    // The storyboard goes first, while the engine behind its clips is still running.
    sb.reset();
    ZteeUninitialize();
  }

  // n picture frames named 1.bmp ... in the test folder, appended in order.
  void AddPictures(int n) {
    for (int i = 1; i <= n; ++i) {
      const std::string p = MakePicture(dir + "/" + std::to_string(i) + ".bmp");
      // Positions count from 1, so one more than the present count appends. A failed ASSERT leaves
      // just this helper; the calling test goes on.
      ASSERT_NE(nullptr, sb->StoryBoard_UserClipPaste(p, sb->Timeline().GetClipTrack()->GetCount() + 1));
    }
  }
  // The frame names in storyboard order ("3" for 3.bmp, "c" for colour frames).
  std::vector<std::string> Order() {
    std::vector<std::string> out;
    for (const auto& c : sb->Timeline().GetClipTrack()->Clips()) {
      // Colour frames have no file and so an empty name, which becomes "c"; "3.bmp" is cut at the
      // dot to "3".
      std::string name = CStoryboard::GetFileNameOfPath(c->m_strName);
      out.push_back(name.empty() ? "c" : name.substr(0, name.find('.')));
    }
    return out;
  }
  std::vector<double> Starts() {
    std::vector<double> out;
    for (const auto& c : sb->Timeline().GetClipTrack()->Clips()) out.push_back(ZteeGetStartTime(c->m_hClip));
    return out;
  }
  // Frame numbers in tests start at 1, the timeline's index at 0.
  CChartClip* Frame(int number) { return sb->Timeline().GetClipAt(number - 1); }
  // Replaces the selection instead of adding to it; the numbers must belong to existing frames.
  void SelectFrames(std::initializer_list<int> numbers) {
    sb->Timeline().ClearSelection();
    for (int n : numbers) sb->Timeline().Select(Frame(n));
  }

  // The host and the dialogs are declared before the storyboard that uses them, so they are also
  // destroyed after it.
  FakeHost host;
  FakeStoryboardDialogs dialogs;
  std::unique_ptr<CStoryboard> sb;
  std::string dir;
};
