// Scratch folders that the tests of one program share and that go when the
// program's last test has run.
#pragma once

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <string>
#include <utility>

namespace zt_test {

// Removes folder with everything in it when the test program ends. Register
// before the tests run, e.g. from an inline variable's initialiser.
inline ::testing::Environment* RemoveWhenTestsEnd(std::string folder) {
  class Removal : public ::testing::Environment {
   public:
    explicit Removal(std::string f) : m_folder(std::move(f)) {}
    void TearDown() override { RemoveTree(m_folder); }

   private:
    std::string m_folder;
  };
  return ::testing::AddGlobalTestEnvironment(new Removal(std::move(folder)));
}

}  // namespace zt_test
