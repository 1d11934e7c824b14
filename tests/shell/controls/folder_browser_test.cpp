/*
 * Tests the rules for folder names and paths, the creation of missing folders and the modal browse
 * dialog. CheckFolderPath only returns a code and, when asked, makes the levels as it walks down;
 * CreateFolderPath adds the question and error boxes, and the dialog's OK button leads to a
 * question as well. The fixture's recorder answers those boxes and keeps their texts for the
 * checks. Tests that touch the disk first wipe their own folder under TestTmp().
 */
#include <controls/FolderBrowser.h>

#include <ui/msgbox.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "bmp_fixture.h"
#include <testsupport/gui_test.h>

namespace {
TEST(FolderPath, NamesAndPathsOnPosix) {
  // A space or dot is refused at either end of a name but allowed inside, so "my data" and "a.b"
  // pass.
  struct {
    const char* name;
    bool valid;
  } names[] = {{"data", true},  {"my data", true}, {"a.b", true},   {"", false},    {" a", false}, {"a ", false},
               {"\ta", false},  {".a", false},     {"a.", false},   {"a:b", false}, {"a*", false}, {"a?", false},
               {"a\"b", false}, {"a<b", false},    {"a>b", false},  {"a|b", false}, {"a\\b", false}, {"a/b", false},
               {"ä-ß", true}};
  for (const auto& n : names) EXPECT_EQ(IsValidFolderName(QString::fromUtf8(n.name)), n.valid) << n.name;

  // A valid path starts with one slash, has no trailing slash except for the root itself, and
  // consists of valid names. "." and ".." fail because a name may not start with a dot. The
  // longest accepted path has 259 characters, the slash plus 258; one more is refused.
  struct {
    QString path;
    int result;
  } paths[] = {
      {"", kFolderPathInvalid},          {"data", kFolderPathInvalid},      {"C:\\", kFolderPathInvalid},
      {"1:\\x", kFolderPathInvalid},     {"C:\\data", kFolderPathInvalid},  {"/", kFolderPathValid},
      {"/home", kFolderPathValid},       {"/a/b c/d", kFolderPathValid},    {"/data/", kFolderPathInvalid},
      {"/a//b", kFolderPathInvalid},     {"//a", kFolderPathInvalid},       {"/a/ b", kFolderPathInvalid},
      {"/a/b.", kFolderPathInvalid},     {"/a/./b", kFolderPathInvalid},    {"/a/../b", kFolderPathInvalid},
      {"/a\\b", kFolderPathInvalid},     {"/" + QString(258, 'x'), kFolderPathValid},
      {"/" + QString(259, 'x'), kFolderPathInvalid},  // longer than the path buffers
  };
  for (const auto& p : paths) EXPECT_EQ(CheckFolderPath(p.path, false), p.result) << p.path.toStdString();
}

TEST(FolderPath, CreatingMakesEveryLevel) {
  const QString base = TestTmp() + "/folders";
  QDir(base).removeRecursively();
  EXPECT_EQ(CheckFolderPath(base + "/one/two/three", false), kFolderPathValid);
  EXPECT_FALSE(QFileInfo(base).exists());  // checking creates nothing
  EXPECT_EQ(CheckFolderPath(base + "/one/two/three", true), kFolderPathValid);
  EXPECT_TRUE(QFileInfo(base + "/one/two/three").isDir());
  EXPECT_EQ(CheckFolderPath(base + "/one/two", true), kFolderPathValid);  // existing levels are fine
  EXPECT_EQ(CheckFolderPath("/", true), kFolderPathValid);
  // An invalid name stops the walk before anything below it is made.
  EXPECT_EQ(CheckFolderPath(base + "/new/bad./x", true), kFolderPathInvalid);
  // Levels are made one at a time and not rolled back, so the valid parent of the bad name
  // remains.
  EXPECT_TRUE(QFileInfo(base + "/new").isDir());
  EXPECT_FALSE(QFileInfo(base + "/new/bad.").exists());
  // A file in the way cannot become a folder.
  QFile file(base + "/file");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The names are valid here, so the failure has its own code, apart from the one for a malformed
  // path.
  EXPECT_EQ(CheckFolderPath(base + "/file/below", true), kFolderPathUnreachable);
  EXPECT_EQ(CheckFolderPath(base + "/file", true), kFolderPathUnreachable);
}

// Gives each test a fresh tree with the folders Capture and Other. The recorder starts out
// answering IDYES, so a test that needs a refusal has to set its answer first.
class FolderBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    ZtTestApp();
    base = TestTmp() + "/browse";
    QDir(base).removeRecursively();
    QDir().mkpath(base + "/Capture");
    QDir().mkpath(base + "/Other");
  }
  MessageBoxes boxes{IDYES};
  QString base;
};

