// What the export commands need of the rest of the main window: the
// storyboard's edit, the live preview and player, the save dialog.
#pragma once

#include <string>
#include <vector>

#include <engine/ZtObject.h>

class IExportLinks {
 public:
  virtual ~IExportLinks() = default;
  // The "Editor" joblist's edit target and its "Video1" track.
  virtual ZtHandle Target() = 0;
  virtual ZtHandle FrameTrack() = 0;
  // The image path behind a storyboard frame.
  virtual std::string ClipName(ZtHandle hClip) = 0;
  // The files of storyboard frames whose pictures are missing.
  virtual std::vector<std::string> MissingPictures() { return {}; }
  // Stops the live preview before a render (frame mode, playback paused)
  // and brings it back afterwards.
  virtual void StopPreview() = 0;
  virtual void RestorePreview() = 0;
  // Shows the render's graph in the player (null at the end).
  virtual void AttachRenderGraph(void* pGraph) = 0;
  virtual void FocusTimeline() = 0;
  // While an outside uploader drives the studio, a render's progress and
  // its end go to the uploader instead of the progress dialog.
  virtual void UploadProgress(int /*percent*/) {}
  virtual void UploadRenderDone() {}
};
