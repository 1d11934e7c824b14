/*
 * Starts programs, opens documents and answers small questions about paths. ZtShellOpen decides
 * what to run and hands it to Start, which uses the starter held in Starter() or, when none is
 * set, a detached QProcess. The path helpers return false for an empty path.
 */
#include <shellapi/shellapi.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
ZtProcessStarter& Starter() {
  static ZtProcessStarter starter;
  return starter;
}

bool Start(const QString& program, const QStringList& args, const QString& dir) {
  if (Starter()) return Starter()(program, args, dir);
  return QProcess::startDetached(program, args, dir);
}
}  // namespace

ZtProcessStarter ZtSetProcessStarter(ZtProcessStarter starter) {
  // Setting an empty starter brings back QProcess; passing the returned one in again restores the
  // earlier state.
  ZtProcessStarter old = std::move(Starter());
  Starter() = std::move(starter);
  return old;
}

QString ZtGetDocumentsFolder() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
  return dir;
}

bool ZtShellOpen(const QString& target, const QStringList& parameters, const QString& directory) {
  if (target.isEmpty()) return false;
  const QFileInfo info(target);
  if (info.isFile() && info.isExecutable()) return Start(info.absoluteFilePath(), parameters, directory);
  // "--" is not understood by xdg-open; a target that starts with '-' is made a path.
  QString arg = target;
  if (arg.startsWith('-')) arg.prepend("./");
  return Start(QStringLiteral("xdg-open"), QStringList{arg}, directory);
}

bool ZtPathExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

bool ZtIsDirectory(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

bool ZtCreateDirectory(const QString& path) {
  if (path.isEmpty()) return false;
  // mkdir also reports false for a folder that already exists, so the check below decides.
  QDir().mkdir(path);
  return QFileInfo(path).isDir();
}
