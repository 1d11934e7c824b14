#include <capture/CameraCapture.h>

#include <capture/StepLog.h>
#include <image/ximage.h>
#include <host/FileNames.h>
#include <ui/message.h>
#include <ui/resources.h>

#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

#include <win/windows.h>
#include <resources/ResourceIds.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxRegionPoints = 7998;

const int kAutoIntervals[] = {1, 3, 5, 10, 20, 30, 40, 60, 120, 600, 1800, 3600, 36000};

// The buttons a capture disables when the storyboard is long.
const int kPlaybackButtons[] = {IDC_REPEAT, IDC_ONE_STEP, IDC_FIRST, IDC_PREV, IDC_PLAY, IDC_PAUSE, IDC_NEXT, IDC_LAST,
                                IDC_FRAME_MODE};

QString Str(UINT id) { return ZtLoadString(id); }

std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }

// A picture loaded by its extension's type and fitted to the live size, as a
// 24-bit bitmap file; false when it cannot be loaded, resampled or written.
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

QImage FrameImage(const std::vector<BYTE>& frame, int w, int h) {
  if (frame.size() != live::FrameBytes(w, h) || w <= 0 || h <= 0) return QImage();
  // Packed bottom-up BGR: mirror the rows into a top-down RGB888 picture.
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    const BYTE* s = frame.data() + static_cast<size_t>(h - 1 - y) * w * 3;
    uchar* d = img.scanLine(y);
    for (int x = 0; x < w; ++x, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return img;
}

}  // namespace

// ---------------------------------------------------------------- preview control

CLivePreview::CLivePreview(CCameraCapture& capture, QWidget* parent) : QWidget(parent), m_capture(capture) {
  SetDlgCtrlID(this, IDC_LIVE_PREVIEW);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CLivePreview::SetPicture(const QImage& picture) {
  m_picture = picture;
  update();
}

void CLivePreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (m_picture.isNull())
    p.fillRect(rect(), Qt::black);
  else
    p.drawImage(0, 0, m_picture);
}

void CLivePreview::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_capture.OnLButtonDown(ToDialog(e->position().toPoint()));
}
void CLivePreview::mouseMoveEvent(QMouseEvent* e) { m_capture.OnMouseMove(ToDialog(e->position().toPoint())); }
void CLivePreview::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_capture.OnLButtonUp(ToDialog(e->position().toPoint()));
}
void CLivePreview::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_capture.OnLButtonDblClk(ToDialog(e->position().toPoint()));
}

// ---------------------------------------------------------------- set-up

CCameraCapture::CCameraCapture(IStudioHost& host, CLiveStore& store, ICaptureSink& sink, ICaptureControls& controls)
    : m_host(host), m_store(store), m_sink(sink), m_controls(controls) {
  m_strWorkFolder = GetUserDataFolder();
  m_strImageFolder = m_strWorkFolder;
}

CCameraCapture::~CCameraCapture() { ShutDownCamera(); }

CLivePreview* CCameraCapture::CreatePreview(QWidget* dialog) {
  m_preview = new CLivePreview(*this, dialog);
  m_preview->setGeometry(m_rcPreview);
  return m_preview;
}

void CCameraCapture::SetPreviewArea(QSize area) {
  m_previewArea = area;
  FitPreviewRect();
}

void CCameraCapture::FitPreviewRect() {
  m_rcPreview = live::FitPreviewRect(m_nCaptureWidth, m_nCaptureHeight, m_previewArea);
  if (m_preview) m_preview->setGeometry(m_rcPreview);
  m_host.Repaint(0);
}

// ---------------------------------------------------------------- messages and timers

bool CCameraCapture::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LIVEFRAME_FORMAT) {
    // The store met a new frame format: it is empty, overlay and key are off.
    m_nCaptureWidth = static_cast<int>(wParam);
    m_nCaptureHeight = static_cast<int>(lParam);
    m_bRotoscope = false;
    m_controls.SetButtonDown(IDC_ROTOSCOPE, false);
    m_controls.SetSliderPos(IDC_ONION_SLIDE, 0);
    m_controls.SetButtonDown(IDC_CHROMA_KEY, false);
    m_controls.SetButtonDown(IDC_ANTIALIASED, false);
    FitPreviewRect();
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
    case IDT_PREVIEW: {
      CLiveStore::Guard lock(m_store);
      DrawPreview();
      m_bPreviewPainted = true;
      return true;
    }
    case IDT_AUTO_CAPTURE:
      AutoCaptureTick();
      return true;
    case IDT_CHROMA_ON:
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
  if (!m_graph.Init(m_preview ? static_cast<QWidget*>(m_preview) : m_host.Window(), m_host.Window(), index))
    return false;
  // The project's size is asked for; the device's answer is what it delivers.
  int w = 640, h = 480;
  m_sink.CaptureSize(&w, &h);
  if (!m_graph.SelectCaptureSize(&w, &h)) {
    m_graph.Deinit();
    return false;
  }
  m_nCaptureWidth = w;
  m_nCaptureHeight = h;
  return true;
}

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
        m_graph.SetFrameCallback(&m_store, CLiveStore::CameraFrameCallback);
        break;
      }
    }
    m_bCameraOn = m_graph.IsInitialised();
    if (!m_bCameraOn) m_host.MessageBoxById(IDS_NO_CAPTURE_DEVICE);
  }
  m_nCameraSel = 0;
  CCaptureGraph::EnumDevices(names);
  for (size_t i = 0; i < names.size(); ++i)
    if (m_bCameraOn && QString::fromLocal8Bit(names[i].c_str()) == m_strCameraName)
      m_nCameraSel = static_cast<int>(i) + 1;
  m_bCameraLost = false;
}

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

