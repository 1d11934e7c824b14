/*
 * Connects the studio's parts through the main dialog: capture, narration, audio clips, playback,
 * storyboard, export and the uploader each ask through a link, which forwards the request to the
 * component that m_main supplies at the time of the call. Requests that several links share go
 * through helpers in CWiringLink. The state they work on, such as the selection, the player, the
 * live store and the project, belongs to those components. Order matters mostly around the player,
 * which is stopped before a preview is loaded and loaded before a seek, and around a render, which
 * is bracketed by StopPreview and RestorePreview.
 */
#include <app/CameraCommands.h>
#include <app/StudioApp.h>
#include <app/StudioMainDlg.h>
#include <app/StudioWiring.h>

#include <capture/CameraCapture.h>
#include <capture/LiveStore.h>
#include <capture/Narration.h>
#include <render/ExportCommands.h>
#include <storyboard/AudioClips.h>
#include <storyboard/Playback.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>

#include <engine/ZtFlat.h>
#include <host/MessagePump.h>

#include <controls/HsiRangeBox.h>
#include <controls/ImagePreviewBox.h>
#include <controls/InfoPanel.h>
#include <controls/ProgressButton.h>
#include <controls/SkinButton.h>
#include <controls/Sliders.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QDeadlineTimer>
#include <QLabel>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>

int CCaptureSinkLink::FrameCount() { return m_main.Storyboard().Timeline().GetClipTrack()->GetCount(); }

// Frame numbers are 1-based while the track index is 0-based, so a first selected clip at index 4
// gives 5. The result is 0 when nothing is selected or when the first selected clip is not on the
// clip track.
int CCaptureSinkLink::HighlightedFrame() {
  CTimelineModel& t = m_main.Storyboard().Timeline();
  const CChartClip* first = t.GetFirstSelectedClip();
  const int index = first ? t.GetClipTrack()->IndexOf(first) : -1;
  return index < 0 ? 0 : index + 1;
}

void CCaptureSinkLink::ClearSelection() { m_main.Storyboard().Timeline().ClearSelection(); }
void CAudioClipsLink::ClearSelection() { m_main.Storyboard().Timeline().ClearSelection(); }

// The storyboard answers with a pointer, and the caller learns only whether it was non-null.
bool CCaptureSinkLink::UserClipPaste(const QString& path, int position) {
  return m_main.Storyboard().StoryBoard_UserClipPaste(path.toStdString(), position) != nullptr;
}

void CCaptureSinkLink::ShowCapturedFrame(int frame) {
  // The storyboard selects the new frame alone, sizes the ruler to the new
  // frame count and scrolls to it; the frame texts then count it too.
  CStoryboard& sb = m_main.Storyboard();
  // The frame is 1-based and the track 0-based, so frame 1 tests clip 0. Without a clip there, the
  // selection, ruler and texts all stay as they are.
  if (!sb.Timeline().GetClipTrack()->GetClipAt(frame - 1)) return;
  sb.ShowCapturedFrame(frame);
  // The text is made from the selected clip, so it has to follow the call that moves the selection
  // to the new frame.
  sb.Timeline().ShowFrameInfo_SelectedClip();
  if (CTimelineView* view = m_main.Timeline()) view->Sync();
}

QString CCaptureSinkLink::OnionSkinSourceFile() { return m_main.Storyboard().OnionSkinSourceFile(); }

bool CCaptureSinkLink::IsEndingTitle(int frame) { return m_main.Storyboard().IsEndingTitle(frame); }

// The handle only tells whether a clip was hit; the frame itself is taken from the current
// selection. In camera mode the camera commands handle it and the player is left untouched.
void CStudioWiring::OnFrameSelected(ZtHandle clip) {
  if (!clip) return;
  if (m_main.Camera().m_bCameraMode) {
    m_main.CameraCommands().OnFrameSelected();
    return;
  }
  CPlayback& player = m_main.Playback();
  // Loading happens only when nothing is loaded yet, so further selections cost just a seek.
  if (!player.PlayerLoaded()) {
    player.StopPlayer();
    player.LoadPreview();
  }
  player.SeekToSelectedFrame();  // the double click selected it
}

