// Project open, save and new; recent projects and the temporary folder.
#include <storyboard/ProjectSession.h>

#include "ProjectPaths.h"
#include "ResourceText.h"

#include <storyboard/IniDocument.h>
#include <storyboard/Storyboard.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <host/FileNames.h>
#include <registry/profile.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>

namespace {

// A project path made absolute against the working folder, so that the names
// resolved against it and saved with it stay right whatever folder the
// program runs in.
std::string AbsolutePath(const std::string& path) {
  // An empty path stays empty because the session uses it to mean that the project has no file
  // yet.
  if (path.empty()) return path;
  std::error_code ec;
  // The path is tidied by its text alone, so links are not followed: with /home/u as the working
  // folder, "a/../b.cms" becomes "/home/u/b.cms". If the working folder cannot be found, the path
  // is returned as it was given.
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// The studio ends every line it writes: a last line without its end was cut.
bool EndsInsideALine(const std::string& path) {
  QFile file(QString::fromStdString(path));
  // A file that cannot be opened or is empty does not count as cut. The size test also keeps the
  // seek from going to position -1.
  if (!file.open(QIODevice::ReadOnly) || file.size() == 0 || !file.seek(file.size() - 1)) return false;
  char last = 0;
  return file.getChar(&last) && last != '\n';
}

constexpr const char* kRecentSection = "2.0\\ProjectFile";
constexpr const char* kOptionSection = "2.0\\Option";

}  // namespace

// The user data folder is where the file dialogs start until a project has been opened; after that
// OpenProject keeps the folder up to date.
CProjectSession::CProjectSession(IStudioHost& host, CStoryboard& storyboard)
    : m_strProjectFolder(GetUserDataFolder().toStdString()), m_host(host), m_storyboard(storyboard) {}

// ---------------------------------------------------------------------------
// Saving

bool CProjectSession::WriteProjectFile(const std::string& pathIn) {
  // A project never saved (the uploader's hand-off): the save dialog first.
  if (pathIn.empty()) return SaveProjectAs();
  const std::string path = AbsolutePath(pathIn);
  m_strProjectPath = path;
  CIniDocument doc;
  if (!doc.Open(path, true)) {
    m_host.MessageBoxById(IDS_SAVE_ERROR);
    return false;
  }
  BuildProjectDocument(m_storyboard.CollectProjectData(), doc, g_nFilterSerial);
  if (!doc.Save()) {
    m_host.MessageBoxById(IDS_SAVE_ERROR);
    return false;
  }
  // This has to come after the save, because AddRecentProject lists a path only when its file
  // exists.
  AddRecentProject(path, false);
  m_storyboard.SetModified(false);
  m_host.Repaint();
  return true;
}

// Both ways end in WriteProjectFile. False means that nothing was saved, through an error or a
// cancelled dialog, and PromptSaveChanges relies on that to keep the project open.
bool CProjectSession::SaveProject() {
  const bool ok = m_strProjectPath.empty() ? SaveProjectAs() : WriteProjectFile(m_strProjectPath);
  m_host.Repaint();
  // The modified flag goes only with a successful save.
  if (ok) m_storyboard.SetModified(false);
  return ok;
}

bool CProjectSession::SaveProjectAs() {
  const QString start = QString::fromStdString(m_strProjectPath.empty() ? m_strProjectFolder : m_strProjectPath);
  const QString chosen = m_storyboard.Dialogs() ? m_storyboard.Dialogs()->ChooseProjectFile(true, start) : QString();
  if (chosen.isEmpty()) return false;
  // The folder is tested and not the file, since a project saved under a new name has no file yet.
  const QFileInfo folder(QFileInfo(chosen).absolutePath());
  if (!folder.isDir() || !folder.isWritable()) {
    m_host.MessageBoxById(IDS_NO_SAVE_PERMISSION);
    return false;
  }
  // The path is never empty here, so WriteProjectFile cannot send the call back to this method.
  m_strProjectPath = AbsolutePath(chosen.toStdString());
  return WriteProjectFile(m_strProjectPath);
}

// True tells the caller that it may drop the current project: nothing was modified, the save
// succeeded, or the user chose No. A failed or cancelled save counts as Cancel and leaves the
// project marked as modified.
bool CProjectSession::PromptSaveChanges() {
  if (!m_storyboard.IsModified()) return true;
  switch (m_host.MessageBoxById(IDS_SAVE_CHANGES, MB_YESNOCANCEL)) {
    case IDYES:
      if (SaveProject()) return true;
      m_storyboard.SetModified(true);
      return false;
    case IDNO:
      m_storyboard.SetModified(false);
      return true;
    default:
      m_storyboard.SetModified(true);
      return false;
  }
}

// ---------------------------------------------------------------------------
// Opening and new project

void CProjectSession::NewProject() {
  m_storyboard.Timeline().SetZoom(100);
  if (ZteeIsJoblistRunning(nullptr)) {
    m_host.MessageBoxById(IDS_STOP_PROCESS, MB_YESNO);
    return;
  }
  // With the path cleared, the next save asks for a file name and OpenProject can load the same
  // file again.
  m_strProjectPath.clear();
  m_storyboard.ClearProject();
}

bool CProjectSession::OpenProject(std::string path, bool bFromStartup) {
  // A running render leaves the list as it is: the project is not at fault.
  if (ZteeIsJoblistRunning(nullptr)) return false;
  path = AbsolutePath(path);
  // The project that is already open counts as opened and is not read again, so unsaved changes
  // stay. The comparison ignores case.
  if (!m_strProjectPath.empty() && EqualNoCase(path, m_strProjectPath)) return true;
  if (!FileExists(path)) {
    m_host.MessageBoxText(ResText(IDS_CANNOT_OPEN_PATH, {QString::fromStdString(path)}));
    // With true as its second argument this takes the path off the recent list, so a file that has
    // gone is not offered again.
    AddRecentProject(path, true);
    return false;
  }
  CIniDocument doc;
  if (!doc.Open(path, false)) {
    m_host.MessageBoxText(QString::fromStdString(path) + "\n" + ZtLoadString(IDS_OPEN_PROJECT_ERROR));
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
      m_host.MessageBoxText(ResText(IDS_TOO_MANY_FRAMES, {QFile::decodeName(path.c_str()),
                                                          QString::number(kMaxProjectFrames)}));
    else
      m_host.MessageBoxById(IDS_FILE_NOT_COMPATIBLE);
    return false;
  }
  // At start-up there is no earlier project to clear.
  if (!bFromStartup) {
    m_host.EnableControl(0, false);
    NewProject();
  }
  // This must follow NewProject, which clears the path.
  m_strProjectPath = path;
  m_storyboard.ApplyProject(data, path);
  if (!m_strProjectPath.empty()) AddRecentProject(path, false);
  m_storyboard.FitCameraToProject();
  // The flag is set after the project is applied because the storyboard's own methods for adding
  // clips raise it. Data of version 1 opens as modified, so closing it offers a save; other
  // versions open unmodified.
  m_storyboard.SetModified(data.version == 1);
  m_storyboard.Timeline().ShowFrameInfo_SelectedClip();
  if (!bFromStartup) m_host.EnableControl(0, true);
  // A cut file is still opened and the method still returns true; the user is told once what could
  // be read is in place.
  if (data.cut || EndsInsideALine(path))
    m_host.MessageBoxText(QFile::decodeName(path.c_str()) +
                              QStringLiteral("\nThe project file is incomplete: it ends before all of its frames, "
                                             "titles and sound. Only what it holds was opened."),
                          MB_OK | MB_ICONEXCLAMATION);
  m_strProjectFolder = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
  m_host.Repaint();
  return true;
}

void CProjectSession::OnOpenProject() {
  if (!PromptSaveChanges()) return;
  const QString start = QString::fromStdString(m_strProjectPath.empty() ? m_strProjectFolder : m_strProjectPath);
  const QString chosen = m_storyboard.Dialogs() ? m_storyboard.Dialogs()->ChooseProjectFile(false, start) : QString();
  if (!chosen.isEmpty()) OpenProject(chosen.toStdString(), false);
}

void CProjectSession::OnNewProject() {
  if (PromptSaveChanges()) NewProject();
}

// ---------------------------------------------------------------------------
// Recent projects and the temporary folder

void CProjectSession::AddRecentProject(const std::string& path, bool bForget) {
  // Other file types are neither added nor removed. The length test protects the substr call, and
  // "Film.CMS" passes because case is ignored.
  if (path.size() < 4 || !EqualNoCase(path.substr(path.size() - 4), ".cms")) return;
  auto& list = m_arrRecentProjects;
  auto it = std::find_if(list.begin(), list.end(), [&](const std::string& p) { return EqualNoCase(p, path); });
  const bool found = it != list.end();
  // The old entry goes first, so a project opened again moves to the front and is not listed
  // twice.
  if (found) list.erase(it);
  // A file that is not there is never listed.
  if (bForget || !FileExists(path)) return;
  list.insert(list.begin(), path);
  // The list holds four paths with the newest first, so a fifth one pushes out the oldest.
  if (list.size() > 4) list.resize(4);
}

void CProjectSession::LoadRecentProjects() {
  std::vector<std::string> saved;
  // Read from path3 down to path0, because each call puts its path at the front: path0 goes in
  // last and ends up first, as it was saved. Files that no longer exist drop out on the way.
  for (int i = 3; i >= 0; --i) {
    const std::string value = ZtGetProfileString(kRecentSection, ("path" + std::to_string(i)).c_str(), "");
    if (!value.empty()) AddRecentProject(value, false);
  }
}

void CProjectSession::SaveRecentProjects() {
  ZtWriteProfileString(kRecentSection, nullptr, nullptr);
  // The number in the key is the place in the list, which LoadRecentProjects depends on. For an
  // empty list the loop starts at -1 and writes nothing.
  for (int i = static_cast<int>(m_arrRecentProjects.size()) - 1; i >= 0; --i)
    ZtWriteProfileString(kRecentSection, ("path" + std::to_string(i)).c_str(),
                         m_arrRecentProjects[static_cast<size_t>(i)].c_str());
}

// CStoryboard::InitEditor hands this folder to the engine's job list, so it has to be set before
// the editor is set up.
void CProjectSession::InitTempFolder() {
  m_strTempFolder = ZtGetProfileString(kOptionSection, "TempFolder", "");
  bool defaultTaken = false;
  if (m_strTempFolder.empty()) {
    m_strTempFolder = GetUserDataFolder().toStdString() + "/Temp/";
    defaultTaken = true;
  }
  if (defaultTaken) QDir().mkpath(QString::fromStdString(m_strTempFolder));
  // A folder taken from the settings is created one level deep at most, while the default one is
  // made with its parents above. The default is written to the settings only once it is there.
  if (!QDir(QString::fromStdString(m_strTempFolder)).exists())
    QDir().mkdir(QString::fromStdString(m_strTempFolder));
  else if (defaultTaken)
    ZtWriteProfileString(kOptionSection, "TempFolder", m_strTempFolder.c_str());
}
