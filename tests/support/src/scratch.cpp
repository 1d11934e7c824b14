/*
 * Gives tests a place for their files and small helpers to read, write and remove them. The folder
 * functions build on ScratchRoot, which takes the folder named in the environment or else one made
 * for this process. Failures are reported through return values, such as an empty string or false,
 * or are ignored.
 */
#include <testsupport/scratch.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zt_test {

namespace {

// A program run outside the test driver gets a scratch area of its own in the
// system's temporary folder, removed with everything in it when it exits.
class OwnScratchArea {
 public:
  OwnScratchArea() : m_owner(::getpid()) {
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    std::string pattern = (ec ? std::string("/tmp") : tmp.string()) + "/zt-test-XXXXXX";
    // mkdtemp replaces the X's inside pattern, which then holds the real name. On failure the path
    // stays empty and ScratchRoot falls back to "/tmp".
    if (::mkdtemp(pattern.data())) m_path = pattern;
  }
  ~OwnScratchArea() {
    // A forked child that exits normally leaves the parent's folder alone.
    if (!m_path.empty() && ::getpid() == m_owner) RemoveTree(m_path);
  }
  const std::string& Path() const { return m_path; }

 private:
  pid_t m_owner;
  std::string m_path;
};

}  // namespace

std::string ScratchRoot() {
  const char* dir = std::getenv("ZT_TEST_TMP");
  if (dir && *dir) return dir;
  // Made at the first call that needs it, shared by later calls and removed at normal exit; a
  // crash leaves it behind.
  static const OwnScratchArea own;
  return own.Path().empty() ? std::string("/tmp") : own.Path();
}

std::string MakeScratchFolder(const std::string& prefix) {
  std::string pattern = ScratchRoot() + "/" + prefix + "-XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string ScratchFolder(const std::string& name) {
  const std::string dir = ScratchRoot() + "/" + name;
  ::mkdir(dir.c_str(), 0700);
  // A failed mkdir is ignored, so asking for the same name again returns the same folder with its
  // earlier contents.
  return dir;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw on file system errors, and a missing path is no error.
  std::filesystem::remove_all(path, ec);
}

bool FileHasData(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty result, just like an empty file.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace zt_test
