#include "MpegJob.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace mpegjob {

namespace {
std::mutex g_temp_lock;
std::set<std::string> g_temp_names;
}  // namespace

void Log(ZtJoblist*, const char*, ...) {}
void Error(ZtJoblist*, const char*, ...) {}
void NoticeId(ZtJoblist*, unsigned) {}
bool ShouldContinue(ZtJoblist*) { return true; }
void NextStep(ZtJoblist*, int) {}
void ReportProgress(ZtJoblist*, double) {}

std::string MakeTempFileName(ZtJoblist*, const char* name) {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  std::lock_guard<std::mutex> guard(g_temp_lock);
  for (int n = 1;; ++n) {
    std::string candidate = folder + "/zt" + std::to_string(getpid()) + "_" + name;
    if (n > 1) candidate += std::to_string(n);
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0 && !g_temp_names.count(candidate)) {
      g_temp_names.insert(candidate);
      return candidate;
    }
  }
}

bool DeleteTempFile(ZtJoblist*, const std::string& path) {
  std::lock_guard<std::mutex> guard(g_temp_lock);
  if (!g_temp_names.erase(path)) return false;
  unlink(path.c_str());
  return true;
}

unsigned TickCount() {
  using namespace std::chrono;
  return static_cast<unsigned>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace mpegjob
