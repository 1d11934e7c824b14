// A stand-in for the main window and the storyboard around CNarration: it
// records what narration asks of them and answers the timeline's questions
// from a few fields.
#pragma once

#include <capture/Narration.h>

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

// Both interfaces sit in one object, so a test can pass the same host for each of CNarration's two
// constructor arguments. The methods that matter to the order of a recording append a name to
// `calls`, which tests compare as a whole sequence; the empty ones leave no trace there. A new
// push_back in one of those would break such comparisons.
class FakeNarrationHost : public IStudioHost, public INarrationHost {
 public:
  // IStudioHost
  int MessageBoxById(UINT id, UINT) override {
    messages.push_back(id);
    // Compares the running thread with the one the application object lives on, so a
    // QCoreApplication has to exist before a message is raised.
    messageOnUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    return answer;
  }
  int MessageBoxText(const QString& text, UINT) override {
    texts.push_back(text);
    return IDOK;
  }
  void PumpMessages() override {}
  bool StopRequested() const override { return false; }
  void ClearStopRequest() override {}
  void EnableControl(int id, bool enable) override { enabled[id] = enable; }
  void SetControlText(int id, const QString& text) override { controlText[id] = text; }
  void Repaint(int) override { ++repaints; }
  void SetTimer(UINT_PTR id, UINT ms) override { timers[id] = ms; }
  // Erasing the entry lets an empty `timers` mean that no timer is running. Nothing here fires
  // one: tests call OnTimer themselves.
  void KillTimer(UINT_PTR id) override { timers.erase(id); }
  void PostToMain(UINT, WPARAM, LPARAM) override {}
  QWidget* Window() override { return nullptr; }

  // INarrationHost
  void OnFrameMode() override { calls.push_back("FrameMode"); }
  void SeekToSelectedFrame() override { calls.push_back("Seek"); }
  void EnableAudioClips(BOOL enable) override { calls.push_back(enable ? "EnableClips" : "MuteClips"); }
  BOOL AddAudioToFrame(const QString& path, double start, double end) override {
    calls.push_back("Add");
    added.push_back({path, start, end});
    return TRUE;
  }
  void OnPlay() override { calls.push_back("Play"); }
  void ShowPlayButton() override {}
  void StopPlayer() override {}
  void SetUserPaused() override {}
  void SuspendPreview() override {}
  void ReloadPreview() override {}
  void DisableControls() override { calls.push_back("Disable"); }
  void EnableControls() override { calls.push_back("Enable"); }
  void ClearFrameInfo() override {}
  void FocusTimeline() override {}
  bool SelectionEmpty() override { return !selected; }
  bool HasAudioRow() override { return true; }
  // The start is written even when nothing is selected; the return value alone tells whether it
  // counts.
  bool FirstSelectedStart(double* start) override {
    *start = selectedStart;
    return selected;
  }
  // Compared exactly: with audioAt at 2.0 the default selected start of 2.0 finds one clip, while
  // the default of -1 matches no start from zero up.
  int AudioClipsStartingAt(double start) override { return start == audioAt ? 1 : 0; }
  QString FrameText() override { return selected ? "3 / 10 Frame" : ""; }
  bool FirstSelectedIsAudioClip() override { return audioSelected; }
  QString audioFolder;
  QString AudioFolder() override { return audioFolder; }

  struct Added {
    QString path;
    double start, end;
  };
  std::vector<UINT> messages;
  bool messageOnUiThread = false;
  std::vector<QString> texts;
  int answer = IDOK;
  std::map<int, bool> enabled;
  std::map<int, QString> controlText;
  int repaints = 0;
  std::map<UINT_PTR, UINT> timers;
  std::vector<std::string> calls;
  std::vector<Added> added;
  bool selected = true;
  double selectedStart = 2.0;
  double audioAt = -1;
  bool audioSelected = false;
};
