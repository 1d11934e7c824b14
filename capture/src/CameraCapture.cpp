/*
 * Turns a camera's live picture into storyboard frames. m_graph opens a device and delivers its
 * frames to m_store through a callback; CapStep copies the live frame, saves it as JPEG and has
 * m_sink paste it. The capture button and the auto-capture timer both go through CaptureFrame,
 * which keeps one capture from starting inside another. The store's buffers are shared with the
 * frame callback, so sizes and pixels are read under CLiveStore::Guard, while decoding and saving
 * run after the guard has ended. To change cameras, the old graph is dropped, the buffers are
 * emptied and only then is the new device opened.
 */
#include <capture/CameraCapture.h>

#include <capture/StepLog.h>
#include <image/ximage.h>
#include <host/FileNames.h>
#include <ui/message.h>
#include <ui/resources.h>

#include <QDir>
#include <QFileInfo>

#include <win/windows.h>
#include <resources/ResourceIds.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Seconds between automatic captures, indexed by the selection given to AutoIntervalSeconds:
// selection 3 is 10 s and the last one, 12, is 36000 s, or ten hours. An entry inserted here
// shifts the meaning of the selections after it.
const int kAutoIntervals[] = {1, 3, 5, 10, 20, 30, 40, 60, 120, 600, 1800, 3600, 36000};

// The buttons a capture disables when the storyboard is long.
const int kPlaybackButtons[] = {IDC_REPEAT, IDC_ONE_STEP, IDC_FIRST, IDC_PREV, IDC_PLAY, IDC_PAUSE, IDC_NEXT, IDC_LAST,
                                IDC_FRAME_MODE};

QString Str(UINT id) { return ZtLoadString(id); }

std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }

}  // namespace

// Width and height are both imposed on the picture, so a source with other proportions is
// stretched to the frame. False comes back for a missing source as well as for a failed load,
// resize or save; callers then decide what becomes of an older target.
bool FitPictureFile(const QString& source, int w, int h, const QString& target) {
  if (source.isEmpty() || !QFileInfo::exists(source)) return false;
  CxImage img;
  const QByteArray path = source.toLocal8Bit();
  img.SetDecodeSize(w, h);  // a big photo is decoded reduced, then fitted once
  if (!img.Load(path.constData(), static_cast<DWORD>(GetImageTypeFromExt(GetFileExt(source))))) return false;
  if (!img.Resample(w, h, 2)) return false;
  QDir().mkpath(QFileInfo(target).absolutePath());
  return img.Save(target.toLocal8Bit().constData(), CXIMAGE_FORMAT_BMP);
}

// ---------------------------------------------------------------- set-up

CCameraCapture::CCameraCapture(IStudioHost& host, CLiveStore& store, ICaptureSink& sink, ICaptureControls& controls)
    : m_host(host), m_store(store), m_sink(sink), m_controls(controls) {
  m_strWorkFolder = GetUserDataFolder();
}

// The graph holds the store's address as callback context, so the camera is shut down here. The
// store is only referenced, and must outlive this object.
CCameraCapture::~CCameraCapture() { ShutDownCamera(); }

// ---------------------------------------------------------------- messages and timers

bool CCameraCapture::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The frame size travels in wParam and lParam and replaces the one OpenCaptureDevice noted. The
  // buttons and the onion slider are then set back to match the store.
  if (message == WM_LIVEFRAME_FORMAT) {
    // The store met a new frame format: it is empty, overlay and key are off.
    m_nCaptureWidth = static_cast<int>(wParam);
    m_nCaptureHeight = static_cast<int>(lParam);
    m_bRotoscope = false;
    m_controls.SetButtonDown(IDC_ROTOSCOPE, false);
    m_controls.SetSliderPos(IDC_ONION_SLIDE, 0);
    m_controls.SetButtonDown(IDC_CHROMA_KEY, false);
    m_controls.SetButtonDown(IDC_ANTIALIASED, false);
    return true;
  }
  if (message == 0x40B) {  // WM_VIDEODUMP_NOTIFY: drain the queue
    m_host.PumpMessages();
    return true;
  }
  return false;
}

