// Developer driver of the multiplexer:
//   mux-tool --type mpeg1|vcd|mpeg2|svcd|dvd [--vbr] VIDEO [AUDIO] OUT
#include <engine/ZtJoblist.h>
#include <mpeg/ZtMpegMux.h>

#include <cstdlib>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static int PrintEvent(void*, const char* job, int code, const char* text, int*) {
  std::fprintf(stderr, "[%s %d] %s\n", job, code, text);
  return 0;
}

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
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/mux-tool-" + std::to_string(getpid());
  ZtJoblist job("mux-tool", PrintEvent, nullptr, folder.c_str());
  job.ResetJobs(nullptr);
  job.BeginEqualStages(1);
  job.NextStage(0, 3);
  ZtMpegMux mux(&job);
  const char* audio = files.size() == 3 ? files[1].c_str() : nullptr;
  const BOOL ok = mux.Run(files[0].c_str(), audio, files.back().c_str(), type, vbr);
  std::fprintf(stderr, "mux-tool: %s, %u packs, mux rate %d, %u video underflows\n",
               ok ? "done" : "failed", mux.GetPacksWritten(), mux.GetMuxRate(),
               mux.GetVideoUnderflows());
  job.DeleteTempFiles();
  rmdir(folder.c_str());
  return ok ? 0 : 1;
}
