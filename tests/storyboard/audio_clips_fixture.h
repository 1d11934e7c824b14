// The storyboard around the audio clips for tests: the engine's tracks with
// frames of 0.2 s, a timeline audio row, a selection, and a window that
// answers as the main window does.
#pragma once

#include <storyboard/AudioClips.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFile.h>
#include <engine/ZtFlat.h>
#include <ui/message.h>

#include <testsupport/gui_test.h>
#include <testsupport/video_format.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace audio_clips_test {

// Sound files whose length the test sets by name; they must exist on disk.
inline std::map<std::string, double> g_durations;

// Stands in for a media file without reading one: the length comes from g_durations and the format
// is fixed at 44100 Hz stereo PCM.
class SoundFile : public ZtFile {
 public:
  explicit SoundFile(ZtJoblist* j) : ZtFile(j) {
    m_audioFormat.wFormatTag = WAVE_FORMAT_PCM;
    m_audioFormat.nChannels = 2;
    m_audioFormat.nSamplesPerSec = 44100;
    m_bProbed = 1;
  }
  BOOL Open(const char* path) override {
    m_strPath = path;
    // The key is the bare file name, so equally named files in different folders share one length.
    // A name without an entry fails to open, which is how the tests get a load failure.
    auto it = g_durations.find(QFileInfo(path).fileName().toStdString());
    if (it == g_durations.end()) return FALSE;
    m_dDuration = it->second;
    return TRUE;
  }
};
inline ZtFile* MakeSoundFile(int, ZtJoblist* j) { return new SoundFile(j); }

// Gives each frame clip the same 4 by 4 picture format, whatever its user data.
inline int FrameFormat(void*, BITMAPINFOHEADER* f) {
  *f = zt_test::Rgb24Format(4, 4);
  return 1;
}


struct RowObject {
  ZtHandle clip;
  QString name;
  int first, end;
};

// The storyboard around the audio clips: the engine's tracks with frames of
// 0.2 s, a timeline audio row and a selection.
class FakeStoryboard : public IStudioHost, public IAudioClipsHost {
 public:
  // With fakeFiles, sound files open as SoundFile, else as the engine's own
  // media files.
  explicit FakeStoryboard(bool fakeFiles = true) {
    if (fakeFiles) ZtSetFileFactory(MakeSoundFile);
    ZteeInitialize();
    ZteeCreateJoblist("Editor", nullptr, nullptr, "");
    converter = ZteeRegisterConverter(AudioFadeFormatCallback, AudioFadeConvertCallback, 1);
    frameClass = ZteeRegisterUserClipClass(FrameFormat, nullptr, nullptr, nullptr, nullptr);
    ZtHandle target = ZteeCreateTarget(nullptr, 3);
    // Index 0 holds the frames, 3 the timeline's audio clips and 4 the background music. The host
    // methods below hand out only these three.
    for (int i = 0; i < 5; ++i) tracks[i] = ZteeAddTrack(target, i == 0 || i == 2, i == 2);
    // The box is a child of window, which deletes it; code under test finds it by its control ID.
    auto* box = new QCheckBox("Fade In / Fade Out", &window);
    SetDlgCtrlID(box, IDC_FADE_IN_OUT);
  }
  ~FakeStoryboard() override {
    // The factory is a global setting, so it is cleared here and does not outlast this object.
    ZteeUninitialize();
    ZtSetFileFactory(nullptr);
  }
  // Lays frames end to end from time 0, so 100 of them make 20 s. Times come from the index, which
  // keeps rounding errors from adding up.
  void Frames(int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_NE(ZteeAddUserClip(tracks[0], frameClass, i * 0.2, (i + 1) * 0.2, nullptr), nullptr);
  }
  void SetFades(bool on) { GetDlgItemAs<QCheckBox>(&window, IDC_FADE_IN_OUT)->setChecked(on); }
  // The pointer goes into row and is invalid once a clip is added or removed. The result is null
  // for a clip that is not on the row.
  RowObject* Find(ZtHandle clip) {
    for (auto& o : row)
      if (o.clip == clip) return &o;
    return nullptr;
  }

