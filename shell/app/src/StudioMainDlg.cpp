// Construction, start-up, close path and teardown of the main window, and
// its part of IStudioHost.
#include <app/StoryboardDialogs.h>
#include <app/StudioWiring.h>
#include <host/StepLog.h>
#include <app/StudioApp.h>
#include <app/StudioMainDlg.h>
#include <app/CameraCommands.h>

#include <capture/CameraCapture.h>
#include <capture/LivePainter.h>
#include <capture/LiveStore.h>
#include <capture/Narration.h>
#include <render/ExportCommands.h>
#include <storyboard/AudioClips.h>
#include <storyboard/Playback.h>
#include <render/ZtDShowEditTarget.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>
#include <storyboard/UploaderLink.h>

#include <host/FileNames.h>
#include <host/MessagePump.h>
#include <host/UserRegistry.h>
#include <controls/HsiRangeBox.h>
#include <controls/InfoPanel.h>
#include <controls/ProgressButton.h>
#include <controls/TextLabel.h>
#include <controls/SkinButton.h>
#include <controls/Sliders.h>
#include <controls/ImagePreviewBox.h>
#include <controls/NumberPromptDlg.h>
#include <ui/message.h>
#include <ui/msgbox.h>
#include <resources/ResourceIds.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QPushButton>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRubberBand>
#include <QScreen>
#include <QThread>

