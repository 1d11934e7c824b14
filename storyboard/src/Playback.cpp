/*
 * Drives the storyboard's preview player: it builds the project into a player source, runs and
 * pauses it, and steps it from frame to frame. Button handlers set the pause flag and command the
 * player; the player reports back through PlayerStateCallback, which leads to switching the
 * buttons, repeating or rewinding. State 2 is treated as playing, and 0 as having nothing to
 * resume. SuspendPreview and ReloadPreview work as a pair, linked by the saved position.
 */
#include <storyboard/Playback.h>

#include <storyboard/Storyboard.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtObject.h>
#include <ui/format.h>
#include <ui/message.h>
#include <resources/ResourceIds.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kPlay = IDC_PLAY, kPause = IDC_PAUSE, kRepeat = IDC_REPEAT, kOneStep = IDC_ONE_STEP;
}  // namespace

CPlayback::CPlayback(IStudioHost& host, CStoryboard& storyboard, IPlaybackLinks& links)
    : m_host(host), m_storyboard(storyboard), m_links(links) {}

// The player stays hidden until OnPlayerStateChange sees state 2. It receives this as callback
// data, so the object must live as long as the player can call back.
CPlayerWnd* CPlayback::CreatePlayer(QWidget* parent) {
  m_pPlayer = new CPlayerWnd(parent);
  SetDlgCtrlID(m_pPlayer, IDC_PLAYER);
  m_pPlayer->hide();
  m_pPlayer->SetCallbacks(this, PlayerOpenCallback, PlayerStateCallback, PlayerNotifyCallback,
                          PlayerPositionCallback);
  return m_pPlayer;
}

// ---- Callbacks --------------------------------------------------------------

void CPlayback::PlayerOpenCallback(void*, int) {}
void CPlayback::PlayerNotifyCallback(void*, int, const char*, const char*, int) {}
void CPlayback::PlayerPositionCallback(void*, double, double) {}

void CPlayback::PlayerStateCallback(void* user, int oldState, int newState) {
  static_cast<CPlayback*>(user)->OnPlayerStateChange(oldState, newState);
}

// LoadPreview gives this to OpenSource with the project as target; ZteeBuildPreview then fills the
// player's graph.
void CPlayback::PreviewSourceCallback(void* target, IUnknown* graph) {
  ComPtr<IGraphBuilder> builder;
  if (graph == nullptr ||
      FAILED(graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(builder.GetAddressOf()))))
    return;
  ZteeBuildPreview(static_cast<ZtHandle>(target), builder.Get());
}

// ---- Helpers ----------------------------------------------------------------

void CPlayback::ShowPlay(bool play) {
  m_links.ShowControl(kPlay, play);
  m_links.ShowControl(kPause, !play);
}

void CPlayback::Seek(double seconds) {
  if (m_pPlayer) m_pPlayer->SetPosition(seconds);
}

// Lets the player's messages (state, graph events) run meanwhile.
void CPlayback::Wait(int milliseconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < milliseconds) {
    m_host.PumpMessages();
    QThread::msleep(1);
  }
}

void CPlayback::PausePlayer() {
  if (m_pPlayer) m_pPlayer->Pause();
  ShowPlay(true);
}

void CPlayback::ShowPlayButton() {
  PausePlayer();
  ShowPlay(true);
}

void CPlayback::StopPlayer() {
  if (!m_pPlayer) return;
  m_pPlayer->Stop();
  m_pPlayer->Open();
}

// Resumes a player that has control and is not in state 0; otherwise the preview is stopped and
// rebuilt, and LoadPreview runs it. Nothing happens while a job list runs. ShowPlay(false) has to
// follow PausePlayer, which brings the Play button back.
void CPlayback::StartPlayback() {
  if (ZteeIsJoblistRunning(nullptr)) return;
  PausePlayer();
  ShowPlay(false);
  if (m_pPlayer && m_pPlayer->HasControl() && m_pPlayer->GetState() != 0) {
    m_bUserPaused = 0;
    RunPlayer();
  } else {
    StopPlayer();
    LoadPreview();
  }
}

