// Developer driver of the program-stream cutter:
//   cut-tool SOURCE.mpg FIRST LAST OUT.m2v OUT.mp2
// Cuts display frames FIRST..LAST (whole GOPs that overlap them) into a video
// and an audio elementary stream.
#include <engine/ZtJoblist.h>
#include <mpeg/DemuxCutter.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

static int PrintEvent(void*, const char* job, int code, const char* text, int*) {
  std::fprintf(stderr, "[%s %d] %s\n", job, code, text);
  return 0;
}

static bool ParseFrame(const char* text, DWORD* value) {
  // strtoull would accept leading spaces and a sign, and would turn "-1" into a huge number, so
  // the first character must be a digit.
  if (!text || *text < '0' || *text > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // Text after the digits is refused, as in "12x"; the largest value accepted is 4294967294. On
  // failure *value is left as it was.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFEull) return false;
  *value = static_cast<DWORD>(v);
  return true;
}

int main(int argc, char** argv) {
  DWORD first = 0, last = 0;
  // The count is tested first, so the arguments exist before they are parsed. FIRST may equal
  // LAST.
  if (argc != 6 || !ParseFrame(argv[2], &first) || !ParseFrame(argv[3], &last) || last < first) {
    std::fprintf(stderr, "usage: cut-tool SOURCE.mpg FIRST LAST OUT.m2v OUT.mp2\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  // The process number keeps the folders of two simultaneous runs apart.
  const std::string folder =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/cut-tool-" + std::to_string(getpid());
  ZtJoblist job("cut-tool", PrintEvent, nullptr, folder.c_str());
  job.ResetJobs(nullptr);
  job.BeginEqualStages(1);
  job.NextStage(0, 1);
  ZtMpegDemuxCutter cutter(&job);
  int kind = 0, secondKind = 0;
  // The range goes in by address, so the closing message prints whatever Cut left in it.
  const int result = cutter.Cut(argv[1], argv[4], argv[5], &first, &last,
                                ZtMpegDemuxCutter::kMatchOverlap, &kind, &secondKind, true, true,
                                false);
  if (result == 0)
    std::fprintf(stderr,
                 "cut-tool: done, frames %u..%u, %d GOPs, %d pictures, kind %d, %dx%d\n", first,
                 last, cutter.GetGopCount(), cutter.GetPictureCount(), kind, cutter.GetWidth(),
                 cutter.GetHeight());
  else
    std::fprintf(stderr, "cut-tool: failed (%d)\n", result);
  job.DeleteTempFiles();
  // rmdir removes only an empty folder, so it has to follow DeleteTempFiles. Both run after a
  // failed cut too.
  rmdir(folder.c_str());
  return result == 0 ? 0 : 1;
}