namespace {
// The ids of the skinned buttons of the window.
const int kSkinButtonIds[] = {
    IDC_CAPTURE, IDC_AUTO_CAPTURE, IDC_GRID, IDC_BRIGHT, IDC_CONTRAST, IDC_MIRROR, IDC_FREELINE, IDC_LINE,
    IDC_CLEAR_STROKES, IDC_KEY_DRAWING, IDC_CHROMA_BACKGROUND_OPEN, IDC_PEN, IDC_MASK_F, IDC_MASK_B,
    IDC_MASK_CLEAR, IDC_BG_MUSIC_CLEAR, IDC_ADD_AUDIO, IDC_ADD_IMAGE, IDC_PLAY, IDC_NEXT, IDC_FIRST, IDC_PREV, IDC_LAST,
    IDC_NARRATION_REC, IDC_NARRATION_STOP, IDC_NARRATION_SETUP, IDC_MENU, IDC_CLOSE,
    IDC_TAB_SETTING, IDC_TAB_ROTOSCOPE, IDC_TAB_CHROMA_KEY, IDC_TAB_TOOLS, IDC_DEL_IMAGE, IDC_MINIMIZE, IDC_INFO,
    IDC_PAUSE, IDC_GRID_MIN, IDC_GRID_MAX, IDC_OVERLAY_MIN, IDC_OVERLAY_MAX, IDC_ZOOM_SMALL, IDC_ZOOM_LARGE,
    IDC_ZOOM_MEDIUM, IDC_HELP, IDC_KEY_MIN_SLIDE, IDC_KEY_MAX_SLIDE, IDC_KEY_COLOR_SLIDE, IDC_CHROMA_KEY, IDC_ROTOSCOPE,
    IDC_CAMERA_SETUP, IDC_ROTOSCOPE_OPEN, IDC_CAMERA_MODE, IDC_BG_MUSIC_OPEN, IDC_FRAME_MODE, IDC_SHOW_MASK,
    IDC_ADD_TITLE,
    IDC_END_TITLE, IDC_RESTORE, IDC_MAXIMIZE, IDC_IMPORT_CHROMA_IMAGE, IDC_ANTIALIASED, IDC_FLIP, IDC_ADJUST_DEFAULT,
    IDC_ADD_AUDIO_PANEL, IDC_DEL_AUDIO, IDC_REPEAT, IDC_ONE_STEP};

// Captions of the controls (the buttons' accessible names; only "Bright"
// draws its caption over the image).
const struct {
  int id;
  // An ampersand marks the shortcut letter in Qt, so "&Capture" answers to Alt+C.
  const char* text;
} kCaptions[] = {
    {IDC_CAPTURE, "&Capture"}, {IDC_AUTO_CAPTURE, "Auto Capture"}, {IDC_GRID, "Grid"}, {IDC_BRIGHT, "Bright"},
    {IDC_CONTRAST, "Contrast"},
    {IDC_MIRROR, "M"}, {IDC_FREELINE, "Freeline"}, {IDC_LINE, "Line"}, {IDC_CLEAR_STROKES, "Clear"},
    {IDC_KEY_DRAWING, "Key drawing"},
    {IDC_CHROMA_BACKGROUND_OPEN, "open"}, {IDC_PEN, "Pen"}, {IDC_MASK_F, "F"}, {IDC_MASK_B, "B"}, {IDC_MASK_CLEAR, "C"},
    {IDC_BG_MUSIC_CLEAR, "BG MUSIC Clear"},
    {IDC_ADD_AUDIO, "Add Audio"}, {IDC_ADD_IMAGE, "Add Image"}, {IDC_PLAY, "Play"}, {IDC_NEXT, "Next"},
    {IDC_FIRST, "First"},
    {IDC_PREV, "Prev"}, {IDC_LAST, "Last"}, {IDC_NARRATION_REC, "Rec"}, {IDC_NARRATION_STOP, "Stop"},
    {IDC_NARRATION_SETUP, "Setup"}, {IDC_MENU, "Menu"},
    {IDC_CLOSE, "Close"}, {IDC_TAB_SETTING, "Setting"}, {IDC_TAB_ROTOSCOPE, "Rotoscope"},
    {IDC_TAB_CHROMA_KEY, "Chroma Key"}, {IDC_TAB_TOOLS, "Tools"},
    {IDC_DEL_IMAGE, "Del Image"}, {IDC_MINIMIZE, "Min"}, {IDC_INFO, "Info"}, {IDC_PAUSE, "Pause"},
    {IDC_GRID_MIN, "Grid min"},
    {IDC_GRID_MAX, "Grid max"}, {IDC_OVERLAY_MIN, "min"}, {IDC_OVERLAY_MAX, "max"}, {IDC_ZOOM_SMALL, "Min"},
    {IDC_ZOOM_LARGE, "Max"}, {IDC_ZOOM_MEDIUM, "Mid"},
    {IDC_HELP, "Help"}, {IDC_KEY_MIN_SLIDE, "Min Slide"}, {IDC_KEY_MAX_SLIDE, "Max Slide"},
    {IDC_KEY_COLOR_SLIDE, "Color slide"},
    {IDC_CHROMA_KEY, "Chroma key"}, {IDC_ROTOSCOPE, "Rotoscope"}, {IDC_CAMERA_SETUP, "Setup"},
    {IDC_ROTOSCOPE_OPEN, "open"}, {IDC_CAMERA_MODE, "Camera"},
    {IDC_BG_MUSIC_OPEN, "bg music open"}, {IDC_FRAME_MODE, "Frame"}, {IDC_SHOW_MASK, "S"}, {IDC_ADD_TITLE, "Add Title"},
    {IDC_END_TITLE, "End Title"},
    {IDC_RESTORE, "Normal"}, {IDC_MAXIMIZE, "Max"}, {IDC_IMPORT_CHROMA_IMAGE, "blankimage"},
    {IDC_ANTIALIASED, "AntiAliased"}, {IDC_FLIP, "F"},
    {IDC_ADJUST_DEFAULT, "D"}, {IDC_ADD_AUDIO_PANEL, "Add Audio"}, {IDC_DEL_AUDIO, "Del Audio"}, {IDC_REPEAT, "Repeat"},
    {IDC_ONE_STEP, "1Step"},
    {IDC_GRID_SLIDE, "Grid slide"}, {IDC_BRIGHTNESS_SLIDE, "Brightness slide"}, {IDC_CONTRAST_SLIDE, "Contrast slide"},
    {IDC_ONION_SLIDE, "Transparency Slide"}, {IDC_ROTO_SLIDE, "rotoscope Transparency Slide"}};

}  // namespace