bool CNarrationLink::SelectionEmpty() { return m_main.Storyboard().Timeline().m_selection.empty(); }
bool CAudioClipsLink::SelectionEmpty() { return m_main.Storyboard().Timeline().m_selection.empty(); }

// A null start is allowed when only the answer matters. On false, *start is left unwritten, so the
// caller must not read it.
bool CWiringLink::SelectedStart(double* start) {
  const CChartClip* first = m_main.Storyboard().Timeline().GetFirstSelectedClip();
  if (!first) return false;
  if (start) *start = ZteeGetStartTime(first->m_hClip);
  return true;
}
bool CNarrationLink::FirstSelectedStart(double* start) { return SelectedStart(start); }
bool CAudioClipsLink::FirstSelectedStart(double* start) { return SelectedStart(start); }

// Only the first selected clip decides, even when several are selected. An empty selection gives
// false.
bool CWiringLink::SelectedIsAudioClip() {
  const CChartClip* first = m_main.Storyboard().Timeline().GetFirstSelectedClip();
  return first && first->m_bLook == 1;
}
bool CNarrationLink::FirstSelectedIsAudioClip() { return SelectedIsAudioClip(); }
bool CAudioClipsLink::FirstSelectedIsAudioClip() { return SelectedIsAudioClip(); }

ZtHandle CAudioClipsLink::TrackVideo1() { return m_main.Storyboard().TrackVideo1(); }
ZtHandle CAudioClipsLink::TrackMix1() { return m_main.Storyboard().TrackMix1(); }
ZtHandle CAudioClipsLink::TrackMix2() { return m_main.Storyboard().TrackMix2(); }
ZtHandle CAudioClipsLink::Converter() { return m_main.Storyboard().Converter(); }

void CAudioClipsLink::RefreshAllAudioClip() { m_main.Storyboard().RefreshAllAudioClip(); }

// The audio row is the storyboard's.
int CNarrationLink::AudioClipsStartingAt(double start) {
  // Start times are compared for exact equality, so with start 2.0 a clip at 2.0 counts and one at
  // 2.04 does not. Pass a start read from a clip, as FirstSelectedStart gives it; one that has
  // been through arithmetic may match nothing.
  int n = 0;
  for (ZtHandle clip : m_main.Storyboard().AudioRowClips())
    if (ZteeGetStartTime(clip) == start) ++n;
  return n;
}
std::vector<ZtHandle> CAudioClipsLink::SelectedAudioClips() { return m_main.Storyboard().SelectedAudioClips(); }
std::vector<ZtHandle> CAudioClipsLink::AudioRowClips() { return m_main.Storyboard().AudioRowClips(); }
void CAudioClipsLink::AddAudioObject(ZtHandle clip, const std::string& name, int firstFrame, int endFrame, int outPoint,
                                     double frameRate) {
  m_main.Storyboard().AddAudioObject(clip, name, firstFrame, endFrame, outPoint, frameRate);
}
void CAudioClipsLink::SetAudioObjectFrames(ZtHandle clip, int firstFrame, int endFrame) {
  m_main.Storyboard().SetAudioObjectFrames(clip, firstFrame, endFrame);
}
void CAudioClipsLink::RemoveAudioObject(ZtHandle clip) { m_main.Storyboard().RemoveAudioObject(clip); }
void CAudioClipsLink::RepaintAudioRow() { m_main.Storyboard().RepaintAudioRow(); }
void CNarrationLink::EnableAudioClips(BOOL enable) { m_main.AudioClips().EnableAudioClips(enable); }

// The guard covers both reads, so width and height belong together. The sizes are written whether
// or not the camera is on; the return value reports only the camera, not whether the sizes are
// usable.
bool CStoryboardCameraLink::GetFrameSize(int* width, int* height) {
  CLiveStore& store = m_main.LiveStore();
  CLiveStore::Guard lock(store);
  if (width) *width = store.Width();
  if (height) *height = store.Height();
  return m_main.Camera().m_bCameraOn;
}

