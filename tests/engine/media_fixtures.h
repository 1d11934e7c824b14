// Small media files made at test time with the ffmpeg program, cached in the
// test's temporary folder for the life of the folder.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zt_media {

inline std::string MediaDir() {
  const char* tmp = std::getenv("ZT_TEST_TMP");
  std::string dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/media";
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

inline bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Runs "ffmpeg -y -v error <args> <dir>/<name>" once; the path, or "" when
// ffmpeg failed.
inline std::string MakeMedia(const std::string& name, const std::string& args) {
  const std::string path = MediaDir() + "/" + name;
  if (FileExists(path)) return path;
  const std::string tmp = MediaDir() + "/part-" + name;
  const std::string cmd = "ffmpeg -nostdin -y -v error " + args + " '" + tmp + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || !FileExists(tmp)) return "";
  std::rename(tmp.c_str(), path.c_str());
  return path;
}

// Writes bytes to <dir>/<name>; the path.
inline std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = MediaDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lavfi inputs: a moving test picture and a tone.
inline std::string Video(const char* size, const char* rate, double seconds) {
  char text[160];
  std::snprintf(text, sizeof(text), "-f lavfi -i testsrc=size=%s:rate=%s:duration=%g ", size, rate,
                seconds);
  return text;
}
inline std::string Tone(int rate, double seconds) {
  char text[160];
  std::snprintf(text, sizeof(text), "-f lavfi -i sine=frequency=440:sample_rate=%d:duration=%g ",
                rate, seconds);
  return text;
}

}  // namespace zt_media
