/*
 * Checks the resource layer: parsing of string and menu lines, images drawn from text, cursor
 * shapes, and lookups that ask an installed library before the built-in tables. The installed
 * library handle is shared by the whole process, so the fixture clears it after each test. The
 * override test also changes an environment variable that the library search depends on and puts
 * its value back at the end. Message boxes go to a hook that records the text and flags and
 * supplies the answer.
 */
#include <ui/msgbox.h>
#include <ui/resources.h>

#include <gtest/gtest.h>

#include <QMenu>

#include <cstdlib>

#include <testsupport/gui_test.h>

namespace {
class Resources : public ::testing::Test {
 protected:
  void SetUp() override { ZtTestApp(); }
  // Runs even when an ASSERT ends a test early. A handle left installed would make the next test
  // read "Tahoma" for string 1308 instead of "Verdana".
  void TearDown() override { AfxSetResourceHandle(nullptr); }
};

TEST_F(Resources, BuiltinStringsKeepTheirExactTexts) {
  EXPECT_EQ(ZtLoadString(1308), "Verdana");
  EXPECT_EQ(ZtLoadString(1164),
            "Cannot access the file because it is being used by another person or program.\n\n"
            "Close any program that might be using the file and try again.");
  EXPECT_EQ(ZtLoadString(1165), "Invalid Dx Version: Required DirectX version is %d.%d or higher( current Dx Ver:0x%08x)");
  EXPECT_TRUE(ZtLoadString(1173).startsWith("\r\nTool Help provides"));
  // Starts as true so that the false expected below must have been written by the call.
  bool found = true;
  EXPECT_TRUE(ZtLoadString(4242, nullptr, &found).isEmpty());
  EXPECT_FALSE(found);
  // The engine's table is its own module.
  EXPECT_EQ(ZtLoadString(1056, ZtBuiltinResources("zteerc")), "Stereo");
}

TEST_F(Resources, StringLineSyntax) {
  struct {
    const char* line;
    bool ok;
    UINT id;
    const char* text;
  } cases[] = {
      {"12 \"a\\tb\\\"c\\\\\"", true, 12, "a\tb\"c\\"},
      {"  7 \"x\\r\\n\"  ", true, 7, "x\r\n"},
      {"# 12 \"comment\"", false, 0, ""},
      {"12 \"unterminated", false, 0, ""},
      {"abc \"x\"", false, 0, ""},
      {"", false, 0, ""},
      // A symbolic name may stand between the id and the text.
      {"1196 IDS_SAVE_ERROR \"Save error!\"", true, 1196, "Save error!"},
      {"7 \"IDS_X \"", true, 7, "IDS_X "},
      {"7IDS_X \"x\"", false, 0, ""},
      {"7 IDS_X", false, 0, ""},
      {"7 IDS X \"x\"", false, 0, ""},
  };
  // The table fixes the grammar: a decimal id, a blank, at most one bare name, then quoted text.
  // "7IDS_X" fails for want of the blank and "7 IDS X" for its two names, while quoted "IDS_X " is
  // plain text and keeps its trailing blank.
  for (const auto& c : cases) {
    UINT id = 0;
    QString text;
    EXPECT_EQ(ZtParseStringLine(c.line, id, text), c.ok) << c.line;
    // For refused lines the outputs are not compared, so callers should not rely on their
    // contents.
    if (c.ok) {
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(text, QString(c.text));
    }
  }
}

// Menu lines carry a symbolic name after each id; the loaded entries stay the same.
TEST_F(Resources, LinesMayNameTheirId) {
  std::vector<ZtMenuItem> menu;
  // Item 6 has no name, so named and unnamed lines may be mixed. The result starts at the popups:
  // menu[0] is "A", not menu 1 itself.
  ASSERT_TRUE(ZtParseMenus("menu 1 IDM_A\npopup \"A\"\n item 5 ID_B \"b\"\n item 6 \"c\"\nend\n", 1, menu));
  ASSERT_EQ(menu.size(), 1u);
  ASSERT_EQ(menu[0].items.size(), 2u);
  EXPECT_EQ(menu[0].items[0].id, 5u);
  EXPECT_EQ(menu[0].items[0].text, "b");
  EXPECT_EQ(menu[0].items[1].text, "c");
  EXPECT_FALSE(ZtParseMenus("menu 1\npopup \"A\"\n item 5 ID B \"b\"\nend\n", 1, menu));
}

TEST_F(Resources, ApplicationMenuHasItsPopups) {
  std::vector<ZtMenuItem> menu;
  ASSERT_TRUE(ZtLoadMenu(10003, menu));
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, "Project");
  EXPECT_EQ(menu[3].text, "Mask");
  // Entries are reached by position, so an entry inserted ahead of Output in menu 10003 shifts
  // these indexes.
  const ZtMenuItem& output = menu[0].items[5];
  ASSERT_EQ(output.kind, ZtMenuItem::Popup);
  EXPECT_EQ(output.text, "Output");
  EXPECT_EQ(output.items[2].items[1].id, 30040u);
  EXPECT_EQ(menu[1].items.back().text, "About vantorell Quendrik Studio...");
  EXPECT_EQ(menu[0].items[0].text, "New Project...\tCtrl+Alt+N");

