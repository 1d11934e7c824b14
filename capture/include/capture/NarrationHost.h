// What narration needs of the storyboard, the player and the main window
// beyond IStudioHost. The main dialog's wiring implements it.
#pragma once

#include <win/types.h>

#include <QString>

class INarrationHost {
 public:
  virtual ~INarrationHost() = default;

  // Leaves camera mode: the camera stops and the player shows the selected
  // frame.
  virtual void OnFrameMode() = 0;
  virtual void SeekToSelectedFrame() = 0;
  // Mutes (0) or enables (1) every audio clip of the project.
  virtual void EnableAudioClips(BOOL enable) = 0;
  // Anchors an audio file at the selected frame (start and end 0).
  virtual BOOL AddAudioToFrame(const QString& path, double start, double end) = 0;
  virtual void OnPlay() = 0;
  virtual void ShowPlayButton() = 0;
  virtual void StopPlayer() = 0;
  // Marks the player as paused by the user.
  virtual void SetUserPaused() = 0;
  virtual void SuspendPreview() = 0;
  virtual void ReloadPreview() = 0;
  virtual void DisableControls() = 0;
  virtual void EnableControls() = 0;
  // Empties the information text over the preview.
  virtual void ClearFrameInfo() = 0;
  virtual void FocusTimeline() = 0;

  // The timeline.
  virtual bool SelectionEmpty() = 0;
  virtual bool HasAudioRow() = 0;
  // Start of the first enabled object of the selection; false when none.
  virtual bool FirstSelectedStart(double* start) = 0;
  // How many enabled audio clips start exactly at the time.
  virtual int AudioClipsStartingAt(double start) = 0;
  // The frame text, "%d / %d Frame" with the selected frame and the total.
  virtual QString FrameText() = 0;
  virtual bool FirstSelectedIsAudioClip() = 0;

  // The project's folder for narration files (read at each recording).
  virtual QString AudioFolder() = 0;
};
