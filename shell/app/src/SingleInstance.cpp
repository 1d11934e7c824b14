#include <app/SingleInstance.h>

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

CSingleInstanceLock::~CSingleInstanceLock() { Release(); }

QString CSingleInstanceLock::LockPath() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = QDir::tempPath() + QString("/quendrik-%1").arg(getuid());
    // A private folder: another user cannot plant the lock file for us.
    mkdir(QFile::encodeName(folder).constData(), 0700);
    struct stat st {};
    if (lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
      return QString();
  }
  return folder + "/QuendrikApp.lock";
}

bool CSingleInstanceLock::Acquire() {
  if (m_fd >= 0) return true;
  const QString path = LockPath();
  if (path.isEmpty()) return true;
  const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return !busy;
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
