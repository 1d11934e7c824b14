// A small stand-in for the main dialog: it implements what the camera
// capture and the live preview ask of the window and of the storyboard,
// records what it was asked, and dispatches timers, posted messages, the Space
// key and the Capture button as the main dialog does.
#pragma once

#include <capture/CameraCapture.h>
#include <capture/LivePainter.h>

#include <testsupport/gui_test.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <functional>
#include <map>
#include <thread>
#include <vector>

// Puts the three interfaces that the capture code calls on one real widget, so calls come back
// here and tests read them from public fields. Timers and posted messages return through event(),
// which records each one and, once capture is set, offers it to capture and, depending on the
// answer, to painter. Both pointers start null, are set from outside and are never deleted here,
// so they must be cleared before their objects go if events can still arrive. Answers such as
// boxAnswer or refusePaste are plain fields to set before the call that reads them.
class TestStudio : public QWidget, public IStudioHost, public ICaptureSink, public ICaptureControls {
 public:
  TestStudio() {
    resize(1020, 730);
    setFocusPolicy(Qt::StrongFocus);
    m_captureButton = new QPushButton(QStringLiteral("Capture"), this);
    // The id lets GetDlgItem() in EnableControl find this button, so disabling IDC_CAPTURE really
    // blocks clicks on it.
    SetDlgCtrlID(m_captureButton, IDC_CAPTURE);
    m_captureButton->setGeometry(700, 560, 120, 40);
    QObject::connect(m_captureButton, &QPushButton::clicked, [this] {
      if (capture) capture->OnCapture();
    });
  }
  QPushButton* CaptureButton() { return m_captureButton; }

  CCameraCapture* capture = nullptr;
  CLivePainter* painter = nullptr;
  // Taken when the object is constructed, so it has to be built on the user-interface thread for
  // Check() to mean anything.
  std::thread::id uiThread = std::this_thread::get_id();
  bool calledOffUiThread = false;

  // ---- IStudioHost ----
  std::vector<UINT> boxes;
  int boxAnswer = IDOK;
  int MessageBoxById(UINT id, UINT = MB_OK) override {
    Check();
    boxes.push_back(id);
    return boxAnswer;
  }
  // Leaves no entry in boxes; a test that counts boxes sees only those raised by id.
  int MessageBoxText(const QString&, UINT = MB_OK) override {
    Check();
    return boxAnswer;
  }
  // Handlers run inside this call, so capture can be re-entered by a timer or message while one of
  // its own methods is still on the stack.
  void PumpMessages() override {
    Check();
    QCoreApplication::processEvents();
  }
  bool StopRequested() const override { return false; }
  void ClearStopRequest() override {}
  // Holds the last state asked for per id, also for ids without a widget. A missing key means that
  // nobody asked.
  std::map<int, bool> enabled;
  void EnableControl(int id, bool enable) override {
    Check();
    enabled[id] = enable;
    if (QWidget* w = GetDlgItem(this, id)) w->setEnabled(enable);
  }
  std::map<int, QString> texts;
  void SetControlText(int id, const QString& text) override {
    Check();
    texts[id] = text;
  }
  void Repaint(int) override { Check(); }
  // The :: in the body is needed: an unqualified name would find this two-argument member first
  // and not compile.
  void SetTimer(UINT_PTR id, UINT ms) override {
    Check();
    ::SetTimer(this, id, ms);
  }
  void KillTimer(UINT_PTR id) override {
    Check();
    ::KillTimer(this, id);
  }
  // Has no Check(), because the streaming thread may post. The message is handled later in
  // event(), not during this call.
  void PostToMain(UINT message, WPARAM wParam, LPARAM lParam) override { ::PostMessage(this, message, wParam, lParam); }
  QWidget* Window() override { return this; }