void CCameraCapture::OnFrameMode() {
  if (m_bCapturing) return;
  if (!m_bCameraMode) {
    m_sink.ShowPlayer(true);
    return;
  }
  m_bCameraMode = false;
  m_host.SetControlText(IDC_CAMERA_ONOFF, QStringLiteral("->"));
  m_controls.SetButtonDown(IDC_CAMERA_MODE, false);
  m_controls.SetButtonDown(IDC_FRAME_MODE, true);
  for (int id : {IDC_LINE, IDC_FREELINE, IDC_MASK_F, IDC_MASK_B}) m_controls.SetButtonDown(id, false);
  m_nTool = TOOL_NONE;
  m_nMaskMode = 0;
  m_sink.ShowPlayer(true);
  m_graph.Stop();
  m_sink.ShowPlayerAtSelectedFrame();
  m_strFrameInfo.clear();
  m_controls.SetFrameInfo(QString());
  m_controls.FocusTimeline();
}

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

// ---------------------------------------------------------------- capture

int CCameraCapture::AutoIntervalSeconds(int selection) {
  if (selection < 0 || selection >= static_cast<int>(std::size(kAutoIntervals))) return 0;
  return kAutoIntervals[selection];
}

void CCameraCapture::OnCapture() {
  if (!m_bCameraMode) {
    OnCameraMode();
  } else if (m_bCameraOn || m_store.m_bStillImage) {
    CaptureFrame();
  }
  m_controls.FocusTimeline();
}

