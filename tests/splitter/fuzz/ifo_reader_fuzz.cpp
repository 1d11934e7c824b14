// libFuzzer target: the IFO reader over arbitrary file contents.
#include <splitter/IfoReader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The name is built once and holds the process number, so that several fuzzing processes do not
  // write to the same file.
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/ifo_fuzz_" + std::to_string(::getpid()) + ".ifo";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  static SplitterStreamInfo info;
  // The structure is static, so clearing it keeps counts from an earlier input out of this run.
  std::memset(&info, 0, sizeof(info));
  // The last byte picks title 0 to 3; a byte of 10 gives 2.
  const int title = size ? data[size - 1] % 4 : 0;
  Ifo_FillStreamInfo(title, path.c_str(), &info);
  if (info.audioCount < 0 || info.audioCount > 8 || info.subpictureCount < 0 || info.subpictureCount > 32)
    __builtin_trap();
  return 0;
}