// Frame rate and sample rate follow the widest source file. A still image raises widest without
// giving a rate: after an image 800 wide, a 640 video changes nothing, while a 1024 video sets its
// frame rate. Between equal widths the first clip wins. The preview size comes from
// GetLiveFrameSize, not from widest.
void CPlayback::LoadPreview() {
  if (!m_pPlayer || !m_storyboard.Target()) return;
  double frameRate = 29.97;
  int sampleRate = 44100, widest = 320;
  const ZtHandle track = m_storyboard.TrackVideo1();
  for (int i = 0, n = ZteeGetClipCount(track); i < n; ++i) {
    const ZtHandle clip = ZteeGetClip(track, i);
    if (ZteeGetDuration(clip) == 0.0) continue;
    if (ZteeIsKindOf(clip, ZtKindUserClip)) {
      if (const CImageFileRecord* r = m_storyboard.FrameSources().FindImageRecord(m_storyboard.GetClipName(clip)))
        widest = std::max(widest, r->width);
      continue;
    }
    const ZtHandle file = ZteeGetSourceFile(clip);
    const BITMAPINFOHEADER* video = file ? ZteeGetVideoFormat(file) : nullptr;
    if (video && video->biWidth > widest) {
      widest = video->biWidth;
      frameRate = ZteeGetFrameRate(file);
      if (const WAVEFORMATEX* audio = ZteeGetAudioFormat(file); audio && audio->nSamplesPerSec)
        sampleRate = static_cast<int>(audio->nSamplesPerSec);
    }
  }
  int width = 640, height = 480;
  m_links.GetLiveFrameSize(&width, &height);
  // The format is set before OpenSource, because the callback passed there builds the graph from
  // this target.
  ZteeSetPreviewFormat(m_storyboard.Target(), width, height, frameRate, sampleRate);
  m_pPlayer->OpenSource(PreviewSourceCallback, m_storyboard.Target());
  RunPlayer();
}

void CPlayback::RunPlayer() {
  if (!m_pPlayer) return;
  // An empty project has nothing to play (and the window may still be
  // starting up: no events are pumped then).
  const double duration = ZteeGetDuration(m_storyboard.Target());
  if (m_pPlayer->GetState() != 2 && (!m_pPlayer->HasControl() || duration <= 0.0)) return;
  // Pumping messages can change the player's state, so it is read again below.
  m_host.PumpMessages();
  if (m_pPlayer->GetState() == 2) {
    PausePlayer();  // Play works as a toggle
    return;
  }
  // At or past the end nothing is left to play, so it starts over: position 12.0 in a movie of
  // 12.0 seconds goes to 0.
  if (m_pPlayer->GetState() == 0 || !(m_pPlayer->GetPosition() < duration)) Seek(0.0);
  Wait(10);
  m_pPlayer->Run();
  m_pPlayer->setFocus();
}

// ---- Buttons ----------------------------------------------------------------

void CPlayback::OnPlay() {
  m_links.OnFrameMode();
  m_host.PumpMessages();
  StartPlayback();
  m_links.FocusTimeline();
}

void CPlayback::OnPause() {
  // Set before the pause because OnPlayerStateChange reads it: with repeat on, a pause without
  // this flag restarts the movie.
  m_bUserPaused = 1;
  ShowPlayButton();
  m_links.FocusTimeline();
}

void CPlayback::OnFirst() {
  m_links.OnFrameMode();
  OnPause();
  if (PlayerLoaded()) Seek(0.0);
  m_links.FocusTimeline();
}

void CPlayback::OnLast() {
  m_links.OnFrameMode();
  if (PlayerLoaded()) {
    m_bUserPaused = 1;
    PausePlayer();
    Seek(GetLastFrameStart());
    Wait(10);
  }
  m_links.FocusTimeline();
}

void CPlayback::OnPrev() {
  m_links.OnFrameMode();
  if (PlayerLoaded()) {
    m_bUserPaused = 1;
    PausePlayer();
    Seek(GetPrevFrameStart(GetPosition()));
  }
  m_links.FocusTimeline();
}

