// Playback of the storyboard in the preview player.
#pragma once

#include <shell/StudioHost.h>

class CPlayback {
 public:
  explicit CPlayback(IStudioHost& host) : m_host(host) {}
  virtual ~CPlayback() = default;

  // Stops the player and unloads its graph; safe when nothing is loaded.
  void StopPlayer() { m_bLoaded = false; }
  void LoadPreview(BOOL, BOOL) { m_bLoaded = true; }
  // Seconds.
  double GetPosition() const { return 0.0; }
  double GetDuration() const { return 0.0; }

  void OnPlay() {}
  void OnPause() {}
  void OnFirst() {}
  void OnPrev() {}
  void OnNext() {}
  void OnLast() {}
  void OnRepeat() {}
  void OnOneStep() {}

 private:
  IStudioHost& m_host;
  bool m_bLoaded = false;
};
