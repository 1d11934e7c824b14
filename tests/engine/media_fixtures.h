// Small media files made at test time with the ffmpeg program, cached in the
// test's temporary folder for the life of the folder.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zt_media {

inline std::string MediaDir() {
  const char* tmp = std::getenv("ZT_TEST_TMP");
  std::string dir = (tmp != nullptr && *tmp ? std::string(tmp)
                                             : std::filesystem::temp_directory_path().string()) +
                    "/media";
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

// Seeded damage: bytes flipped, runs zeroed or start codes planted, and a cut.
inline std::string Damaged(const std::string& s, unsigned seed) {
  std::string out = s;
  unsigned x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  const int edits = 1 + static_cast<int>(next() % 40);
  for (int i = 0; i < edits && !out.empty(); ++i) {
    const size_t at = next() % out.size();
    switch (next() % 3) {
      case 0:
        out[at] = static_cast<char>(next());
        break;
      case 1:
        out.replace(at, std::min<size_t>(out.size() - at, next() % 64), next() % 64, '\0');
        break;
      default:
        out.replace(at, std::min<size_t>(out.size() - at, 4),
                    std::string("\0\0\1", 3) + static_cast<char>(0xB0 + next() % 16));
        break;
    }
  }
  if (next() % 2) out.resize(next() % (out.size() + 1));
  return out;
}

}  // namespace zt_media
