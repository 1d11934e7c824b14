// The studio's main window: a captionless window drawn from the skin, whose
// child controls are placed by code. It owns the subsystem objects
// (storyboard, audio clips, live store, camera, narration, playback, export)
// and reaches them with its commands; they reach it through IStudioHost.
#pragma once

#include <app/MainLayout.h>
#include <app/SkinFiles.h>

#include <host/StudioHost.h>
#include <ui/resources.h>

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CAudioClips;
class CCameraCapture;
class CCameraCommands;
class CExportCommands;
class CInfoPanel;
class CLevelMeterWnd;
class CLiveStore;
class CLivePainter;
class CStudioWiring;
class CNarration;
class CPlayback;
class CSkinButton;
class CStoryboard;
class CStoryboardDialogs;
class CStudioApp;
class CTextLabel;
class CTimelineView;
class CUploaderLink;
class QComboBox;
class QMenu;
class QRubberBand;

// Messages of the main window (the storyboard's are in its header).
enum : UINT {
  WM_UPLOADER = 0x4CE,
  WM_VIDEODUMP_NOTIFY = 0x40B,
  WM_MAIN_IGNORED = 0x42D,
};
// The start-up timer: the rest of the start-up, once the window is up.
constexpr UINT_PTR IDT_STARTUP = 0x100;

class CStudioMainDlg : public QDialog, public IStudioHost {
  Q_OBJECT
 public:
  explicit CStudioMainDlg(CStudioApp* app = nullptr, QWidget* parent = nullptr);
  ~CStudioMainDlg() override;

  // IStudioHost
  int MessageBoxById(UINT stringId, UINT type = MB_OK) override;
  int MessageBoxText(const QString& text, UINT type = MB_OK) override;
  void PumpMessages() override;
  bool StopRequested() const override { return !m_bContinue; }
  void ClearStopRequest() override { m_bContinue = TRUE; }
  void EnableControl(int id, bool enable) override;
  void SetControlText(int id, const QString& text) override;
  void Repaint(int id = 0) override;
  void SetTimer(UINT_PTR id, UINT milliseconds) override;
  void KillTimer(UINT_PTR id) override;
  void PostToMain(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) override;
  QWidget* Window() override { return this; }

  // Lifecycle.
  void OnInitDialog();
  void OnDestroy();
  void OnClose();
  void OnExit() { OnClose(); }
  void OnTimer(UINT_PTR id);

  // Layout.
  void LayoutControls();
  void OnMaximize();
  void OnRestore();
  void OnMinimize();

  // Skin, painting, tabs and popups.
  void LoadSkin();
  void PaintSkin(QPainter& dc);
  void ShowTab(int tab);
  void OnTabSetting() { OnTab(0); }
  void OnTabChromaKey() { OnTab(1); }
  void OnTabRotoscope() { OnTab(2); }
  void OnTabTools() { OnTab(3); }
  void OnMenu();
  // The numbered recent projects before "Exit" in the Project popup.
  void UpdateRecentProjectMenu();
  void OnInfo();
  void InitToolTips();
  void SetFontHeight(int height);
  void SetFontBold(BOOL bold);

  // Tool Help mode.
  void OnHelp();
  void OnPen();
  // The help mode of a help-aware control (0: none).
  static int ToolHelpMode(int controlId);

  // Control states.
  void EnableControls();
  void DisableControls();
  void UpdateRotoscopeButton();
  void UpdateChromaKeyControls();
  void FormatRecordingTime();
  static QString GetProgramFolder();
  void OnSettings();
  void OnNewProject();
  // Gives the keyboard focus to the timeline.
  void FocusTimeline();

  // Commands: buttons, menu items and the notifications of the controls.
  void OnCommand(int id, int code = 0);
  // The chroma key's range controls: the hue/saturation box changed (the
  // key range and both range sliders follow), or a range slider's thumb
  // moves (the box edge follows) or was let go (the key range follows too).
  void OnHsiChange();
  void OnRangeSlider(UINT message, int sliderId, int position);
  // The keyboard shortcuts; true when the key press is consumed.
  bool PreTranslateKey(QKeyEvent* key);
  // Brings the timeline window in step with a storyboard that a command,
  // key or message changed (scroll range, scroll position, repaint).
  void SyncTimeline();

