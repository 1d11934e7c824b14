// Project open, save and new; recent projects and the temporary folder.
#include <storyboard/Storyboard.h>

#include "ResourceText.h"

#include <storyboard/AudioClips.h>
#include <storyboard/FilterClip.h>
#include <storyboard/IniDocument.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <registry/profile.h>
#include <host/FileNames.h>
#include <ui/message.h>
#include <ui/resources.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

// The main window's "Fade In / Fade Out" check box, the music fade's switch.
QAbstractButton* FadeCheckBox(IStudioHost& host) {
  QWidget* window = host.Window();
  return window ? GetDlgItemAs<QAbstractButton>(window, IDC_FADE_IN_OUT) : nullptr;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// File names are bytes: looked up as they are, never through text.
bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A project path made absolute against the working folder, so that the names
// resolved against it and saved with it stay right whatever folder the
// program runs in.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// The studio ends every line it writes: a last line without its end was cut.
bool EndsInsideALine(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly) || file.size() == 0 || !file.seek(file.size() - 1)) return false;
  char last = 0;
  return file.getChar(&last) && last != '\n';
}

constexpr const char* kRecentSection = "2.0\\ProjectFile";
constexpr const char* kOptionSection = "2.0\\Option";

}  // namespace

const char* CFilterClip::GetTypeWord() const {
  switch (m_nType) {
    case Effect: return "Effect";
    case Overlay: return "Overlay";
    case Transition: return "Transition";
    default: return "Title";
  }
}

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
  if (m_pAudioClips != nullptr)
    d.backgroundMusic = m_pAudioClips->m_strBackgroundMusic == ZtLoadString(1110).toStdString()
                            ? std::string()
                            : m_pAudioClips->m_strBackgroundMusic;
  d.backgroundMusicFade = m_bBackgroundMusicFade;
  if (const auto* fade = FadeCheckBox(m_host)) d.backgroundMusicFade = fade->isChecked();
  d.captureFolder = m_strCaptureFolder;
  d.audioFolder = m_strAudioFolder;
  auto& timeline = const_cast<CTimelineModel&>(m_timeline);
  CChartTrack* frames = timeline.GetClipTrack();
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

bool CStoryboard::WriteProjectFile(const std::string& pathIn) {
  // A project never saved (the uploader's hand-off): the save dialog first.
  if (pathIn.empty()) return SaveProjectAs();
  const std::string path = AbsolutePath(pathIn);
  m_strProjectPath = path;
  CIniDocument doc;
  if (!doc.Open(path, true)) {
    m_host.MessageBoxById(1196);
    return false;
  }
  BuildProjectDocument(CollectProjectData(), doc, g_nFilterSerial);
  if (!doc.Save()) {
    m_host.MessageBoxById(1196);
    return false;
  }
  AddRecentProject(path, false);
  SetModified(false);
  m_host.Repaint();
  return true;
}

bool CStoryboard::SaveProjectAs() {
  const QString start = QString::fromStdString(m_strProjectPath.empty() ? m_strProjectFolder : m_strProjectPath);
  const QString chosen = m_pDialogs ? m_pDialogs->ChooseProjectFile(true, start) : QString();
  if (chosen.isEmpty()) return false;
  const QFileInfo folder(QFileInfo(chosen).absolutePath());
  if (!folder.isDir() || !folder.isWritable()) {
    m_host.MessageBoxById(1191);
    return false;
  }
  m_strProjectPath = AbsolutePath(chosen.toStdString());
  return WriteProjectFile(m_strProjectPath);
}

bool CStoryboard::SaveProject() {
  const bool ok = m_strProjectPath.empty() ? SaveProjectAs() : WriteProjectFile(m_strProjectPath);
  m_host.Repaint();
  // The modified flag goes only with a successful save.
  if (ok) SetModified(false);
  return ok;
}

bool CStoryboard::PromptSaveChanges() {
  if (!m_bModified) return true;
  switch (m_host.MessageBoxById(1207, MB_YESNOCANCEL)) {
    case IDYES:
      if (SaveProject()) return true;
      SetModified(true);
      return false;
    case IDNO:
      SetModified(false);
      return true;
    default:
      SetModified(true);
      return false;
  }
}

// ---------------------------------------------------------------------------
// Opening and new project

void CStoryboard::RemoveTrack(ZtHandle hTrack) {
  if (hTrack == nullptr) return;
  while (ZteeGetFilterCount(hTrack) > 0)
    if (!ZteeDeleteObject(ZteeGetFilter(hTrack, 0))) break;
  while (ZteeGetClipCount(hTrack) > 0)
    if (!ZteeDeleteObject(ZteeGetClip(hTrack, 0))) break;
}