QString CCaptureSinkLink::CaptureFolder() { return QString::fromStdString(m_main.Storyboard().m_strCaptureFolder); }

std::string CNarrationLink::AudioFolder() { return m_main.Storyboard().m_strAudioFolder; }

// Unlike GetFrameSize, both pointers are required here. The size is the project's, not that of the
// live picture.
void CCaptureSinkLink::CaptureSize(int* width, int* height) {
  *width = m_main.Storyboard().m_nWidth;
  *height = m_main.Storyboard().m_nHeight;
}

// Hands out the storyboard's own list by reference, so whatever the caller changes is changed in
// the storyboard at once.
std::vector<KeyDrawingStroke>& CCaptureSinkLink::KeyDrawingStrokes() { return m_main.Storyboard().m_lstStrokes; }

// The camera reconnects at the project's size (CaptureSize).
void CStoryboardCameraLink::RestartAtSize(int width, int height, unsigned timeoutMs) {
  // Does nothing while the camera is off. Otherwise the camera is shut down and selected again,
  // then the call waits for the live store to report the wanted size. Running out of time is not
  // reported to the caller.
  CCameraCapture& cam = m_main.Camera();
  if (!cam.m_bCameraOn) return;
  cam.ShutDownCamera();
  // The stored selection is one higher than the number SelectCamera takes, so 1 selects camera 0.
  // It is read after the shutdown, which therefore has to leave it in place.
  if (!cam.SelectCamera(cam.m_nCameraSel - 1)) return;
  QDeadlineTimer deadline(timeoutMs);
  // With 1280 x 720 wanted and 640 x 480 still in the store, the loop goes on until the size
  // changes or timeoutMs has passed. Pumping lets waiting messages be handled meanwhile, so other
  // handlers can run inside this call. GetFrameSize has released the store's guard by then, so it
  // is not held while they run.
  while (!deadline.hasExpired()) {
    int w = 0, h = 0;
    GetFrameSize(&w, &h);
    if (w == width && h == height) break;
    PumpWaitingMessages();
  }
}

void CStoryboardCameraLink::ResetLiveTools() {
  m_main.CameraCommands().ResetForNewProject();
  m_main.ShowTab(0);
}

void CStoryboardPreviewLink::ForgetLoadedPreview() {
  // There may be no player window yet, in which case there is nothing to forget.
  if (CPlayerWnd* player = m_main.Playback().Player()) player->ClearHasGraph();
}

void CCaptureSinkLink::SetModified() { m_main.Storyboard().SetModified(true); }
void CAudioClipsLink::SetModified() { m_main.Storyboard().SetModified(true); }

// "n / total Frame" of the highlighted frame, as the timeline shows it.
QString CNarrationLink::FrameText() {
  return QString::fromStdString(m_main.Storyboard().Timeline().m_strFrameText);
}

int CAudioClipsLink::FrameRate() { return m_main.Storyboard().FrameRate(); }

BOOL CNarrationLink::AddAudioToFrame(const std::string& path, double start, double end) {
  return m_main.AudioClips().AddAudioToFrame(path, start, end);
}

// Hiding pauses the movie, hides the widget and then stops the player. Showing only makes the
// widget visible; loading and seeking are left to ShowPlayerAtSelectedFrame.
void CCaptureSinkLink::ShowPlayer(bool show) {
  // The movie does not go on, sound and all, behind the live picture: a
  // halt by a command, which Repeat does not undo.
  if (!show) {
    // Set before the pause, so that whatever reacts to the pause already finds a halt by command.
    m_main.Playback().m_bUserPaused = 1;
    m_main.Playback().PausePlayer();
  }
  if (QWidget* player = GetDlgItem(&m_main, IDC_PLAYER)) player->setVisible(show);
  if (!show) m_main.Playback().StopPlayer();
}