// Builds the helper objects and the controls, but loads no project and starts no camera; that
// waits for OnInitDialog and StartupTimer. The order matters, as later objects take references to
// earlier ones.
CStudioMainDlg::CStudioMainDlg(CStudioApp* app, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), m_pApp(app) {
  setObjectName("CStudioMainDlg");
  // Qt does not clear the background with this attribute, so the painting code has to cover the
  // whole area it is asked to draw.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setCursor(Qt::ArrowCursor);
  setWindowIcon(QIcon(QPixmap::fromImage(ZtLoadBitmap(10001))));
  m_dialogFont = QFont(ZtLoadString(IDS_DIALOG_FONT));
  // The height is in pixels, not points, so the text keeps its size against the pixel-based layout
  // at other screen resolutions.
  m_dialogFont.setPixelSize(m_nFontHeight);
  // Comes first, as the preview, camera, dialogs, audio and export links below are all taken from
  // it.
  m_wiring = std::make_unique<CStudioWiring>(*this);
  ZtInstallRenderTargets();  // the editing target renders exports and the preview
  m_storyboard = std::make_unique<CStoryboard>(*this);
  m_storyboard->SetPreview(&m_wiring->Preview());
  m_storyboard->SetCamera(&m_wiring->Camera());
  m_dialogs = std::make_unique<CStoryboardDialogs>(*this, *m_wiring);
  m_storyboard->SetDialogs(m_dialogs.get());
  m_audio = std::make_unique<CAudioClips>(*this, m_wiring->AudioClips());
  // The lambda looks up m_dialogs when a sound is chosen, so the dialogs object has to live as
  // long as the audio clips may ask for a file.
  m_audio->SetFileChooser([this](QWidget* parent, const QString& filter, const QString& folder) {
    return m_dialogs->ChooseSoundFile(parent, filter, folder);
  });
  m_storyboard->SetAudioClips(m_audio.get());
  // The store precedes the camera, the painter and the camera commands because each is given a
  // reference to it. The painter also needs the camera, and the commands need both, so moving one
  // up would dereference an empty pointer.
  m_live = std::make_unique<CLiveStore>(*this);
  ICaptureSink& sink = m_wiring->CaptureSink();
  ICaptureControls& controls = m_wiring->CaptureControls();
  m_camera = std::make_unique<CCameraCapture>(*this, *m_live, sink, controls);
  m_painter = std::make_unique<CLivePainter>(*this, *m_live, sink, controls, *m_camera);
  m_cameraCommands = std::make_unique<CCameraCommands>(*this, *m_live, sink, controls, *m_camera, *m_painter);
  m_narration = std::make_unique<CNarration>(*this, m_wiring->Narration());
  m_playback = std::make_unique<CPlayback>(*this, *m_storyboard, m_wiring->Playback());
  m_export = std::make_unique<CExportCommands>(*this);
  m_export->SetLinks(&m_wiring->Export());
  m_uploader = std::make_unique<CUploaderLink>(*this, m_wiring->Uploader());
  // Gives the screen area free of panels and taskbars, asked anew on each call because the window
  // may have moved to another screen. Without any screen it falls back to 1280 by 1024.
  m_workArea = [this] {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1280, 1024);
  };
  // Needs m_painter, which makes the live preview widget.
  CreateControls();
  // The filter sits on the application, so it sees the events of all widgets and not just those of
  // this window.
  qApp->installEventFilter(this);
}

CStudioMainDlg::~CStudioMainDlg() {
  // Removed first, so that events raised during the teardown do not reach a half-destroyed window.
  qApp->removeEventFilter(this);
  delete m_dragFrame;
  // Catches a window that was initialised but goes away without passing through done(). The flag
  // m_bDestroyed keeps the teardown from running twice.
  if (m_bInitDone && !m_bDestroyed) OnDestroy();
}

