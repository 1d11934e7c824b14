/*
 * Drives the relocator's dialog as a user would, with clicks, typed keys and paths entered in file
 * dialogs, and checks both what the window shows and what lands on the disk. A click that opens a
 * modal window does not return until that window closes, so WhenModal queues the answer before it
 * clicks, and TypePath is the answer given to the Browse buttons. Each test lays out a project
 * first, then chooses the source, copies, and compares the labels, the file listing and the bytes.
 * The dialog keeps its paths between steps, so the order within a test matters.
 */
#include "relocator_fixture.h"

#include <relocator/RelocatorDlg.h>

#include <testsupport/gui_test.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

class RelocatorWindowTest : public RelocatorScratch {
 protected:
  void SetUp() override {
    RelocatorScratch::SetUp();
    // Qt widgets need an application object first, so this runs before a test body makes its
    // dialog.
    ZtTestApp();
  }

  // Runs `act` once the next modal window is up, then clicks `trigger`.
  static void WhenModal(QPushButton* trigger, std::function<void(QWidget*)> act) {
    bool done = false;
    // A std::function rather than a plain lambda, because the poll has to name itself to be queued
    // again. It tries every 10 ms until a modal window is active, and the window's own event loop
    // keeps the timers running while the click is blocked.
    std::function<void()> poll;
    poll = [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        act(modal);
        // Tells that the action ran, not that it succeeded: a failed ASSERT inside it returns only
        // from the action.
        done = true;
      } else {
        QTimer::singleShot(10, poll);
      }
    };
    QTimer::singleShot(10, poll);
    // A window the action failed to close must not hang the suite.
    QTimer guard;
    // Started before the click, since nothing after the click runs while the window is open. If a
    // failed ASSERT leaves the window up, it is closed after 5 seconds and the click returns. The
    // guard stops when it goes out of scope.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    guard.start(5000);
    QTest::mouseClick(trigger, Qt::LeftButton);
    EXPECT_TRUE(done);
  }

  // Types a path into a file dialog's name box and presses Enter.
  static void TypePath(QWidget* modal, const std::string& path) {
    auto* dlg = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(nullptr, dlg);
    // Finds the name box by its object name in Qt's own file dialog; a native system dialog has no
    // such child, and the ASSERT below would fail.
    auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nullptr, name);
    // Pasted into the name box, then the dialog's accept button pressed.
    name->setText(QString::fromStdString(path));
    auto* buttons = dlg->findChild<QDialogButtonBox*>();
    ASSERT_NE(nullptr, buttons);
    QPushButton* accept = nullptr;
    // Chosen by role, because the button's text varies with the dialog's mode and language.
    for (QAbstractButton* b : buttons->buttons())
      if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = qobject_cast<QPushButton*>(b);
    ASSERT_NE(nullptr, accept);
    QTest::mouseClick(accept, Qt::LeftButton);
  }

  std::string Describe(const std::string& project) {
    QProcess p;
    p.start(QString(std::getenv("ZT_PROGRAM_DIR")) + "/project-tool",
            {"describe", QString::fromStdString(project)});
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(0, p.exitCode());
    return p.readAllStandardOutput().toStdString();
  }
};

// Replaces every occurrence and resumes after the inserted text, so a `to` that contains `from` is
// not replaced again: "@/a,@/b" with "@" to "/r" gives "/r/a,/r/b". An empty `from` would match
// forever and must not be passed.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

