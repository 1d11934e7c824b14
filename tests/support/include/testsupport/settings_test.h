// A fixture that gives each test a fresh, empty settings folder
// ($XDG_CONFIG_HOME), so that settings and registrations start empty.
#pragma once

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <cstdlib>
#include <string>

namespace zt_test {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = MakeScratchFolder("settings");
    ASSERT_FALSE(home_.empty());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    oldXdg_ = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    RemoveTree(home_);
  }
  // The studio's own folder inside it.
  std::string Folder() const { return home_ + "/QuendrikStudio2/"; }

  std::string home_;
  std::string oldXdg_;
};

}  // namespace zt_test
