/*
 * Runs programs as child processes and measures what they cost, and prepares the picture folders
 * and project files that the benchmarks feed to them. The measuring function is also used to make
 * the pictures, so a failed picture run ends the process just as a failed benchmark run does. A
 * storyboard folder is emptied first, then filled with pictures, then given its project file.
 */
#include "storyboard_fixture.h"

#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <testsupport/process.h>

namespace bench_export {

namespace {

double ChildrenCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  // Seconds and microseconds are both brought to milliseconds: 2 s and 500000 us make 2500.
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

RunCost Measure(const std::vector<std::string>& args) {
  // The children's total only grows over the life of the process, so one run's cost is the
  // difference of two readings.
  const double cpu0 = ChildrenCpuMs();
  const auto start = std::chrono::steady_clock::now();
  const zt_test::ProgramResult r = zt_test::RunProgram(args);
  RunCost cost;
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.cpuMs = ChildrenCpuMs() - cpu0;
  if (!r.Ok()) {
    std::fprintf(stderr, "%s: %s failed: %s\n", program_invocation_short_name, args[0].c_str(), r.err.c_str());
    std::exit(1);
  }
  return cost;
}

double Seconds(const std::vector<std::string>& args) { return Measure(args).seconds; }

std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  const std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("./");
  // Cuts after the last slash, so callers can append a program name directly.
  return self.substr(0, self.find_last_of('/') + 1);
}

std::string MakeStoryboard(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name;
  RemoveFolder(dir);
  std::error_code ec;
  // create_directories returns false for a folder that already exists, so this check relies on the
  // removal above.
  if (!std::filesystem::create_directories(dir, ec)) {
    std::fprintf(stderr, "%s: cannot make %s\n", program_invocation_short_name, dir.c_str());
    std::exit(1);
  }
  Seconds({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-frames:v",
           std::to_string(kFrames), "-q:v", "3", dir + "/%d.jpg"});
  WriteProject(dir, kFrames);
  return dir;
}

void WriteProject(const std::string& dir, int frames) {
  std::ofstream f(dir + "/bench.cms", std::ios::binary);
  f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\n\r\n[VIDEO1TRACK]\r\n";
  for (int i = 0; i < frames; ++i) {
    char line[512];
    // Pictures count from 1 and times from 0: i = 1 writes 2.jpg from 0.040000 to 0.080000.
    std::snprintf(line, sizeof(line), "USERCLIP=%s/%d.jpg,%f,%f,0,0\r\n", dir.c_str(), i + 1, i / 25.0, (i + 1) / 25.0);
    f << line;
  }
}

void RemoveFolder(const std::string& dir) {
  // With an error code remove_all reports failure instead of throwing, and a missing folder is no
  // error.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace bench_export
