/*
 * Checks the skin's file names in two steps: the tables must agree with each other, and
 * CSkinFolder must turn a name into a path on disk whatever its case.
 */
#include <app/SkinFiles.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

namespace {

TEST(SkinFiles, TheSkinNames223DistinctFiles) {
  const QStringList& names = ZtSkinFileNames();
  EXPECT_EQ(names.size(), 223);
  QSet<QString> lower;
  // Folded to lower case, two names differing only in case would collapse into one and leave fewer
  // than 223.
  for (const QString& n : names) lower.insert(n.toLower());
  EXPECT_EQ(lower.size(), 223);
  // Every file a control or piece takes is one of them.
  auto known = [&](const QString& n) { return n.isEmpty() || lower.contains(n.toLower()); };
  // An empty name passes too, so a piece may go without a file.
  for (int i = 0; i < kSkinPieceCount; ++i) EXPECT_TRUE(known(ZtSkinPieceFile(i))) << i;
  for (const ZtSkinButtonFiles& b : ZtSkinButtons())
    for (const QString& f : {b.normal, b.over, b.down, b.inactive}) EXPECT_TRUE(known(f)) << b.id << " " << f.toStdString();
  for (const ZtSkinSliderFiles& s : ZtSkinSliders()) {
    EXPECT_TRUE(known(s.channel));
    EXPECT_TRUE(known(s.thumb));
  }
  EXPECT_EQ(ZtSkinButtons().size(), 64u);
}

TEST(SkinFiles, NamesMatchIgnoringCase) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The last two names are separate files only on a case-sensitive file system.
  for (const char* name : {"menu0.BMP", "Close0.bmp", "close0.BMP"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const CSkinFolder folder(dir.path());
  EXPECT_EQ(QFileInfo(folder.Path("Menu0.bmp")).fileName(), "menu0.BMP");
  EXPECT_EQ(QFileInfo(folder.Path("Close0.bmp")).fileName(), "Close0.bmp");  // the exact name wins
  EXPECT_TRUE(folder.Path("Menu1.bmp").isEmpty());
  // An empty name must not resolve to the folder itself.
  EXPECT_TRUE(folder.Path("").isEmpty());
  EXPECT_TRUE(CSkinFolder(dir.filePath("missing")).Path("Menu0.bmp").isEmpty());
}

}  // namespace
