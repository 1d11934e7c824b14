/*
 * Lets the user edit project texts, folders, frame rate and camera through two different paths.
 * Texts, folders, rate and the stop option stay in the dialog until accept writes them back, so
 * Cancel drops them. A new camera or capture size takes effect at once: the change handler stops
 * the preview, locks both lists and starts a short timer, and OnTimer then restarts the camera and
 * waits for matching frames. That wait pumps messages, so handlers can run again inside it, and
 * g_bSettingsTimerBusy keeps OnTimer from nesting.
 */
#include <app/SettingsDlg.h>
#include <app/StudioMainDlg.h>

#include <capture/CameraCapture.h>
#include <capture/LiveStore.h>
#include <storyboard/Playback.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>

#include <controls/FolderBrowser.h>
#include <host/FileNames.h>
#include <host/MessagePump.h>
#include <host/UserRegistry.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

// Set while OnTimer runs. Every way out of OnTimer must clear it, or later camera and size changes
// would be ignored and both lists would stay disabled.
int g_bSettingsTimerBusy = 0;

namespace {
// The order matters: the rate list is filled from this array, so a list index is also an index
// here. Index 7, for example, means 20 frames per second.
const int kRates[10] = {1, 2, 3, 4, 5, 10, 15, 20, 25, 30};
}

