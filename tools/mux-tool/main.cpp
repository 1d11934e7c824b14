// Developer driver of the multiplexer:
//   mux-tool --type mpeg1|vcd|mpeg2|svcd|dvd [--vbr] VIDEO [AUDIO] OUT
// The stream is written to a new file beside OUT and renamed over it when it
// is whole: an existing OUT is neither truncated first nor lost on failure.
#include <engine/ZtJoblist.h>
#include <mpeg/Mux.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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
  const std::string& target = files.back();
  const size_t slash = target.find_last_of('/');
  std::string part = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".mux-tool-XXXXXX";
  const int fd = mkstemp(part.data());
  if (fd < 0) {
    std::fprintf(stderr, "mux-tool: cannot create a file beside %s\n", target.c_str());
    job.DeleteTempFiles();
    rmdir(folder.c_str());
    return 1;
  }
  // The mode a newly created file gets, not mkstemp's private one.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  ZtMpegMux mux(&job);
  const char* audio = files.size() == 3 ? files[1].c_str() : nullptr;
  BOOL ok = mux.Run(files[0].c_str(), audio, part.c_str(), type, vbr);
  if (ok && std::rename(part.c_str(), target.c_str()) != 0) {
    std::fprintf(stderr, "mux-tool: cannot replace %s\n", target.c_str());
    ok = FALSE;
  }
  if (!ok) unlink(part.c_str());
  std::fprintf(stderr, "mux-tool: %s, %u packs, mux rate %d, %u video underflows\n",
               ok ? "done" : "failed", mux.GetPacksWritten(), mux.GetMuxRate(),
               mux.GetVideoUnderflows());
  job.DeleteTempFiles();
  rmdir(folder.c_str());
  return ok ? 0 : 1;
}