// The controls of the window's template, by id.
void CStudioMainDlg::CreateControls() {
  // Gives the widget its control id and enters it in m_controls, where the id-based methods such
  // as EnableControl and Repaint find it. The widgets are children of the window, so Qt deletes
  // them.
  auto add = [this](QWidget* w, int id) {
    SetDlgCtrlID(w, id);
    m_controls.insert(id, w);
    return w;
  };
  m_controls.insert(IDC_LIVE_PREVIEW, m_painter->CreatePreview(this));
  SetDlgCtrlID(m_controls.value(IDC_LIVE_PREVIEW), IDC_LIVE_PREVIEW);
  for (int id : kSkinButtonIds) {
    auto* b = new CSkinButton(this);
    add(b, id);
    // The id is captured by value because the loop variable is gone by the time the button is
    // clicked.
    connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
  }
  for (int id : {IDC_GRID_SLIDE, IDC_BRIGHTNESS_SLIDE, IDC_CONTRAST_SLIDE, IDC_ONION_SLIDE, IDC_ROTO_SLIDE}) {
    auto* s = new CSkinSlider(this);
    add(s, id);
    // Sends a command when the slider is let go; scroll messages go another way, through
    // WM_HSCROLL in event().
    connect(s, &QAbstractButton::released, this, [this, id] { OnCommand(id); });
  }
  add(new CRangeSlider(this), IDC_HUE_RANGE);
  add(new CRangeSlider(this), IDC_SATURATION_RANGE)->hide();
  for (int id : {IDC_CAPTURE_LABEL, IDC_TAB_TITLE, IDC_FRAME_LABEL, IDC_TOTAL_LABEL}) add(new CTextLabel(this), id);
  m_lblTabTitle = Item<CTextLabel>(IDC_TAB_TITLE);
  auto* progress = new CProgressButton(this);
  add(progress, IDC_AUTO_PROGRESS);
  connect(progress, &QAbstractButton::clicked, this, [this] { OnCommand(IDC_AUTO_PROGRESS); });
  add(new CHsiRangeBox(this), IDC_HSI_BOX);
  add(new CImagePreviewBox(this), IDC_ROTOSCOPE_VIEW);
  auto* interval = new QComboBox(this);
  interval->addItems({"1 sec", "3 sec", "5 sec", "10 sec", "20 sec", "30 sec", "40 sec", "1 min", "2 min",
                      "10 min", "30 min", "1 hr", "10 hr"});
  add(interval, IDC_AUTO_INTERVAL);
  // The activated signal comes from a choice by the user, not from setCurrentIndex, so setting the
  // start value in OnInitDialog does not run the command.
  connect(interval, qOverload<int>(&QComboBox::activated), this, [this] { OnCommand(IDC_AUTO_INTERVAL, 5); });
  auto* cameras = new QComboBox(this);
  add(cameras, IDC_CAMERA_COMBO);
  connect(cameras, qOverload<int>(&QComboBox::activated), this, [this] { OnCommand(IDC_CAMERA_COMBO, 1); });
  auto* rates = new QComboBox(this);
  for (const char* r : {"1", "2", "3", "4", "5", "10", "15", "20", "25", "30"})
    rates->addItem(QString("%1 Frame per second").arg(r));
  add(rates, IDC_FRAME_RATE);
  connect(rates, qOverload<int>(&QComboBox::activated), this, [this] { OnCommand(IDC_FRAME_RATE, 1); });
  auto* back = new QPushButton("<-", this);
  add(back, IDC_CAMERA_ONOFF)->hide();
  connect(back, &QPushButton::clicked, this, [this] { OnCommand(IDC_CAMERA_ONOFF); });
  add(new QPushButton("Focus Button", this), IDC_FOCUS_BUTTON)->hide();
  auto* fade = new QCheckBox("Fade In / Fade Out", this);
  add(fade, IDC_FADE_IN_OUT);
  connect(fade, &QCheckBox::clicked, this, [this] { OnCommand(IDC_FADE_IN_OUT); });
  // The chroma-key panel's Background and Camera views.
  for (int id : {IDC_CHROMA_BACKGROUND_VIEW, IDC_CHROMA_CAMERA_VIEW}) {
    auto* view = new QLabel(this);
    view->setFrameShape(QFrame::Box);
    view->setScaledContents(true);
    add(view, id);
  }
  for (int id : {IDC_BG_MUSIC_NAME, IDC_NARRATION_FRAME}) {
    auto* edit = new QLineEdit(this);
    edit->setReadOnly(true);
    edit->setFrame(false);
    add(edit, id);
  }
  // A caption whose control does not exist, or is not a button, is skipped: the cast gives null
  // for both.
  for (const auto& c : kCaptions)
    if (auto* b = qobject_cast<QAbstractButton*>(m_controls.value(c.id))) b->setText(c.text);
  // Of each pair at one place one is shown: Max, Repeat and Play first.
  for (int id : {IDC_RESTORE, IDC_ONE_STEP, IDC_PAUSE}) m_controls.value(id)->hide();
  // The on/off switches of the chroma-key and rotoscope panels lie on the tab title.
  for (int id : {IDC_CHROMA_KEY, IDC_ROTOSCOPE}) m_controls.value(id)->raise();
}

CSkinButton* CStudioMainDlg::Button(int id) const { return Item<CSkinButton>(id); }

// --- IStudioHost ------------------------------------------------------------

// Before the window is up (its initialisation) a box is centred on the screen.
int CStudioMainDlg::MessageBoxById(UINT stringId, UINT type) { return MessageBoxText(ZtLoadString(stringId), type); }

