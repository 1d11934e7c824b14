// The transport of the main window: Play, Pause, First, Last, Prev, Next and
// the Repeat / 1Step toggle play the whole project in the preview player,
// which the engine's editing target fills with its preview graph. The
// player's state changes drive the button faces, the repeat mode, the end of
// a narration recording and the return to the first frame.
#pragma once

#include <host/StudioHost.h>
#include <storyboard/PlayerWnd.h>

#include <QString>

class CStoryboard;

// What playback needs of the main window's other objects.
class IPlaybackLinks {
 public:
  virtual ~IPlaybackLinks() = default;
  // Frame view: the camera graph stops and the player shows.
  virtual void OnFrameMode() = 0;
  virtual bool CameraMode() = 0;
  // Narration: recording now, the "Stop recording at the last frame."
  // setting, and its Stop command.
  virtual bool Recording() = 0;
  virtual bool StopRecordAtEnd() = 0;
  virtual void StopRecording() = 0;
  // The size of the camera frames (640 x 480 until a camera sets it).
  virtual void GetLiveFrameSize(int* width, int* height) = 0;
  virtual void ShowControl(int id, bool show) = 0;
  virtual void FocusTimeline() = 0;
};

class CPlayback {
 public:
  CPlayback(IStudioHost& host, CStoryboard& storyboard, IPlaybackLinks& links);
  virtual ~CPlayback() = default;

  // Makes the player window (control 1000, hidden) and registers its callbacks.
  CPlayerWnd* CreatePlayer(QWidget* parent);
  CPlayerWnd* Player() const { return m_pPlayer; }

  // Button handlers.
  void OnPlay();
  void OnPause();
  void OnFirst();
  void OnLast();
  void OnPrev();
  void OnNext();
  void OnRepeat();
  void OnOneStep();

  // Helpers of the other commands.
  void StartPlayback();
  void PausePlayer();
  void ShowPlayButton();
  void StopPlayer();
  void LoadPreview();
  void RunPlayer();
  void SeekToSelectedFrame();
  double GetSelectedFrameTime();
  // Moves a loaded player to a time, playing on when it plays.
  void ShowTime(double seconds);
  // The storyboard marks where the player stands: the frame at its
  // position becomes the selection (not while a narration records).
  void MarkFrameAtPosition();
  // The preview bracket around an edit: the player keeps its place.
  void SuspendPreview();
  void RefreshPreview();
  void ReloadPreview();
  // The export's render graph shown in the player (null lets it go).
  void AttachRenderGraph(void* graph) {
    if (m_pPlayer) m_pPlayer->AttachGraph(static_cast<IUnknown*>(graph), 1);
  }
  bool PlayerLoaded() const { return m_pPlayer != nullptr && m_pPlayer->HasGraph(); }

  // Seconds; 0.0 without a graph.
  double GetPosition() const { return m_pPlayer ? m_pPlayer->GetPosition() : 0.0; }
  double GetDuration() const { return m_pPlayer ? m_pPlayer->GetDuration() : 0.0; }

  // Frame starts over the timeline's frame row (seconds).
  double GetLastFrameStart();
  double GetPrevFrameStart(double position);
  double GetNextFrameStart(double position);

  // Engine times as hours, minutes, seconds and sixtieths.
  static void SplitTime(double seconds, int* hours, int* minutes, int* secs, int* sixtieths);
  static QString FormatTimeCode(double seconds);

  void OnPlayerStateChange(int oldState, int newState);

  int m_bRepeat = 1;
  int m_bUserPaused = 1;

 private:
  static void PlayerOpenCallback(void* user, int code);
  static void PlayerStateCallback(void* user, int oldState, int newState);
  static void PlayerNotifyCallback(void* user, int code, const char* text1, const char* text2, int value);
  static void PlayerPositionCallback(void* user, double oldPosition, double newPosition);
  static void PreviewSourceCallback(void* target, IUnknown* graph);
  void Seek(double seconds);
  void Wait(int milliseconds);
  void ShowPlay(bool play);

  IStudioHost& m_host;
  CStoryboard& m_storyboard;
  IPlaybackLinks& m_links;
  CPlayerWnd* m_pPlayer = nullptr;
  double m_dSuspendedPosition = 0.0;
  bool m_bSuspendedPlaying = false;
};
