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

#include <QDeadlineTimer>
#include <QLabel>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>

int CStudioWiring::FrameCount() { return m_main.Storyboard().Timeline().GetClipTrack()->GetCount(); }

int CStudioWiring::HighlightedFrame() {
  CTimelineModel& t = m_main.Storyboard().Timeline();
  const CChartClip* first = t.GetFirstSelectedClip();
  const int index = first ? t.GetClipTrack()->IndexOf(first) : -1;
  return index < 0 ? 0 : index + 1;
}

void CStudioWiring::ClearSelection() { m_main.Storyboard().Timeline().ClearSelection(); }

bool CStudioWiring::UserClipPaste(const QString& path, int position) {
  return m_main.Storyboard().StoryBoard_UserClipPaste(path.toStdString(), position) != nullptr;
}

void CStudioWiring::ShowCapturedFrame(int frame) {
  // The storyboard selects the new frame alone, sizes the ruler to the new
  // frame count and scrolls to it; the frame texts then count it too.
  CStoryboard& sb = m_main.Storyboard();
  if (!sb.Timeline().GetClipTrack()->GetClipAt(frame - 1)) return;
  sb.ShowCapturedFrame(frame);
  sb.Timeline().ShowFrameInfo_SelectedClip();
  if (CTimelineView* view = m_main.Timeline()) view->Sync();
}

QString CStudioWiring::OnionSkinSourceFile() { return m_main.Storyboard().OnionSkinSourceFile(); }

bool CStudioWiring::IsEndingTitle(int frame) { return m_main.Storyboard().IsEndingTitle(frame); }

void CStudioWiring::OnFrameSelected(ZtHandle clip) {
  if (!clip) return;
  if (m_main.Camera().m_bCameraMode) {
    m_main.Camera().OnFrameSelected();
    return;
  }
  CPlayback& player = m_main.Playback();
  if (!player.PlayerLoaded()) {
    player.StopPlayer();
    player.LoadPreview();
  }
  player.SeekToSelectedFrame();  // the double click selected it
}

bool CStudioWiring::SelectionEmpty() { return m_main.Storyboard().Timeline().m_selection.empty(); }

bool CStudioWiring::FirstSelectedStart(double* start) {
  const CChartClip* first = m_main.Storyboard().Timeline().GetFirstSelectedClip();
  if (!first) return false;
  if (start) *start = ZteeGetStartTime(first->m_hClip);
  return true;
}

bool CStudioWiring::FirstSelectedIsAudioClip() {
  const CChartClip* first = m_main.Storyboard().Timeline().GetFirstSelectedClip();
  return first && first->m_bLook == 1;
}

ZtHandle CStudioWiring::TrackVideo1() { return m_main.Storyboard().TrackVideo1(); }
ZtHandle CStudioWiring::TrackMix1() { return m_main.Storyboard().TrackMix1(); }
ZtHandle CStudioWiring::TrackMix2() { return m_main.Storyboard().TrackMix2(); }
ZtHandle CStudioWiring::Converter() { return m_main.Storyboard().Converter(); }

void CStudioWiring::RefreshAllAudioClip() { m_main.Storyboard().RefreshAllAudioClip(); }

// The audio row is the storyboard's.
int CStudioWiring::AudioClipsStartingAt(double start) {
  int n = 0;
  for (ZtHandle clip : AudioRowClips())
    if (ZteeGetStartTime(clip) == start) ++n;
  return n;
}
std::vector<ZtHandle> CStudioWiring::SelectedAudioClips() { return m_main.Storyboard().SelectedAudioClips(); }
std::vector<ZtHandle> CStudioWiring::AudioRowClips() { return m_main.Storyboard().AudioRowClips(); }
void CStudioWiring::AddAudioObject(ZtHandle clip, const std::string& name, int firstFrame, int endFrame, int outPoint,
                                   double frameRate) {
  m_main.Storyboard().AddAudioObject(clip, name, firstFrame, endFrame, outPoint, frameRate);
}
void CStudioWiring::SetAudioObjectFrames(ZtHandle clip, int firstFrame, int endFrame) {
  m_main.Storyboard().SetAudioObjectFrames(clip, firstFrame, endFrame);
}
void CStudioWiring::RemoveAudioObject(ZtHandle clip) { m_main.Storyboard().RemoveAudioObject(clip); }
void CStudioWiring::RepaintAudioRow() { m_main.Storyboard().RepaintAudioRow(); }
void CStudioWiring::EnableAudioClips(BOOL enable) { m_main.AudioClips().EnableAudioClips(enable); }

bool CStudioWiring::GetFrameSize(int* width, int* height) {
  CLiveStore& store = m_main.LiveStore();
  CLiveStore::Guard lock(store);
  if (width) *width = store.Width();
  if (height) *height = store.Height();
  return m_main.Camera().m_bCameraOn;
}

QString CStudioWiring::CaptureFolder() { return QString::fromStdString(m_main.Storyboard().m_strCaptureFolder); }

std::string CStudioWiring::AudioFolder() { return m_main.Storyboard().m_strAudioFolder; }

