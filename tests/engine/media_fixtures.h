// Small media files made at test time with the ffmpeg program, cached in the
// test's scratch folder for the life of the folder.
#pragma once

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace zt_media {

inline std::string MediaDir() { return zt_test::ScratchFolder("media"); }

inline bool FileExists(const std::string& path) { return zt_test::FileHasData(path); }

// Makes <dir>/<name> once with "ffmpeg -y -v error <args> <dir>/<name>"
// (args are option words split at spaces); the path, or "" when ffmpeg failed.
inline std::string MakeMedia(const std::string& name, const std::string& args) {
  return zt_test::MakeWithFfmpeg(MediaDir() + "/" + name, zt_test::Words(args));
}

// Writes bytes to <dir>/<name>; the path.
inline std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = MediaDir() + "/" + name;
  zt_test::WriteBytes(path, bytes);
  return path;
}

inline std::string ReadAll(const std::string& path) { return zt_test::ReadText(path); }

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