TEST_F(RelocatorWindowTest, AUserCopiesAProjectWhoseFilesLieInSeveralFolders) {
  // '@' stands for the scratch root. Commas separate the fields of a clip, so the picture stored
  // as a,b.png is written a?b.png here.
  Write("work/Scene.cms",
        Replace("[PROJECT]\r\nVERSION=2.0\r\nTITLE=Scene\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=5\r\n"
                "BACKGROUNDMUSIC=@/music/theme.wav\r\nBACKGROUNDMUSICFADE=TRUE\r\n"
                "[VIDEO1TRACK]\r\nUSERCLIP=1.jpg,0.000000,0.200000,0,0\r\n"
                "USERCLIP=@/stills/a?b.png,0.200000,0.400000,0,0\r\n"
                "COLORCLIP=255,0,0,0.400000,0.600000,0,0\r\n"
                "[AUDIOMIX1TRACK]\r\nAUDIOCLIP=wavCap0.wav,0.200000,0.800000\r\n",
                "@", root.string()));
  Write("work/Capture/1.jpg", "one");
  Write("stills/a,b.png", "ab");
  Write("work/AudioCapture/wavCap0.wav", "voice");
  Write("music/theme.wav", "theme");
  fs::create_directories(Path("usb"));

  CRelocatorDlg dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  auto* browseSource = GetDlgItemAs<QPushButton>(&dlg, kIdBrowseSource);
  auto* browseTarget = GetDlgItemAs<QPushButton>(&dlg, kIdBrowseTarget);
  auto* copy = GetDlgItemAs<QPushButton>(&dlg, kIdCopy);
  ASSERT_TRUE(browseSource && browseTarget && copy);

  // Copier with nothing chosen says what is missing.
  WhenModal(copy, [](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Relocateur", box->windowTitle());
    EXPECT_EQ("Veuillez choisir une fichier de projet", box->text());
    QTest::keyClick(box, Qt::Key_Return);
  });

  WhenModal(browseSource, [&](QWidget* modal) { TypePath(modal, Path("work/Scene.cms")); });
  EXPECT_EQ(QString::fromStdString(Path("work/Scene.cms")), GetDlgItemAs<QLineEdit>(&dlg, kIdSource)->text());
  EXPECT_EQ(QString::fromUtf8("Répertoire cible (Fichier de projet : Scene_Copy.cms)"),
            GetDlgItemAs<QLabel>(&dlg, kIdTargetLabel)->text());
  WhenModal(browseTarget, [&](QWidget* modal) { TypePath(modal, Path("usb")); });
  EXPECT_EQ(QString::fromStdString(Path("usb") + "/"), GetDlgItemAs<QLineEdit>(&dlg, kIdTarget)->text());

  // The target has no Scene_Copy.cms yet, so no question is expected and a plain click will do.
  // The status is read straight after, so the copy must be finished when the click returns.
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(QString::fromUtf8("Complété"), GetDlgItemAs<QLabel>(&dlg, kIdStatus)->text());
  // Saving a picture does not create its folder.
  QDir().mkpath(ZT_SCREENSHOT_DIR);
  EXPECT_TRUE(dlg.grab().save(QString(ZT_SCREENSHOT_DIR) + "/relocator.png"));

  EXPECT_EQ((std::vector<std::string>{"AudioCapture/theme.wav", "AudioCapture/wavCap0.wav", "Capture/1.jpg",
                                      "Capture/a,b.png", "Scene_Copy.cms"}),
            Listing("usb"));
  // Inside this loop `copy` is a path and hides the button of the same name.
  for (const auto& [copy, source] : std::vector<std::pair<std::string, std::string>>{
           {"Capture/1.jpg", "work/Capture/1.jpg"}, {"Capture/a,b.png", "stills/a,b.png"},
           {"AudioCapture/wavCap0.wav", "work/AudioCapture/wavCap0.wav"}, {"AudioCapture/theme.wav", "music/theme.wav"}})
    EXPECT_EQ(Read(Path(source)), Read(Path("usb/" + copy))) << copy;
  // The studio reads the copy as it reads the source, but for where the files lie.
  std::string source = Describe(Path("work/Scene.cms"));
  // Both descriptions are brought to one form: work/Capture/1.jpg and usb/Capture/1.jpg become
  // @/Capture/1.jpg, and stills/a,b.png becomes @/Capture/a,b.png, where its copy lies.
  source = Replace(Replace(Replace(source, Path("work/"), "@/"), Path("stills/"), "@/Capture/"),
                   Path("music/"), "@/AudioCapture/");
  EXPECT_EQ(source, Replace(Describe(Path("usb/Scene_Copy.cms")), Path("usb/"), "@/"));

  // A second copy asks before replacing the first; No keeps it.
  Write("usb/Scene_Copy.cms", "kept");
  // The boxes still hold the same source and target, so this click meets the file just overwritten
  // with a marker; any rewrite would lose the marker.
  WhenModal(copy, [](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(nullptr, box);
    QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
  });
  EXPECT_EQ("kept", Read(Path("usb/Scene_Copy.cms")));

  // Enter in a path box does not close the dialog.
  QTest::keyClick(GetDlgItemAs<QLineEdit>(&dlg, kIdSource), Qt::Key_Return);
  EXPECT_TRUE(dlg.isVisible());
  QTest::mouseClick(GetDlgItemAs<QPushButton>(&dlg, IDOK), Qt::LeftButton);
  EXPECT_FALSE(dlg.isVisible());
}