void CStudioWiring::CaptureSize(int* width, int* height) {
  *width = m_main.Storyboard().m_nWidth;
  *height = m_main.Storyboard().m_nHeight;
}

std::vector<KeyDrawingStroke>& CStudioWiring::KeyDrawingStrokes() { return m_main.Storyboard().m_lstStrokes; }

// The camera reconnects at the project's size (CaptureSize).
void CStudioWiring::RestartAtSize(int width, int height, unsigned timeoutMs) {
  CCameraCapture& cam = m_main.Camera();
  if (!cam.m_bCameraOn) return;
  cam.ShutDownCamera();
  if (!cam.SelectCamera(cam.m_nCameraSel - 1)) return;
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    int w = 0, h = 0;
    GetFrameSize(&w, &h);
    if (w == width && h == height) break;
    PumpWaitingMessages();
  }
}

void CStudioWiring::ResetLiveTools() {
  m_main.Camera().ResetForNewProject();
  m_main.ShowTab(0);
}

void CStudioWiring::ForgetLoadedPreview() {
  if (CPlayerWnd* player = m_main.Playback().Player()) player->ClearHasGraph();
}

void CStudioWiring::SetModified() { m_main.Storyboard().SetModified(true); }

// "n / total Frame" of the highlighted frame, as the timeline shows it.
QString CStudioWiring::FrameText() {
  return QString::fromStdString(m_main.Storyboard().Timeline().m_strFrameText);
}

int CStudioWiring::FrameRate() { return m_main.Storyboard().FrameRate(); }

BOOL CStudioWiring::AddAudioToFrame(const std::string& path, double start, double end) {
  return m_main.AudioClips().AddAudioToFrame(path, start, end);
}

void CStudioWiring::ShowPlayer(bool show) {
  // The movie does not go on, sound and all, behind the live picture: a
  // halt by a command, which Repeat does not undo.
  if (!show) {
    m_main.Playback().m_bUserPaused = 1;
    m_main.Playback().PausePlayer();
  }
  if (QWidget* player = GetDlgItem(&m_main, 1000)) player->setVisible(show);
  if (!show) m_main.Playback().StopPlayer();
}

void CStudioWiring::ShowPlayerAtSelectedFrame() {
  CPlayback& player = m_main.Playback();
  if (!player.Player()) return;
  if (!player.Player()->HasControl() || player.Player()->GetState() == 0) {
    player.StopPlayer();
    player.LoadPreview();
  }
  player.SeekToSelectedFrame();
}

void CStudioWiring::OnFrameMode() { m_main.OnCommand(20223); }

bool CStudioWiring::CameraMode() { return m_main.Camera().m_bCameraMode; }

void CStudioWiring::OnPlay() { m_main.Playback().OnPlay(); }

// Narration's Stop: the movie halts as Pause halts it.
void CStudioWiring::ShowPlayButton() { m_main.Playback().ShowPlayButton(); }

void CStudioWiring::StopPlayer() { m_main.Playback().StopPlayer(); }

// A halt by a command: Repeat leaves the movie still.
void CStudioWiring::SetUserPaused() { m_main.Playback().m_bUserPaused = 1; }

void CStudioWiring::ShowTimeInPlayer(double seconds) { m_main.Playback().ShowTime(seconds); }

// The live preview keeps running: only the player is paused.
void CStudioWiring::SuspendPreview() { m_main.Playback().SuspendPreview(); }

void CStudioWiring::ReloadPreview() { m_main.Playback().ReloadPreview(); }

bool CStudioWiring::PlayerLoaded() { return m_main.Playback().PlayerLoaded(); }

void CStudioWiring::SeekToSelectedFrame() { m_main.Playback().SeekToSelectedFrame(); }

bool CStudioWiring::Recording() { return m_main.Narration().RecordState() == 2; }

bool CStudioWiring::StopRecordAtEnd() { return m_main.m_bStopAtLastFrame != 0; }

// The movie's end asks for it from the player's state change: the recording
// stops once the handler that paused has finished.
void CStudioWiring::StopRecording() {
  QTimer::singleShot(0, &m_main, [this] { m_main.Narration().OnStop(); });
}

void CStudioWiring::GetLiveFrameSize(int* width, int* height) {
  CLiveStore& store = m_main.LiveStore();
  CLiveStore::Guard lock(store);
  if (width) *width = store.Width() > 0 ? store.Width() : 640;
  if (height) *height = store.Height() > 0 ? store.Height() : 480;
}

void CStudioWiring::ShowControl(int id, bool show) {
  if (QWidget* w = GetDlgItem(&m_main, id)) w->setVisible(show);
}

void CStudioWiring::SetButtonDown(int id, bool down) {
  if (auto* b = GetDlgItemAs<CSkinButton>(&m_main, id)) b->SetState(down ? 2 : 0);
}

void CStudioWiring::SetSliderPos(int id, int pos) {
  if (auto* s = GetDlgItemAs<CSkinSlider>(&m_main, id)) s->SetPos(pos);
}

