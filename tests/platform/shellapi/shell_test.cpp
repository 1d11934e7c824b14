/*
 * Checks the documents folder lookup, the opening of targets and small folder services against
 * real files. Opening is tested twice: once with a process starter that captures the program and
 * its arguments, and once through a script named xdg-open on PATH, which shows what a child
 * process receives. Output goes below the scratch root, except in the first test, which writes
 * into the home directory.
 */
#include <shellapi/shellapi.h>

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdlib>

namespace {
QString Tmp() { return QString::fromLocal8Bit(zt_test::ScratchRoot().c_str()); }

TEST(Shell, DocumentsFolderFollowsTheUserDirsFile) {
  const QString home = QDir::homePath();
  QDir().mkpath(home + "/.config");
  QFile f(home + "/.config/user-dirs.dirs");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // $HOME is written literally here, so the lookup has to expand it and also keep the space inside
  // the quoted value.
  f.write("XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n");
  f.close();
  QDir().mkpath(home + "/My Papers");
  EXPECT_EQ(ZtGetDocumentsFolder(), home + "/My Papers");
}

TEST(Shell, OpenPassesTheTargetAsOneArgument) {
  QString program;
  QStringList args;
  // The starter captures program and args by reference, so the old one has to be put back before
  // these locals go out of scope.
  auto old = ZtSetProcessStarter([&](const QString& p, const QStringList& a, const QString&) {
    program = p;
    args = a;
    return true;
  });
  const QString nasty = "/tmp/a b; rm -rf x $(touch y) `z`.pdf";
  EXPECT_TRUE(ZtShellOpen(nasty));
  EXPECT_EQ(program, "xdg-open");
  EXPECT_EQ(args, QStringList{nasty});
  EXPECT_TRUE(ZtShellOpen("-n"));
  EXPECT_EQ(args, QStringList{"./-n"});  // never taken for an option
  EXPECT_TRUE(ZtShellOpen("https://example.org/?lang_id=0x0409"));
  EXPECT_EQ(args, QStringList{"https://example.org/?lang_id=0x0409"});
  EXPECT_FALSE(ZtShellOpen(""));
  ZtSetProcessStarter(old);
}

TEST(Shell, RealOpenerGetsTheArgumentVerbatim) {
  // A stand-in xdg-open on PATH writes what it was given.
  const QString bin = Tmp() + "/bin";
  QDir().mkpath(bin);
  const QString out = Tmp() + "/opened.txt";
  // A result left by an earlier run would end the wait below at once.
  QFile::remove(out);
  QFile script(bin + "/xdg-open");
  ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The script writes to a .part name and renames it when complete, because the wait below only
  // looks for existence and could otherwise read half a file. A bar follows each argument, so a
  // target split at its spaces would show several bars.
  script.write(("#!/bin/sh\nprintf '%s|' \"$@\" > '" + out + ".part' && mv '" + out + ".part' '" + out + "'\n").toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8() + ":" + oldPath);
  int argc = 1;
  char name[] = "t";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const QString target = Tmp() + "/doc with $(touch pwned) & spaces.pdf";
  ASSERT_TRUE(ZtShellOpen(target));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(out); }, 5000));
  QFile result(out);
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(result.readAll()), target + "|");
  // Had a shell expanded the target, touch would have left this file in the working directory.
  EXPECT_FALSE(QFile::exists("pwned"));
  qputenv("PATH", oldPath);
}

TEST(Shell, FolderServices) {
  const QString dir = Tmp() + "/made";
  QDir(dir).removeRecursively();
  EXPECT_FALSE(ZtPathExists(dir));
  EXPECT_TRUE(ZtCreateDirectory(dir));
  EXPECT_TRUE(ZtIsDirectory(dir));
  EXPECT_TRUE(ZtCreateDirectory(dir));  // already there: fine
  // Just the last folder of a path is created; a missing parent makes the call fail.
  EXPECT_FALSE(ZtCreateDirectory(Tmp() + "/no/such/parent"));
  EXPECT_FALSE(ZtIsDirectory(""));
}
}  // namespace