void CStoryboard::NewProject() {
  m_timeline.SetZoom(100);
  if (ZteeIsJoblistRunning(nullptr)) {
    m_host.MessageBoxById(1190, MB_YESNO);
    return;
  }
  m_strProjectPath.clear();
  if (m_pPreview) m_pPreview->StopPlayer();
  m_timeline.ClearSelection();
  m_timeline.GetClipTrack()->RemoveAllClips();
  m_timeline.GetAudioTrack()->RemoveAllClips();
  if (ZtHandle music = MusicClip()) ZteeDeleteObject(music);
  m_strBackgroundMusic.clear();
  if (m_pAudioClips != nullptr) m_pAudioClips->m_strBackgroundMusic = ZtLoadString(1110).toStdString();
  m_host.SetControlText(20207, ZtLoadString(1110));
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
  SetModified(false);
  m_timeline.ResetScroll();
  m_timeline.RulerSizeChange();
  m_timeline.ShowFrameInfo_SelectedClip();
  if (m_pPreview) m_pPreview->ForgetLoadedPreview();
  m_host.Repaint();
}

void CStoryboard::ApplyProject(const ProjectData& data, const std::string& path) {
  m_strTitle = data.title;
  m_strAuthor = data.author;
  m_strComments = data.comments;
  m_nWidth = data.width;
  m_nHeight = data.height;
  m_strImageCount = data.imageCount;
  m_bBackgroundMusicFade = data.backgroundMusicFade;
  if (auto* fade = FadeCheckBox(m_host)) fade->setChecked(data.backgroundMusicFade);
  if (data.hasCaptureFolder) m_strCaptureFolder = data.captureFolder;
  if (data.hasAudioFolder) m_strAudioFolder = data.audioFolder;
  if (data.hasFrameRate) ApplyFrameDuration(kFrameRateChoices[::FrameRateIndex(data.frameRate)]);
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
      m_strProjectPath.clear();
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
      if (c != nullptr && std::find(missing.begin(), missing.end(), f.file) == missing.end())
        missing.push_back(f.file);
    } else {
      c = AddImageClip(f.file, position, f.end - f.start, n);
    }
    if (c == nullptr) {
      if (f.kind == ProjectFrame::Color) continue;
      framesComplete = false;
      if (data.version == 2) ResetFolders();
      // The storyboard lacks frames of the file: the next save asks for a
      // name rather than replace the whole project with a shorter one.
      m_strProjectPath.clear();
      break;
    }
    c->m_bIntroTitle = f.intro;
    c->m_bEndingTitle = f.ending;
    if (data.version == 1 && !f.audioFile.empty())
      AddAudioToFrame(f.audioFile, f.audioStart, f.audioStart + f.audioLength);
    ++k;
    if (phase.elapsed() >= (hint ? 2000 : 5000)) {
      hint = !hint;
      phase.restart();
    }
    m_strStatus = hint ? ZtLoadString(1298) : ResText(1211, {QString::number(k), QString::fromStdString(m_strImageCount)});
    m_host.Repaint(IDC_STATUS_AREA);
  }
  m_timeline.RelayoutClipTrack();
  m_timeline.RulerSizeChange();
  m_strStatus = ZtLoadString(1116);
  m_host.Repaint(IDC_STATUS_AREA);
  if (framesComplete) {
    ZtHandle receiving = m_hTrackVideo1;
    for (const ProjectFilter& f : data.filters) {
      const int type = CFilterClip::TypeOfWord(f.type);
      if (type == CFilterClip::Title) receiving = m_hTrackTitle;
      ZtHandle h = AddFilterToClip(type, f.parameters, receiving, f.start, f.end);
      if (h == nullptr) continue;
      CChartClip* frame = FindFrameOfFilter(h);
      if (frame != nullptr && type == CFilterClip::Title) frame->m_hTitleFilter = h;
    }
    // A FILTER line of an unknown type ends the reading without the audio
    // clips: the next save asks for a name too.
    if (data.version == 2 && data.filtersCut) m_strProjectPath.clear();
    if (data.version == 2 && !data.filtersCut)
      for (const ProjectAudioClip& a : data.audioClips) {
        m_host.PumpMessages();
        AddAudioToFrame(a.file, a.start, a.end);
      }
  }
  if (data.version == 2) {
    if (!data.backgroundMusic.empty() && !SetBackgroundMusic(data.backgroundMusic, 0.0, 0.0))
      m_strBackgroundMusic.clear();
    m_host.SetControlText(20207, m_strBackgroundMusic.empty() ? ZtLoadString(1110)
                                                              : QFile::decodeName(m_strBackgroundMusic.c_str()));
    m_lstStrokes = data.strokes;
  }
  RefreshAllAudioClip();
  if (!missing.empty()) {
    QString text = QStringLiteral("These pictures of the project were not found. Their frames are kept as black "
                                  "placeholders marked \"missing\" and are saved back as they were:\n");
    for (const std::string& m : missing) text += QStringLiteral("\n") + QFile::decodeName(m.c_str());
    m_host.MessageBoxText(text, MB_OK | MB_ICONEXCLAMATION);
  }
  (void)path;
}