// Builds the widgets and connections; apart from the rate list, the values come in OnInitDialog at
// the first show. Control ids are set because Edit and Button find their widgets by id.
CSettingsDlg::CSettingsDlg(CStudioMainDlg* main) : QDialog(main), m_pMain(main) {
  setWindowTitle("Settings");
  QFont f(ZtLoadString(IDS_DIALOG_FONT));
  f.setPointSize(9);
  setFont(f);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 16, 16, 12);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  auto edit = [this](int id, bool readOnly) {
    auto* e = new QLineEdit(this);
    SetDlgCtrlID(e, id);
    e->setReadOnly(readOnly);
    return e;
  };
  auto combo = [this](int id) {
    auto* c = new QComboBox(this);
    SetDlgCtrlID(c, id);
    return c;
  };
  auto button = [this](int id, const char* text) {
    auto* b = new QPushButton(text, this);
    SetDlgCtrlID(b, id);
    // Push buttons in a QDialog are auto-default, so Enter would press whichever has focus;
    // turning that off leaves Enter to OK.
    b->setAutoDefault(false);
    return b;
  };
  int row = 0;
  // Captures row by reference and advances it, so the order of calls is the order on screen. A
  // field without an extra widget spans both remaining columns.
  auto line = [&](const char* label, QWidget* field, QWidget* extra = nullptr) {
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(field, row, 1, 1, extra ? 1 : 2);
    if (extra) grid->addWidget(extra, row, 2);
    ++row;
  };
  m_editTitle = edit(IDC_SETTINGS_TITLE, false);
  m_editAuthor = edit(IDC_SETTINGS_AUTHOR, false);
  m_editComments = edit(IDC_SETTINGS_COMMENTS, false);
  m_cameraList = combo(IDC_SETTINGS_CAMERA);
  m_sizeList = combo(IDC_SETTINGS_SIZE);
  m_rateList = combo(IDC_SETTINGS_RATE);
  for (int r : kRates) m_rateList->addItem(QString("%1 Frame per second").arg(r));
  // Read-only, so the text shown changes together with the folder member that accept stores,
  // through SearchFolder.
  m_editCapture = edit(IDC_SETTINGS_CAPTURE_FOLDER, true);
  m_editAudio = edit(IDC_SETTINGS_AUDIO_FOLDER, true);
  QPushButton* setup = button(IDC_SETTINGS_CAMERA_SETUP, "Setup");
  QPushButton* searchCapture = button(IDC_SETTINGS_CAPTURE_SEARCH, "Search");
  QPushButton* searchAudio = button(IDC_SETTINGS_AUDIO_SEARCH, "Search");
  line("Title", m_editTitle);
  line("Author", m_editAuthor);
  line("Comments", m_editComments);
  line("Camera Device", m_cameraList, setup);
  line("Capture Size", m_sizeList);
  line("Frame Rate", m_rateList);
  line("Capture Folder", m_editCapture, searchCapture);
  line("Audio Folder", m_editAudio, searchAudio);
  auto* audio = new QGroupBox("Audio", this);
  auto* audioLayout = new QVBoxLayout(audio);
  m_stopCheck = new QCheckBox("Stop recording at the last frame.", audio);
  SetDlgCtrlID(m_stopCheck, IDC_SETTINGS_STOP_CAMERA);
  audioLayout->addWidget(m_stopCheck);
  grid->addWidget(audio, row++, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QPushButton* ok = button(IDOK, "OK");
  ok->setDefault(true);
  QPushButton* cancel = button(IDCANCEL, "Cancel");
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons, row, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  // The layout's minimum size raises the height of 0 to what the rows need.
  resize(504, 0);

  connect(ok, &QPushButton::clicked, this, &CSettingsDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(searchCapture, &QPushButton::clicked, this, &CSettingsDlg::OnSearchCaptureFolder);
  connect(searchAudio, &QPushButton::clicked, this, &CSettingsDlg::OnSearchAudioFolder);
  connect(m_stopCheck, &QCheckBox::clicked, this, &CSettingsDlg::OnStopAtLastFrame);
  // QComboBox::activated fires on a user's choice and not on setCurrentIndex, so filling the lists
  // in code doesn't restart the camera.
  connect(m_cameraList, qOverload<int>(&QComboBox::activated), this, &CSettingsDlg::OnCameraChange);
  connect(m_sizeList, qOverload<int>(&QComboBox::activated), this, &CSettingsDlg::OnCaptureSizeChange);
  connect(setup, &QPushButton::clicked, this, &CSettingsDlg::OnDeviceSetup);
}

// A timer may still be pending when the dialog closes and must not fire for a destroyed object.
CSettingsDlg::~CSettingsDlg() {
  ::KillTimer(this, IDT_SETTINGS_CAMERA);
  ::KillTimer(this, IDT_SETTINGS_SIZE);
}

QLineEdit* CSettingsDlg::Edit(int id) const { return GetDlgItemAs<QLineEdit>(this, id); }

QPushButton* CSettingsDlg::Button(int id) const { return GetDlgItemAs<QPushButton>(this, id); }

// An index outside the list, such as -1 for no selection, gives 5.
int CSettingsDlg::FramesPerSecondOfEntry(int index) { return index >= 0 && index < 10 ? kRates[index] : 5; }

// Accepts the text that FillCaptureSizes writes: "640 x 480" gives 640 and 480. Other text, such
// as a placeholder entry, or a zero size returns false and leaves the outputs untouched. The
// five-digit limit keeps toInt within range.
bool CSettingsDlg::ParseCaptureSize(const QString& text, int* width, int* height) {
  static const QRegularExpression size(R"(^\s*(\d{1,5})\s*x\s*(\d{1,5})\s*$)");
  const QRegularExpressionMatch m = size.match(text);
  if (!m.hasMatch()) return false;
  const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
  if (w <= 0 || h <= 0) return false;
  *width = w;
  *height = h;
  return true;
}

// Runs the setup once, before the base class handles the event, so hiding and showing the dialog
// again keeps unsaved edits.
void CSettingsDlg::showEvent(QShowEvent* e) {
  if (!m_bInitDone) {
    m_bInitDone = true;
    OnInitDialog();
  }
  QDialog::showEvent(e);
}

void CSettingsDlg::OnInitDialog() {
  CStudioMainDlg& main = *m_pMain;
  CCameraCapture& cam = main.Camera();
  m_strCaptureFolder = QString::fromStdString(main.Storyboard().m_strCaptureFolder);
  m_strAudioFolder = QString::fromStdString(main.Storyboard().m_strAudioFolder);
  m_rateList->setCurrentIndex(main.Storyboard().FrameRateIndex());
  m_bStopAtLastFrame = main.m_bStopAtLastFrame;
  m_stopCheck->setChecked(m_bStopAtLastFrame);
  const CStoryboard& sb = main.Storyboard();
  m_editTitle->setText(QString::fromStdString(sb.m_strTitle));
  m_editAuthor->setText(QString::fromStdString(sb.m_strAuthor));
  m_editComments->setText(QString::fromStdString(sb.m_strComments));
  std::vector<std::string> names;
  CCaptureGraph::EnumDevices(names);
  // 0 remains if no device carries the stored name. With a match at i = 1 the value becomes 2.
  cam.m_nCameraSel = 0;
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    const QString name = QString::fromLocal8Bit(names[i].c_str());
    m_cameraList->addItem(name);
    if (name == cam.m_strCameraName) {
      m_cameraList->setCurrentIndex(i);
      cam.m_nCameraSel = i + 1;  // the main camera list starts with "None"
    }
  }
  // Sizes come from the open capture graph, so without a device or a chosen camera the size list
  // gets a placeholder instead.
  if (names.empty()) {
    m_cameraList->addItem(ZtLoadString(IDS_NONE));
    m_sizeList->addItem(ZtLoadString(IDS_NONE));
  } else if (cam.m_strCameraName.isEmpty()) {
    m_sizeList->addItem(ZtLoadString(IDS_NONE));
  } else {
    FillCaptureSizes();
  }
  main.Playback().StopPlayer();
  m_editCapture->setText(m_strCaptureFolder);
  m_editAudio->setText(m_strAudioFolder);
  for (QLineEdit* e : {m_editCapture, m_editAudio}) e->setCursorPosition(0);
}

