// What the camera capture and its live preview need of the storyboard and of
// the main window beyond IStudioHost. The main dialog's wiring implements each
// in a link of its own (the storyboard's object answers the storyboard calls);
// tests use fakes.
#pragma once

#include <host/KeyDrawingStroke.h>

#include <QImage>
#include <QString>

#include <vector>

// The storyboard side of a capture.
class ICaptureSink {
 public:
  virtual ~ICaptureSink() = default;
  // Frames on the storyboard.
  virtual int FrameCount() = 0;
  // The number (from 1) of the first highlighted frame, 0 when none.
  virtual int HighlightedFrame() = 0;
  // Whether frame n (from 1) is the ending-title frame.
  virtual bool IsEndingTitle(int frame) = 0;
  virtual void ClearSelection() = 0;
  // Inserts the picture file as frame number `position` (from 1); false when
  // the storyboard refused it (it has shown its own message then).
  virtual bool UserClipPaste(const QString& path, int position) = 0;
  // Selects frame n alone, repaints it, updates the scroll range, scrolls it
  // into view and re-times the audio clips.
  virtual void ShowCapturedFrame(int frame) = 0;
  virtual void SetModified() = 0;
  // The picture file of the onion-skin source frame: the first highlighted
  // enabled frame, else the last unmarked one; empty when none.
  virtual QString OnionSkinSourceFile() = 0;
  // The player: paused, hidden and stopped in camera mode, shown in frame
  // mode.
  virtual void ShowPlayer(bool show) = 0;
  // Frame mode entered from camera mode: the player, loaded with the
  // project when it has none, shows the first selected frame (the start
  // when none is selected).
  virtual void ShowPlayerAtSelectedFrame() {}
  // The capture's frame number as the information panel shows it.
  virtual int FramePositionNumber(int frame) { return frame; }
  // The project's values that the camera reads and never copies: the folder
  // new frames are saved into, the frame size the camera captures at, and
  // the key-drawing strokes (drawn, cleared and painted here, saved with the
  // project).
  virtual QString CaptureFolder() = 0;
  virtual void CaptureSize(int* width, int* height) = 0;
  virtual std::vector<KeyDrawingStroke>& KeyDrawingStrokes() = 0;
};

// The window side beyond IStudioHost.
class ICaptureControls {
 public:
  virtual ~ICaptureControls() = default;
  virtual void SetButtonDown(int id, bool down) = 0;
  virtual void SetSliderPos(int id, int pos) = 0;
  virtual void FocusTimeline() = 0;
  virtual void EnableControls() = 0;
  virtual void DisableControls() = 0;
  virtual void ShowTab(int tab) = 0;
  virtual int CurrentTab() = 0;
  // The information panel's text ("Captured frame No. %d").
  virtual void SetFrameInfo(const QString& text) = 0;
  // The auto-capture progress button 20088.
  virtual void SetAutoProgress(int percent, int elapsed, int interval) = 0;
  // An open-file dialog for pictures; empty when cancelled.
  virtual QString AskPictureFile(const QString& folder) = 0;
  // The Mask menu (Freeline 30035, Line 30036) under a button; the chosen
  // command id or 0.
  virtual int PopupMaskMenu(int buttonId) = 0;
  // The chroma-key panel's controls follow the key's state.
  virtual void RefreshChromaControls() {}
  // The key-colour pick: the hue/saturation box is centred on the colour
  // (percent of 360 degrees and of full saturation) with its default range,
  // and the key range and its sliders take the box's edges.
  virtual void CentreKeyRange(float huePercent, float saturationPercent) = 0;
  // The rotoscope panel's picture of the reference (an empty path: none).
  virtual void ShowReferencePicture(const QString& /*path*/) {}
  // The chroma-key panel's Camera and Background views, each drawn scaled to
  // its box; a null picture empties the box.
  virtual void ShowChromaPanels(const QImage& /*camera*/, const QImage& /*background*/) {}
};