bool CCameraCapture::OnTimer(UINT_PTR id) {
  switch (id) {
    case IDT_AUTO_CAPTURE:
      AutoCaptureTick();
      return true;
    case IDT_CHROMA_ON:
      // Killed before the work, so each start of the timer fits the picture once.
      m_host.KillTimer(id);
      FitPicture(m_strChromaBgPath, QStringLiteral("/Capture/chromakey.bmp"), true);
      return true;
    case IDT_ROTOSCOPE_ON:
      m_host.KillTimer(id);
      FitPicture(m_strRotoPath, QStringLiteral("/Capture/overlay.bmp"), false);
      return true;
    case IDT_CHROMA_OFF:
    case IDT_ROTOSCOPE_OFF:
      m_host.KillTimer(id);
      return true;
    case IDT_STILL_IMAGE:
      // Stopped during the work and started again after it: the 500 ms count from the end of one
      // pass, and a slow pass cannot pile up ticks. StopStillImage ends the cycle.
      m_host.KillTimer(id);
      m_store.ReprocessStillFrame();
      m_host.SetTimer(IDT_STILL_IMAGE, 500);
      return true;
    default:
      return false;
  }
}

// Fits a picture to the live size and reads it into the store. A picture that
// cannot be loaded or written leaves the target empty: the bitmap of an
// earlier picture is removed rather than read in its place.
void CCameraCapture::FitPicture(const QString& source, const QString& bmpName, bool chroma) {
  int w, h;
  {
    // Both values are taken under one lock so that they belong to the same frame format. The block
    // ends before the decoding, which would otherwise hold up the frame callback.
    CLiveStore::Guard lock(m_store);
    w = m_store.Width();
    h = m_store.Height();
  }
  const QString target = m_strWorkFolder + bmpName;
  if (!FitPictureFile(source, w, h, target)) QFile::remove(target);
  if (chroma)
    m_store.LoadChromaBackground(Local(target));
  else
    m_store.LoadOverlayBitmap(Local(target));
}

// ---------------------------------------------------------------- camera selection

bool CCameraCapture::OpenCaptureDevice(int index) {
  // Init returns success at once on a graph that is already initialised and ignores the index, so
  // another camera can be opened only after DropCamera.
  if (!m_graph.Init(m_videoWindow ? m_videoWindow : m_host.Window(), m_host.Window(), index))
    return false;
  // The project's size is asked for; the device's answer is what it delivers.
  int w = 640, h = 480;
  m_sink.CaptureSize(&w, &h);
  if (!m_graph.SelectCaptureSize(&w, &h)) {
    // Without this a graph whose size could not be set might stay initialised, and the next Init
    // would report success for the wrong device.
    m_graph.Deinit();
    return false;
  }
  m_nCaptureWidth = w;
  m_nCaptureHeight = h;
  return true;
}

// Tries the devices in the order of enumeration and keeps the first that opens and previews. Names
// containing "vfw", in upper or lower case, are passed over.
void CCameraCapture::StartCamera() {
  std::vector<std::string> names;
  CCaptureGraph::EnumDevices(names);
  if (names.empty()) {
    m_host.MessageBoxById(IDS_NO_CAPTURE_DEVICE);
    m_bCameraOn = false;
  } else {
    for (size_t i = 0; i < names.size(); ++i) {
      if (QString::fromLocal8Bit(names[i].c_str()).toLower().contains(QStringLiteral("vfw"))) continue;
      if (OpenCaptureDevice(static_cast<int>(i))) {
        m_strCameraName = QString::fromLocal8Bit(names[i].c_str());
        // The preview already runs at this point; the graph passes the callback to the current
        // dump filter and keeps it for later rebuilds.
        m_graph.SetFrameCallback(&m_store, CLiveStore::CameraFrameCallback);
        break;
      }
    }
    m_bCameraOn = m_graph.IsInitialised();
    if (!m_bCameraOn) m_host.MessageBoxById(IDS_NO_CAPTURE_DEVICE);
  }
  // Selections count from 1 because 0 is the "none" entry of OnCameraDropDown: the device at index
  // 1 is selection 2. With no camera open the selection stays 0.
  m_nCameraSel = 0;
  CCaptureGraph::EnumDevices(names);
  for (size_t i = 0; i < names.size(); ++i)
    if (m_bCameraOn && QString::fromLocal8Bit(names[i].c_str()) == m_strCameraName)
      m_nCameraSel = static_cast<int>(i) + 1;
  m_bCameraLost = false;
}

