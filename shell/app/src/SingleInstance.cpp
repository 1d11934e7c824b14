#include <app/SingleInstance.h>

#include <registry/profile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// A folder of this user alone: a real folder (no link), owned by the user,
// that nobody else may write into; `strict` asks for mode 0700.
bool IsPrivateFolder(const std::string& path, bool strict) {
  struct stat st {};
  if (path.empty() || path[0] != '/' || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != getuid())
    return false;
  return (st.st_mode & (strict ? 077 : 022)) == 0;
}

}  // namespace

CSingleInstanceLock::~CSingleInstanceLock() { Release(); }

QString CSingleInstanceLock::LockPath() {
  const std::string runtime = QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR")).toStdString();
  if (IsPrivateFolder(runtime, true)) return QFile::decodeName(runtime.c_str()) + "/QuendrikApp.lock";
  // The user's own folder in the temporary folder, when nobody else made or
  // opened it first.
  const std::string temp = QFile::encodeName(QDir::tempPath() + QString("/quendrik-%1").arg(getuid())).toStdString();
  mkdir(temp.c_str(), 0700);
  if (IsPrivateFolder(temp, true)) return QFile::decodeName(temp.c_str()) + "/QuendrikApp.lock";
  // Else the settings folder under the user's home.
  std::string settings = ZtSettingsFolder();
  while (settings.size() > 1 && settings.back() == '/') settings.pop_back();
  QDir().mkpath(QFileInfo(QFile::decodeName(settings.c_str())).path());
  mkdir(settings.c_str(), 0700);
  if (IsPrivateFolder(settings, false)) return QFile::decodeName(settings.c_str()) + "/QuendrikApp.lock";
  return QString();
}

bool CSingleInstanceLock::Acquire() {
  if (m_fd >= 0) return true;
  m_bNoPlace = false;
  const QString path = LockPath();
  const int fd = path.isEmpty() ? -1
                                : open(QFile::encodeName(path).constData(),
                                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    if (fd >= 0) close(fd);
    m_bNoPlace = true;
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

void CSingleInstanceLock::Release() {
  if (m_fd < 0) return;
  flock(m_fd, LOCK_UN);
  close(m_fd);
  m_fd = -1;
}