int CStudioMainDlg::MessageBoxText(const QString& text, UINT type) {
  return ZtMessageBox(isVisible() ? this : nullptr, text, type);
}

void CStudioMainDlg::PumpMessages() { PumpMessagesWithEsc(&m_bContinue); }

// Id 0 stands for all controls. An id that is not in m_controls is ignored.
void CStudioMainDlg::EnableControl(int id, bool enable) {
  if (id == 0) {
    // All controls: the lock of a long operation.
    enable ? EnableControls() : DisableControls();
  } else if (QWidget* w = m_controls.value(id)) {
    w->setEnabled(enable);
  }
}

// Picks the setter by the widget's type. An unknown id gives a null widget, each cast then fails,
// and nothing happens; the same goes for types not listed here, such as a combo box.
void CStudioMainDlg::SetControlText(int id, const QString& text) {
  QWidget* w = m_controls.value(id);
  if (auto* label = qobject_cast<CTextLabel*>(w))
    label->SetText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(w))
    edit->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(w))
    button->setText(text);
}

// Id 0 repaints the whole window. IDC_STATUS_AREA is no widget but a rectangle painted by the
// window itself, so that part of the window is updated instead.
void CStudioMainDlg::Repaint(int id) {
  if (id == 0)
    update();
  else if (id == IDC_STATUS_AREA)
    update(m_layout.previewCaption);
  else if (QWidget* w = m_controls.value(id))
    w->update();
}

// The leading colons call the global function; without them the method would call itself. The
// ticks come back as WM_TIMER in event().
void CStudioMainDlg::SetTimer(UINT_PTR id, UINT milliseconds) { ::SetTimer(this, id, milliseconds); }

void CStudioMainDlg::KillTimer(UINT_PTR id) { ::KillTimer(this, id); }

void CStudioMainDlg::PostToMain(UINT message, WPARAM wParam, LPARAM lParam) {
  PostMessage(this, message, wParam, lParam);
}

// --- Start-up -----------------------------------------------------------------