// OnCameraSelChange passes its selection minus one, so "none" arrives as -1 and ends like a device
// that cannot be opened: camera off, name empty, result false.
bool CCameraCapture::SelectCamera(int index) {
  std::vector<std::string> names;
  CCaptureGraph::EnumDevices(names);
  if (index < 0 || !OpenCaptureDevice(index)) {
    m_bCameraOn = false;
    m_strCameraName.clear();
    return false;
  }
  if (index < static_cast<int>(names.size())) m_strCameraName = QString::fromLocal8Bit(names[index].c_str());
  m_graph.SetFrameCallback(&m_store, CLiveStore::CameraFrameCallback);
  m_bCameraOn = true;
  m_bCameraLost = false;
  return true;
}

// Stops the graph while the callback may wait for the capture lock: the store
// lets such a callback give up, and the lock is not held across the teardown.
void CCameraCapture::DropCamera() {
  m_store.BeginCameraStop();
  m_graph.Stop();
  // Has to come before Deinit, which releases the dump filter this call is addressed to.
  m_graph.SetDumpState(0);
  m_graph.Deinit();
  m_store.EndCameraStop();
}

void CCameraCapture::OnCameraSelChange(int selection) {
  // The same entry again reconnects a camera that was lost.
  if (selection == m_nCameraSel && (m_bCameraOn || selection == 0)) return;
  DropCamera();
  {
    // No frame is processed while the buffers are emptied for the new camera.
    CLiveStore::Guard lock(m_store);
    m_store.FreeFrameBuffers();
  }
  SelectCamera(selection - 1);
  // Stored even if the camera did not open. Choosing entry 2 again after a failure finds the same
  // selection but m_bCameraOn false, so the test at the top lets the retry through.
  m_nCameraSel = selection;
  m_controls.EnableControls();
}

QStringList CCameraCapture::OnCameraDropDown() {
  QStringList items{Str(IDS_NONE)};
  std::vector<std::string> names;
  CCaptureGraph::EnumDevices(names);
  for (const auto& n : names) items << QString::fromLocal8Bit(n.c_str());
  return items;
}

void CCameraCapture::OnCameraSetup() {
  m_graph.ShowDeviceProperties();
  m_controls.FocusTimeline();
}

void CCameraCapture::OnCameraMode() {
  if (m_bCameraMode) return;
  m_bCameraMode = true;
  m_graph.Run();
  m_sink.ShowPlayer(false);
  m_host.SetControlText(IDC_CAMERA_ONOFF, QStringLiteral("<-"));
  m_controls.SetButtonDown(IDC_CAMERA_MODE, true);
  m_controls.SetButtonDown(IDC_FRAME_MODE, false);
  m_controls.FocusTimeline();
}

// Toggles the same flag as OnCameraMode but changes just the arrow and the graph; the player and
// the two mode buttons stay as they are.
void CCameraCapture::OnCameraOnOff() {
  if (m_bCameraMode) {
    m_bCameraMode = false;
    m_host.SetControlText(IDC_CAMERA_ONOFF, QStringLiteral("->"));
    m_graph.Stop();
  } else {
    m_bCameraMode = true;
    m_host.SetControlText(IDC_CAMERA_ONOFF, QStringLiteral("<-"));
    m_graph.Run();
  }
}

void CCameraCapture::ShutDownCamera() {
  if (m_graph.IsInitialised() || m_graph.IsRunning()) DropCamera();
}

void CCameraCapture::WatchFrames() {
  // Lost camera: 20 ticks (3 s) without a frame in camera mode.
  if (m_store.m_bFrameSeen.exchange(false)) {
    m_nNoFrameTicks = 0;
  } else if (m_bCameraMode && m_bCameraOn) {
    if (++m_nNoFrameTicks >= 20) {
      m_nNoFrameTicks = 0;
      m_bCameraOn = false;
      m_bCameraLost = true;
      m_strCameraName.clear();
      // OnAutoCapture is a toggle: called while auto capture is on, it ends it.
      if (m_bAutoCapture) OnAutoCapture();
      m_controls.EnableControls();
    }
  }
}

// ---------------------------------------------------------------- capture

int CCameraCapture::AutoIntervalSeconds(int selection) {
  // A selection outside the table gives 0, which OnAutoCapture takes as "no new interval".
  if (selection < 0 || selection >= static_cast<int>(std::size(kAutoIntervals))) return 0;
  return kAutoIntervals[selection];
}

// In frame mode the first press only switches to camera mode; the next one captures. A still image
// can be captured without a camera.
void CCameraCapture::OnCapture() {
  if (!m_bCameraMode) {
    OnCameraMode();
  } else if (m_bCameraOn || m_store.m_bStillImage) {
    CaptureFrame();
  }
  m_controls.FocusTimeline();
}

