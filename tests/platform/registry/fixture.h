/*
 * Points XDG_CONFIG_HOME at a new temporary folder before a test, then puts the earlier value back
 * and removes the folder, so stored settings do not pass between tests.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

// Gives each test a fresh settings folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("ZT_TEST_TMP");
    home_ = std::string(base ? base : "/tmp") + "/reg_XXXXXX";
    // mkdtemp writes the real name over the X characters in home_.
    ASSERT_NE(::mkdtemp(home_.data()), nullptr);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    oldXdg_ = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    std::system(("rm -rf '" + home_ + "'").c_str());
  }
  std::string Folder() const { return home_ + "/QuendrikStudio2/"; }

  std::string home_;
  std::string oldXdg_;
};