void CStudioMainDlg::OnInitDialog() {
  // Set at the start, so that a show event arriving during the initialisation does not begin it
  // again. done() and the destructor also read it to know whether OnDestroy has something to take
  // down.
  m_bInitDone = true;
  SetFontBold(TRUE);
  setWindowTitle(ZtLoadString(IDS_MAIN_TITLE));
  WriteStepLog("Step", "OnInitDialog");
  m_pMenuProject = m_pMenuHelp = nullptr;
  // Without an application object or a loaded menu both popups stay null, and later code has to
  // allow for that.
  if (m_pApp && !m_pApp->Menu().empty()) {
    const std::vector<ZtMenuItem>& menu = m_pApp->Menu();
    auto build = [this](const ZtMenuItem& popup) {
      QMenu* m = ZtBuildMenu(popup, this);
      // A std::function, because the lambda calls itself to reach the items of nested menus. It
      // captures itself by reference and is used only while build runs.
      std::function<void(QMenu*)> wire = [&](QMenu* sub) {
        for (QAction* a : sub->actions()) {
          if (a->menu())
            wire(a->menu());
          else if (!a->isSeparator())
            // Queued: a command runs once the popup's own event handling has
            // returned, so one that ends the window (Exit) may free the menus.
            connect(
                a, &QAction::triggered, this, [this, a] { OnCommand(a->data().toInt()); }, Qt::QueuedConnection);
        }
      };
      wire(m);
      return m;
    };
    // Entry 0 is the project menu and entry 1 the help menu; entry 2 is the popup that
    // RunStoryboardMenu builds for itself.
    if (menu.size() > 0) m_pMenuProject = build(menu[0]);
    if (menu.size() > 1) m_pMenuHelp = build(menu[1]);
    // The "Output" popup loses its "YouTube" item unless an uploader
    // program is installed beside the studio.
    if (m_pMenuProject && m_pMenuProject->actions().size() > 5 && !CUploaderLink::UploaderInstalled())
      if (QMenu* output = m_pMenuProject->actions()[5]->menu())
        if (output->actions().size() > 3) {
          // The item is found by position, the fourth of the submenu under the sixth entry, and
          // separators count too. An entry added before either in the menu resource makes this
          // remove a different item. removeAction only detaches the action, so it is deleted as
          // well.
          QAction* upload = output->actions()[3];
          output->removeAction(upload);
          delete upload;
        }
  }
  // The list is written back by SaveRecentProjects in OnDestroy.
  m_storyboard->Project().LoadRecentProjects();
  m_storyboard->SetModified(false);
  m_storyboard->Project().InitTempFolder();
  m_storyboard->InitEditor();
  WriteStepLog("Step", "end InitEditor");

  m_wndTimeline = new CTimelineView(&m_storyboard->Timeline(), this);
  m_wndTimeline->setWindowTitle("timeline");
  // The storyboard has to be told of the view, which in turn was built on the storyboard's own
  // timeline.
  m_storyboard->SetTimelineWindow(m_wndTimeline);
  m_wndTimeline->show();
  m_wndPlayer = m_playback->CreatePlayer(this);
  // The corners are left, top, right, bottom: 649 - 9 and 515 - 35 give a player of 640 by 480
  // pixels.
  m_wndPlayer->setGeometry(ZtRectLTRB(9, 35, 649, 515));
  m_wndInfo = new CInfoPanel(this);
  SetDlgCtrlID(m_wndInfo, IDC_INFO_PANEL);
  m_wndInfo->setGeometry(ZtRectLTRB(0, 240, 110, 280));
  m_wndInfo->hide();

  // A missing sound device gives a message but does not stop the start-up.
  if (m_narration->EnumAudioDevices() <= 0) MessageBoxById(IDS_NO_SOUND_CARD);
  m_narration->InitAudioFormat();
  m_narration->CreateMeters(this);

  // Index 1 is the second entry, "3 sec".
  Item<QComboBox>(IDC_AUTO_INTERVAL)->setCurrentIndex(1);
  if (auto* progress = Item<CProgressButton>(IDC_AUTO_PROGRESS)) {
    progress->SetRange(0, 100);
    progress->SetPos(0);
  }

  // The project's folders start as the work folder's; the storyboard keeps
  // them, the camera and the narration read them there.
  const QString work = GetUserDataFolder();
  m_storyboard->m_strCaptureFolder = (work + "/Capture").toStdString();
  m_storyboard->m_strAudioFolder = (work + "/AudioCapture").toStdString();
  // mkpath also makes missing parent folders and accepts a folder that is already there, so later
  // starts pass through here unharmed.
  QDir().mkpath(work);
  QDir().mkpath(work + "/Capture");
  QDir().mkpath(work + "/AudioCapture");
  m_camera->SetWorkFolder(work);

  resize(1020, 730);
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    // Adding the screen's own origin keeps the window on its screen when there are several. On a
    // 1920 by 1080 screen at 0,0 the corner lands at 450,175.
    move(g.x() + (g.width() - 1020) / 2, g.y() + (g.height() - 730) / 2);
  }
  LayoutControls();
  LoadSkin();
  InitToolTips();
  WriteStepLog("Step", "end LoadSkin");
  m_cameraCommands->m_nOnionPercent = 0;
  m_cameraCommands->m_nRotoPercent = 50;
  ShowTab(0);
  m_playback->StopPlayer();
  m_playback->LoadPreview();
  // The controls stay locked until StartupTimer has started the camera and opened the project or
  // the settings panel.
  DisableControls();
  // The slow part of the start is put off to a timer so that the window can appear first.
  SetTimer(IDT_STARTUP, 100);
}

void CStudioMainDlg::showEvent(QShowEvent* e) {
  // The first show runs the initialisation, before the base class handles the event, so controls
  // and skin are in place when the window appears.
  if (!m_bInitDone) OnInitDialog();
  QDialog::showEvent(e);
}

void CStudioMainDlg::OnTimer(UINT_PTR id) {
  if (id == IDT_STARTUP) {
    StartupTimer();
    return;
  }
  // There is no return in this branch: the tick goes on to the handlers below, which may use the
  // same timer.
  if (id == IDT_PREVIEW) {
    m_bPlaceholderDrawn = 1;
    // A changed status or information text is drawn with the preview.
    if (StatusText() != m_strStatusShown) Repaint(IDC_STATUS_AREA);
    RefreshMovingTexts();
  }
  if (m_export->OnTimer(id)) return;
  // The handlers are asked in turn and the first that claims the id ends the search. The painter
  // comes last and gets what export, narration and camera left.
  if (!m_narration->OnTimer(id) && !m_camera->OnTimer(id)) m_painter->OnTimer(id);
}

