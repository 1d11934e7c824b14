// What a project holds, collected from the storyboard for saving and put
// back into it after reading; a new project's empty storyboard.
#include <storyboard/Storyboard.h>

#include "ProjectPaths.h"
#include "ResourceText.h"

#include <storyboard/AudioClips.h>
#include <storyboard/FilterClip.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace {

// The main window's "Fade In / Fade Out" check box, the music fade's switch.
QAbstractButton* FadeCheckBox(IStudioHost& host) {
  // Null when there is no window, so callers test the result and otherwise rely on
  // m_bBackgroundMusicFade alone.
  QWidget* window = host.Window();
  return window ? GetDlgItemAs<QAbstractButton>(window, IDC_FADE_IN_OUT) : nullptr;
}

}  // namespace

// CollectProjectData stores these words as the filter type and TypeOfWord turns them back, so
// changing a spelling affects projects already saved.
const char* CFilterClip::GetTypeWord() const {
  switch (m_nType) {
    case Effect: return "Effect";
    case Overlay: return "Overlay";
    case Transition: return "Transition";
    default: return "Title";
  }
}

// Builds a throwaway filter of each type and compares its GetTypeWord, so both directions share
// one set of words. An unknown word gives -1.
int CFilterClip::TypeOfWord(const std::string& word) {
  for (int t : {Effect, Title, Overlay, Transition}) {
    CFilterClip probe(t, {});
    if (EqualNoCase(word, probe.GetTypeWord())) return t;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Saving

ProjectData CStoryboard::CollectProjectData() const {
  ProjectData d;
  d.title = m_strTitle;
  d.author = m_strAuthor;
  d.comments = m_strComments;
  d.width = m_nWidth;
  d.height = m_nHeight;
  d.frameRate = kFrameRateChoices[FrameRateIndex()];
  d.backgroundMusic = m_strBackgroundMusic;
  // Once the audio clips object exists, its music name wins over the member. Its display text for
  // no music is turned into an empty string, so that the localized word is not saved as a file
  // name.
  if (m_pAudioClips != nullptr)
    d.backgroundMusic = m_pAudioClips->m_strBackgroundMusic == ZtLoadString(IDS_NONE).toStdString()
                            ? std::string()
                            : m_pAudioClips->m_strBackgroundMusic;
  d.backgroundMusicFade = m_bBackgroundMusicFade;
  // The check box, when present, overrides the stored flag because it holds the user's current
  // choice.
  if (const auto* fade = FadeCheckBox(m_host)) d.backgroundMusicFade = fade->isChecked();
  d.captureFolder = m_strCaptureFolder;
  d.audioFolder = m_strAudioFolder;
  auto& timeline = const_cast<CTimelineModel&>(m_timeline);
  CChartTrack* frames = timeline.GetClipTrack();
  // The engine's video track decides which frames are saved and in what order; the chart clip
  // found for each handle only adds the title flags and the missing file name.
  const int n = ZteeGetClipCount(m_hTrackVideo1);
  for (int i = 0; i < n; ++i) {
    ZtHandle h = ZteeGetClip(m_hTrackVideo1, i);
    if (h == nullptr) continue;
    ProjectFrame f;
    f.start = ZteeGetStartTime(h);
    f.end = ZteeGetEndTime(h);
    CChartClip* obj = frames->FindByEngineClip(h);
    if (obj) {
      f.intro = obj->m_bIntroTitle;
      f.ending = obj->m_bEndingTitle;
    }
    // Tested before the engine clip's kind, because a placeholder must be saved as an image under
    // its original file name, not as whatever stands in for it.
    if (obj && !obj->m_strMissingFile.empty()) {
      f.kind = ProjectFrame::Image;
      f.file = obj->m_strMissingFile;
    } else if (!ZteeIsKindOf(h, ZtKindUserClip)) {
      f.kind = ProjectFrame::Other;
    } else if (ZteeGetUserClipClass(h) == m_sources.ColorClass()) {
      f.kind = ProjectFrame::Color;
      f.color = CFrameSources::ColorOfClip(h);
    } else {
      f.kind = ProjectFrame::Image;
      ZteeGetLabel(h, &f.file, nullptr, nullptr);
    }
    d.frames.push_back(std::move(f));
  }
  for (int i = 0; i < ZteeGetFilterCount(m_hTrackTitle); ++i) {
    ZtHandle h = ZteeGetFilter(m_hTrackTitle, i);
    // Filters whose data is not a CFilterClip have no type word or parameters to save and are
    // skipped.
    auto* fc = h ? dynamic_cast<CFilterClip*>(ZteeGetFilterData(h)) : nullptr;
    if (fc == nullptr) continue;
    ProjectFilter f;
    f.type = fc->GetTypeWord();
    f.start = ZteeGetStartTime(h);
    f.end = ZteeGetEndTime(h);
    f.parameters = fc->GetParameter();
    d.filters.push_back(std::move(f));
  }
  for (const auto& a : timeline.GetAudioTrack()->Clips())
    d.audioClips.push_back({a->m_strName, ZteeGetStartTime(a->m_hClip), ZteeGetEndTime(a->m_hClip)});
  d.strokes = m_lstStrokes;
  return d;
}

// ---------------------------------------------------------------------------
// Opening and new project

void CStoryboard::RemoveTrack(ZtHandle hTrack) {
  if (hTrack == nullptr) return;
  // Deleting index 0 moves the next item to the front, so the count falls to zero. A failed
  // deletion must break out, or the loop would never end.
  while (ZteeGetFilterCount(hTrack) > 0)
    if (!ZteeDeleteObject(ZteeGetFilter(hTrack, 0))) break;
  while (ZteeGetClipCount(hTrack) > 0)
    if (!ZteeDeleteObject(ZteeGetClip(hTrack, 0))) break;
}

// Returns the storyboard to an empty project. The player is stopped before the clips it may be
// showing go away, and the chart tracks are emptied before the engine files are closed and the
// engine tracks cleared.
void CStoryboard::ClearProject() {
  if (m_pPreview) m_pPreview->StopPlayer();
  m_timeline.ClearSelection();
  m_timeline.GetClipTrack()->RemoveAllClips();
  m_timeline.GetAudioTrack()->RemoveAllClips();
  if (ZtHandle music = MusicClip()) ZteeDeleteObject(music);
  m_strBackgroundMusic.clear();
  // The audio clips object needs resetting as well, since CollectProjectData prefers its name to
  // the member cleared above.
  if (m_pAudioClips != nullptr) m_pAudioClips->m_strBackgroundMusic = ZtLoadString(IDS_NONE).toStdString();
  m_host.SetControlText(IDC_BG_MUSIC_NAME, ZtLoadString(IDS_NONE));
  // Closes the first open file until none remain, pumping messages so the window stays responsive;
  // a file that will not close ends the loop.
  while (ZteeGetFileCount(nullptr) > 0) {
    m_host.PumpMessages();
    ZtHandle f = ZteeGetFile(nullptr, 0);
    if (f == nullptr || !ZteeCloseFile(f)) break;
  }
  m_lstClipboard.clear();
  RemoveTrack(m_hTrackVideo1);
  RemoveTrack(m_sources.ImageFileTrack());
  RemoveTrack(m_hTrackTitle);
  RemoveTrack(m_hTrackMix1);
  RemoveTrack(m_hTrackMix2);
  m_sources.ClearFrameCache();
  // Must precede the mkpath calls, which create the folders named by the members as they stand
  // after the reset.
  ResetFolders();
  QDir().mkpath(QString::fromStdString(m_strCaptureFolder));
  QDir().mkpath(QString::fromStdString(m_strAudioFolder));
  m_bBackgroundMusicFade = false;
  if (auto* fade = FadeCheckBox(m_host)) fade->setChecked(false);
  m_strAuthor.clear();
  m_strTitle.clear();
  m_strComments.clear();
  m_lstStrokes.clear();
  if (m_pCamera) m_pCamera->ResetLiveTools();
  // Placed after the clearing, so a modified mark set by an earlier step does not survive into the
  // empty project.
  SetModified(false);
  m_timeline.ResetScroll();
  m_timeline.RulerSizeChange();
  m_timeline.ShowFrameInfo_SelectedClip();
  if (m_pPreview) m_pPreview->ForgetLoadedPreview();
  m_host.Repaint();
}

// Rebuilds the storyboard in dependent steps: settings, then frames, then the filters and audio
// laid over them, then music and strokes. It clears nothing itself and appends to the frames
// already present, so the storyboard should be emptied first.
void CStoryboard::ApplyProject(const ProjectData& data, const std::string& path) {
  m_strTitle = data.title;
  m_strAuthor = data.author;
  m_strComments = data.comments;
  m_nWidth = data.width;
  m_nHeight = data.height;
  m_strImageCount = data.imageCount;
  m_bBackgroundMusicFade = data.backgroundMusicFade;
  if (auto* fade = FadeCheckBox(m_host)) fade->setChecked(data.backgroundMusicFade);
  // A project that names no folder leaves the current one in place.
  if (data.hasCaptureFolder) m_strCaptureFolder = data.captureFolder;
  if (data.hasAudioFolder) m_strAudioFolder = data.audioFolder;
  // Comes before the frame loop, which turns durations into lengths using the timeline's frame
  // rate. The leading :: picks the free function over the member of the same name.
  if (data.hasFrameRate) ApplyFrameDuration(kFrameRateChoices[::FrameRateIndex(data.frameRate)]);
  // A stop request left from earlier would otherwise end a version 2 load at its first frame.
  m_host.ClearStopRequest();
  bool framesComplete = true;
  int k = 0;
  // The progress: the count for 5 s, then the Esc hint for 2 s, in turn.
  QElapsedTimer phase;
  phase.start();
  bool hint = false;
  std::vector<std::string> missing;
  for (const ProjectFrame& f : data.frames) {
    m_host.PumpMessages();
    if (data.version == 2 && m_host.StopRequested()) {
      // Stopped with Esc: as for a missing picture, the shorter storyboard
      // never replaces the file unasked.
      framesComplete = false;
      m_project.m_strProjectPath.clear();
      break;
    }
    const int n = FrameLengthFromDuration(f.end - f.start, m_timeline.m_nFrameRate);
    // Frames are laid back to back after the frames read so far.
    const int position = m_timeline.GetClipTrack()->GetCount();
    CChartClip* c = nullptr;
    if (f.kind == ProjectFrame::Color) {
      c = AddColorClip(f.color, position, f.end - f.start, n);
    } else if (!FileExists(f.file)) {
      // The frame keeps its place, length and file name; one message below
      // lists every missing file.
      c = AddMissingPictureClip(f.file, position, f.end - f.start, n);
      // A picture used by several frames is listed only once in the final message.
      if (c != nullptr && std::find(missing.begin(), missing.end(), f.file) == missing.end())
        missing.push_back(f.file);
    } else {
      c = AddImageClip(f.file, position, f.end - f.start, n);
    }
    if (c == nullptr) {
      // A colour frame that cannot be added is skipped and loading goes on; a failed picture or
      // placeholder ends it.
      if (f.kind == ProjectFrame::Color) continue;
      framesComplete = false;
      if (data.version == 2) ResetFolders();
      // The storyboard lacks frames of the file: the next save asks for a
      // name rather than replace the whole project with a shorter one.
      m_project.m_strProjectPath.clear();
      break;
    }
    c->m_bIntroTitle = f.intro;
    c->m_bEndingTitle = f.ending;
    // Version 1 keeps audio with its frame as start and length, so start 2 and length 3 become the
    // range 2 to 5. Version 2 audio is added after the filters.
    if (data.version == 1 && !f.audioFile.empty())
      AddAudioToFrame(f.audioFile, f.audioStart, f.audioStart + f.audioLength);
    ++k;
    // The time is checked once per loaded frame, so a slow picture can stretch either phase.
    if (phase.elapsed() >= (hint ? 2000 : 5000)) {
      hint = !hint;
      phase.restart();
    }
    m_strStatus = hint ? ZtLoadString(IDS_STOP_ESC) : ResText(IDS_LOADING_IMAGES_OF, {QString::number(k),
        QString::fromStdString(m_strImageCount)});
    m_host.Repaint(IDC_STATUS_AREA);
  }
  m_timeline.RelayoutClipTrack();
  m_timeline.RulerSizeChange();
  m_strStatus = ZtLoadString(IDS_READY);
  m_host.Repaint(IDC_STATUS_AREA);
  // Filters and separate audio clips are placed by time, so they are left out when the frames they
  // belong to are incomplete.
  if (framesComplete) {
    ZtHandle receiving = m_hTrackVideo1;
    for (const ProjectFilter& f : data.filters) {
      const int type = CFilterClip::TypeOfWord(f.type);
      // The switch lasts for the rest of the loop: in the order Effect, Title, Effect, the first
      // goes to the video track and the other two to the title track.
      if (type == CFilterClip::Title) receiving = m_hTrackTitle;
      ZtHandle h = AddFilterToClip(type, f.parameters, receiving, f.start, f.end);
      if (h == nullptr) continue;
      CChartClip* frame = FindFrameOfFilter(h);
      // This link is what OnDeleteText later uses to find and delete the frame's title.
      if (frame != nullptr && type == CFilterClip::Title) frame->m_hTitleFilter = h;
    }
    // A FILTER line of an unknown type ends the reading without the audio
    // clips: the next save asks for a name too.
    if (data.version == 2 && data.filtersCut) m_project.m_strProjectPath.clear();
    if (data.version == 2 && !data.filtersCut)
      for (const ProjectAudioClip& a : data.audioClips) {
        m_host.PumpMessages();
        AddAudioToFrame(a.file, a.start, a.end);
      }
  }
  if (data.version == 2) {
    // Music that cannot be set leaves the name empty, and the label below then shows the text for
    // none.
    if (!data.backgroundMusic.empty() && !SetBackgroundMusic(data.backgroundMusic, 0.0, 0.0))
      m_strBackgroundMusic.clear();
    m_host.SetControlText(IDC_BG_MUSIC_NAME, m_strBackgroundMusic.empty() ? ZtLoadString(IDS_NONE)
                                                              : QFile::decodeName(m_strBackgroundMusic.c_str()));
    m_lstStrokes = data.strokes;
  }
  RefreshAllAudioClip();
  if (!missing.empty()) {
    // Shown once, after loading has finished, so missing pictures do not interrupt the frame loop.
    QString text = QStringLiteral("These pictures of the project were not found. Their frames are kept as black "
                                  "placeholders marked \"missing\" and are saved back as they were:\n");
    for (const std::string& m : missing) text += QStringLiteral("\n") + QFile::decodeName(m.c_str());
    m_host.MessageBoxText(text, MB_OK | MB_ICONEXCLAMATION);
  }
  (void)path;
}

void CStoryboard::FitCameraToProject() {
  if (m_pCamera) {
    int w = 0, h = 0;
    // Restarts the camera only if it reports a frame size and that differs from the project's, for
    // example 320 by 240 against 640 by 480.
    if (m_pCamera->GetFrameSize(&w, &h) && (w != m_nWidth || h != m_nHeight))
      m_pCamera->RestartAtSize(m_nWidth, m_nHeight, 3000);
  }
}


