/*
 * Maps a key press to one action without touching a window. Keys that need no Ctrl are settled
 * first, then the Ctrl shortcuts; whatever neither switch knows is passed on. With the focus in a
 * text field, keys that also edit text are passed on. A separate test tells whether Space may
 * capture now.
 */
#include <app/KeyRules.h>

#include <Qt>

ZtKeyAction ZtDecideKey(const ZtKeyPress& k) {
  using A = ZtKeyAction;
  const bool text = k.textFocus;
  switch (k.key) {
    case Qt::Key_Escape: return A::StopLongOperation;
    case Qt::Key_Space: return A::Capture;
    case Qt::Key_Home: return text ? A::PassOn : A::SelectFirstFrame;
    case Qt::Key_End: return text ? A::PassOn : A::SelectLastFrame;
    case Qt::Key_Left: return text ? A::PassOn : A::SelectPrevFrame;
    case Qt::Key_Right: return text ? A::PassOn : A::SelectNextFrame;
    case Qt::Key_Delete: return text ? A::PassOn : A::DeleteFrames;
    case Qt::Key_F1: return A::Help;
    case Qt::Key_Return:
    case Qt::Key_Enter: return A::Swallow;
    default: break;
  }
  // From here on a key counts only with Ctrl held; plain letters stay ordinary typing.
  if (!k.ctrl) return A::PassOn;
  switch (k.key) {
    case Qt::Key_A: return text ? A::PassOn : A::SelectAllFrames;
    case Qt::Key_B: return A::BackgroundMusicVolume;
    case Qt::Key_C: return text ? A::PassOn : A::CopyFrames;
    case Qt::Key_E: return A::ImportImageFiles;
    case Qt::Key_G: return A::GoToFrame;
    // Ctrl+N alone is passed on; it takes Ctrl+Alt+N without Shift.
    case Qt::Key_N: return k.alt && !k.shift ? A::NewProject : A::PassOn;
    case Qt::Key_O: return !k.shift && !k.alt ? A::OpenProject : A::PassOn;
    case Qt::Key_S:
      if (k.alt) return A::PassOn;
      return k.shift ? A::SaveProjectAs : A::SaveProject;
    case Qt::Key_V: return text ? A::PassOn : A::PasteFrames;
    case Qt::Key_X: return text ? A::PassOn : A::CutFrames;
    default: return A::PassOn;
  }
}

bool ZtSpaceMayCapture(const ZtCaptureBlockers& s) {
  return !s.uiLocked && !s.autoCaptureRunning && !s.capturing && s.previewPainted;
}
