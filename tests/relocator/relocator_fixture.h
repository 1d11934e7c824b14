// A scratch folder with helpers to lay out projects and their files.
#pragma once

#include <relocator/ProjectCopier.h>
#include <relocator/RelocatorStrings.h>

#include <ui/winuser.h>

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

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
