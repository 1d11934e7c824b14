/*
 * Places audio on two engine tracks: clips anchored to storyboard frames on the first mix track,
 * and one background music clip starting at 0 on the second. The commands suspend the preview and
 * stop the player before they change a track, then reload the preview unless the camera is on.
 * Frame audio is kept twice, as an engine clip and as an object in the timeline's audio row, so
 * both are updated together. The music's volume and both fades travel in one CAudioFade object.
 */
#include <storyboard/AudioClips.h>

#include <storyboard/AudioClipRules.h>

#include <engine/ZtFlat.h>
#include <controls/VolumeDlg.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

bool DefaultVolumeDialog(QWidget* parent, int* percent) {
  CVolumeDlg dlg(parent);
  dlg.m_nVolume = *percent;
  // On cancel the caller's percentage stays untouched.
  if (dlg.exec() != QDialog::Accepted) return false;
  *percent = dlg.m_nVolume;
  return true;
}

// The folder part of a path, up to and including its last separator.
QString FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? QString() : QFile::decodeName(path.substr(0, slash + 1).c_str());
}

// The last part of a path, as text to show.
QString FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return QFile::decodeName(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

CAudioClips::CAudioClips(IStudioHost& host, IAudioClipsHost& storyboard)
    : m_strBackgroundMusic(ZtLoadString(IDS_NONE).toStdString()),
      m_host(host),
      m_storyboard(storyboard),
      m_volumeDialog(DefaultVolumeDialog) {}

// Takes the end of the clip with the highest index as the end of the story; without frames it is
// 0, which also makes the music length 0.
double CAudioClips::LastFrameEnd() {
  ZtHandle video = m_storyboard.TrackVideo1();
  const int n = ZteeGetClipCount(video);
  return n > 0 ? ZteeGetEndTime(ZteeGetClip(video, n - 1)) : 0.0;
}

// Relies on the track holding at most one clip, which SetBackgroundMusic keeps true by deleting
// the old one before adding another.
ZtHandle CAudioClips::MusicClip() {
  ZtHandle track = m_storyboard.TrackMix2();
  return ZteeGetClipCount(track) > 0 ? ZteeGetClip(track, 0) : nullptr;
}

// A missing window or check box counts as unchecked, so the fades become 0.
bool CAudioClips::FadesChecked() {
  QWidget* window = m_host.Window();
  auto* box = window ? GetDlgItemAs<QAbstractButton>(window, IDC_FADE_IN_OUT) : nullptr;
  return box && box->isChecked();
}

// Null means failure. A wrong extension or a file the engine can't open is reported here, while a
// file missing from disk returns silently; callers show their own message on top. A file the
// engine already has open is reused.
ZtHandle CAudioClips::OpenAudioFile(const std::string& path) {
  const QString shown = QFile::decodeName(path.c_str());
  const QString invalid = QString("%1\n%2").arg(shown, ZtLoadString(IDS_INVALID_FILE_FORMAT));
  if (!IsAudioFileName(shown)) {
    m_host.MessageBoxText(invalid, MB_OK);
    return nullptr;
  }
  if (!FileExists(path)) return nullptr;
  if (ZtHandle file = ZteeFindFile(path.c_str(), nullptr)) return file;
  ZtHandle file = ZteeOpenFile(path.c_str(), nullptr);
  if (!file) m_host.MessageBoxText(invalid, MB_OK);
  return file;
}

BOOL CAudioClips::AddAudioToFrame(const std::string& path, double start, double end) {
  const double lastEnd = LastFrameEnd();
  if (m_storyboard.SelectionEmpty() && start == 0 && end == 0) {
    m_host.MessageBoxById(IDS_SELECT_FRAME_FOR_AUDIO, MB_OK);
    return FALSE;
  }
  if (!m_storyboard.HasClipRow() || !m_storyboard.HasAudioRow()) return FALSE;

  double anchor = 0;
  ZtHandle file = nullptr;
  // A nonzero end, or a nonzero start with a selection, makes start the anchor. Otherwise the
  // first selected frame supplies it, as when OnAddAudio passes 0 and 0. The end only picks the
  // branch and does not limit the clip's length.
  if (end != 0 || (start != 0 && !m_storyboard.SelectionEmpty())) {
    file = OpenAudioFile(path);
    anchor = start;
  } else {
    if (!m_storyboard.FirstSelectedStart(&anchor)) return FALSE;
    file = OpenAudioFile(path);
  }
  if (!file) {
    m_host.MessageBoxById(IDS_ADD_AUDIO_FAILED, MB_OK);
    return FALSE;
  }
  const double duration = ZteeGetDuration(file);
  ZtHandle mix1 = m_storyboard.TrackMix1();

  // A clip at the same start is replaced.
  for (ZtHandle clip : m_storyboard.AudioRowClips()) {
    if (ZteeGetStartTime(clip) == anchor) {
      m_storyboard.RemoveAudioObject(clip);
      break;
    }
  }
  // The clip that plays into the new one ends where it starts.
  const int rate = m_storyboard.FrameRate();
  for (ZtHandle clip : m_storyboard.AudioRowClips()) {
    const double s = ZteeGetStartTime(clip);
    if (s < anchor && ZteeGetEndTime(clip) > anchor) {
      const double in = ZteeGetInPoint(clip);
      // The in point and start stay, and only the out point moves. A clip at 2 s with in point 0
      // and a new anchor at 5 s gets out point 3, which is frames 10 to 25 at 5 frames a second.
      ZteeMoveClip(mix1, clip, in, in + (anchor - s), s);
      const ZtFrameRange r = AudioClipFrames(s, anchor - s, rate);
      m_storyboard.SetAudioObjectFrames(clip, r.first, r.end);
      break;
    }
  }
  std::vector<double> starts;
  for (ZtHandle clip : m_storyboard.AudioRowClips()) starts.push_back(ZteeGetStartTime(clip));
  // With the anchor at 5 s, the next clip at 8 s and a 10 s file, the length is 3. The story's end
  // counts only when no clip starts later.
  const double length = AnchoredClipLength(anchor, duration, starts, lastEnd);

  ZtHandle clip = ZteeAddClip(mix1, file, 0.0, length, anchor);
  // Set before the clip is tested, because a neighbour may already have been removed or shortened
  // even if adding failed.
  m_storyboard.SetModified();
  if (!clip) return FALSE;
  const ZtFrameRange r = AudioClipFrames(anchor, length, rate);
  m_storyboard.AddAudioObject(clip, path, r.first, r.end, static_cast<int>(ZteeGetOutPoint(clip)),
                              static_cast<double>(rate));
  return TRUE;
}

// Reaches only the audio row; background music keeps its state.
void CAudioClips::EnableAudioClips(BOOL enable) {
  for (ZtHandle clip : m_storyboard.AudioRowClips()) ZteeEnableObject(clip, enable);
}

// Asks only about a clip with exactly the selected start, the same test AddAudioToFrame uses to
// replace one. A clip that merely plays into the frame is shortened without a question.
bool CAudioClips::ConfirmOverwrite() {
  double t = 0;
  if (!m_storyboard.FirstSelectedStart(&t)) return true;
  for (ZtHandle clip : m_storyboard.AudioRowClips()) {
    if (ZteeGetStartTime(clip) == t && m_host.MessageBoxById(IDS_OVERWRITE_FRAME_AUDIO, MB_YESNO) == IDNO) return false;
  }
  return true;
}

// Callers treat an empty result as no choice made.
std::string CAudioClips::ChooseAudioFile() {
  const QString filter = QString("%1 (*.wav *.wma *.mp3 *.mp2 *.mpa)").arg(ZtLoadString(IDS_AUDIO_FILE));
  if (!m_chooseFile) return {};
  return QFile::encodeName(m_chooseFile(m_host.Window(), filter, m_strLastAudioFolder)).toStdString();
}

void CAudioClips::OnAddAudio() {
  if (m_storyboard.SelectionEmpty()) {
    m_host.MessageBoxById(IDS_SELECT_FRAME_FOR_RECORDING, MB_OK);
    return;
  }
  if (!m_storyboard.HasAudioRow()) return;
  if (!ConfirmOverwrite()) return;
  const std::string path = ChooseAudioFile();
  if (!path.empty()) {
    // Suspending comes first because it remembers the player's position, which the later reload
    // returns to.
    m_storyboard.SuspendPreview();
    m_storyboard.StopPlayer();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_host.PumpMessages();
    // The result isn't tested, so the preview and cursor are restored after a failure too.
    AddAudioToFrame(path, 0, 0);
    if (!m_storyboard.CameraMode()) m_storyboard.ReloadPreview();
    m_storyboard.SetModified();
    QApplication::restoreOverrideCursor();
    m_strLastAudioFolder = FolderOf(path);
    m_storyboard.UpdateRecordControls();
  }
  m_storyboard.FocusTimeline();
}

void CAudioClips::OnDeleteAudio() {
  if (!m_storyboard.HasAudioRow()) return;
  m_storyboard.SuspendPreview();
  m_storyboard.StopPlayer();
  if (!m_storyboard.SelectionEmpty()) {
    if (m_storyboard.FirstSelectedIsAudioClip()) {
      const std::vector<ZtHandle> clips = m_storyboard.SelectedAudioClips();
      // The handles are collected first, then the selection is emptied, so it holds no pointers to
      // row objects that the removal frees.
      m_storyboard.ClearSelection();
      for (ZtHandle clip : clips) m_storyboard.RemoveAudioObject(clip);
    } else {
      double t = 0;
      if (m_storyboard.FirstSelectedStart(&t)) {
        // With a frame selected, only audio starting exactly with it goes; audio that began
        // earlier and still plays over it stays.
        for (ZtHandle clip : m_storyboard.AudioRowClips())
          if (ZteeGetStartTime(clip) == t) m_storyboard.RemoveAudioObject(clip);
      }
    }
  }
  m_storyboard.SetModified();
  m_storyboard.RefreshAllAudioClip();
  if (!m_storyboard.CameraMode()) m_storyboard.ReloadPreview();
  m_storyboard.RepaintAudioRow();
}

void CAudioClips::OnBackgroundMusicOpen() {
  const std::string path = ChooseAudioFile();
  if (!path.empty()) {
    // The label and the stored path change only when the music loads.
    if (SetBackgroundMusic(path, 0, 0)) {
      m_host.SetControlText(IDC_BG_MUSIC_NAME, FileNameOf(path));
      m_strBackgroundMusic = path;
    }
    m_strLastAudioFolder = FolderOf(path);
  }
  m_storyboard.FocusTimeline();
}

// The two numbers are ignored: music starts at 0 and ends with the file or the last frame, so a
// 180 s file under a 60 s story is cut to 60.
BOOL CAudioClips::SetBackgroundMusic(const std::string& path, double, double) {
  if (!m_storyboard.PlayerLoaded()) {
    m_storyboard.StopPlayer();
    m_storyboard.LoadPreview();
  }
  m_storyboard.SuspendPreview();
  m_storyboard.StopPlayer();
  // The music that plays stays until the new file has opened.
  ZtHandle file = OpenAudioFile(path);
  if (!file) {
    m_host.MessageBoxById(IDS_ADD_AUDIO_FAILED, MB_OK);
    if (!m_storyboard.CameraMode()) m_storyboard.ReloadPreview();
    return FALSE;
  }
  if (ZtHandle old = MusicClip()) ZteeDeleteObject(old);
  const double length = MusicClipLength(ZteeGetDuration(file), LastFrameEnd());
  ZtHandle clip = ZteeAddClip(m_storyboard.TrackMix2(), file, 0.0, length, 0.0);
  if (clip) {
    SetFadeIn(clip);
    // Runs second and picks up the fade-in just stored, so the clip ends up with both.
    SetFadeOut(clip);
  }
  if (!m_storyboard.CameraMode()) m_storyboard.ReloadPreview();
  m_storyboard.SetModified();
  return clip ? TRUE : FALSE;
}

void CAudioClips::OnBackgroundMusicClear() {
  if (ZtHandle clip = MusicClip()) {
    m_storyboard.SuspendPreview();
    m_storyboard.StopPlayer();
    ZteeDeleteObject(clip);
    m_strBackgroundMusic = ZtLoadString(IDS_NONE).toStdString();
    m_host.SetControlText(IDC_BG_MUSIC_NAME, ZtLoadString(IDS_NONE));
    if (!m_storyboard.CameraMode()) m_storyboard.ReloadPreview();
    m_storyboard.SetModified();
  }
  m_storyboard.FocusTimeline();
}

// Each call builds a new CAudioFade, so the other fade is copied from the old data before that is
// replaced; without such data it counts as 0. The volume becomes a factor, 80 percent giving 0.8.
void CAudioClips::SetFadeIn(ZtHandle clip) {
  auto* old = dynamic_cast<CAudioFade*>(ZteeGetClipConverterData(clip));
  const double length = MusicFadeLength(FadesChecked(), ZteeGetEndTime(clip) - ZteeGetStartTime(clip));
  auto* fade = new CAudioFade(length, old ? old->m_dFadeOut : 0.0, m_nMusicVolume * 0.01);
  ZteeSetClipConverter(clip, m_storyboard.Converter(), fade);
}

void CAudioClips::SetFadeOut(ZtHandle clip) {
  auto* old = dynamic_cast<CAudioFade*>(ZteeGetClipConverterData(clip));
  const double length = MusicFadeLength(FadesChecked(), ZteeGetEndTime(clip) - ZteeGetStartTime(clip));
  auto* fade = new CAudioFade(old ? old->m_dFadeIn : 0.0, length, m_nMusicVolume * 0.01);
  ZteeSetClipConverter(clip, m_storyboard.Converter(), fade);
}

// Also applies a changed volume, since that is stored with the fades and takes effect only when
// they are rebuilt.
void CAudioClips::OnFadeInOut() {
  if (ZtHandle clip = MusicClip()) {
    m_storyboard.SuspendPreview();
    m_storyboard.StopPlayer();
    SetFadeIn(clip);
    SetFadeOut(clip);
    if (!m_storyboard.CameraMode()) m_storyboard.ReloadPreview();
    m_storyboard.SetModified();
  }
}

void CAudioClips::OnBackgroundMusicVolume() {
  int percent = m_nMusicVolume;
  if (!m_volumeDialog(m_host.Window(), &percent)) return;
  // Kept even when there is no music yet; the next music clip then starts with it.
  m_nMusicVolume = percent;
  OnFadeInOut();
}