  // Subsystem objects.
  CStoryboard& Storyboard() { return *m_storyboard; }
  CAudioClips& AudioClips() { return *m_audio; }
  CLiveStore& LiveStore() { return *m_live; }
  CCameraCapture& Camera() { return *m_camera; }
  CLivePainter& LivePainter() { return *m_painter; }
  CCameraCommands& CameraCommands() { return *m_cameraCommands; }
  CNarration& Narration() { return *m_narration; }
  CPlayback& Playback() { return *m_playback; }
  CExportCommands& Export() { return *m_export; }
  CUploaderLink& Uploader() { return *m_uploader; }
  CTimelineView* Timeline() const { return m_wndTimeline; }

  // State that the painting and the tests read.
  const ZtMainLayout& Layout() const { return m_layout; }
  int CurrentTab() const { return m_nTab; }
  bool ToolHelpOn() const { return m_bToolHelp != 0; }
  bool UiLocked() const { return m_bUiLocked != 0; }
  bool Maximized() const { return m_bMaximized != 0; }
  bool SkinPieceLoaded(int piece) const { return !m_skin[piece].isNull(); }
  QMenu* ProjectMenu() const { return m_pMenuProject; }
  QMenu* HelpMenu() const { return m_pMenuHelp; }
  // The text of the frame counter as the painting writes it.
  QString PreviewCaptionText() const;
  // The status or information text that the caption's place shows while the
  // frame counter is empty: a long operation's progress, else the camera's
  // information text in camera mode, else the storyboard's status.
  QString StatusText() const;
  QString TitleText() const;

  // Fields of the window (project, folders, Settings).
  QString m_strCmdLineFile;
  QString m_strProjectFolder;
  QString m_strPreviewNotice;
  QString m_strRecordTime;
  QString m_strStatusShown;  // the status text last drawn
  QString m_strCaptionShown;  // the frame counter as last painted
  BOOL m_bStopAtLastFrame = TRUE;
  BOOL m_bContinue = TRUE;

  // The window size a corner drag released at a client point gives.
  static QSize CornerDragSize(QPoint pointer);

  // The work area that maximising fills (tests replace it).
  std::function<QRect()> m_workArea;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 public slots:
  void done(int result) override;
  void reject() override {}  // Esc never closes the window

 private:
  friend class CSettingsDlg;
  void CreateControls();
  void OnTab(int tab);
  void RunToolHelp(int mode);
  void StartupTimer();
  void RefreshMovingTexts();
  void GoToSpecificFrame();
  void ApplyControlPlan(bool enable);
  void DrawPiece(QPainter& dc, int piece, int x, int y, int w, int h) const;
  QFont MakeFont(int pixelHeight, int weight) const;
  bool HasTextFocus() const;
  CSkinButton* Button(int id) const;
  template <class T>
  T* Item(int id) const {
    return qobject_cast<T*>(m_controls.value(id));
  }

  CStudioApp* m_pApp;
  std::unique_ptr<CStoryboard> m_storyboard;
  std::unique_ptr<CAudioClips> m_audio;
  std::unique_ptr<CLiveStore> m_live;
  std::unique_ptr<CCameraCapture> m_camera;
  std::unique_ptr<CLivePainter> m_painter;
  std::unique_ptr<CCameraCommands> m_cameraCommands;
  std::unique_ptr<CStudioWiring> m_wiring;
  std::unique_ptr<CStoryboardDialogs> m_dialogs;
  std::unique_ptr<CNarration> m_narration;
  std::unique_ptr<CPlayback> m_playback;
  std::unique_ptr<CExportCommands> m_export;
  std::unique_ptr<CUploaderLink> m_uploader;

  QHash<int, QWidget*> m_controls;
  CTimelineView* m_wndTimeline = nullptr;
  QWidget* m_wndPlayer = nullptr;
  CInfoPanel* m_wndInfo = nullptr;
  CTextLabel* m_lblTabTitle = nullptr;
  QMenu* m_pMenuProject = nullptr;
  QMenu* m_pMenuHelp = nullptr;

  ZtMainLayout m_layout;
  QRect m_rcWindow;
  QRect m_rcRestore;
  int m_bMaximized = 0;
  QImage m_skin[kSkinPieceCount];
  QFont m_dialogFont;
  int m_nFontHeight = 10;
  bool m_bFontBold = false;

  int m_nTab = 0;
  int m_bToolHelp = 0;
  int m_bUiLocked = 0;
  int m_bToolTips = 0;
  int m_bPlaceholderDrawn = 0;
  bool m_bInitDone = false;
  bool m_bDestroyed = false;
  bool m_bDragging = false;
  QPoint m_dragOffset;
  bool m_bResizing = false;
  QPointer<QRubberBand> m_dragFrame;  // the outline of a corner resize
};