void CCameraCapture::CaptureFrame() {
  // CapStep pumps messages, so a click or a timer tick can arrive here in the middle of a capture;
  // m_bCapturing turns it away. Before the preview has been painted nothing is captured either.
  if (m_bCapturing || !m_bPreviewPainted) return;
  m_bCapturing = true;
  m_host.EnableControl(IDC_CAPTURE, false);
  if (m_sink.FrameCount() >= 3000)
    for (int id : kPlaybackButtons) m_host.EnableControl(id, false);
  CapStep();
  // CapStep has early returns for failures; they all lead back here, so the buttons and the flag
  // are restored after a failed capture too.
  for (int id : kPlaybackButtons) m_host.EnableControl(id, true);
  m_host.EnableControl(IDC_CAPTURE, true);
  m_bCapturing = false;
}

// A capture file that replaces nothing: the tick count's name, or that name
// with "-1", "-2", ... when it is taken. The file is created here, so two
// captures never get one name.
QString CCameraCapture::NewCaptureFile() {
  const QString folder = m_sink.CaptureFolder();
  QDir().mkpath(folder);
  const QString base = QStringLiteral("%1/%2").arg(folder).arg(static_cast<int>(GetTickCount()));
  for (int n = 0; n < 10000; ++n) {
    const QString name = n == 0 ? base + QStringLiteral(".jpg") : QStringLiteral("%1-%2.jpg").arg(base).arg(n);
    // O_EXCL makes the test for an existing file and its creation a single step.
    const int fd = ::open(name.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Only a taken name is worth another number. Other errors, such as a folder that cannot be
    // written, would repeat, so the empty string reports them at once.
    if (errno != EEXIST) return QString();
  }
  return QString();
}

void CCameraCapture::CapStep() {
  // The live frame is copied under the capture lock; the lock is not held
  // across the save, the paste and the message pump.
  std::vector<BYTE> frame;
  int w, h;
  {
    CLiveStore::Guard lock(m_store);
    WriteCaptureStep("capture EnterCriticalSection");
    frame = m_store.m_live;
    w = m_store.Width();
    h = m_store.Height();
  }
  // Without a complete frame no file is made, but the steps after this block still run.
  if (!frame.empty() && frame.size() == live::FrameBytes(w, h)) {
    const QString file = NewCaptureFile();
    CxImage img;
    bool saved = !file.isEmpty() && img.Create(static_cast<DWORD>(w), static_cast<DWORD>(h));
    if (saved) {
      // Copied row by row because the live frame is packed while bitmap rows are padded to four
      // bytes: at width 642 a row has 1926 bytes here and 1928 in the image.
      for (int y = 0; y < h; ++y)
        std::memcpy(img.GetBits(static_cast<DWORD>(y)), frame.data() + static_cast<size_t>(y) * w * 3,
                    static_cast<size_t>(w) * 3);
      saved = img.Save(file.toLocal8Bit().constData(), CXIMAGE_FORMAT_JPG);
    }
    if (!saved) {
      // NewCaptureFile has already created the file, so a failed save would leave a useless one in
      // the folder.
      if (!file.isEmpty()) QFile::remove(file);
      if (m_bAutoCapture) OnAutoCapture();
      m_host.MessageBoxById(IDS_SAVE_ERROR);
      return;
    }
    WriteCaptureStep("capture saveImage");
    m_sink.SetModified();
    WriteCaptureStep("capture pVTrack");
    const int n = m_sink.FrameCount();
    // Read before ClearSelection. Positions count from 1: with 5 frames and none highlighted the
    // capture goes to 6, or to 5 if frame 5 is the ending title; with frame 2 highlighted it goes
    // to 3.
    const int highlighted = m_sink.HighlightedFrame();
    int position;
    if (highlighted > 0)
      position = m_sink.IsEndingTitle(highlighted) ? highlighted : highlighted + 1;
    else
      position = (n > 0 && m_sink.IsEndingTitle(n)) ? n : n + 1;
    m_sink.ClearSelection();
    WriteCaptureStep("capture StoryBoard_UserClipPaste 0");
    const bool pasted = m_sink.UserClipPaste(file, position);
    WriteCaptureStep("capture StoryBoard_UserClipPaste 1");
    // A refused paste ends the still image as a finished capture does, but leaves the onion skin
    // and the frame info alone.
    if (!pasted) {
      StopStillImage();
      m_store.m_bAntiAliased = false;
      m_controls.SetButtonDown(IDC_ANTIALIASED, false);
      return;
    }
    m_sink.ShowCapturedFrame(position);
    m_host.PumpMessages();
    WriteCaptureStep("capture PumpMessages");
    m_shutter.Play();
    WriteCaptureStep("capture PlaySound");
    m_strFrameInfo = Str(IDS_CAPTURED_FRAME_NUMBER).replace(QStringLiteral("%d"),
                                                            QString::number(m_sink.FramePositionNumber(position)));
    m_controls.SetFrameInfo(m_strFrameInfo);
  }
  WriteCaptureStep("capture bRotoscope");
  if (!m_bRotoscope) {
    WriteCaptureStep("capture bRotoscope1");
    if (!frame.empty()) {
      WriteCaptureStep("capture bRotoscope2");
      CLiveStore::Guard lock(m_store);
      // Compared again because the lock was free during the save and the pump, and the store may
      // have met another frame size since.
      if (frame.size() == m_store.FrameBytes()) m_store.m_overlay = frame;  // the next onion skin
      WriteCaptureStep("capture bRotoscope3");
    }
  }
  WriteCaptureStep("capture LeaveCriticalSection");
  StopStillImage();
  m_store.m_bAntiAliased = false;
  m_controls.SetButtonDown(IDC_ANTIALIASED, false);
}

void CCameraCapture::StopStillImage() {
  if (!m_store.m_bStillImage) return;
  m_host.KillTimer(IDT_STILL_IMAGE);
  m_store.m_bStillImage = false;
  m_controls.EnableControls();
}

void CCameraCapture::OnAutoCapture() {
  if (m_bAutoCapture) {
    m_nAutoInterval = 0;
    m_controls.SetButtonDown(IDC_AUTO_CAPTURE, false);
    m_controls.SetAutoProgress(0, 0, 0);
    m_host.KillTimer(IDT_AUTO_CAPTURE);
    m_bAutoCapture = false;
    m_controls.EnableControls();
    m_controls.FocusTimeline();
    return;
  }
  // A selection without an interval keeps the previous value; if that is 0 as well, the first tick
  // just stops the timer.
  if (const int s = AutoIntervalSeconds(m_nAutoIntervalSel)) m_nAutoInterval = s;
  m_controls.SetButtonDown(IDC_AUTO_CAPTURE, true);
  m_bAutoCapture = true;
  OnCameraMode();
  m_controls.DisableControls();
  m_nAutoElapsed = 0;
  m_host.SetTimer(IDT_AUTO_CAPTURE, 1000);
  m_controls.FocusTimeline();
}

void CCameraCapture::AutoCaptureTick() {
  ++m_nAutoElapsed;
  // Also keeps the percentage below from dividing by zero.
  if (m_nAutoInterval == 0) {
    m_host.KillTimer(IDT_AUTO_CAPTURE);
    return;
  }
  // Ticks come once a second, so the count is in seconds: 7 of 20 gives 35 percent, 1 of 30 gives
  // 3.
  m_controls.SetAutoProgress(m_nAutoElapsed * 100 / m_nAutoInterval, m_nAutoElapsed, m_nAutoInterval);
  if (m_nAutoElapsed >= m_nAutoInterval) {
    // Through the guarded capture: a tick that comes while a capture pumps
    // messages does not start a second one inside it.
    CaptureFrame();
    // Cleared after the capture, so the time it took does not count towards the next interval.
    m_nAutoElapsed = 0;
    m_controls.SetAutoProgress(0, 0, m_nAutoInterval);
  }
}

// ---------------------------------------------------------------- live pictures

void CCameraCapture::ReloadOnionSkin() {
  const QString source = m_sink.OnionSkinSourceFile();
  int w, h;
  {
    CLiveStore::Guard lock(m_store);
    w = m_store.Width();
    h = m_store.Height();
  }
  // The same file FitPicture writes for the rotoscope picture, so either one replaces the other.
  // If the fit fails here, the overlay is freed and the file is not read.
  const QString target = m_strWorkFolder + QStringLiteral("/Capture/overlay.bmp");
  if (FitPictureFile(source, w, h, target))
    m_store.LoadOverlayBitmap(Local(target));
  else
    m_store.FreeOverlay();
}
