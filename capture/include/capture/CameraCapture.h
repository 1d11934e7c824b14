// The camera device and the capture step of the main dialog: the camera graph
// and its selection, the camera view, capturing frames into the storyboard by
// button, Space or timer, and the timers that drive them, with the pictures
// they load into the live store (chroma background, reference, onion skin and
// still image). The live preview is painted by CLivePainter; the live tools'
// buttons are the program's.
#pragma once

#include <capture/CaptureGraph.h>
#include <capture/CaptureSink.h>
#include <capture/LiveStore.h>
#include <capture/ShutterSound.h>
#include <host/StudioHost.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>

// Timers owned here and by the preview painter (dispatched by the main
// dialog's OnTimer).
constexpr UINT_PTR IDT_AUTO_CAPTURE = 0x1000;
constexpr UINT_PTR IDT_PREVIEW = 0x2000;
constexpr UINT_PTR IDT_CHROMA_ON = 0x200;
constexpr UINT_PTR IDT_CHROMA_OFF = 0x201;
constexpr UINT_PTR IDT_ROTOSCOPE_ON = 0x210;
constexpr UINT_PTR IDT_ROTOSCOPE_OFF = 0x211;
constexpr UINT_PTR IDT_STILL_IMAGE = 0x9000;


// A picture loaded by its extension's type and fitted to the live size, as a
// 24-bit bitmap file; false when it cannot be loaded, resampled or written.
bool FitPictureFile(const QString& source, int w, int h, const QString& target);

class CCameraCapture {
 public:
  CCameraCapture(IStudioHost& host, CLiveStore& store, ICaptureSink& sink, ICaptureControls& controls);
  ~CCameraCapture();
  CCameraCapture(const CCameraCapture&) = delete;
  CCameraCapture& operator=(const CCameraCapture&) = delete;

  // The window the graph draws into (the preview control; else the main
  // window).
  void SetVideoWindow(QWidget* window) { m_videoWindow = window; }

  void SetWorkFolder(const QString& folder) { m_strWorkFolder = folder; }

  // Timers and posted messages; false for ids that are not the camera's.
  bool OnTimer(UINT_PTR id);
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // ---- camera selection and view modes ----
  void StartCamera();
  bool SelectCamera(int index);
  void OnCameraSelChange(int selection);
  QStringList OnCameraDropDown();  // "None" and the device names
  void OnCameraSetup();
  void OnCameraMode();
  void OnCameraOnOff();
  // Stops and releases the camera (the main dialog's destruction).
  void ShutDownCamera();
  // A preview tick: the camera is lost after 20 ticks without a frame.
  void WatchFrames();

  // ---- capture ----
  void OnCapture();
  void CaptureFrame();
  void OnAutoCapture();
  void SetAutoIntervalSelection(int index) { m_nAutoIntervalSel = index; }
  static int AutoIntervalSeconds(int selection);  // 0 outside the table

  void StopStillImage();

  // ---- live pictures ----
  void SetChromaBackgroundPath(const QString& path) { m_strChromaBgPath = path; }
  void SetRotoscopePath(const QString& path) { m_strRotoPath = path; }
  // The onion skin from the storyboard's source frame, fitted to the live size.
  void ReloadOnionSkin();

  // ---- state ----
  bool m_bCameraOn = false;
  bool m_bCameraMode = true;
  int m_nCameraSel = 0;  // connected entry of the camera list: 0 "None", n the n-th device
  QString m_strCameraName;
  int m_nCaptureWidth = 640, m_nCaptureHeight = 480;
  bool m_bCapturing = false;
  bool m_bPreviewPainted = false;  // the preview painter has painted once
  bool m_bAutoCapture = false;
  int m_nAutoInterval = 0;
  int m_nAutoElapsed = 0;
  int m_nAutoIntervalSel = 1;
  bool m_bRotoscope = false;
  bool m_bCameraLost = false;
  QString m_strFrameInfo;
  CCaptureGraph m_graph;
  // The work folder (the fitted pictures go under its Capture folder) and the
  // pictures of the chroma background and the reference.
  QString m_strWorkFolder;
  QString m_strChromaBgPath, m_strRotoPath;

 private:
  bool OpenCaptureDevice(int index);
  void DropCamera();
  void CapStep();
  void AutoCaptureTick();
  void FitPicture(const QString& source, const QString& bmpName, bool chroma);
  QString NewCaptureFile();

  IStudioHost& m_host;
  CLiveStore& m_store;
  ICaptureSink& m_sink;
  ICaptureControls& m_controls;
  QWidget* m_videoWindow = nullptr;
  int m_nNoFrameTicks = 0;
  CShutterSound m_shutter;
};