void CCameraCapture::CaptureFrame() {
  if (m_bCapturing || !m_bPreviewPainted) return;
  m_bCapturing = true;
  m_host.EnableControl(IDC_CAPTURE, false);
  if (m_sink.FrameCount() >= 3000)
    for (int id : kPlaybackButtons) m_host.EnableControl(id, false);
  CapStep();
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
    const int fd = ::open(name.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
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
  if (!frame.empty() && frame.size() == live::FrameBytes(w, h)) {
    const QString file = NewCaptureFile();
    CxImage img;
    bool saved = !file.isEmpty() && img.Create(static_cast<DWORD>(w), static_cast<DWORD>(h));
    if (saved) {
      for (int y = 0; y < h; ++y)
        std::memcpy(img.GetBits(static_cast<DWORD>(y)), frame.data() + static_cast<size_t>(y) * w * 3,
                    static_cast<size_t>(w) * 3);
      saved = img.Save(file.toLocal8Bit().constData(), CXIMAGE_FORMAT_JPG);
    }
    if (!saved) {
      if (!file.isEmpty()) QFile::remove(file);
      if (m_bAutoCapture) OnAutoCapture();
      m_host.MessageBoxById(IDS_SAVE_ERROR);
      return;
    }
    WriteCaptureStep("capture saveImage");
    m_sink.SetModified();
    WriteCaptureStep("capture pVTrack");
    const int n = m_sink.FrameCount();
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
  if (m_nAutoInterval == 0) {
    m_host.KillTimer(IDT_AUTO_CAPTURE);
    return;
  }
  m_controls.SetAutoProgress(m_nAutoElapsed * 100 / m_nAutoInterval, m_nAutoElapsed, m_nAutoInterval);
  if (m_nAutoElapsed >= m_nAutoInterval) {
    // Through the guarded capture: a tick that comes while a capture pumps
    // messages does not start a second one inside it.
    CaptureFrame();
    m_nAutoElapsed = 0;
    m_controls.SetAutoProgress(0, 0, m_nAutoInterval);
  }
}

// ---------------------------------------------------------------- adjustments

void CCameraCapture::OnMirror() {
  if (!m_store.m_bStillImage) {
    m_store.m_bMirror = !m_store.m_bMirror;
    m_controls.SetButtonDown(IDC_MIRROR, m_store.m_bMirror);
  }
  m_controls.FocusTimeline();
}

void CCameraCapture::OnFlip() {
  if (!m_store.m_bStillImage) {
    m_store.m_bFlip = !m_store.m_bFlip;
    m_controls.SetButtonDown(IDC_FLIP, m_store.m_bFlip);
  }
  m_controls.FocusTimeline();
}

void CCameraCapture::OnDefault() {
  if (!m_store.m_bStillImage) {
    m_store.m_bMirror = false;
    m_store.m_bFlip = false;
    m_controls.SetButtonDown(IDC_MIRROR, false);
    m_controls.SetButtonDown(IDC_FLIP, false);
    m_store.m_nBrightness = 0;
    m_controls.SetSliderPos(IDC_BRIGHTNESS_SLIDE, 0);
  }
  m_controls.FocusTimeline();
}

void CCameraCapture::OnBright() {
  m_bBrightEnabled = !m_bBrightEnabled;
  m_controls.SetButtonDown(IDC_BRIGHT, m_bBrightEnabled);
  m_host.EnableControl(IDC_BRIGHTNESS_SLIDE, m_bBrightEnabled);
  m_controls.FocusTimeline();
}

void CCameraCapture::OnContrast() {
  m_store.m_bContrast = !m_store.m_bContrast;
  m_controls.SetButtonDown(IDC_CONTRAST, m_store.m_bContrast);
  m_host.EnableControl(IDC_CONTRAST_SLIDE, m_store.m_bContrast);
}

void CCameraCapture::OnHScroll(int sliderId, int position) {
  switch (sliderId) {
    case IDC_ONION_SLIDE:
      m_store.m_nOverlayPercent = m_nOnionPercent = std::clamp(position, 0, 100);
      OnCameraMode();
      if (m_bRotoscope) RotoscopeOff(true);
      break;
    case IDC_ROTO_SLIDE:
      if (m_bRotoscope) {
        m_store.m_nOverlayPercent = m_nRotoPercent = std::clamp(position, 0, 100);
      } else {
        // Switching the reference on takes the slider's new position too.
        m_nRotoPercent = std::clamp(position, 0, 100);
        if (!QFileInfo::exists(m_strRotoPath)) {
          if (m_host.MessageBoxById(IDS_SELECT_REFERENCE_IMAGE, MB_YESNO) == IDYES) OnOpenRotoscopeImage();
        } else {
          OnRotoscope();
        }
      }
      break;
    case IDC_GRID_SLIDE:
      m_nGridDivisions = live::GridDivisionsForSlider(std::clamp(position, 0, 100));
      if (!m_bGrid) OnGrid();
      OnCameraMode();
      break;
    case IDC_BRIGHTNESS_SLIDE:
      if (!m_store.m_bStillImage) m_store.m_nBrightness = std::clamp(position, -128, 128);
      break;
    case IDC_CONTRAST_SLIDE:
      m_store.m_nContrast = std::clamp(position, -100, 100);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- chroma key

// Keying on needs the background file: the toggle offers its dialog, the
// plain form only says so. Off, the toggle also ends the mask mode.
void CCameraCapture::SwitchChromaKey(bool on, bool offerDialog) {
  if (on) {
    if (!QFileInfo::exists(m_strChromaBgPath)) {
      if (m_host.MessageBoxById(IDS_SELECT_BACKGROUND_IMAGE, offerDialog ? MB_OKCANCEL : MB_OK) == IDOK && offerDialog)
        OnOpenChromaBackground();
      return;
    }
    m_controls.SetButtonDown(IDC_CHROMA_KEY, true);
    m_store.m_bChromaKey = true;
    OnCameraMode();
    m_controls.RefreshChromaControls();
    m_host.SetTimer(IDT_CHROMA_ON, 100);
    return;
  }
  m_controls.SetButtonDown(IDC_CHROMA_KEY, false);
  m_store.m_bChromaKey = false;
  if (offerDialog) {
    m_nMaskMode = 0;
    m_controls.SetButtonDown(IDC_MASK_F, false);
    m_controls.SetButtonDown(IDC_MASK_B, false);
  }
  m_controls.RefreshChromaControls();
  m_host.SetTimer(IDT_CHROMA_OFF, 100);
}

void CCameraCapture::OnChromaKey() { SwitchChromaKey(!m_store.m_bChromaKey, true); }
void CCameraCapture::EnableChromaKey(bool on) { SwitchChromaKey(on, false); }

void CCameraCapture::OnOpenChromaBackground() {
  const QString path = m_controls.AskPictureFile(m_strImageFolder);
  if (path.isEmpty()) return;
  m_strChromaBgPath = path;
  OnCameraMode();
  EnableChromaKey(true);
  m_strImageFolder = QFileInfo(path).absolutePath();
}

void CCameraCapture::OnChromaKeyClear() { m_store.ClearKeyMask(); }

void CCameraCapture::OnChromaKeyS() {
  m_bShowMask = !m_bShowMask;
  m_controls.SetButtonDown(IDC_SHOW_MASK, m_bShowMask);
  m_controls.RefreshChromaControls();
  m_controls.FocusTimeline();
}

void CCameraCapture::OnAntiAliased() {
  m_store.m_bAntiAliased = !m_store.m_bAntiAliased;
  m_controls.SetButtonDown(IDC_ANTIALIASED, m_store.m_bAntiAliased);
  if (m_store.m_bAntiAliased) m_store.ApplyAntiAliasedKeyNow();
}

void CCameraCapture::OnImportChromaImage() {
  if (m_store.m_bStillImage) {
    StopStillImage();
    return;
  }
  const QString path = m_controls.AskPictureFile(m_strImageFolder);
  if (path.isEmpty()) return;
  int w, h;
  {
    CLiveStore::Guard lock(m_store);
    w = m_store.Width();
    h = m_store.Height();
  }
  const QString target = m_strWorkFolder + QStringLiteral("/Capture/Import.bmp");
  if (!FitPictureFile(path, w, h, target)) QFile::remove(target);
  m_store.m_bStillImage = true;
  m_store.LoadStillImage(Local(target));
  m_store.ReprocessStillFrame();
  m_strImageFolder = QFileInfo(path).absolutePath();
  OnCameraMode();
  m_controls.ShowTab(1);
  m_controls.EnableControls();
  m_host.SetTimer(IDT_STILL_IMAGE, 500);
}

void CCameraCapture::OnHsiChange(float l, float r, float t, float b) {
  live::KeyRange k;
  k.hueLow = l * 3.6f;
  k.hueHigh = r * 3.6f;
  k.satLow = t * 0.01f;
  k.satHigh = b * 0.01f;
  m_store.SetKeyRange(k);
}

// ---------------------------------------------------------------- overlay

void CCameraCapture::ReloadOnionSkin() {
  const QString source = m_sink.OnionSkinSourceFile();
  int w, h;
  {
    CLiveStore::Guard lock(m_store);
    w = m_store.Width();
    h = m_store.Height();
  }
  const QString target = m_strWorkFolder + QStringLiteral("/Capture/overlay.bmp");
  if (FitPictureFile(source, w, h, target))
    m_store.LoadOverlayBitmap(Local(target));
  else
    m_store.FreeOverlay();
}

void CCameraCapture::RotoscopeOff(bool reload) {
  m_bRotoscope = false;
  if (reload) ReloadOnionSkin();
  m_controls.SetButtonDown(IDC_ROTOSCOPE, false);
  m_store.m_nOverlayPercent = m_nOnionPercent;
  m_host.SetTimer(IDT_ROTOSCOPE_OFF, 1);
}

// The reference on needs its file: the toggle offers its dialog, the plain
// form only says so. Off, the toggle reloads the onion skin.
void CCameraCapture::SwitchRotoscope(bool on, bool offerDialog) {
  if (!on) {
    RotoscopeOff(offerDialog);
    return;
  }
  if (!QFileInfo::exists(m_strRotoPath)) {
    if (m_host.MessageBoxById(IDS_SELECT_REFERENCE_IMAGE,
                              offerDialog ? MB_OKCANCEL : MB_OK) == IDOK && offerDialog) OnOpenRotoscopeImage();
    return;
  }
  m_bRotoscope = true;
  OnCameraMode();
  m_controls.SetButtonDown(IDC_ROTOSCOPE, true);
  m_store.m_nOverlayPercent = m_nRotoPercent;
  m_host.SetTimer(IDT_ROTOSCOPE_ON, 1);
}

void CCameraCapture::OnRotoscope() { SwitchRotoscope(!m_bRotoscope, true); }
void CCameraCapture::EnableRotoscope(bool on) { SwitchRotoscope(on, false); }

void CCameraCapture::OnOpenRotoscopeImage() {
  const QString path = m_controls.AskPictureFile(m_strImageFolder);
  if (path.isEmpty()) return;
  m_strRotoPath = path;
  m_controls.ShowReferencePicture(path);
  EnableRotoscope(true);
  m_strImageFolder = QFileInfo(path).absolutePath();
}

void CCameraCapture::ResetForNewProject() {
  StopStillImage();
  m_store.m_bAntiAliased = false;
  m_controls.SetButtonDown(IDC_ANTIALIASED, false);
  m_store.FreeOverlay();
  if (m_bRotoscope) RotoscopeOff(false);
  if (m_store.m_bChromaKey) EnableChromaKey(false);
  m_store.LoadChromaBackground(std::string());
  m_strChromaBgPath.clear();
  m_strRotoPath.clear();
  m_controls.ShowReferencePicture(QString());
  m_sink.KeyDrawingStrokes().clear();
  m_host.Repaint(IDC_LIVE_PREVIEW);
}

void CCameraCapture::OnOverlayMax() {
  m_store.m_nOverlayPercent = m_nOnionPercent = 100;
  m_controls.SetSliderPos(IDC_ONION_SLIDE, 100);
  if (m_bRotoscope) RotoscopeOff(true);
}

void CCameraCapture::OnOverlayMin() {
  m_store.m_nOverlayPercent = m_nOnionPercent = 0;
  m_controls.SetSliderPos(IDC_ONION_SLIDE, 0);
  if (m_bRotoscope) RotoscopeOff(true);
}

void CCameraCapture::OnFrameSelected() {
  if (m_bCameraMode && !m_bRotoscope) ReloadOnionSkin();
}

// ---------------------------------------------------------------- drawing aids

void CCameraCapture::OnKeyDrawing() {
  m_bKeyDrawing = !m_bKeyDrawing;
  m_controls.SetButtonDown(IDC_KEY_DRAWING, m_bKeyDrawing);
  m_controls.FocusTimeline();
}

// Line and Freeline: choose the tool (key drawing on with it); choosing it
// again turns key drawing on when it is off, else the tool off.
void CCameraCapture::SelectTool(int tool, int button, int otherButton) {
  OnCameraMode();
  if (m_nTool != tool) {
    m_nTool = tool;
    m_controls.SetButtonDown(button, true);
    m_controls.SetButtonDown(otherButton, false);
    if (!m_bKeyDrawing) OnKeyDrawing();
  } else if (!m_bKeyDrawing) {
    OnKeyDrawing();
  } else {
    m_nTool = TOOL_NONE;
    m_controls.SetButtonDown(button, false);
  }
}

void CCameraCapture::OnLine() { SelectTool(TOOL_LINE, IDC_LINE, IDC_FREELINE); }
void CCameraCapture::OnFreeline() { SelectTool(TOOL_FREELINE, IDC_FREELINE, IDC_LINE); }

void CCameraCapture::OnClearMask() {
  OnCameraMode();
  {
    CLiveStore::Guard lock(m_store);
    m_sink.KeyDrawingStrokes().clear();
  }
  m_sink.SetModified();
}

void CCameraCapture::OnGrid() {
  m_bGrid = !m_bGrid;
  m_controls.SetButtonDown(IDC_GRID, m_bGrid);
}

void CCameraCapture::OnGridMin() {
  OnCameraMode();
  m_nGridDivisions = 3;
  m_controls.SetSliderPos(IDC_GRID_SLIDE, 0);
  if (!m_bGrid) OnGrid();
}

void CCameraCapture::OnGridMax() {
  OnCameraMode();
  m_controls.SetSliderPos(IDC_GRID_SLIDE, 100);
  m_nGridDivisions = live::GridDivisionsForSlider(100);
  if (!m_bGrid) OnGrid();
}

// F and B: with chroma key on, the same mode again ends it; otherwise the
// Mask menu chooses the region kind for the mode.
void CCameraCapture::ChooseMaskMode(int mode, int button) {
  OnCameraMode();
  if (!m_store.m_bChromaKey) return;
  if (m_nMaskMode == mode) {
    m_nMaskMode = 0;
    m_controls.SetButtonDown(button, false);
    return;
  }
  m_nMaskModePending = mode;
  const int cmd = m_controls.PopupMaskMenu(button);
  if (cmd == ID_MASK_FREELINE) OnMaskFreeline();
  if (cmd == ID_MASK_LINE) OnMaskLine();
}

void CCameraCapture::OnChromaKeyMode() { ChooseMaskMode(2, IDC_MASK_F); }
void CCameraCapture::OnChromaKeyB() { ChooseMaskMode(3, IDC_MASK_B); }

void CCameraCapture::SetRegionKind(int kind) {
  m_nRegionKindChoice = kind;
  m_nMaskMode = m_nMaskModePending;
  m_controls.SetButtonDown(IDC_MASK_F, m_nMaskMode == 2);
  m_controls.SetButtonDown(IDC_MASK_B, m_nMaskMode == 3);
}

void CCameraCapture::OnMaskFreeline() { SetRegionKind(2); }
void CCameraCapture::OnMaskLine() { SetRegionKind(1); }

bool CCameraCapture::OnLButtonDown(QPoint p) {
  if (m_bRegionActive && m_nRegionKind == 1) {
    if (static_cast<int>(m_ptRegion.size()) < kMaxRegionPoints)
      m_ptRegion.push_back(p);
    else
      m_ptRegion.back() = p;
    m_ptRegionMoving = p;
    return true;
  }
  if (!InPreview(p)) return false;
  if (m_store.m_bChromaKey && (m_nMaskMode == 2 || m_nMaskMode == 3)) {
    m_bRegionActive = true;
    m_nRegionKind = m_nRegionKindChoice;
    m_ptRegion.assign(1, p);
    m_ptRegionMoving = p;
    if (m_preview) m_preview->grabMouse(Qt::CrossCursor);
    return true;
  }
  if ((m_nTool == TOOL_FREELINE || m_nTool == TOOL_LINE) && m_bKeyDrawing) {
    m_ptStrokeStart = m_ptStrokeEnd = p;
    m_bStrokeDrag = true;
    return true;
  }
  if (m_store.m_bChromaKey && m_bCameraMode) {
    // The key-colour pick: the live pixel under the click becomes the key's centre.
    float hue = 0, sat = 0;
    bool picked = false;
    {
      CLiveStore::Guard lock(m_store);
      int col, row;
      const int w = m_store.Width(), h = m_store.Height();
      if (m_store.m_live.size() == live::FrameBytes(w, h) &&
          live::PreviewPointToCell(p - m_rcPreview.topLeft(), m_rcPreview.size(), w, h, &col, &row)) {
        const BYTE* px = m_store.m_live.data() + (static_cast<size_t>(h - 1 - row) * w + col) * 3;
        live::HueSaturation(px[0], px[1], px[2], &hue, &sat);
        picked = true;
      }
    }
    // Out of the lock: the box's change sets the key range, which takes it.
    if (picked) m_controls.CentreKeyRange(hue * 0.2777778f, sat * 100.0f);
    return true;
  }
  return false;
}

void CCameraCapture::OnMouseMove(QPoint p) {
  if (m_bRegionActive) {
    if (m_nRegionKind == 2) {
      if (static_cast<int>(m_ptRegion.size()) < kMaxRegionPoints)
        m_ptRegion.push_back(p);
      else
        m_ptRegion.back() = p;
    }
    m_ptRegionMoving = p;
  }
  if (m_preview) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (m_nMaskMode == 2 || m_nMaskMode == 3)
      shape = Qt::CrossCursor;
    else if (((m_nTool == TOOL_FREELINE || m_nTool == TOOL_LINE) && m_bKeyDrawing) || m_bStrokeDrag)
      shape = Qt::CrossCursor;
    else if (m_bCameraMode && m_store.m_bChromaKey)
      shape = Qt::PointingHandCursor;
    m_preview->setCursor(shape);
  }
  if (m_bStrokeDrag) {
    if (m_nTool == TOOL_FREELINE) {
      AddStroke(m_ptStrokeStart, p, TOOL_FREELINE);
      m_ptStrokeStart = p;
    } else {
      m_ptStrokeEnd = p;
    }
  }
}

void CCameraCapture::OnLButtonUp(QPoint p) {
  if (m_bRegionActive && m_nRegionKind == 2) {
    CloseRegion();
    return;
  }
  if (m_bStrokeDrag) {
    if (m_nTool == TOOL_LINE) AddStroke(m_ptStrokeStart, p, TOOL_LINE);
    m_sink.SetModified();
    m_bStrokeDrag = false;
  }
}

QRect CCameraCapture::StrokeReferenceRect() const {
  return live::FitPreviewRect(m_nCaptureWidth, m_nCaptureHeight, QSize(640, 480));
}

QPoint CCameraCapture::ToStrokePoint(QPoint p) const {
  const QRect ref = StrokeReferenceRect(), cur = m_rcPreview;
  if (cur.width() <= 0 || cur.height() <= 0) return p;
  const double sx = static_cast<double>(ref.width()) / cur.width();
  const double sy = static_cast<double>(ref.height()) / cur.height();
  return {ref.x() + static_cast<int>(std::lround((p.x() - cur.x()) * sx)),
          ref.y() + static_cast<int>(std::lround((p.y() - cur.y()) * sy))};
}

QPoint CCameraCapture::FromStrokePoint(int x, int y) const {
  const QRect ref = StrokeReferenceRect(), cur = m_rcPreview;
  if (ref.width() <= 0 || ref.height() <= 0) return {x - cur.x(), y - cur.y()};
  const double sx = static_cast<double>(cur.width()) / ref.width();
  const double sy = static_cast<double>(cur.height()) / ref.height();
  return {static_cast<int>(std::lround((x - ref.x()) * sx)), static_cast<int>(std::lround((y - ref.y()) * sy))};
}

void CCameraCapture::AddStroke(QPoint from, QPoint to, int tool) {
  const QPoint a = ToStrokePoint(from), b = ToStrokePoint(to);
  m_sink.KeyDrawingStrokes().push_back({a.x(), a.y(), b.x(), b.y(), m_crPen, m_crPen2, tool, m_nPenStyle, m_nPenWidth});
}

void CCameraCapture::OnLButtonDblClk(QPoint) {
  if (m_bRegionActive && m_nRegionKind == 1) CloseRegion();
}

void CCameraCapture::CloseRegion() {
  std::vector<QPoint> pts;
  for (const QPoint& q : m_ptRegion) pts.push_back(q - m_rcPreview.topLeft());
  {
    CLiveStore::Guard lock(m_store);
    const int w = m_store.Width(), h = m_store.Height();
    if (m_store.m_keyMask.size() != static_cast<size_t>(w) * h) m_store.m_keyMask.assign(static_cast<size_t>(w) * h, 0);
    live::FillMaskRegion(pts, m_rcPreview.size(), w, h, m_nMaskMode, m_store.m_keyMask.data());
    if (m_store.m_bChromaKey) m_store.RebuildChromaThumbnail();
  }
  m_bRegionActive = false;
  m_ptRegion.clear();
  if (m_preview) m_preview->releaseMouse();
}

// ---------------------------------------------------------------- painting

QImage CCameraCapture::ComposePreview() {
  const int w = m_store.Width(), h = m_store.Height();
  QImage canvas(m_rcPreview.size(), QImage::Format_RGB32);
  canvas.fill(Qt::black);
  QPainter p(&canvas);
  const QImage frame = FrameImage(m_store.m_work, w, h);
  if (!frame.isNull()) p.drawImage(QRect(QPoint(0, 0), m_rcPreview.size()), frame);
  QFont font = p.font();
  font.setPixelSize(16);
  p.setFont(font);
  const bool still = m_store.m_bStillImage;
  const int cw = canvas.width(), ch = canvas.height();
  if (m_bGrid && !still) {
    p.setPen(QPen(QColor(128, 128, 128), 1));
    for (int x : live::GridLines(cw, m_nGridDivisions)) p.drawLine(x, 0, x, ch - 1);
    for (int y : live::GridLines(ch, m_nGridDivisions)) p.drawLine(0, y, cw - 1, y);
  }
  const QPoint origin = m_rcPreview.topLeft();
  if (m_bKeyDrawing && !still) {
    for (const KeyDrawingStroke& s : m_sink.KeyDrawingStrokes()) {
      p.setPen(QPen(QColor(GetRValue(s.color), GetGValue(s.color), GetBValue(s.color)), s.width));
      p.drawLine(FromStrokePoint(s.x1, s.y1), FromStrokePoint(s.x2, s.y2));
    }
    if (m_bStrokeDrag && m_nTool == TOOL_LINE) {
      p.setPen(QPen(QColor(GetRValue(m_crPen), GetGValue(m_crPen), GetBValue(m_crPen)), 1, Qt::DotLine));
      p.drawLine(m_ptStrokeStart - origin, m_ptStrokeEnd - origin);
    }
  }
  // Mask cells, each drawn as the preview area it covers.
  if (m_bShowMask && m_store.m_bChromaKey && m_store.m_keyMask.size() == static_cast<size_t>(w) * h && w > 0) {
    for (int row = 0; row < h; ++row) {
      const int32_t* m = m_store.m_keyMask.data() + static_cast<size_t>(row) * w;
      const int y0 = row * ch / h, y1 = (row + 1) * ch / h;
      for (int col = 0; col < w; ++col) {
        if (m[col] != live::kMaskArea && m[col] != live::kMaskBackground) continue;
        const int x0 = col * cw / w, x1 = (col + 1) * cw / w;
        p.fillRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0),
                   m[col] == live::kMaskArea ? QColor(255, 0, 0) : QColor(0, 255, 0));
      }
    }
  }
  if (still) {
    p.setPen(QColor(0, 255, 0));
    p.drawText(5, 5 + p.fontMetrics().ascent(), Str(IDS_IMPORTED_IMAGE));
  }
  if (m_nMaskMode == 2 || m_nMaskMode == 3) {
    const QString hint = Str(m_nRegionKindChoice == 1 ? IDS_DOUBLE_CLICK_TO_MASK : IDS_RELEASE_TO_MASK);
    const QRect box(0, 0, std::max(0, cw - 10), 30);
    const int spread = still ? 1 : 2;
    p.setPen(still ? QColor(0, 255, 0) : QColor(255, 255, 255));
    for (int dx = -spread; dx <= spread; ++dx)
      for (int dy = -spread; dy <= spread; ++dy) p.drawText(box.translated(dx, dy), Qt::AlignRight | Qt::AlignVCenter, hint);
    p.setPen(still ? QColor(0, 0, 255) : QColor(0, 128, 0));
    p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, hint);
  }
  p.end();
  if (m_bRegionActive) {
    // Dashed outline: runs of 4 light and 4 dark pixels across the edges.
    m_nDashCount = 0;
    std::vector<QPoint> pts = m_ptRegion;
    pts.push_back(m_ptRegionMoving);
    for (size_t i = 1; i < pts.size(); ++i) {
      QPoint a = pts[i - 1] - origin, b = pts[i] - origin;
      const int steps = std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
      for (int s = 0; s < steps; ++s) {
        const int x = a.x() + (b.x() - a.x()) * s / steps, y = a.y() + (b.y() - a.y()) * s / steps;
        m_nDashCount = m_nDashCount % 8 + 1;
        if (x >= 0 && y >= 0 && x < cw && y < ch)
          canvas.setPixel(x, y, m_nDashCount <= 4 ? qRgb(200, 200, 200) : qRgb(50, 50, 50));
      }
    }
  }
  return canvas;
}

