#pragma once

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

// Gives each test a fresh settings folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = zt_test::MakeScratchFolder("reg");
    ASSERT_FALSE(home_.empty());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    oldXdg_ = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    zt_test::RemoveTree(home_);
  }
  std::string Folder() const { return home_ + "/QuendrikStudio2/"; }

  std::string home_;
  std::string oldXdg_;
};
