/*
 * Drives an INI document through text in and text out: parsing, lookup by section and index,
 * saving, and saves that do not happen. One helper builds a document from text and another lists a
 * section's entries in stored order, so the parsing tests compare whole lists. The file tests
 * compare the bytes on disk, which may change only when a save succeeds. The last test covers the
 * token cutter, which needs no document.
 */
#include <gtest/gtest.h>

#include <storyboard/IniDocument.h>

#include "storyboard_fixture.h"

#include <sys/resource.h>
#include <csignal>

namespace {

std::unique_ptr<CIniDocument> ParsedPtr(const std::string& text) {
  auto doc = std::make_unique<CIniDocument>();
  doc->Parse(text);
  return doc;
}
// The document dies at the end of the full expression, so use this only where the result is copied
// out at once, as Entries does. Otherwise keep the pointer from ParsedPtr.
#define Parsed(text) (*ParsedPtr(text))

std::vector<std::pair<std::string, std::string>> Entries(const CIniDocument& doc, const std::string& s) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string k, v;
  for (int i = 0; doc.GetEntry(s, i, k, v); ++i) out.emplace_back(k, v);
  return out;
}

using Entry = std::pair<std::string, std::string>;

}  // namespace

TEST(IniDocument, SectionsKeysAndValuesAsStored) {
  for (const char* header : {"  [ Project ]  ", "[project]", "[PROJECT]"}) {
    auto owned = ParsedPtr(std::string(header) + "\r\nTitle = My Movie \r\n");
    CIniDocument& doc = *owned;
    ASSERT_NE(nullptr, doc.FindSection("Project")) << header;
    EXPECT_EQ("PROJECT", doc.FindSection("project")->m_strName);
    EXPECT_EQ((std::vector<Entry>{{"TITLE", " My Movie "}}), Entries(doc, "Project")) << header;
  }
  // Text before the first header is dropped, as are the lone '=' and the blank line. "[A=B]" holds
  // an '=', so it reads as an entry, and "v=x=y" splits at its first '='. The second [P] counts as
  // its own section, but lookup by name stops at the first, so DATA=3 is not listed.
  auto owned = ParsedPtr("junk=before\r\n[P]\r\nDATA=1\r\nDATA=2\r\n=\r\n\r\n[A=B]\r\nv=x=y\r\n[P]\r\nDATA=3\r\n");
  CIniDocument& doc = *owned;
  EXPECT_EQ((std::vector<Entry>{{"DATA", "1"}, {"DATA", "2"}, {"[A", "B]"}, {"V", "x=y"}}), Entries(doc, "p"));
  EXPECT_EQ(2, doc.GetSectionCount());
  std::string k = "x", v = "y";
  EXPECT_FALSE(doc.GetEntry("P", 4, k, v));
  EXPECT_EQ("", k);
  EXPECT_FALSE(doc.GetEntry("MISSING", 0, k, v));
  EXPECT_EQ("", v);
}

TEST(IniDocument, EveryLineEndReadsAndTheLastLineIsKept) {
  const std::vector<Entry> expected{{"A", "1"}, {"B", "2"}, {"C", "3"}};
  for (const char* text : {"[S]\r\nA=1\r\nB=2\r\nC=3", "[S]\nA=1\nB=2\nC=3\n", "[S]\rA=1\rB=2\rC=3",
                           "[S]\r\nA=1\nB=2\rC=3\r\n"}) {
    EXPECT_EQ(expected, Entries(Parsed(text), "S")) << testing::PrintToString(text);
  }
  // The length is given because a plain C string would end at the first NUL. The 16 bytes are 15
  // characters and the literal's closing NUL.
  EXPECT_EQ(expected, Entries(Parsed(std::string("[S]\0A=1\0B=2\0C=3", 16)), "S"));
}