void CStudioWiring::FocusTimeline() { m_main.FocusTimeline(); }

void CStudioWiring::EnableControls() { m_main.EnableControls(); }

void CStudioWiring::DisableControls() { m_main.DisableControls(); }

void CStudioWiring::ShowTab(int tab) { m_main.ShowTab(tab); }

int CStudioWiring::CurrentTab() { return m_main.CurrentTab(); }

void CStudioWiring::SetFrameInfo(const QString& text) {
  if (QWidget* info = GetDlgItem(&m_main, 1001)) {
    info->setWindowTitle(text);
    info->update();
  }
  m_main.Repaint(IDC_STATUS_AREA);
}

void CStudioWiring::SetAutoProgress(int percent, int elapsed, int interval) {
  if (auto* p = GetDlgItemAs<CProgressButton>(&m_main, 20088)) p->SetPosAndTime(percent, elapsed, interval);
}

QString CStudioWiring::AskPictureFile(const QString& folder) {
  return QFileDialog::getOpenFileName(&m_main, ZtLoadString(1134), folder,
                                      "Image files (*.bmp *.jpg *.jpeg *.png *.gif *.tif *.tiff)");
}

int CStudioWiring::PopupMaskMenu(int buttonId) {
  CStudioApp* app = ZtGetApp();
  if (!app || app->Menu().size() < 4) return 0;
  QMenu* menu = ZtBuildMenu(app->Menu()[3], &m_main);
  QWidget* button = GetDlgItem(&m_main, buttonId);
  const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
  QAction* chosen = menu->exec(at);
  const int id = chosen ? chosen->data().toInt() : 0;
  delete menu;
  return id;
}

void CStudioWiring::ShowReferencePicture(const QString& path) {
  if (auto* box = GetDlgItemAs<CImagePreviewBox>(&m_main, 20219)) box->SetImagePath(path);
}

void CStudioWiring::ShowChromaPanels(const QImage& camera, const QImage& background) {
  const std::pair<int, const QImage*> views[] = {{20101, &camera}, {20098, &background}};
  for (const auto& [id, picture] : views) {
    auto* box = GetDlgItemAs<QLabel>(&m_main, id);
    if (!box) continue;
    if (picture->isNull())
      box->clear();
    else
      box->setPixmap(QPixmap::fromImage(*picture));
  }
}

void CStudioWiring::RefreshChromaControls() { m_main.UpdateChromaKeyControls(); }

// The box's reset tells the window (WM_HSI_RANGE_CHANGED), which sets the
// key range and moves the sliders.
void CStudioWiring::CentreKeyRange(float huePercent, float saturationPercent) {
  auto* hsi = GetDlgItemAs<CHsiRangeBox>(&m_main, 20097);
  if (!hsi) return;
  hsi->SetCenterPercent(huePercent, saturationPercent);
  hsi->ResetRange();
  hsi->update();
}

void CStudioWiring::UpdateRecordControls() { m_main.Narration().UpdateRecordControls(); }

ZtHandle CStudioWiring::Target() { return m_main.Storyboard().Target(); }

std::string CStudioWiring::ClipName(ZtHandle hClip) { return m_main.Storyboard().GetClipName(hClip); }

std::vector<std::string> CStudioWiring::MissingPictures() { return m_main.Storyboard().MissingPictures(); }

// Before a render: no status text, frame mode (the camera graph stops and the
// player shows the selected frame), playback paused.
void CStudioWiring::StopPreview() {
  SuspendPreview();
  ClearFrameInfo();
  OnFrameMode();
  m_main.Playback().OnPause();
  if (CTimelineView* view = m_main.Timeline()) view->update();
}

// After a render: the player is unloaded and back at the first frame.
void CStudioWiring::RestorePreview() {
  m_main.Playback().StopPlayer();
  ReloadPreview();
  m_main.Playback().OnFirst();
}

void CStudioWiring::AttachRenderGraph(void* graph) { m_main.Playback().AttachRenderGraph(graph); }

void CStudioWiring::UploadProgress(int percent) { m_main.Uploader().OnRenderProgress(percent); }

void CStudioWiring::UploadRenderDone() { m_main.Uploader().OnUploaderRenderDone(); }

bool CStudioWiring::SaveProjectForUpload() {
  CStoryboard& sb = m_main.Storyboard();
  return sb.Project().WriteProjectFile(sb.Project().m_strProjectPath);
}

std::string CStudioWiring::ProjectPath() const { return m_main.Storyboard().Project().m_strProjectPath; }

void CStudioWiring::PrepareForRender() {
  OnFrameMode();
  m_main.Playback().OnPause();
}

// While the uploader drives the studio the window takes no input, keys and
// Close are refused, and a render reports to the uploader.
void CStudioWiring::LockStudio(bool locked) {
  m_main.Export().SetUploading(locked);
  if (locked) {
    m_main.DisableControls();
    m_main.setEnabled(false);
  } else {
    m_main.EnableControls();
    m_main.setEnabled(true);
  }
}
