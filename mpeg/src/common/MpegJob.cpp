/*
 * Passes log, error, progress and temporary-file requests to a ZtJoblist when there is one, and
 * does its own work or nothing when the pointer is null. Log and Error format into 1024 bytes,
 * cutting longer text, and hand the result on through "%s" so that a percent sign in it is not
 * interpreted again. Without a joblist, MakeTempFileName records each name in a process-wide set
 * under a mutex, and DeleteTempFile removes only files whose names are in that set.
 */
#include "MpegJob.h"

#include <engine/ZtJoblist.h>
#include <win/file.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace mpegjob {

namespace {
std::mutex g_temp_lock;
std::set<std::string> g_temp_names;
}  // namespace

void Log(ZtJoblist* job, const char* format, ...) {
  if (!job) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  job->Log("%s", text);
}

void Error(ZtJoblist* job, const char* format, ...) {
  if (!job) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  job->Error("%s", text);
}

void NoticeId(ZtJoblist* job, unsigned id) {
  if (job) job->NoticeId(id);
}

bool ShouldContinue(ZtJoblist* job) { return !job || job->ShouldContinue(); }

void NextStep(ZtJoblist* job, int index) {
  if (job) job->NextStep(index);
}

void ReportProgress(ZtJoblist* job, double percent) {
  if (job) job->ReportProgress(percent);
}

std::string MakeTempFileName(ZtJoblist* job, const char* name) {
  if (job) return job->MakeTempFileName(name);
  // The first call returns the size with the terminator, the second the length without it, which
  // trims the string.
  std::string folder(GetTempPathA(0, nullptr), '\0');
  folder.resize(GetTempPathA(static_cast<DWORD>(folder.size()), folder.data()));
  std::lock_guard<std::mutex> guard(g_temp_lock);
  for (int n = 1;; ++n) {
    std::string candidate = folder + "zt" + std::to_string(getpid()) + "_" + name;
    if (n > 1) candidate += std::to_string(n);
    struct stat st;
    if (g_temp_names.count(candidate)) continue;
    // The name is taken by creating the file: nothing planted under it
    // (a link included) is ever opened.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    // If creation fails for a reason other than an existing name and nothing is there, the name is
    // returned without a file; otherwise the loop might never end.
    if (fd >= 0 || (errno != EEXIST && lstat(candidate.c_str(), &st) != 0)) {
      g_temp_names.insert(candidate);
      return candidate;
    }
  }
}

std::FILE* OpenForWriting(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  // Only a non-empty regular file is truncated, so devices and pipes pass through.
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  return f;
}

bool DeleteTempFile(ZtJoblist* job, const std::string& path) {
  if (job) return job->DeleteTempFile(path.c_str()) != 0;
  std::lock_guard<std::mutex> guard(g_temp_lock);
  if (!g_temp_names.erase(path)) return false;
  unlink(path.c_str());
  return true;
}

unsigned TickCount() {
  using namespace std::chrono;
  // The count wraps at 2^32 ms; unsigned differences stay right across the wrap.
  return static_cast<unsigned>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace mpegjob