void CPlayback::OnNext() {
  m_links.OnFrameMode();
  if (PlayerLoaded()) {
    m_bUserPaused = 1;
    PausePlayer();
    // The added 5 ms keep a frame whose start reads back slightly low from being found again: with
    // starts 0, 5 and 10, position 4.999 gives p = 5.004 and the target 10. With no later frame
    // GetNextFrameStart returns p itself, so the exact comparison works.
    const double p = GetPosition() + 0.005;
    const double t = GetNextFrameStart(p);
    if (t != p) Seek(t);
  }
  m_links.FocusTimeline();
}

// The visible button shows the mode in force, so a click on Repeat turns repeating off and brings
// up the other button; OnOneStep does the reverse.
void CPlayback::OnRepeat() {
  m_links.ShowControl(kRepeat, false);
  m_links.ShowControl(kOneStep, true);
  m_bRepeat = 0;
  m_links.FocusTimeline();
}

void CPlayback::OnOneStep() {
  m_links.ShowControl(kRepeat, true);
  m_links.ShowControl(kOneStep, false);
  m_bRepeat = 1;
  m_links.FocusTimeline();
}

void CPlayback::OnPlayerStateChange(int oldState, int newState) {
  if (getenv("ZT_TRACE")) fprintf(stderr, "STATE %d->%d pos %.3f dur %.3f rec %d paused %d\n", oldState, newState, GetPosition(), GetDuration(), (int)m_links.Recording(), m_bUserPaused);
  if (newState == 2) {
    ShowPlay(false);
    // The camera view stays in front while a reload runs the graph behind it.
    if (m_pPlayer && !m_links.CameraMode()) m_pPlayer->show();
    return;
  }
  if (newState != 0 && newState != 1) return;
  const double duration = GetDuration();
  const bool recording = m_links.Recording();
  // With repeat on, a stop or pause without the user's flag restarts the movie. Movies under half
  // a second are left out, and so is recording, which is handled further down.
  if (m_bRepeat == 1 && m_bUserPaused == 0 && !recording && duration >= 0.5) {
    Seek(0.0);
    if (m_pPlayer) m_pPlayer->Run();
    return;
  }
  ShowPlay(true);
  // Only the movie's end ends a narration, never the pause and stop that
  // seeking a stopped player, loading it or Stop itself go through.
  const bool atEnd = !(GetPosition() < duration);
  const bool reachedEnd = m_pPlayer && m_pPlayer->ReachingEnd();
  if (recording && reachedEnd && m_links.StopRecordAtEnd()) m_links.StopRecording();
  // OnFirst also sets m_bUserPaused, so the rewound movie counts as paused by the user.
  if (atEnd && !m_links.CameraMode()) OnFirst();
}

// ---- Frame starts and selection ---------------------------------------------

double CPlayback::GetLastFrameStart() {
  CChartTrack* row = m_storyboard.Timeline().GetClipTrack();
  if (row == nullptr || row->GetCount() == 0) return 0.0;
  return ZteeGetStartTime(row->GetClipAt(row->GetCount() - 1)->m_hClip);
}

// Walks back from the last clip, relying on clips in time order, and skips those of zero length.
// With starts 0, 5 and 10, position 7 gives 5 and position 5 gives 0.
double CPlayback::GetPrevFrameStart(double position) {
  CChartTrack* row = m_storyboard.Timeline().GetClipTrack();
  if (row == nullptr) return 0.0;
  // A player seeked to a frame's start reads it back through 100-ns units,
  // a hair above it: that frame is not the previous one.
  const double before = position - 1e-6;
  for (int i = row->GetCount() - 1; i >= 0; --i) {
    const ZtHandle clip = row->GetClipAt(i)->m_hClip;
    const double s = ZteeGetStartTime(clip);
    if (ZteeGetEndTime(clip) - s != 0.0 && s < before) return s;
  }
  return 0.0;
}

double CPlayback::GetNextFrameStart(double position) {
  CChartTrack* row = m_storyboard.Timeline().GetClipTrack();
  if (row == nullptr) return 0.0;
  for (int i = 0; i < row->GetCount(); ++i) {
    const ZtHandle clip = row->GetClipAt(i)->m_hClip;
    const double s = ZteeGetStartTime(clip);
    if (ZteeGetEndTime(clip) - s != 0.0 && s > position) return s;
  }
  return position;
}