void CCaptureSinkLink::ShowPlayerAtSelectedFrame() {
  CPlayback& player = m_main.Playback();
  if (!player.Player()) return;
  // The preview is loaded again when the player has no control or its state is 0; the state is
  // asked for only when there is a control. In other states the loaded preview is kept and only
  // the seek below runs.
  if (!player.Player()->HasControl() || player.Player()->GetState() == 0) {
    player.StopPlayer();
    player.LoadPreview();
  }
  player.SeekToSelectedFrame();
}

// Goes through the dialog's command handler, so a request from a link takes the same path as the
// command itself.
void CWiringLink::FrameModeCommand() { m_main.OnCommand(IDC_FRAME_MODE); }
void CNarrationLink::OnFrameMode() { FrameModeCommand(); }
void CPlaybackLink::OnFrameMode() { FrameModeCommand(); }

bool CAudioClipsLink::CameraMode() { return m_main.Camera().m_bCameraMode; }
bool CPlaybackLink::CameraMode() { return m_main.Camera().m_bCameraMode; }

void CNarrationLink::OnPlay() { m_main.Playback().OnPlay(); }

// Narration's Stop: the movie halts as Pause halts it.
void CNarrationLink::ShowPlayButton() { m_main.Playback().ShowPlayButton(); }

void CNarrationLink::StopPlayer() { m_main.Playback().StopPlayer(); }
void CAudioClipsLink::StopPlayer() { m_main.Playback().StopPlayer(); }
void CStoryboardPreviewLink::StopPlayer() { m_main.Playback().StopPlayer(); }

// A halt by a command: Repeat leaves the movie still.
void CNarrationLink::SetUserPaused() { m_main.Playback().m_bUserPaused = 1; }

void CStoryboardPreviewLink::ShowTimeInPlayer(double seconds) { m_main.Playback().ShowTime(seconds); }

// The live preview keeps running: only the player is paused.
void CNarrationLink::SuspendPreview() { m_main.Playback().SuspendPreview(); }
void CAudioClipsLink::SuspendPreview() { m_main.Playback().SuspendPreview(); }
void CStoryboardPreviewLink::SuspendPreview() { m_main.Playback().SuspendPreview(); }

void CNarrationLink::ReloadPreview() { m_main.Playback().ReloadPreview(); }
void CAudioClipsLink::ReloadPreview() { m_main.Playback().ReloadPreview(); }
void CStoryboardPreviewLink::ReloadPreview() { m_main.Playback().ReloadPreview(); }

bool CAudioClipsLink::PlayerLoaded() { return m_main.Playback().PlayerLoaded(); }

void CNarrationLink::SeekToSelectedFrame() { m_main.Playback().SeekToSelectedFrame(); }

// Only record state 2 counts as recording; any other value gives false.
bool CPlaybackLink::Recording() { return m_main.Narration().RecordState() == 2; }

bool CPlaybackLink::StopRecordAtEnd() { return m_main.m_bStopAtLastFrame != 0; }

// The movie's end asks for it from the player's state change: the recording
// stops once the handler that paused has finished.
void CPlaybackLink::StopRecording() {
  // A zero timer fires from the event loop, after the current handler has returned. With the
  // dialog as context, the call is dropped if the dialog is destroyed first. The lambda keeps this
  // link's pointer, so the link must live as long as the dialog.
  QTimer::singleShot(0, &m_main, [this] { m_main.Narration().OnStop(); });
}

// Each side falls back on its own: an empty store gives 640 x 480, and a width of 320 with no
// height gives 320 x 480. The guard keeps both sides from the same moment, and either pointer may
// be null.
void CWiringLink::LiveSizeOrDefault(int* width, int* height) {
  CLiveStore& store = m_main.LiveStore();
  CLiveStore::Guard lock(store);
  if (width) *width = store.Width() > 0 ? store.Width() : 640;
  if (height) *height = store.Height() > 0 ? store.Height() : 480;
}
void CPlaybackLink::GetLiveFrameSize(int* width, int* height) { LiveSizeOrDefault(width, height); }

// An id without a control in the dialog is ignored, as in the other setters here that look a
// control up.
void CPlaybackLink::ShowControl(int id, bool show) {
  if (QWidget* w = GetDlgItem(&m_main, id)) w->setVisible(show);
}

