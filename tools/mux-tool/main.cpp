// Developer driver of the multiplexer:
//   mux-tool --type mpeg1|vcd|mpeg2|svcd|dvd [--vbr] VIDEO [AUDIO] OUT
#include <mpeg/ZtMpegMux.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  static const char* const kTypes[] = {"mpeg1", "vcd", "mpeg2", "svcd", "dvd"};
  int type = -1;
  bool vbr = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--type") && i + 1 < argc) {
      ++i;
      for (int t = 0; t < 5; ++t)
        if (!std::strcmp(argv[i], kTypes[t])) type = t;
    } else if (!std::strcmp(argv[i], "--vbr")) {
      vbr = true;
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (type < 0 || files.size() < 2 || files.size() > 3) {
    std::fprintf(stderr,
                 "usage: mux-tool --type mpeg1|vcd|mpeg2|svcd|dvd [--vbr] VIDEO [AUDIO] OUT\n");
    return 2;
  }
  ZtMpegMux mux(nullptr);
  const char* audio = files.size() == 3 ? files[1].c_str() : nullptr;
  const BOOL ok = mux.Run(files[0].c_str(), audio, files.back().c_str(), type, vbr);
  std::fprintf(stderr, "mux-tool: %s, %u packs, mux rate %d, %u video underflows\n",
               ok ? "done" : "failed", mux.GetPacksWritten(), mux.GetMuxRate(),
               mux.GetVideoUnderflows());
  return ok ? 0 : 1;
}