  // IStudioHost
  int MessageBoxById(UINT id, UINT) override {
    // Records the number as text, so message 1133 is compared as "1133". The reply is whatever the
    // test put in answer.
    messages.push_back(QString::number(id));
    return answer;
  }
  int MessageBoxText(const QString& text, UINT) override {
    messages.push_back(text);
    return IDOK;
  }
  void PumpMessages() override {}
  bool StopRequested() const override { return false; }
  void ClearStopRequest() override {}
  void EnableControl(int, bool) override {}
  void SetControlText(int id, const QString& text) override { texts[id] = text; }
  void Repaint(int) override {}
  void SetTimer(UINT_PTR, UINT) override {}
  void KillTimer(UINT_PTR) override {}
  void PostToMain(UINT, WPARAM, LPARAM) override {}
  QWidget* Window() override { return &window; }

  // IAudioClipsHost
  ZtHandle TrackVideo1() override { return tracks[0]; }
  ZtHandle TrackMix1() override { return tracks[3]; }
  ZtHandle TrackMix2() override { return tracks[4]; }
  ZtHandle Converter() override { return converter; }
  int FrameRate() override { return 5; }
  bool CameraMode() override { return false; }
  bool HasClipRow() override { return true; }
  bool HasAudioRow() override { return true; }
  bool SelectionEmpty() override { return selectedFrame < 0 && selectedAudio.empty(); }
  bool FirstSelectedStart(double* start) override {
    // Selected audio clips win over a selected frame, and the first in the vector counts, not the
    // earliest in time.
    if (!selectedAudio.empty()) {
      *start = ZteeGetStartTime(selectedAudio[0]);
      return true;
    }
    // Without a selection *start keeps its value.
    if (selectedFrame < 0) return false;
    *start = ZteeGetStartTime(ZteeGetClip(tracks[0], selectedFrame));
    return true;
  }
  bool FirstSelectedIsAudioClip() override { return !selectedAudio.empty(); }
  std::vector<ZtHandle> SelectedAudioClips() override { return selectedAudio; }
  void ClearSelection() override {
    selectedAudio.clear();
    selectedFrame = -1;
  }
  std::vector<ZtHandle> AudioRowClips() override {
    std::vector<ZtHandle> clips;
    for (const auto& o : row) clips.push_back(o.clip);
    return clips;
  }
  void AddAudioObject(ZtHandle clip, const std::string& name, int first, int end, int, double) override {
    // Inserting at the front before a stable sort puts a new clip ahead of an older one with the
    // same start time.
    row.insert(row.begin(), {clip, QString::fromStdString(name), first, end});
    std::stable_sort(row.begin(), row.end(), [](const RowObject& a, const RowObject& b) {
      return ZteeGetStartTime(a.clip) < ZteeGetStartTime(b.clip);
    });
  }
  void SetAudioObjectFrames(ZtHandle clip, int first, int end) override {
    // The clip must already be on the row, since the result of Find is used without a check.
    Find(clip)->first = first;
    Find(clip)->end = end;
  }
  void RemoveAudioObject(ZtHandle clip) override {
    // The clip must be on the row. Its entry goes first, then the engine's clip, so the handle is
    // dead when this returns.
    row.erase(std::find_if(row.begin(), row.end(), [&](const RowObject& o) { return o.clip == clip; }));
    ZteeDeleteObject(clip);
  }
  void RepaintAudioRow() override {}
  void SuspendPreview() override {}
  void ReloadPreview() override {}
  void StopPlayer() override {}
  bool PlayerLoaded() override { return true; }
  void LoadPreview() override {}
  void RefreshAllAudioClip() override {}
  void SetModified() override { ++modified; }
  void UpdateRecordControls() override {}
  void FocusTimeline() override {}

  // Members are constructed in the order of declaration, so this has to stay above window: a
  // QWidget needs the application object to exist.
  struct App {
    App() { ZtTestApp(); }
  } app;  // before any widget
  QWidget window;
  ZtHandle tracks[5] = {};
  ZtHandle converter = nullptr;
  ZtHandle frameClass = nullptr;
  // Kept in order of start time by AddAudioObject; tests rely on this when they index it.
  std::vector<RowObject> row;
  // The index of a clip on tracks[0], or -1 for no frame.
  int selectedFrame = -1;
  std::vector<ZtHandle> selectedAudio;
  std::vector<QString> messages;
  std::map<int, QString> texts;
  int answer = IDYES;
  int modified = 0;
};

}  // namespace audio_clips_test