// The first enabled clip of the selection counts; with none, SeekToSelectedFrame goes to the
// start.
double CPlayback::GetSelectedFrameTime() {
  for (CChartClip* c : m_storyboard.Timeline().m_selection)
    if (c->m_bEnabled) return ZteeGetStartTime(c->m_hClip);
  return 0.0;
}

void CPlayback::SeekToSelectedFrame() {
  const double t = GetSelectedFrameTime();
  m_bUserPaused = 1;
  ShowPlayButton();
  Seek(t);
  m_links.FocusTimeline();
}

void CPlayback::ShowTime(double seconds) {
  if (PlayerLoaded()) Seek(seconds);
}

void CPlayback::MarkFrameAtPosition() {
  if (!PlayerLoaded() || m_links.Recording()) return;
  CTimelineModel& timeline = m_storyboard.Timeline();
  CChartTrack* row = timeline.GetClipTrack();
  if (row == nullptr) return;
  // A seeked player reads its position back a hair off the frame's start.
  const double p = GetPosition() + 1e-6;
  for (int i = row->GetCount() - 1; i >= 0; --i) {
    CChartClip* c = row->GetClipAt(i);
    const double s = ZteeGetStartTime(c->m_hClip);
    // Coming from the end, the first clip that passes is the frame under the position, or the last
    // frame when the position lies beyond it.
    if (ZteeGetEndTime(c->m_hClip) - s == 0.0 || s > p) continue;
    if (!(timeline.m_selection.size() == 1 && timeline.m_selection.front() == c)) {
      timeline.ClearSelection();
      timeline.Select(c);
    }
    timeline.ChangeScroll(c);
    timeline.ShowFrameInfo_SelectedClip();
    timeline.m_bDirty = true;
    return;
  }
}

// The position is kept for ReloadPreview. The player is paused directly, not through PausePlayer,
// so this method does not touch the buttons itself.
void CPlayback::SuspendPreview() {
  if (ZteeIsJoblistRunning(nullptr)) return;
  m_dSuspendedPosition = GetPosition();
  m_bSuspendedPlaying = false;
  if (PlayerLoaded()) {
    m_bSuspendedPlaying = m_pPlayer->GetState() == 2;
    m_pPlayer->Pause();
  }
}

void CPlayback::RefreshPreview() {
  StopPlayer();
  LoadPreview();
}

// RefreshPreview ends by running the player, so it is paused again before the seek. A kept
// position outside the new movie becomes 0, as with 12 s in a movie now 10 s long.
void CPlayback::ReloadPreview() {
  if (ZteeIsJoblistRunning(nullptr)) return;
  RefreshPreview();
  ShowPlayButton();
  double t = m_dSuspendedPosition;
  if (t < 0.0 || !(t < GetDuration())) t = 0.0;
  Seek(t);
}

// ---- Time codes -------------------------------------------------------------

namespace {
// Splits a count of sixtieths of a second. 219690 gives 3661 s and 30 sixtieths, then 61 min and 1
// s, then 1 h and 1 min, so the parts are 1, 1, 1 and 30.
void Split(long long u, int* h, int* m, int* s, int* f) {
  long long hours = 0, minutes = 0, secs = 0, sixtieths = u;
  if (sixtieths >= 60) {
    secs = sixtieths / 60;
    sixtieths %= 60;
  }
  if (secs >= 60) {
    minutes = secs / 60;
    secs %= 60;
  }
  if (minutes >= 60) {
    hours = minutes / 60;
    minutes %= 60;
  }
  *h = static_cast<int>(hours);
  *m = static_cast<int>(minutes);
  *s = static_cast<int>(secs);
  *f = static_cast<int>(sixtieths);
}
}  // namespace

void CPlayback::SplitTime(double seconds, int* hours, int* minutes, int* secs, int* sixtieths) {
  Split(static_cast<long long>(seconds * 60.0), hours, minutes, secs, sixtieths);
}

QString CPlayback::FormatTimeCode(double seconds) {
  int h = 0, m = 0, s = 0, f = 0;
  Split(static_cast<long long>(seconds * 60.0 + 0.5), &h, &m, &s, &f);
  return ZtFormat("%02d:%02d:%02d:%02d", h, m, s, f);
}