void CCaptureControlsLink::SetButtonDown(int id, bool down) {
  // The button's state is a number: 2 shows it down, 0 up.
  if (auto* b = GetDlgItemAs<CSkinButton>(&m_main, id)) b->SetState(down ? 2 : 0);
}

void CCaptureControlsLink::SetSliderPos(int id, int pos) {
  if (auto* s = GetDlgItemAs<CSkinSlider>(&m_main, id)) s->SetPos(pos);
}

void CCaptureControlsLink::FocusTimeline() { m_main.FocusTimeline(); }
void CNarrationLink::FocusTimeline() { m_main.FocusTimeline(); }
void CAudioClipsLink::FocusTimeline() { m_main.FocusTimeline(); }
void CPlaybackLink::FocusTimeline() { m_main.FocusTimeline(); }
void CExportLink::FocusTimeline() { m_main.FocusTimeline(); }

void CCaptureControlsLink::EnableControls() { m_main.EnableControls(); }
void CNarrationLink::EnableControls() { m_main.EnableControls(); }

void CCaptureControlsLink::DisableControls() { m_main.DisableControls(); }
void CNarrationLink::DisableControls() { m_main.DisableControls(); }

void CCaptureControlsLink::ShowTab(int tab) { m_main.ShowTab(tab); }

int CCaptureControlsLink::CurrentTab() { return m_main.CurrentTab(); }

// The info panel receives its text as its window title, and the update asks for a repaint with it.
// The status area is repainted even when there is no panel.
void CWiringLink::ShowFrameInfo(const QString& text) {
  if (QWidget* info = GetDlgItem(&m_main, IDC_INFO_PANEL)) {
    info->setWindowTitle(text);
    info->update();
  }
  m_main.Repaint(IDC_STATUS_AREA);
}
void CCaptureControlsLink::SetFrameInfo(const QString& text) { ShowFrameInfo(text); }

void CCaptureControlsLink::SetAutoProgress(int percent, int elapsed, int interval) {
  if (auto* p = GetDlgItemAs<CProgressButton>(&m_main, IDC_AUTO_PROGRESS)) p->SetPosAndTime(percent, elapsed, interval);
}

QString CCaptureControlsLink::AskPictureFile(const QString& folder) {
  // Cancelling the dialog gives an empty string, which the caller has to treat as no choice.
  return QFileDialog::getOpenFileName(&m_main, ZtLoadString(IDS_OPEN_FILE), folder,
                                      "Image files (*.bmp *.jpg *.jpeg *.png *.gif *.tif *.tiff)");
}

// Shows the menu and waits for the choice. The result is the chosen action's number, or 0 when the
// menu is dismissed or not available.
int CCaptureControlsLink::PopupMaskMenu(int buttonId) {
  CStudioApp* app = ZtGetApp();
  // The mask menu is entry 3, so at least four menus must be loaded before it can be indexed.
  if (!app || app->Menu().size() < 4) return 0;
  QMenu* menu = ZtBuildMenu(app->Menu()[3], &m_main);
  QWidget* button = GetDlgItem(&m_main, buttonId);
  // The menu opens at the button's lower left corner, or at the mouse pointer when the button is
  // not found.
  const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
  QAction* chosen = menu->exec(at);
  // The number is read before the menu is deleted, since the chosen action may be deleted along
  // with it.
  const int id = chosen ? chosen->data().toInt() : 0;
  delete menu;
  return id;
}

void CCaptureControlsLink::ShowReferencePicture(const QString& path) {
  if (auto* box = GetDlgItemAs<CImagePreviewBox>(&m_main, IDC_ROTOSCOPE_VIEW)) box->SetImagePath(path);
}

void CCaptureControlsLink::ShowChromaPanels(const QImage& camera, const QImage& background) {
  // The table holds pointers, so the pictures are not copied; both references outlive the loop.
  const std::pair<int, const QImage*> views[] = {{IDC_CHROMA_CAMERA_VIEW, &camera},
                                                 {IDC_CHROMA_BACKGROUND_VIEW, &background}};
  for (const auto& [id, picture] : views) {
    auto* box = GetDlgItemAs<QLabel>(&m_main, id);
    if (!box) continue;
    // A null picture empties its panel, so an earlier picture does not stay on view.
    if (picture->isNull())
      box->clear();
    else
      box->setPixmap(QPixmap::fromImage(*picture));
  }
}

