// The main window's keyboard shortcuts as a pure rule: which action a key
// press takes, given the modifiers and where the focus is.
#pragma once

enum class ZtKeyAction {
  PassOn,  // not a shortcut: the key goes on to the focused control
  Swallow, // consumed without any action (Enter)
  StopLongOperation,  // Esc
  Capture,            // Space (consumed even when blocked)
  SelectFirstFrame,
  SelectLastFrame,
  SelectPrevFrame,
  SelectNextFrame,
  DeleteFrames,
  SelectAllFrames,
  BackgroundMusicVolume,
  CopyFrames,
  ImportImageFiles,
  GoToFrame,
  NewProject,
  OpenProject,
  SaveProject,
  SaveProjectAs,
  PasteFrames,
  CutFrames,
  Help,
};

struct ZtKeyPress {
  int key;  // Qt::Key
  bool ctrl = false, shift = false, alt = false;
  // A text field of the main window has the keyboard focus: its editing keys
  // (Delete, arrows, Home, End, Ctrl+A/C/V/X) belong to it.
  bool textFocus = false;
};

ZtKeyAction ZtDecideKey(const ZtKeyPress& press);

// What keeps Space from starting a capture.
struct ZtCaptureBlockers {
  bool uiLocked = false;
  bool autoCaptureRunning = false;
  bool capturing = false;
  bool previewPainted = false;
};
bool ZtSpaceMayCapture(const ZtCaptureBlockers& state);
