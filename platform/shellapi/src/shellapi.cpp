/*
 * Launches documents and programs, and tells beforehand why a document could not be opened.
 * Launches pass through Start, where a starter set with ZtSetProcessStarter takes the place of a
 * detached QProcess. ZtShellOpenProblem runs its query in a QProcess of its own, so a replaced
 * starter does not see it.
 */
#include <shellapi/shellapi.h>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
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
  // The absolute path keeps the program's location independent of the working directory passed
  // along.
  if (info.isFile() && info.isExecutable()) return Start(info.absoluteFilePath(), parameters, directory);
  // "--" is not understood by xdg-open; a target that starts with '-' is made a path.
  QString arg = target;
  if (arg.startsWith('-')) arg.prepend("./");
  return Start(QStringLiteral("xdg-open"), QStringList{arg}, directory);
}

QString ZtShellOpenProblem(const QString& document) {
  const QFileInfo info(document);
  if (!info.isFile()) return QStringLiteral("The document is not there:\n%1").arg(document);
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
    return QStringLiteral("The desktop's document opener xdg-open (package xdg-utils) is not installed.");
  const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
  const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  // Without xdg-mime or a known type there is nothing to ask, so no problem is reported.
  if (query.isEmpty() || !type.isValid()) return QString();
  QProcess p;
  p.start(query, {QStringLiteral("query"), QStringLiteral("default"), type.name()});
  // A query that fails to start or takes over five seconds counts as no problem. The kill and the
  // short wait end it before p is destroyed.
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(1000);
    return QString();
  }
  if (!QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().isEmpty()) return QString();
  // Both values go in with one arg call, so a "%2" inside the type's comment would stay as it is.
  return QStringLiteral("No program to show %1 documents (%2) is installed on this desktop.")
      .arg(type.comment().isEmpty() ? type.name() : type.comment(), type.name());
}

bool ZtPathExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

bool ZtIsDirectory(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

bool ZtCreateDirectory(const QString& path) {
  if (path.isEmpty()) return false;
  QDir().mkdir(path);
  return QFileInfo(path).isDir();
}