// The frame counter follows the player and the recording time its clock:
// their areas are painted again when the text they show has changed.
void CStudioMainDlg::RefreshMovingTexts() {
  // Compared with the text last drawn, so an unchanged counter costs no repaint on the 150 ms
  // preview tick.
  if (PreviewCaptionText() != m_strCaptionShown) update(m_layout.previewCaption);
  if (m_nTab == 3 && m_narration->RecordState() == 2) {
    const QString shown = m_narration->RecordTime();
    FormatRecordingTime();
    if (m_strRecordTime != shown) update(m_layout.countdown);
  }
}

// The rest of the start-up, 100 ms after the window came up.
void CStudioMainDlg::StartupTimer() {
  // Stopped first, because the pump below handles messages, and another tick would enter this
  // method again.
  KillTimer(IDT_STARTUP);
  m_camera->StartCamera();
  if (auto* cameras = Item<QComboBox>(IDC_CAMERA_COMBO)) {
    cameras->clear();
    cameras->addItems(m_camera->OnCameraDropDown());
    // The camera is already running, and setting the index from code sends no activated signal, so
    // it is not selected a second time.
    cameras->setCurrentIndex(m_camera->m_nCameraSel);
  }
  if (m_wndTimeline) m_wndTimeline->update();
  WriteStepLog("Step", "nIDEvent == 0x100-1");
  // Keeps the window responding for the given time, in steps of about 10 ms, and stops early once
  // the window has been torn down.
  auto pump = [this](int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !m_bDestroyed) {
      PumpWaitingMessages();
      QThread::msleep(10);
    }
  };
  if (!m_strCmdLineFile.isEmpty()) {
    const QString path = m_strCmdLineFile;
    // The path is copied and the member cleared before the wait, so the file is opened once.
    m_strCmdLineFile.clear();
    WriteStepLog("Step", "nIDEvent == 0x100-2");
    pump(500);
    // The user may have closed the window during the wait. OnDestroy has then removed tracks and
    // menus, so nothing more may be touched.
    if (m_bDestroyed) return;
    // The project folder changes only when the file really opened.
    if (m_storyboard->Project().OpenProject(path.toStdString(), true)) m_strProjectFolder = QFileInfo(path).absolutePath();
    m_storyboard->Timeline().ShowFrameInfo_SelectedClip();
    EnableControls();
    SetTimer(IDT_PREVIEW, 150);
  } else {
    // Without a file the preview timer starts before the wait; with one it starts after the
    // project has been loaded.
    SetTimer(IDT_PREVIEW, 150);
    m_strProjectFolder = GetUserDataFolder();
    WriteStepLog("Step", "nIDEvent == 0x100-2");
    pump(500);
    if (m_bDestroyed) return;
    OnSettings();
    // Checked again after OnSettings, before the controls are unlocked and the narration is used.
    if (m_bDestroyed) return;
    EnableControls();
  }
  if (!m_camera->m_bCameraOn) m_narration->OpenAudioMonitor();
  update();
}

// --- Close path and teardown --------------------------------------------------

void CStudioMainDlg::OnClose() {
  if (m_export->Uploading()) return;
  if (!m_storyboard->Project().PromptSaveChanges()) return;
  accept();
}

void CStudioMainDlg::closeEvent(QCloseEvent* e) {
  // Refusing the event stops Qt from closing the window by itself; OnExit decides, so the close
  // can still be cancelled.
  e->ignore();
  if (!m_bDestroyed) OnExit();
}

void CStudioMainDlg::done(int result) {
  // accept() and reject() both end up here. The base class hides the window first, so the user
  // does not watch the teardown.
  QDialog::done(result);
  if (m_bInitDone && !m_bDestroyed) OnDestroy();
}