  // ---- ICaptureSink ----
  std::vector<QString> frames;  // picture files, frame 1 first
  bool endingTitle = false;     // the last frame is the ending title
  // Frame numbers count from 1; 0 means that no frame is highlighted.
  int highlighted = 0;
  bool refusePaste = false;
  int modified = 0;
  std::vector<int> shown;
  bool playerShown = false;
  int FrameCount() override { return static_cast<int>(frames.size()); }
  int HighlightedFrame() override { return highlighted; }
  bool IsEndingTitle(int frame) override { return endingTitle && frame == FrameCount(); }
  void ClearSelection() override { highlighted = 0; }
  // Runs before the refusal test in UserClipPaste, so a hook can still set refusePaste for the
  // same paste.
  std::function<void()> onPaste;
  // Position is where the new frame will stand, from 1 to FrameCount() + 1. With two frames, 3
  // appends and 4 is refused, leaving the list as it was.
  bool UserClipPaste(const QString& path, int position) override {
    Check();
    if (onPaste) onPaste();
    if (refusePaste || position < 1 || position > FrameCount() + 1) return false;
    frames.insert(frames.begin() + (position - 1), path);
    return true;
  }
  void ShowCapturedFrame(int frame) override {
    Check();
    highlighted = frame;
    shown.push_back(frame);
  }
  void SetModified() override { ++modified; }
  // Prefers the highlighted frame, falls back to the last one when the highlight is 0 or past the
  // end, and gives an empty string without frames.
  QString OnionSkinSourceFile() override {
    if (highlighted > 0 && highlighted <= FrameCount()) return frames[static_cast<size_t>(highlighted - 1)];
    return frames.empty() ? QString() : frames.back();
  }
  void ShowPlayer(bool show) override { playerShown = show; }
  QString captureFolder;
  int captureWidth = 640, captureHeight = 480;
  std::vector<KeyDrawingStroke> strokes;
  QString CaptureFolder() override { return captureFolder; }
  void CaptureSize(int* width, int* height) override {
    *width = captureWidth;
    *height = captureHeight;
  }
  std::vector<KeyDrawingStroke>& KeyDrawingStrokes() override { return strokes; }

  // ---- ICaptureControls ----
  std::map<int, bool> down;
  std::map<int, int> sliders;
  int progress = -1, progressElapsed = 0;
  QString info;
  QString pictureToOpen;
  int maskMenuAnswer = ID_MASK_FREELINE;
  int enableControlsCalls = 0;
  void SetButtonDown(int id, bool d) override {
    Check();
    down[id] = d;
  }
  void SetSliderPos(int id, int pos) override {
    Check();
    sliders[id] = pos;
  }
  void FocusTimeline() override { Check(); }
  void EnableControls() override {
    Check();
    ++enableControlsCalls;
  }
  void DisableControls() override { Check(); }
  void ShowTab(int) override {}
  int CurrentTab() override { return 0; }
  void SetFrameInfo(const QString& text) override { info = text; }
  std::vector<int> progressSeen;
  void SetAutoProgress(int percent, int elapsed, int) override {
    progressSeen.push_back(percent);
    progress = percent;
    progressElapsed = elapsed;
  }
  QString AskPictureFile(const QString&) override { return pictureToOpen; }
  int PopupMaskMenu(int) override { return maskMenuAnswer; }
  std::vector<std::pair<float, float>> keyCentres;
  void CentreKeyRange(float hue, float saturation) override { keyCentres.emplace_back(hue, saturation); }

  std::vector<RecordedMessage> posted;

 protected:
  // The two calls on capture answer in opposite senses: painter gets a timer when OnTimer returns
  // false, but a message when OnMessage returns true. Recording comes first, so messages pumped by
  // a handler are listed after the one that caused them.
  bool event(QEvent* e) override {
    if (CMessageEvent* m = IsMessage(e)) {
      posted.push_back({m->message, m->wParam, m->lParam});
      if (capture) {
        if (m->message == WM_TIMER) {
          if (!capture->OnTimer(m->wParam) && painter) painter->OnTimer(m->wParam);
        } else if (capture->OnMessage(m->message, m->wParam, m->lParam) && painter) {
          painter->OnMessage(m->message, m->wParam, m->lParam);
        }
      }
      return true;
    }
    return QWidget::event(e);
  }
  // Space captures as the main dialog's key handling does.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Space && capture) {
      // Delivers waiting timers and messages first, so the three flags tested next are up to date.
      PumpMessages();
      if (!capture->m_bAutoCapture && !capture->m_bCapturing && capture->m_bPreviewPainted) capture->OnCapture();
      return;
    }
    QWidget::keyPressEvent(e);
  }

 private:
  // Widgets and window calls only on the user-interface thread.
  void Check() {
    // Only notes the breach and never resets it, so one check at the end of a test covers all
    // earlier calls.
    if (std::this_thread::get_id() != uiThread) calledOffUiThread = true;
  }
  QPushButton* m_captureButton;
};