  QWidget owner;
  QMenu* help = ZtBuildMenu(menu[1], &owner);
  ASSERT_EQ(help->actions().size(), 8);
  // The command id travels in the action's data, which is how a triggered action can be mapped
  // back to its command.
  EXPECT_EQ(help->actions()[0]->data().toUInt(), 32775u);
  // Separators are actions too and count towards the 8 above.
  EXPECT_TRUE(help->actions()[2]->isSeparator());
  // The vector still holds the four popups loaded above, so finding it empty afterwards proves
  // that a failed load clears it.
  EXPECT_FALSE(ZtLoadMenu(4711, menu));
  EXPECT_TRUE(menu.empty());
  // Broken menu text is refused, not half read.
  EXPECT_FALSE(ZtParseMenus("menu 1\npopup \"A\"\n item x \"y\"\nend\n", 1, menu));
  // A missing "end" is an error, and so is a menu without entries in the next line.
  EXPECT_FALSE(ZtParseMenus("menu 1\npopup \"A\"\n", 1, menu));
  EXPECT_FALSE(ZtParseMenus("menu 1\nend\n", 1, menu));
}

TEST_F(Resources, BitmapsAndCursors) {
  const QImage channel = ZtLoadBitmap(10264);
  ASSERT_FALSE(channel.isNull());
  EXPECT_EQ(channel.size(), QSize(200, 12));
  EXPECT_EQ(QColor(channel.pixel(0, 0)), QColor(0x30, 0x30, 0x30));  // frame
  EXPECT_EQ(QColor(channel.pixel(100, 6)), QColor(0x60, 0x60, 0x60));  // fill
  EXPECT_EQ(ZtLoadBitmap(10266).size(), QSize(12, 100));
  EXPECT_TRUE(ZtLoadBitmap(1).isNull());
  EXPECT_TRUE(ZtDrawBitmapText("").isNull());
  // A zero width gives a null image, just as empty text does.
  EXPECT_TRUE(ZtDrawBitmapText("0 10 fill 000000").isNull());
  // The unknown word does not void the image: the pixel filled before it stays green.
  EXPECT_EQ(ZtDrawBitmapText("3 2 fill 00FF00 bogus rect 0 0 1 1").pixel(0, 0), QColor(0, 255, 0).rgb());

  // The flag has to go from false to true here and back to false for cursor 5, so both a hit and a
  // miss must write it.
  bool found = false;
  EXPECT_EQ(ZtLoadCursor(20084, nullptr, &found).shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(found);
  EXPECT_EQ(ZtLoadCursor(20211).shape(), Qt::WhatsThisCursor);
  // An unknown id still yields a usable arrow; the flag alone tells it from a real hit.
  EXPECT_EQ(ZtLoadCursor(5, nullptr, &found).shape(), Qt::ArrowCursor);
  EXPECT_FALSE(found);
}

TEST_F(Resources, OverrideLibraryComesFirstAndMayBeMissing) {
  const QByteArray saved = qgetenv("ZT_PROGRAM_DIR");
  qputenv("ZT_PROGRAM_DIR", QByteArray(ZT_OVERRIDE_RC_DIR) + "/missing");
  EXPECT_EQ(ZtLoadResourceLibrary("Quendrik"), nullptr);

  qputenv("ZT_PROGRAM_DIR", ZT_OVERRIDE_RC_DIR);
  HRESOURCES lib = ZtLoadResourceLibrary("Quendrik");
  ASSERT_NE(lib, nullptr);
  AfxSetResourceHandle(lib);
  EXPECT_EQ(ZtLoadString(1308), "Tahoma");
  EXPECT_EQ(ZtLoadString(1110), "None");  // not in the library: the built-in text
  EXPECT_EQ(ZtLoadCursor(20084).shape(), Qt::CrossCursor);
  std::vector<ZtMenuItem> menu;
  // Menu 777 exists in the library alone, while 10003 is unknown to it and comes from the built-in
  // table.
  EXPECT_TRUE(ZtLoadMenu(777, menu));
  EXPECT_TRUE(ZtLoadMenu(10003, menu));
  // The library exports no bitmap function at all, so a missing export must fall back in the same
  // way as an unknown id.
  EXPECT_FALSE(ZtLoadBitmap(10264).isNull());
  ZtFreeResourceLibrary(lib);
  // Freeing the installed library also clears the handle. Otherwise the next lookup would still go
  // to a library that has been given up.
  EXPECT_EQ(AfxGetResourceHandle(), nullptr);
  EXPECT_EQ(ZtLoadString(1308), "Verdana");
  qputenv("ZT_PROGRAM_DIR", saved);
}

TEST_F(Resources, MessageBoxesByStringId) {
  QString shown;
  UINT flags = 0;
  // The hook refers to locals of this test, so the old one must be put back before they go out of
  // scope.
  auto old = ZtSetMessageBoxHook([&](const QString& text, UINT type) {
    shown = text;
    flags = type;
    return IDNO;
  });
  EXPECT_EQ(AfxMessageBox(1190, MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(shown, "Do you want to stop the process?");
  EXPECT_EQ(flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  ZtSetMessageBoxHook(old);
}
}  // namespace
