#include <storyboard/Storyboard.h>

#include <registry/profile.h>
#include <shell/FileNames.h>
#include <shell/MessagePump.h>
#include <shell/UserRegistry.h>
#include <shellapi/shellapi.h>

#include <QDir>

CStoryboard::CStoryboard(IStudioHost& host) : m_host(host) {}

CStoryboard::~CStoryboard() = default;

void CStoryboard::InitTempFolder() {
  const std::string fallback = (GetUserDataFolder() + "/Temp/").toStdString();
  m_strTempFolder = QString::fromStdString(ZtGetProfileString("2.0\\Option", "TempFolder", fallback.c_str()));
  QDir().mkpath(m_strTempFolder);
  ZtWriteProfileString("2.0\\Option", "TempFolder", m_strTempFolder.toUtf8().constData());
}

void CStoryboard::InitEditor() {}

void CStoryboard::LoadRecentProjects() {
  m_recent.clear();
  for (int i = 0; i < 4; ++i) {
    const std::string entry = "File" + std::to_string(i + 1);
    const QString path = QString::fromStdString(ZtGetProfileString("2.0\\ProjectFile", entry.c_str(), ""));
    if (!path.isEmpty()) m_recent << path;
  }
}

void CStoryboard::SaveRecentProjects() {
  for (int i = 0; i < 4; ++i) {
    const std::string entry = "File" + std::to_string(i + 1);
    const QByteArray path = i < m_recent.size() ? m_recent[i].toUtf8() : QByteArray();
    ZtWriteProfileString("2.0\\ProjectFile", entry.c_str(), path.isEmpty() ? nullptr : path.constData());
  }
}

void CStoryboard::RemoveAllClips() { m_nFrames = 0; }

void CStoryboard::RemoveTracks() {}

bool CStoryboard::PromptSaveChanges() {
  if (!m_bModified) return true;
  switch (m_host.MessageBoxById(1207, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
      if (OnSaveProject()) return true;
      m_bModified = true;
      return false;
    case IDNO:
      m_bModified = false;
      return true;
    default:
      m_bModified = true;
      return false;
  }
}

BOOL CStoryboard::OpenProject(const QString&, BOOL) { return FALSE; }

QString CStoryboard::GetFolderOfPath(const QString& path) {
  const int cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? QString() : path.left(cut);
}

QString CStoryboard::GetFileNameOfPath(const QString& path) {
  const int cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.mid(cut + 1);
}

void CStoryboard::ApplyFrameDuration(double framesPerSecond, BOOL) {
  if (framesPerSecond <= 0) return;
  m_dFrameDuration = 1.0 / framesPerSecond;
  m_nFramesPerSecond = static_cast<int>(framesPerSecond);
}