bool CStoryboard::OpenProject(std::string path, bool bFromStartup) {
  // A running render leaves the list as it is: the project is not at fault.
  if (ZteeIsJoblistRunning(nullptr)) return false;
  path = AbsolutePath(path);
  if (!m_strProjectPath.empty() && EqualNoCase(path, m_strProjectPath)) return true;
  if (!FileExists(path)) {
    m_host.MessageBoxText(ResText(1208, {QString::fromStdString(path)}));
    AddRecentProject(path, true);
    return false;
  }
  CIniDocument doc;
  if (!doc.Open(path, false)) {
    m_host.MessageBoxText(QString::fromStdString(path) + "\n" + ZtLoadString(1209));
    AddRecentProject(path, true);
    return false;
  }
  // Read whole before the open project goes: a file that cannot be read
  // leaves it as it was.
  ProjectData data;
  const ProjectReadResult read = ReadProjectDocument(doc, path, data);
  if (read != ProjectReadResult::Ok) {
    if (read == ProjectReadResult::BadFrameLength)
      m_host.MessageBoxText(QFile::decodeName(path.c_str()) + "\n" + QString::fromStdString(data.problem));
    else if (read == ProjectReadResult::TooLong)
      m_host.MessageBoxText(ResText(1340, {QFile::decodeName(path.c_str()), QString::number(kMaxProjectFrames)}));
    else
      m_host.MessageBoxById(1128);
    return false;
  }
  if (!bFromStartup) {
    m_host.EnableControl(0, false);
    NewProject();
  }
  m_strProjectPath = path;
  ApplyProject(data, path);
  if (!m_strProjectPath.empty()) AddRecentProject(path, false);
  if (m_pCamera) {
    int w = 0, h = 0;
    if (m_pCamera->GetFrameSize(&w, &h) && (w != m_nWidth || h != m_nHeight))
      m_pCamera->RestartAtSize(m_nWidth, m_nHeight, 3000);
  }
  SetModified(data.version == 1);
  m_timeline.ShowFrameInfo_SelectedClip();
  if (!bFromStartup) m_host.EnableControl(0, true);
  if (data.cut || EndsInsideALine(path))
    m_host.MessageBoxText(QFile::decodeName(path.c_str()) +
                              QStringLiteral("\nThe project file is incomplete: it ends before all of its frames, "
                                             "titles and sound. Only what it holds was opened."),
                          MB_OK | MB_ICONEXCLAMATION);
  m_strProjectFolder = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
  m_host.Repaint();
  return true;
}

void CStoryboard::OnOpenProject() {
  if (!PromptSaveChanges()) return;
  const QString start = QString::fromStdString(m_strProjectPath.empty() ? m_strProjectFolder : m_strProjectPath);
  const QString chosen = m_pDialogs ? m_pDialogs->ChooseProjectFile(false, start) : QString();
  if (!chosen.isEmpty()) OpenProject(chosen.toStdString(), false);
}

void CStoryboard::OnNewProject() {
  if (PromptSaveChanges()) NewProject();
}

// ---------------------------------------------------------------------------
// Recent projects and the temporary folder

void CStoryboard::AddRecentProject(const std::string& path, bool bForget) {
  if (path.size() < 4 || !EqualNoCase(path.substr(path.size() - 4), ".cms")) return;
  auto& list = m_arrRecentProjects;
  auto it = std::find_if(list.begin(), list.end(), [&](const std::string& p) { return EqualNoCase(p, path); });
  const bool found = it != list.end();
  if (found) list.erase(it);
  // A file that is not there is never listed.
  if (bForget || !FileExists(path)) return;
  list.insert(list.begin(), path);
  if (list.size() > 4) list.resize(4);
}

void CStoryboard::LoadRecentProjects() {
  std::vector<std::string> saved;
  for (int i = 3; i >= 0; --i) {
    const std::string value = ZtGetProfileString(kRecentSection, ("path" + std::to_string(i)).c_str(), "");
    if (!value.empty()) AddRecentProject(value, false);
  }
}

void CStoryboard::SaveRecentProjects() {
  ZtWriteProfileString(kRecentSection, nullptr, nullptr);
  for (int i = static_cast<int>(m_arrRecentProjects.size()) - 1; i >= 0; --i)
    ZtWriteProfileString(kRecentSection, ("path" + std::to_string(i)).c_str(),
                         m_arrRecentProjects[static_cast<size_t>(i)].c_str());
}

void CStoryboard::InitTempFolder() {
  m_strTempFolder = ZtGetProfileString(kOptionSection, "TempFolder", "");
  bool defaultTaken = false;
  if (m_strTempFolder.empty()) {
    m_strTempFolder = WorkFolder() + "/Temp/";
    defaultTaken = true;
  }
  if (defaultTaken) QDir().mkpath(QString::fromStdString(m_strTempFolder));
  if (!QDir(QString::fromStdString(m_strTempFolder)).exists())
    QDir().mkdir(QString::fromStdString(m_strTempFolder));
  else if (defaultTaken)
    ZtWriteProfileString(kOptionSection, "TempFolder", m_strTempFolder.c_str());
}