// Stops at the first invalid slot, so valid sizes must sit together at the front of the array. The
// size in use is selected when the graph lists it.
void CSettingsDlg::FillCaptureSizes() {
  m_sizeList->clear();
  const CCameraCapture& cam = m_pMain->Camera();
  const CaptureSizeEntry* sizes = cam.m_graph.Sizes();
  for (int i = 0; i < kCaptureSizeSlots && sizes[i].valid; ++i) {
    m_sizeList->addItem(QString("%1 x %2").arg(sizes[i].width).arg(sizes[i].height));
    if (sizes[i].width == cam.m_nCaptureWidth && sizes[i].height == cam.m_nCaptureHeight)
      m_sizeList->setCurrentIndex(m_sizeList->count() - 1);
  }
}

// On any result but 1 the folder and the field stay as they were and false is returned.
bool CSettingsDlg::SearchFolder(QString& folder, QLineEdit* edit) {
  CFolderBrowser browser(ZtLoadString(IDS_SELECT_FOLDER), QString(), folder, QString(), nullptr);
  if (browser.Browse() != 1) return false;
  folder = browser.GetPath();
  edit->setText(folder);
  edit->setCursorPosition(0);
  return true;
}

void CSettingsDlg::OnSearchCaptureFolder() { SearchFolder(m_strCaptureFolder, m_editCapture); }

void CSettingsDlg::OnSearchAudioFolder() { SearchFolder(m_strAudioFolder, m_editAudio); }

void CSettingsDlg::OnStopAtLastFrame() { m_bStopAtLastFrame = m_stopCheck->isChecked(); }

// The restart is left to OnTimer, so this handler returns first. Both lists stay disabled until
// then, which prevents a second choice in between.
void CSettingsDlg::OnCameraChange() {
  if (m_cameraList->currentText() == ZtLoadString(IDS_NONE)) return;
  m_pMain->KillTimer(IDT_PREVIEW);
  m_sizeList->setEnabled(false);
  m_cameraList->setEnabled(false);
  ::SetTimer(this, IDT_SETTINGS_CAMERA, 100);
}

void CSettingsDlg::OnCaptureSizeChange() {
  int w = 0, h = 0;
  // A placeholder entry fails to parse and ends here, before anything is stopped.
  if (!ParseCaptureSize(m_sizeList->currentText(), &w, &h)) return;
  CCameraCapture& cam = m_pMain->Camera();
  if (w == cam.m_nCaptureWidth && h == cam.m_nCaptureHeight) return;
  m_pMain->KillTimer(IDT_PREVIEW);
  m_sizeList->setEnabled(false);
  m_cameraList->setEnabled(false);
  // The project's frame size, which the camera captures at and the project
  // file keeps; the switch is not undone by Cancel.
  CStoryboard& sb = m_pMain->Storyboard();
  // The project's size can differ from the camera's current one tested above, so it is compared
  // separately before the project is marked as changed.
  if (sb.m_nWidth != w || sb.m_nHeight != h) sb.SetModified(true);
  sb.m_nWidth = w;
  sb.m_nHeight = h;
  ::SetTimer(this, IDT_SETTINGS_SIZE, 100);
}

void CSettingsDlg::OnDeviceSetup() { m_pMain->Camera().m_graph.ShowDeviceProperties(); }

// Message events are consumed here even when they aren't timers; other events go on to QDialog.
bool CSettingsDlg::event(QEvent* e) {
  if (CMessageEvent* m = IsMessage(e)) {
    if (m->message == WM_TIMER) OnTimer(m->wParam);
    return true;
  }
  return QDialog::event(e);
}

