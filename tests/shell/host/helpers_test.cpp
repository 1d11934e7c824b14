/*
 * Checks the small helpers of the host: file names, user settings in the registry, and a message
 * pump that watches for Esc. The registry test works on a key of its own under the current user
 * and builds up its values step by step, so its order matters. The pump test posts events to a
 * window and then looks at which of them arrived.
 */
#include <host/FileNames.h>
#include <host/MessagePump.h>
#include <host/UserRegistry.h>

#include <registry/registry.h>

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <testsupport/gui_test.h>

namespace {
// Case does not matter, two spellings can share a number, and an unknown or empty extension gives
// 0.
TEST(Helpers, ImageTypesByExtension) {
  struct {
    const char* ext;
    int type;
  } cases[] = {{"jpeg", 3}, {"JPEG", 3}, {"Jpg", 3}, {"bmp", 1}, {"GIF", 2}, {"png", 4}, {"tiff", 6},
               {"j2k", 11}, {"j2c", 12}, {"ppm", 14}, {"ras", 15}, {"jfif", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(GetImageTypeFromExt(c.ext), c.type) << c.ext;
}

// The extension is what follows the last dot of the last path part, with its case kept. A dot in a
// folder name, as in my.photos/frame, does not count.
TEST(Helpers, FileExtensions) {
  struct {
    const char* path;
    const char* ext;
  } cases[] = {{"/a/b/frame.JPG", "JPG"}, {"/a/b/noext", ""}, {"/a/b/dot.", ""}, {"/a.d/file", ""},
               {"my.photos/frame", ""}, {"my.photos/frame.png", "png"}, {"x.tar.gz", "gz"}};
  for (const auto& c : cases) EXPECT_EQ(GetFileExt(c.path), QString(c.ext)) << c.path;
}

TEST(Helpers, WorkFolderIsInTheDocumentsFolder) {
  ZtTestApp();
  EXPECT_TRUE(GetUserDataFolder().endsWith("/QuendrikStudio2"));
}

TEST(Helpers, UserDwordsWriteTheirDefaults) {
  const char* key = "Software\\ZtTest\\Helpers";
  // Values left by an earlier run would make the first read succeed, so the whole test key is
  // removed.
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\ZtTest");
  DWORD v = 77;
  // A missing key: created, default written, false, the variable untouched.
  EXPECT_FALSE(RegReadUserDword(key, "tip_step", &v, 5));
  EXPECT_EQ(v, 77u);
  // The default is 9 this time, so reading 5 shows that the stored value wins and is not
  // overwritten.
  EXPECT_TRUE(RegReadUserDword(key, "tip_step", &v, 9));
  EXPECT_EQ(v, 5u);
  // An existing key without the value.
  EXPECT_FALSE(RegReadUserDword(key, "other", &v, 3));
  EXPECT_TRUE(RegReadUserDword(key, "other", &v, 0));
  EXPECT_EQ(v, 3u);
  EXPECT_TRUE(RegWriteUserDword(key, "tip_step", 12));
  EXPECT_TRUE(RegReadUserDword(key, "tip_step", &v, 0));
  EXPECT_EQ(v, 12u);
  // A three-letter string holds four bytes with its terminating zero.
  ASSERT_TRUE(RegWriteUserString(key, "name", "abc"));
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h), ERROR_SUCCESS);
  BYTE data[16] = {};
  // size goes in as the room in the buffer and comes back as the number of bytes stored.
  DWORD size = sizeof data, type = 0;
  ASSERT_EQ(RegQueryValueExA(h, "name", nullptr, &type, data, &size), ERROR_SUCCESS);
  RegCloseKey(h);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "abc");
}

TEST(Helpers, EscDuringAPumpStopsTheOperationWithoutReachingAWindow) {
  ZtTestApp();
  MessageRecorder w;
  BOOL keepGoing = TRUE;
  int keysSeen = 0;
  class KeyCounter : public QObject {
   public:
    explicit KeyCounter(int& n) : n_(n) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) ++n_;
      // Returning false lets the event go on to the window, so the filter counts keys without
      // changing what happens.
      return false;
    }
    int& n_;
  } counter(keysSeen);
  w.installEventFilter(&counter);
  QCoreApplication::postEvent(&w, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
  QCoreApplication::postEvent(&w, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  // This message is queued after Esc and must still arrive: the pump clears the flag but goes on
  // emptying the queue.
  PostMessage(&w, WM_USER + 1, 0, 0);
  PumpMessagesWithEsc(&keepGoing);
  EXPECT_FALSE(keepGoing);
  EXPECT_EQ(keysSeen, 1);  // only the 'a'
  EXPECT_EQ(w.Only(WM_USER + 1).size(), 1u);
}
}  // namespace
