// A scratch folder with helpers to lay out projects and their files, and
// project-tool to read them back as the studio does.
#pragma once

#include <relocator/ProjectCopier.h>
#include <relocator/RelocatorStrings.h>

#include <ui/winuser.h>

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct ToolRun {
  int code;
  std::string out, err;
};

inline ToolRun RunProjectTool(const QStringList& args) {
  QProcess p;
  p.start(QString(std::getenv("ZT_PROGRAM_DIR")) + "/project-tool", args);
  const bool finished = p.waitForFinished(20000);
  return {finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// A description with every file path taken out, and the paths in order. The
// capture and audio folders name the old computer's folders and are not copied.
struct Description {
  std::string text;
  std::vector<std::string> files;
};

inline Description DescribeWithoutPaths(const std::string& project) {
  const ToolRun r = RunProjectTool({"describe", QString::fromStdString(project)});
  EXPECT_EQ(0, r.code) << r.err;
  Description d;
  size_t pos = 0;
  while (pos < r.out.size()) {
    const size_t end = r.out.find('\n', pos);
    std::string line = r.out.substr(pos, end - pos);
    pos = end == std::string::npos ? r.out.size() : end + 1;
    if (line.rfind("CAPTUREFOLDER=", 0) == 0 || line.rfind("AUDIOFOLDER=", 0) == 0) continue;
    size_t a = std::string::npos, b = std::string::npos;
    if (line.rfind("BACKGROUNDMUSIC=", 0) == 0 && line.size() > 16) {
      a = 16;
      b = line.size();
    }
    for (const char* tag : {"image ", "audio "}) {
      const size_t t = line.find(tag);
      if (t != std::string::npos && a == std::string::npos) {
        a = t + 6;
        b = line.find(" start=", a);
      }
    }
    if (a != std::string::npos) {
      d.files.push_back(line.substr(a, b - a));
      line.replace(a, b - a, "<file>");
    }
    d.text += line + "\n";
  }
  return d;
}

class RelocatorScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(zt_test::ScratchRoot()) /
           ("relocator-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string Path(const std::string& rel) const { return (root / rel).string(); }
  void Write(const std::string& rel, const std::string& bytes) const {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every file below a folder, relative to it, sorted.
  std::vector<std::string> Listing(const std::string& rel) const {
    std::vector<std::string> out;
    if (!fs::exists(Path(rel))) return out;
    for (const auto& e : fs::recursive_directory_iterator(Path(rel)))
      if (!e.is_directory()) out.push_back(e.path().lexically_relative(Path(rel)).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every file below the scratch root with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out[e.path().string()] = Read(e.path().string());
    return out;
  }

  // The copy reads as its source but for where its files lie, which is in the
  // copy's folder, and each file holds its source's bytes.
  static void ExpectSameProject(const std::string& source, const std::string& copy) {
    const Description from = DescribeWithoutPaths(source), to = DescribeWithoutPaths(copy);
    EXPECT_EQ(from.text, to.text);
    ASSERT_EQ(from.files.size(), to.files.size());
    const std::string folder = fs::path(copy).parent_path().string() + "/";
    for (size_t i = 0; i < from.files.size(); ++i) {
      SCOPED_TRACE(to.files[i]);
      EXPECT_EQ(0u, to.files[i].rfind(folder, 0));
      ASSERT_TRUE(fs::is_regular_file(to.files[i]));
      EXPECT_EQ(Read(from.files[i]), Read(to.files[i]));
    }
  }

  fs::path root;
};

// Answers the copier's message boxes and records them.
class RecordingHost : public IProjectCopierHost {
 public:
  int Message(int id, const std::vector<std::string>& args, bool yesNo) override {
    ids.push_back(id);
    texts.push_back(FormatRelocatorString(id, args));
    return yesNo ? answer : IDOK;
  }
  void MessageText(const std::string& text) override {
    ids.push_back(0);
    texts.push_back(text);
  }
  void SetStatus(const std::string& text) override { status.push_back(text); }

  int answer = IDYES;
  std::vector<int> ids;
  std::vector<std::string> texts;
  std::vector<std::string> status;
};
