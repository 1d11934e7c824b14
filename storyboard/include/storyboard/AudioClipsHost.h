// What the audio-clip commands need of the storyboard's engine set-up, its
// timeline and its player. The main dialog's wiring implements it over the
// storyboard, the player, the camera and the narration.
#pragma once

#include <engine/ZtObject.h>

#include <QString>

#include <string>
#include <vector>

class IAudioClipsHost {
 public:
  virtual ~IAudioClipsHost() = default;

  // The engine tracks "Video1", "Audio-Mix1" and "Audio-Mix2" and the
  // registered audio converter class.
  virtual ZtHandle TrackVideo1() = 0;
  virtual ZtHandle TrackMix1() = 0;
  virtual ZtHandle TrackMix2() = 0;
  virtual ZtHandle Converter() = 0;
  // Frames per second of the timeline.
  virtual int FrameRate() = 0;
  virtual bool CameraMode() = 0;

  // The timeline's rows and selection.
  virtual bool HasClipRow() = 0;
  virtual bool HasAudioRow() = 0;
  virtual bool SelectionEmpty() = 0;
  // Start of the first enabled object of the selection; false when none.
  virtual bool FirstSelectedStart(double* start) = 0;
  virtual bool FirstSelectedIsAudioClip() = 0;
  // The engine clips of the enabled selected objects.
  virtual std::vector<ZtHandle> SelectedAudioClips() = 0;
  virtual void ClearSelection() = 0;

  // The audio row: the engine clips of its enabled objects by start time.
  virtual std::vector<ZtHandle> AudioRowClips() = 0;
  // A new audio object (an audio clip's look) at the front of the row, then
  // the row re-sorted by start and laid out.
  virtual void AddAudioObject(ZtHandle clip, const std::string& name, int firstFrame, int endFrame,
                              int outPoint, double frameRate) = 0;
  virtual void SetAudioObjectFrames(ZtHandle clip, int firstFrame, int endFrame) = 0;
  // Removes the clip's object from the row and deletes the engine clip.
  virtual void RemoveAudioObject(ZtHandle clip) = 0;
  virtual void RepaintAudioRow() = 0;

  // Preview and player.
  virtual void SuspendPreview() = 0;
  virtual void ReloadPreview() = 0;
  virtual void StopPlayer() = 0;
  // The player has a graph and is not stopped.
  virtual bool PlayerLoaded() = 0;
  virtual void LoadPreview() = 0;
  // Re-times every audio clip to the frames.
  virtual void RefreshAllAudioClip() = 0;
  virtual void SetModified() = 0;
  virtual void UpdateRecordControls() = 0;
  virtual void FocusTimeline() = 0;
};