void CCaptureControlsLink::RefreshChromaControls() { m_main.UpdateChromaKeyControls(); }

// The box's reset tells the window (WM_HSI_RANGE_CHANGED), which sets the
// key range and moves the sliders.
void CCaptureControlsLink::CentreKeyRange(float huePercent, float saturationPercent) {
  auto* hsi = GetDlgItemAs<CHsiRangeBox>(&m_main, IDC_HSI_BOX);
  if (!hsi) return;
  // The centre goes in before the reset, because the reset is what notifies the window; a centre
  // set afterwards would come too late for the key range.
  hsi->SetCenterPercent(huePercent, saturationPercent);
  hsi->ResetRange();
  hsi->update();
}

void CAudioClipsLink::UpdateRecordControls() { m_main.Narration().UpdateRecordControls(); }

ZtHandle CExportLink::Target() { return m_main.Storyboard().Target(); }
ZtHandle CUploaderOwnerLink::Target() { return m_main.Storyboard().Target(); }

// Export takes its frames from the storyboard's first video track.
ZtHandle CExportLink::FrameTrack() { return m_main.Storyboard().TrackVideo1(); }

std::string CExportLink::ClipName(ZtHandle hClip) { return m_main.Storyboard().GetClipName(hClip); }

std::vector<std::string> CExportLink::MissingPictures() { return m_main.Storyboard().MissingPictures(); }

// Before a render: no status text, frame mode (the camera graph stops and the
// player shows the selected frame), playback paused.
void CExportLink::StopPreview() {
  m_main.Playback().SuspendPreview();
  ShowFrameInfo(QString());
  FrameModeCommand();
  // The pause follows the frame mode command, so it acts on the player in the state that command
  // leaves it in.
  m_main.Playback().OnPause();
  if (CTimelineView* view = m_main.Timeline()) view->update();
}

// After a render: the player is unloaded and back at the first frame.
void CExportLink::RestorePreview() {
  m_main.Playback().StopPlayer();
  m_main.Playback().ReloadPreview();
  // The move to the first frame comes last, so it acts on the reloaded preview and not on the one
  // just stopped.
  m_main.Playback().OnFirst();
}

void CExportLink::AttachRenderGraph(void* graph) { m_main.Playback().AttachRenderGraph(graph); }

void CExportLink::UploadProgress(int percent) { m_main.Uploader().OnRenderProgress(percent); }

void CExportLink::UploadRenderDone() { m_main.Uploader().OnUploaderRenderDone(); }

// Writes to the project's current path without asking for a name, and passes on whether the write
// succeeded. The path is not checked for being empty here.
bool CUploaderOwnerLink::SaveProjectForUpload() {
  CStoryboard& sb = m_main.Storyboard();
  return sb.Project().WriteProjectFile(sb.Project().m_strProjectPath);
}

std::string CUploaderOwnerLink::ProjectPath() const { return m_main.Storyboard().Project().m_strProjectPath; }

// A shorter form of StopPreview: it neither suspends the preview first nor clears the frame text.
void CUploaderOwnerLink::PrepareForRender() {
  FrameModeCommand();
  m_main.Playback().OnPause();
}

// While the uploader drives the studio the window takes no input, keys and
// Close are refused, and a render reports to the uploader.
void CUploaderOwnerLink::LockStudio(bool locked) {
  // Export is told in both directions, so renders stop reporting to the uploader once the studio
  // is unlocked.
  m_main.Export().SetUploading(locked);
  if (locked) {
    m_main.DisableControls();
    // Disabling the window also disables its child widgets. Qt keeps no count of this, so one
    // unlock enables the window again however many locks came before.
    m_main.setEnabled(false);
  } else {
    m_main.EnableControls();
    m_main.setEnabled(true);
  }
}