// Both timer ids restart the camera selected in the list. They differ in that a camera change also
// refills the size list, while a size change keeps it.
void CSettingsDlg::OnTimer(UINT_PTR id) {
  // A nested call returns before KillTimer, so its timer keeps running and is served once the flag
  // is clear.
  if (g_bSettingsTimerBusy) return;
  g_bSettingsTimerBusy = 1;
  ::KillTimer(this, id);
  CStudioMainDlg& main = *m_pMain;
  CCameraCapture& cam = main.Camera();
  // Used by the early exits: unlocks the lists, clears the busy flag and restarts the preview that
  // the change handler stopped.
  auto restore = [&] {
    m_sizeList->setEnabled(true);
    m_cameraList->setEnabled(true);
    g_bSettingsTimerBusy = 0;
    main.SetTimer(IDT_PREVIEW, 150);
  };
  const int index = m_cameraList->currentIndex();
  if (index < 0) {
    m_sizeList->clear();
    m_sizeList->addItem(ZtLoadString(IDS_NONE));
    restore();
    return;
  }
  cam.m_strCameraName = m_cameraList->currentText().left(79);
  main.LiveStore().LoadChromaBackground(std::string());
  // Stop, dump state 0 and teardown, with the frame callback let go first.
  cam.ShutDownCamera();
  cam.SelectCamera(index);
  // The camera didn't start, so no sizes can be offered; the lists are unlocked to let the user
  // pick another device.
  if (!cam.m_bCameraOn) {
    m_sizeList->clear();
    m_sizeList->addItem(ZtLoadString(IDS_NONE));
    main.LiveStore().m_bMovingWindow = false;
    restore();
    return;
  }
  cam.m_nCameraSel = index + 1;
  if (id == IDT_SETTINGS_CAMERA) FillCaptureSizes();
  Button(IDOK)->setFocus();
  // Waits for frames of the new format; the camera thread updates the
  // header under the capture lock, so it is read under it too.
  const QSize want(cam.m_nCaptureWidth, cam.m_nCaptureHeight);
  QDeadlineTimer deadline(3000);
  // Gives up after 3000 ms and carries on, so a camera that never delivers the wanted format can't
  // hold the dialog forever.
  while (!deadline.hasExpired()) {
    int w = 0, h = 0;
    DWORD bytes = 0;
    {
      // The inner scope releases the lock before messages are pumped; holding it would keep the
      // camera thread from updating the header being waited for.
      CLiveStore::Guard lock(main.LiveStore());
      w = main.LiveStore().Width();
      h = main.LiveStore().Height();
      bytes = main.LiveStore().FrameBytes();
    }
    // Size and byte count must agree at 3 bytes per pixel: 640 x 480 needs 921600.
    if (w == want.width() && h == want.height() && static_cast<DWORD>(w) * static_cast<DWORD>(h) * 3 == bytes) break;
    PumpMessages();
  }
  main.EnableControls();
  main.SetTimer(IDT_PREVIEW, 150);
  m_sizeList->setEnabled(true);
  m_cameraList->setEnabled(true);
  g_bSettingsTimerBusy = 0;
}

namespace {
// Drops Esc key presses while the dialog waits for the camera.
class EscDropper : public QObject {
 public:
  // Returning true swallows the event. Esc would otherwise reject the dialog while OnTimer is
  // still running on it.
  bool eventFilter(QObject*, QEvent* e) override {
    return e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
  }
};
}  // namespace

// The filter covers the whole application, so it is installed just for this pump and removed
// before the local object goes away.
void CSettingsDlg::PumpMessages() {
  EscDropper dropper;
  qApp->installEventFilter(&dropper);
  PumpWaitingMessages();
  qApp->removeEventFilter(&dropper);
}

// Writes the held values back, marking the project as changed only where a value differs, so OK
// without edits leaves it unmodified.
void CSettingsDlg::accept() {
  CStudioMainDlg& main = *m_pMain;
  CStoryboard& sb = main.Storyboard();
  auto takeFolder = [&](std::string& field, const QString& folder) {
    if (folder.toStdString() == field) return;
    field = folder.toStdString();
    sb.SetModified(true);
  };
  takeFolder(sb.m_strCaptureFolder, m_strCaptureFolder);
  takeFolder(sb.m_strAudioFolder, m_strAudioFolder);
  // The storyboard keeps the rate; the main window's list follows it.
  const int rate = m_rateList->currentIndex();
  if (rate != sb.FrameRateIndex()) {
    sb.ApplyFrameDuration(FramesPerSecondOfEntry(rate));
    sb.SetModified(true);
  }
  auto take = [&](std::string& field, QLineEdit* edit) {
    const std::string text = edit->text().toStdString();
    if (text != field) {
      field = text;
      sb.SetModified(true);
    }
  };
  take(sb.m_strTitle, m_editTitle);
  take(sb.m_strAuthor, m_editAuthor);
  take(sb.m_strComments, m_editComments);
  // This option belongs to the main dialog, not the storyboard, so it doesn't mark the project as
  // changed.
  main.m_bStopAtLastFrame = m_bStopAtLastFrame;
  QDialog::accept();
}
