// Scratch folders and small file helpers of the tests, tools and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt_test {

// The scratch area: $ZT_TEST_TMP (each test program gets its own, emptied
// after the program has run), else a folder of the program's own in the
// system's temporary folder, removed when the program exits.
std::string ScratchRoot();
// A fresh, empty folder <scratch area>/<prefix>-XXXXXX; empty when it cannot be made.
std::string MakeScratchFolder(const std::string& prefix);
// The folder <scratch area>/<name>, made when missing; for fixtures a test
// program makes once and shares.
std::string ScratchFolder(const std::string& name);
// Removes a file or a folder with everything in it.
void RemoveTree(const std::string& path);

// True when the path names a file that is not empty.
bool FileHasData(const std::string& path);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
bool WriteBytes(const std::string& path, const void* data, std::size_t size);
inline bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  return WriteBytes(path, bytes.data(), bytes.size());
}
inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  return WriteBytes(path, bytes.data(), bytes.size());
}

}  // namespace zt_test