// The results tell the outcomes apart: 0 when the folder exists or was made, -1 when the user
// declines, 1 for an invalid path and 2 when the folder cannot be made.
TEST_F(FolderBoxes, CreateFolderPathAsksOnlyForMissingFolders) {
  EXPECT_EQ(CreateFolderPath(base + "/Capture"), 0);
  EXPECT_TRUE(boxes.shown.empty());

  boxes.answer = IDNO;
  EXPECT_EQ(CreateFolderPath(base + "/new/deeper"), -1);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0], "The folder does not exist. Do you want to create it?\n " + base + "/new/deeper");
  EXPECT_EQ(boxes.types[0], static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_FALSE(QFileInfo(base + "/new").exists());

  boxes.answer = IDYES;
  EXPECT_EQ(CreateFolderPath(base + "/new/deeper"), 0);
  EXPECT_TRUE(QFileInfo(base + "/new/deeper").isDir());

  // Both lists are emptied so that index 0 refers to the box of the next call.
  boxes.shown.clear();
  boxes.types.clear();
  // The trailing slash makes the path invalid, which is reported at once without asking whether to
  // create it.
  EXPECT_EQ(CreateFolderPath(base + "/bad/"), 1);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0], "The folder path is not valid.\n" + base + "/bad/");
  EXPECT_EQ(boxes.types[0], static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));

  QFile file(base + "/plain");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  boxes.shown.clear();
  EXPECT_EQ(CreateFolderPath(base + "/plain/sub"), 2);
  ASSERT_EQ(boxes.shown.size(), 2u);  // the question, then the failure
  EXPECT_EQ(boxes.shown[1], "The folder cannot be created.\n" + base + "/plain/sub");
}

// Runs Browse with `drive` acting inside the running dialog.
int RunBrowser(CFolderBrowser& browser, std::function<void(CFolderBrowserWnd&)> drive) {
  // Browse blocks in the dialog's event loop, so the action has to be queued before the call; the
  // zero timer fires once that loop runs. Capturing by reference works because this function is
  // still waiting in Browse at that time.
  QTimer::singleShot(0, [&] {
    CFolderBrowserWnd* dlg = browser.Dialog();
    ASSERT_NE(dlg, nullptr);
    drive(*dlg);
    // An action that leaves the dialog open would otherwise keep Browse from returning.
    if (dlg->isVisible()) dlg->reject();
  });
  return browser.Browse();
}

TEST_F(FolderBoxes, BrowseShowsThePathAndAcceptsAnExistingFolder) {
  MessageRecorder parent;
  CFolderBrowser browser("Select Folder", "", base + "/Capture", "", &parent);
  const int result = RunBrowser(browser, [&](CFolderBrowserWnd& dlg) {
    EXPECT_EQ(dlg.windowTitle(), "Select Folder");
    EXPECT_EQ(dlg.parentWidget(), &parent);
    ASSERT_NE(dlg.PathBox(), nullptr);
    EXPECT_EQ(GetDlgItem(&dlg, 14148), dlg.PathBox());
    EXPECT_TRUE(dlg.PathBox()->isReadOnly());
    // The path box fills the strip from 35 to 15 pixels above the tree, so it is 20 high.
    // QRect::bottom() is top plus height minus 1, hence the added 1.
    const QRect tree = dlg.Tree()->geometry(), box = dlg.PathBox()->geometry();
    EXPECT_EQ(box.top(), tree.top() - 35);
    EXPECT_EQ(box.bottom() + 1, tree.top() - 15);
    EXPECT_EQ(box.width(), tree.width());
    EXPECT_TRUE(dlg.StatusText()->isHidden());
    EXPECT_EQ(dlg.PathBox()->text(), base + "/Capture");
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    dlg.OkButton()->click();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(browser.GetPath(), base + "/Capture");
  EXPECT_TRUE(boxes.shown.empty());

  CFolderBrowser cancelled("", "", base, "", nullptr);
  EXPECT_EQ(RunBrowser(cancelled, [](CFolderBrowserWnd& dlg) { dlg.reject(); }), -1);
}

TEST_F(FolderBoxes, RequiredNameAndItemsWithoutPath) {
  // The fourth argument is a required folder name: OK is enabled only while the last part of the
  // path matches it.
  CFolderBrowser browser("", "", base + "/capture-none", "capture", nullptr);
  RunBrowser(browser, [&](CFolderBrowserWnd& dlg) {
    EXPECT_EQ(dlg.windowTitle(), "Browse for Folder");
    dlg.SelectFolder(base + "/Capture");  // the name matches, ignoring case
    EXPECT_EQ(dlg.PathBox()->text(), base + "/Capture");
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    dlg.SelectFolder(base + "/Other");
    EXPECT_EQ(dlg.PathBox()->text(), base + "/Other");
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    QTest::keyClick(dlg.PathBox(), Qt::Key_Return);  // a disabled OK does nothing
    EXPECT_TRUE(dlg.isVisible());
    dlg.SelectItem(QModelIndex());  // an item without a file-system path
    EXPECT_EQ(dlg.PathBox()->text(), "");
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    // setText works on a read-only line edit. It enables OK without a new tree selection, so the
    // button follows the text in the box.
    dlg.PathBox()->setText(base + "/CAPTURE");
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
  });
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(FolderBoxes, AFolderThatWentAwayIsOfferedForCreation) {
  CFolderBrowser browser("", "", base + "/Other", "", nullptr);
  const int result = RunBrowser(browser, [&](CFolderBrowserWnd& dlg) {
    // The folder existed when the dialog opened, so OK has to look at the disk again when it is
    // clicked.
    ASSERT_TRUE(QDir(base + "/Other").removeRecursively());
    boxes.answer = IDNO;
    // Declining must leave the dialog open with the focus in the path box; agreeing on the second
    // click creates the folder and closes it.
    dlg.OkButton()->click();
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.focusWidget(), dlg.PathBox());
    boxes.answer = IDYES;
    dlg.OkButton()->click();
    EXPECT_FALSE(dlg.isVisible());
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(boxes.shown.size(), 2u);
  EXPECT_TRUE(QFileInfo(base + "/Other").isDir());
  EXPECT_EQ(browser.GetPath(), base + "/Other");
}
}  // namespace