TEST(IniDocument, SavedBytesAndSectionText) {
  const std::string path = TestFolder("ini-save") + "/a.ini";
  CIniDocument doc;
  ASSERT_TRUE(doc.Open(path, true));
  doc.AddEntry("Project", "version", "2.0");
  doc.AddEntry("Project", "Title", "");
  doc.AddSectionText("Text", "a=1\r\n\r\nb=x=y\n");
  doc.AddSectionText("Empty", "");
  ASSERT_TRUE(doc.Save());
  EXPECT_EQ("\r\n[PROJECT]\r\nVERSION=2.0\r\nTITLE=\r\n\r\n[TEXT]\r\nA=1\r\nB=x=y\r\n\r\n[EMPTY]\r\n",
            ReadBytes(path));
}

TEST(IniDocument, LineBreaksInsideValuesCannotBreakTheFile) {
  CIniDocument doc;
  // CR and LF each become one space, so "\r\n" leaves two and "\n" one.
  doc.AddEntry("S", "Title", "one\r\n[EVIL]\nkey=two");
  doc.AddEntry("S", "next", "ok");
  auto owned = ParsedPtr(doc.Serialize());
  const CIniDocument& back = *owned;
  EXPECT_EQ(1, back.GetSectionCount());
  EXPECT_EQ((std::vector<Entry>{{"TITLE", "one  [EVIL] key=two"}, {"NEXT", "ok"}}), Entries(back, "S"));
}

TEST(IniDocument, ADocumentThatIsNotSavedLeavesTheFileAsItWas) {
  const std::string folder = TestFolder("ini-unsaved");
  const std::string fresh = folder + "/fresh.ini", old = WriteBytes(folder + "/old.ini", "previous");
  for (const std::string& p : {fresh, old}) {
    CIniDocument doc;
    ASSERT_TRUE(doc.Open(p, true));
    doc.AddEntry("S", "k", "v");
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(fresh)));
  EXPECT_EQ("previous", ReadBytes(old));
  // Hidden files are counted too, so a leftover temporary file would show up here.
  EXPECT_EQ(1u, QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden).size());
  CIniDocument bad;
  EXPECT_FALSE(bad.Open(folder + "/no/such/folder/x.ini", true));
  EXPECT_FALSE(bad.Open(folder + "/missing.ini", false));
}

TEST(IniDocument, ASaveThatFailsPartWayKeepsThePreviousFile) {
  const std::string folder = TestFolder("ini-fail");
  const std::string path = WriteBytes(folder + "/p.ini", "previous contents");
  CIniDocument doc;
  ASSERT_TRUE(doc.Open(path, true));
  for (int i = 0; i < 2000; ++i) doc.AddEntry("S", "key", std::string(40, 'x'));
  // The file-size limit makes the write stop after 4 KiB.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // SIGXFSZ ends the process by default. Ignored, it lets the write past the limit return an error
  // that Save can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool saved = doc.Save();
  // The limit holds for the whole process, so it is lifted before any check can write output. Only
  // the soft limit was lowered, which is why it can be raised again.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved);
  EXPECT_EQ("previous contents", ReadBytes(path));
  EXPECT_EQ(1u, QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden).size());
}

TEST(IniDocument, CutTokenSkipsEmptyFields) {
  struct Case {
    const char* src;
    const char* delims;
    bool result;
    const char* token;
    const char* rest;
  } cases[] = {
      {"a,b", ",", true, "a", "b"},
      {",,a,b", ",", true, "a", "b"},
      {"a", ",", true, "a", ""},
      {"", ",", false, "keep", ""},
      {",", ",", false, "keep", ","},
      {"x=y=z", nullptr, true, "x=y=z", ""},
  };
  for (const Case& c : cases) {
    // The token starts as "keep" to show that a failed cut leaves it untouched.
    std::string src = c.src, token = "keep";
    EXPECT_EQ(c.result, CutToken(src, c.delims, token)) << c.src;
    EXPECT_EQ(c.token, token) << c.src;
    EXPECT_EQ(c.rest, src) << c.src;
  }
}
