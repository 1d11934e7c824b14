// The camera: device list, the capture graph at the live frame size, the
// camera and frame view modes, captures into the storyboard and the
// preview timer.
#pragma once

#include <capture/LiveStore.h>
#include <shell/StudioHost.h>

#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

// Timers of the main window that the camera owns.
enum : UINT_PTR { IDT_STARTUP = 0x100, IDT_PREVIEW = 0x2000 };

class CCameraCapture {
 public:
  CCameraCapture(IStudioHost& host, CLiveStore& live);
  virtual ~CCameraCapture();
  CCameraCapture(const CCameraCapture&) = delete;
  CCameraCapture& operator=(const CCameraCapture&) = delete;

  // Devices and the graph.
  void EnumDevices(QStringList& names) const;
  void StartCamera();
  void SelectCamera(int index);
  bool IsRunning() const { return m_bRunning; }
  void Stop() { m_bRunning = false; }
  void SetDumpState(int state) { m_nDumpState = state; }
  void Deinit() { m_bRunning = false; }
  void ShowDeviceProperties() {}
  // Capture sizes of the current camera (at most 20).
  const std::vector<QSize>& CaptureSizes() const { return m_sizes; }

  bool CameraOn() const { return m_bCameraOn; }
  bool StillImage() const { return m_bStillImage; }
  bool AutoCaptureRunning() const { return m_bAutoCapture; }
  bool Capturing() const { return m_bCapturing; }
  bool PreviewPainted() const { return m_bPreviewPainted; }
  bool LiveMode() const { return m_bLiveMode; }
  const QString& CameraName() const { return m_strCameraName; }
  void SetCameraName(const QString& name) { m_strCameraName = name.left(79); }
  int SelectedCamera() const { return m_nCamera; }
  void SetSelectedCamera(int index) { m_nCamera = index; }
  QSize LiveSize() const { return m_liveSize; }
  void SetLiveSize(QSize size) { m_liveSize = size; }
  void SetWindowDrag(bool drag) { m_bWindowDrag = drag; }

  // The preview timer's tick: repaints the live picture.
  void OnPreviewTimer();
  void OnTimer(UINT_PTR) {}

  // Commands.
  void OnCameraMode() { m_bLiveMode = true; }
  void OnFrameMode() { m_bLiveMode = false; }
  void OnCapture() {}
  void OnAutoCapture() {}
  void OnCameraOnOff() {}
  void OnCameraSetup() {}
  void OnCameraSelChange() {}
  void OnCameraListDropDown() {}
  void OnMouse(int, int, int) {}

 private:
  IStudioHost& m_host;
  CLiveStore& m_live;
  std::vector<QSize> m_sizes;
  QString m_strCameraName;
  QSize m_liveSize{640, 480};
  int m_nCamera = 0;
  int m_nDumpState = 0;
  bool m_bRunning = false, m_bCameraOn = false, m_bStillImage = false, m_bAutoCapture = false;
  bool m_bCapturing = false, m_bPreviewPainted = false, m_bLiveMode = true, m_bWindowDrag = false;
};