// Paths typed into the two boxes are taken as the Browse buttons' are: the
// label names the copy, a folder typed without its final '/' is a folder.
TEST_F(RelocatorWindowTest, TypedPathsAreTaken) {
  Write("work/Take.cms", "[PROJECT]\r\nVERSION=2.0\r\nTITLE=Take\r\n[VIDEO1TRACK]\r\n"
                         "USERCLIP=1.jpg,0.000000,0.200000,0,0\r\n");
  Write("work/Capture/1.jpg", "one");
  fs::create_directories(Path("stick"));
  CRelocatorDlg dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  auto* source = GetDlgItemAs<QLineEdit>(&dlg, kIdSource);
  auto* target = GetDlgItemAs<QLineEdit>(&dlg, kIdTarget);
  ASSERT_TRUE(source && target);
  source->setFocus();
  // Sends one key at a time, unlike the setText in TypePath, so the dialog has to follow the
  // typing itself.
  QTest::keyClicks(source, QString::fromStdString(Path("work/Take.cms")));
  EXPECT_EQ(QString::fromStdString(Path("work/Take.cms")), source->text());
  EXPECT_EQ(QString::fromUtf8("Répertoire cible (Fichier de projet : Take_Copy.cms)"),
            GetDlgItemAs<QLabel>(&dlg, kIdTargetLabel)->text());
  target->setFocus();
  QTest::keyClicks(target, QString::fromStdString(Path("stick")));
  QTest::mouseClick(GetDlgItemAs<QPushButton>(&dlg, kIdCopy), Qt::LeftButton);
  EXPECT_EQ(QString::fromUtf8("Complété"), GetDlgItemAs<QLabel>(&dlg, kIdStatus)->text());
  // Shows that the files went into stick and not beside it under a name starting with "stick".
  EXPECT_EQ((std::vector<std::string>{"Capture/1.jpg", "Take_Copy.cms"}), Listing("stick"));
  EXPECT_EQ(QString::fromStdString(Path("stick") + "/"), target->text());
}

TEST_F(RelocatorWindowTest, CopyingWithNoTargetKeepsEveryFileOfTheProjectsOwnFolder) {
  // The outside 1.jpg comes first in the project, yet it is the one to be renamed, as
  // film/Capture/1.jpg already exists and must keep its bytes.
  Write("film/Take.cms", "[PROJECT]\r\nVERSION=2.0\r\nTITLE=Take\r\n[VIDEO1TRACK]\r\nUSERCLIP=" + Path("x/1.jpg") +
                             ",0.000000,0.200000,0,0\r\nUSERCLIP=1.jpg,0.200000,0.400000,0,0\r\n");
  Write("x/1.jpg", "outside");
  Write("film/Capture/1.jpg", "own");
  const auto before = Snapshot();

  CRelocatorDlg dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  WhenModal(GetDlgItemAs<QPushButton>(&dlg, kIdBrowseSource), [&](QWidget* modal) { TypePath(modal, Path("film/Take.cms")); });
  QTest::mouseClick(GetDlgItemAs<QPushButton>(&dlg, kIdCopy), Qt::LeftButton);
  EXPECT_EQ(QString::fromUtf8("Complété"), GetDlgItemAs<QLabel>(&dlg, kIdStatus)->text());
  EXPECT_EQ(QString::fromStdString(Path("film") + "/"), GetDlgItemAs<QLineEdit>(&dlg, kIdTarget)->text());

  // Drops the files the copy added from a new snapshot, then compares the rest with the old one. A
  // file that is gone or changed makes the maps differ, while a new one does not.
  EXPECT_EQ(before, [&] {
    auto now = Snapshot();
    for (auto it = now.begin(); it != now.end();) it = before.count(it->first) ? std::next(it) : now.erase(it);
    return now;
  }());
  EXPECT_EQ((std::vector<std::string>{"Capture/1.jpg", "Capture/1_2.jpg", "Take.cms", "Take_Copy.cms"}),
            Listing("film"));
  EXPECT_EQ("outside", Read(Path("film/Capture/1_2.jpg")));
  ExpectSameProject(Path("film/Take.cms"), Path("film/Take_Copy.cms"));
}

}  // namespace
