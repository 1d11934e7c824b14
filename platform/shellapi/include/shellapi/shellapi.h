// Shell services on the desktop: the user's documents folder (XDG), and
// "open" of a document, web address or program. Targets and arguments are
// passed to the started program as separate arguments, never through a shell.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The documents folder without a trailing '/'; empty when there is none.
// Never created here.
QString ZtGetDocumentsFolder();

// Opens a document or address with the desktop's handler (xdg-open). A target
// that is an executable file is started itself, with `parameters` as its
// arguments. Returns false when nothing could be started.
bool ZtShellOpen(const QString& target, const QStringList& parameters = {}, const QString& directory = {});
// Why the desktop cannot open a document with ZtShellOpen: "" when it can
// (as far as can be told beforehand), else what is missing, for a message:
// the document, the desktop's opener, or a program for the document's type.
QString ZtShellOpenProblem(const QString& document);

// Replaces the starter (for tests); returns the previous one. The starter gets
// the program and its argument list and reports whether it started.
using ZtProcessStarter = std::function<bool(const QString& program, const QStringList& args, const QString& dir)>;
ZtProcessStarter ZtSetProcessStarter(ZtProcessStarter starter);

// Small file-system services of the shell.
bool ZtPathExists(const QString& path);
bool ZtIsDirectory(const QString& path);
// Makes one folder (the parent must exist); true when it exists afterwards.
bool ZtCreateDirectory(const QString& path);