void CCameraCapture::DrawPreview() {
  if (m_store.m_bMovingWindow) return;
  // Lost camera: 20 ticks (3 s) without a frame in camera mode.
  if (m_store.m_bFrameSeen.exchange(false)) {
    m_nNoFrameTicks = 0;
  } else if (m_bCameraMode && m_bCameraOn) {
    if (++m_nNoFrameTicks >= 20) {
      m_nNoFrameTicks = 0;
      m_bCameraOn = false;
      m_bCameraLost = true;
      m_strCameraName.clear();
      if (m_bAutoCapture) OnAutoCapture();
      m_controls.EnableControls();
    }
  }
  DrawChromaPanels();
  if (!m_preview || !m_bCameraMode) {
    m_bNoCameraPainted = false;
    return;
  }
  const int w = m_store.Width(), h = m_store.Height();
  const bool still = m_store.m_bStillImage;
  if (m_bCameraOn || still) {
    m_bNoCameraPainted = false;
    if (!live::ValidFrameSize(w, h) || (!still && live::FrameBytes(w, h) != m_store.FrameBytes())) return;
    m_preview->SetPicture(ComposePreview());
    return;
  }
  if (m_bNoCameraPainted) return;
  QImage canvas(m_preview->size(), QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QPainter p(&canvas);
  p.setPen(Qt::black);
  p.drawRect(canvas.rect().adjusted(0, 0, -1, -1));
  QFont font = p.font();
  font.setPixelSize(25);
  p.setFont(font);
  p.setPen(QColor(0, 0, 128));
  p.drawText(canvas.rect().translated(2, 2), Qt::AlignCenter, Str(IDS_NO_CAPTURE_DEVICE));
  p.end();
  m_preview->SetPicture(canvas);
  m_bNoCameraPainted = true;
}

void CCameraCapture::DrawChromaPanels() {
  if (m_controls.CurrentTab() == 1 && (m_bCameraOn || m_store.m_bStillImage)) {
    const qint64 interval = m_store.Width() > 1000 ? 600 : 300;
    if (m_panelTick.isValid() && m_panelTick.elapsed() < interval) return;
    m_panelTick.start();
    m_controls.ShowChromaPanels(ChromaPanelImage(), ChromaBackgroundImage());
    m_bChromaPanelsDrawn = true;
  } else if (m_bChromaPanelsDrawn) {
    m_controls.ShowChromaPanels(QImage(), QImage());
    m_bChromaPanelsDrawn = false;
    m_panelTick.invalidate();
  }
}

QImage CCameraCapture::ChromaPanelImage() {
  CLiveStore::Guard lock(m_store);
  const int w = m_store.Width(), h = m_store.Height();
  QImage frame = FrameImage(m_store.m_raw, w, h);
  if (frame.isNull()) return QImage();
  if (m_store.m_keyMask.size() == static_cast<size_t>(w) * h)
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col)
        if (m_store.m_keyMask[static_cast<size_t>(row) * w + col] == live::kMaskBackground)
          frame.setPixel(col, row, qRgb(255, 255, 255));
  return frame;
}

QImage CCameraCapture::ChromaBackgroundImage() {
  CLiveStore::Guard lock(m_store);
  if (!m_store.m_imgChromaBg.IsValid()) return QImage();
  QImage img(static_cast<int>(m_store.m_imgChromaBg.GetWidth()), static_cast<int>(m_store.m_imgChromaBg.GetHeight()),
             QImage::Format_RGB32);
  QPainter p(&img);
  m_store.m_imgChromaBg.Draw(&p);
  p.end();
  return img;
}
