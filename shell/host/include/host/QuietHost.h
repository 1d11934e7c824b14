// A host with nobody in front of it, for the developer tools and the
// benchmarks: message boxes answer IDOK unseen, no stop is ever asked, and
// controls, timers and posted messages go nowhere. A tool overrides what it
// reports (the messages, say).
#pragma once

#include <host/StudioHost.h>

class CQuietHost : public IStudioHost {
 public:
  // window: the parent for dialogs, or none.
  explicit CQuietHost(QWidget* window = nullptr) : m_pWindow(window) {}

  int MessageBoxById(UINT, UINT) override { return IDOK; }
  int MessageBoxText(const QString&, UINT) override { return IDOK; }
  void PumpMessages() override {}
  bool StopRequested() const override { return false; }
  void ClearStopRequest() override {}
  void EnableControl(int, bool) override {}
  void SetControlText(int, const QString&) override {}
  void Repaint(int) override {}
  void SetTimer(UINT_PTR, UINT) override {}
  void KillTimer(UINT_PTR) override {}
  void PostToMain(UINT, WPARAM, LPARAM) override {}
  QWidget* Window() override { return m_pWindow; }

 private:
  QWidget* m_pWindow;
};