void CStudioMainDlg::OnDestroy() {
  // Set before anything is released, because the pump in StartupTimer, closeEvent and the
  // destructor all test it.
  m_bDestroyed = true;
  WriteStepLog("Step", "OnDestroy");
  // Timers go first, so no tick reaches objects that are released below.
  KillTimer(IDT_STARTUP);
  KillTimer(IDT_PREVIEW);
  // If the window ends in the middle of a drag, the widget that holds the mouse would go on taking
  // all mouse input.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  // The player stops before the clips it may be showing are removed.
  m_playback->StopPlayer();
  WriteStepLog("Step", "end StopPlayer");
  m_camera->ShutDownCamera();
  WriteStepLog("Step", "end Deinit");
  m_storyboard->Project().SaveRecentProjects();
  m_storyboard->Timeline().GetClipTrack()->RemoveAllClips();
  m_storyboard->Timeline().GetAudioTrack()->RemoveAllClips();
  // The popups are children of the window, but Qt takes a deleted child off its parent's list, so
  // they are not freed twice. Deleting null is harmless.
  delete m_pMenuProject;
  delete m_pMenuHelp;
  m_pMenuProject = m_pMenuHelp = nullptr;
  WriteStepLog("Step", "end DestroyMenu");
  // Follows ShutDownCamera, because the camera was given this store to work with.
  m_live->FreeFrameBuffers();
  WriteStepLog("Step", "end delete [] cb.Buffer");
  m_narration->CloseRecorder();
  WriteStepLog("Step", "end delete(m_pRec)");
  WriteStepLog("Step", "end m_List.RemoveAll()");
  WriteStepLog("Step", "end editor");
  // An empty image drops the pixel data now, while the array itself lives on with the window.
  for (QImage& piece : m_skin) piece = QImage();
  WriteStepLog("Step", "end imgTabB.DeleteObject");
  CStoryboard& sb = *m_storyboard;
  // The tracks go after their clips were removed above. A track that was not made has a null
  // handle and is skipped.
  for (ZtHandle track : {sb.TrackVideo1(), sb.FrameSources().ImageFileTrack(), sb.TrackTitle(), sb.TrackMix1(), sb.TrackMix2()})
    if (track) sb.RemoveTrack(track);
}

// --- Messages -------------------------------------------------------------------

bool CStudioMainDlg::event(QEvent* e) {
  // Window messages travel as Qt events of their own type; anything else goes to the base class.
  CMessageEvent* m = IsMessage(e);
  if (!m) return QDialog::event(e);
  // The camera sees each message first, apart from timers, which OnTimer shares out in its own
  // order. A message it takes ends here and does not reach SyncTimeline.
  if (m->message != WM_TIMER && m_camera->OnMessage(m->message, m->wParam, m->lParam)) {
    m_painter->OnMessage(m->message, m->wParam, m->lParam);  // the preview follows the camera's new size
    return true;
  }
  switch (m->message) {
    case WM_TIMER: OnTimer(m->wParam); break;
    case WM_VIDEODUMP_NOTIFY: PumpWaitingMessages(); break;
    case WM_HSCROLL:
      // The message carries the slider's widget pointer, and its control id is read back from
      // that.
      m_cameraCommands->OnHScroll(GetDlgCtrlID(reinterpret_cast<QWidget*>(m->lParam)), static_cast<int>(m->wParam));
      break;
    case WM_HSI_RANGE_CHANGED: OnHsiChange(); break;
    case WM_RANGE_LOW_MOVING:
    case WM_RANGE_LOW_DONE:
    case WM_RANGE_HIGH_MOVING:
    case WM_RANGE_HIGH_DONE:
      OnRangeSlider(m->message, static_cast<int>(m->wParam), static_cast<int>(m->lParam));
      break;
    // The low 16 bits hold the control id and the high bits the notification code: 0x00050064 is
    // control 100 with code 5.
    case WM_COMMAND: OnCommand(static_cast<int>(m->wParam & 0xFFFF), static_cast<int>(m->wParam >> 16)); break;
    case WM_ENGINE_NOTIFY:
      // A notice, error or progress text of a running render (the export
      // commands free the copy) or the render's graph.
      m->result = m_export->OnEngineProgress(m->wParam, m->lParam);
      break;
    case WM_STORYBOARD_MENU:
      // The first parameter is the address of a POINT, which must still exist when the message is
      // handled. Null is ignored.
      if (m->wParam)
        m_storyboard->OnStoryboardMenu(*reinterpret_cast<const POINT*>(m->wParam), reinterpret_cast<ZtHandle>(m->lParam));
      break;
    // The answer goes back to the sender through the result field.
    case WM_UPLOADER: m->result = m_uploader->OnUploaderRequest(m->wParam, m->lParam); break;
    case WM_MAIN_IGNORED: m->result = 0; break;
    default: break;
  }
  // Runs after each message that reached the switch, even an unknown one, so the timeline follows
  // whatever the handler changed.
  SyncTimeline();
  return true;
}
