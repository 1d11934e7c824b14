// What the studio's subsystem objects (storyboard commands, live store and
// camera, narration, playback, export) need of the main window. The main
// dialog implements it; tests implement it with a fake, so that storyboard/,
// capture/ and render/ never include the main dialog.
#pragma once

#include <ui/winuser.h>
#include <resources/ResourceIds.h>

#include <QString>

class QWidget;

class IStudioHost {
 public:
  virtual ~IStudioHost() = default;

  // Message boxes: the text of a string id, or a text already formatted.
  // Return IDOK, IDCANCEL, IDYES or IDNO as the MB_ type allows.
  virtual int MessageBoxById(UINT stringId, UINT type = MB_OK) = 0;
  virtual int MessageBoxText(const QString& text, UINT type = MB_OK) = 0;

  // Long operations pump the user-interface thread's events themselves and
  // test the stop flag that Esc sets.
  virtual void PumpMessages() = 0;
  virtual bool StopRequested() const = 0;
  virtual void ClearStopRequest() = 0;

  // Controls of the main window, found by their numeric ids; id 0 stands
  // for all of them (a long operation locks and unlocks the window).
  virtual void EnableControl(int id, bool enable) = 0;
  virtual void SetControlText(int id, const QString& text) = 0;
  // Repaints one control, or the whole window for id 0, or the status
  // area (IDC_STATUS_AREA) where the status and information texts show.
  virtual void Repaint(int id = 0) = 0;

  // Timers of the main window by the program's ids (WM_TIMER reaches the
  // main dialog, which hands it to the subsystem that owns the id).
  virtual void SetTimer(UINT_PTR id, UINT milliseconds) = 0;
  virtual void KillTimer(UINT_PTR id) = 0;

  // Queues a window message for the main dialog (safe from any thread).
  virtual void PostToMain(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) = 0;

  // The parent for modal dialogs.
  virtual QWidget* Window() = 0;
};
