// Exports run side by side and stopped from outside: runs that share the
// user's temporary folder never share a file, and a run stopped by SIGTERM
// or SIGINT leaves nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/process.h>
#include <testsupport/scratch.h>

// Starts project-tool exports as separate processes and checks that they keep their files apart
// and clear them away. One test runs four exports at once under a shared home folder and decodes
// each movie to see that its pictures are its own. Another signals a long export once its
// temporary files exist, and the last plants leftover work files for a new export to sort out. The
// stop test builds a child environment by hand, which is why it needs this variable.
extern char** environ;

using zt_test::ProgramResult;
using zt_test::RunProgram;

namespace {

namespace fs = std::filesystem;

const char kMpeg[] = "type=mpeg;subtype=mpeg1;width=64;height=48;framerate=25;render=full;";

// A project of one colour frame lasting `seconds`.
std::string ColourProject(const std::string& path, int r, int g, int b, double seconds) {
  std::ofstream f(path, std::ios::binary);
  char line[160];
  // The clip runs from 0 to the given seconds; 4.0 is written as 4.000000, which makes 100 frames
  // at 25 a second.
  std::snprintf(line, sizeof line, "COLORCLIP=%d,%d,%d,0,%f,0,0\r\n", r, g, b, seconds);
  f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=64\r\nHEIGHT=48\r\nFRAMERATE=25\r\n\r\n[VIDEO1TRACK]\r\n" << line;
  return path;
}

// Entries anywhere under the folder whose names start with the prefix.
std::vector<std::string> Found(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  // A folder that cannot be opened gives an empty result. Whole paths are returned, so a caller
  // can look inside a folder it finds.
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path().string());
  return found;
}

// The mean red, green and blue of a movie's pictures, and how many there are.
struct Decoded {
  int frames = 0;
  double r = 0, g = 0, b = 0;
};
// Scaling to 1x1 turns each picture into one RGB pixel, so 100 frames arrive as 300 bytes. If
// ffmpeg fails or prints any error, the result has 0 frames, which a check of the frame count
// catches.
Decoded Decode(const std::string& movie) {
  const ProgramResult p = RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  Decoded d;
  if (!p.Ok() || !p.err.empty()) return d;
  for (size_t i = 0; i + 2 < p.out.size(); i += 3, ++d.frames) {
    // Plain char may be signed: without the cast a byte of 200 would add -56.
    d.r += static_cast<unsigned char>(p.out[i]);
    d.g += static_cast<unsigned char>(p.out[i + 1]);
    d.b += static_cast<unsigned char>(p.out[i + 2]);
  }
  if (d.frames > 0) {
    d.r /= d.frames;
    d.g /= d.frames;
    d.b /= d.frames;
  }
  return d;
}

// Both variables point below the test's folder, so the runs' temporary folders can be searched for
// there, apart from the user's real home.
std::vector<std::string> HomeEnvironment(const std::string& home) {
  return {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"};
}

TEST(ExportRuns, ExportsSharingTheTemporaryFolderNeverCollide) {
  const std::string dir = zt_test::MakeScratchFolder("export_runs");
  const std::string home = dir + "/home";
  fs::create_directories(home);
  // Each thread writes only the result of its own entry, so no lock is needed; the entries are
  // read after the join.
  struct Run {
    int r, g, b;
    std::string movie;
    ProgramResult result;
  } runs[] = {{200, 30, 30, "", {}}, {30, 200, 30, "", {}}, {30, 30, 200, "", {}}, {200, 200, 30, "", {}}};
  // Later rounds write over the same projects and movies.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(runs); ++i) {
      Run& run = runs[i];
      const std::string name = dir + "/" + std::to_string(i);
      run.movie = name + ".mpg";
      ColourProject(name + ".cms", run.r, run.g, run.b, 4.0);
      // The name is copied because it ends with the loop step, while the run is taken by reference
      // since the array outlives the threads.
      threads.emplace_back([&run, name, home] {
        run.result = RunProgram({zt_test::BuiltProgram("project-tool"), "export", name + ".cms", run.movie, kMpeg},
                                zt_test::WithEnvironment(HomeEnvironment(home)));
      });
    }
    for (std::thread& t : threads) t.join();
    for (const Run& run : runs) {
      ASSERT_EQ(0, run.result.status) << run.movie << ": " << run.result.err;
      // Each movie is its own: every picture, in its own colour.
      const Decoded d = Decode(run.movie);
      EXPECT_EQ(100, d.frames) << run.movie;
      // The margin of 12 allows for lossy coding. Any two of the colours differ by 170 in at least
      // one channel, so a movie holding another run's pictures falls well outside it.
      EXPECT_NEAR(run.r, d.r, 12) << run.movie;
      EXPECT_NEAR(run.g, d.g, 12) << run.movie;
      EXPECT_NEAR(run.b, d.b, 12) << run.movie;
    }
  }
  EXPECT_EQ(Found(home, "zt-run-"), std::vector<std::string>{});
  zt_test::RemoveTree(dir);
}

TEST(ExportRuns, AnExportStoppedBySigtermOrSigintLeavesNothingBehind) {
  const std::string dir = zt_test::MakeScratchFolder("export_stopped");
  const std::string home = dir + "/home";
  fs::create_directories(home);
  // 600 s are 15000 frames, enough to keep the export busy until the signal comes.
  const std::string project = ColourProject(dir + "/long.cms", 90, 120, 150, 600.0);
  std::vector<std::string> env;
  // The old values are left out rather than followed by new ones, since with a name given twice it
  // is unclear which one the child would read.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("HOME=", 0) != 0 && std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(*e);
  for (const std::string& e : HomeEnvironment(home)) env.push_back(e);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not change from here until the last
  // spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  for (int signal : {SIGTERM, SIGINT}) {
    const std::string movie = dir + "/long.mpg", log = dir + "/log.txt";
    std::string program = zt_test::BuiltProgram("project-tool");
    std::string a1 = "export", a2 = project, a3 = movie, a4 = kMpeg;
    char* argv[] = {program.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The log is emptied for each signal, so progress written by the SIGTERM run cannot end the
    // wait of the SIGINT run.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // Spawned directly because the process id is needed while the export is still running.
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()));
    posix_spawn_file_actions_destroy(&actions);
    // Stopped while it writes: its own files are there.
    std::vector<std::string> temps, works;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
      temps = Found(home, "zt-run-");
      works = Found(dir, ".zt-render-");
      // Signalling waits until the render has reported progress and both kinds of temporary file
      // exist; sooner, an empty folder afterwards would prove nothing. If the time runs out, the
      // assertions below tell which files were not there.
      if (zt_test::ReadText(log).find("progress ") != std::string::npos && temps.size() == 1 &&
          !fs::is_empty(temps[0]) && !works.empty())
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(temps.size(), 1u) << "no folder of the run: " << zt_test::ReadText(log);
    ASSERT_FALSE(fs::is_empty(temps[0])) << "no temporary files were made";
    ASSERT_FALSE(works.empty());
    ASSERT_EQ(0, ::kill(pid, signal));
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // The process must end by the signal itself: a normal exit, even with status 143, does not
    // pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(Found(home, "zt-run-"), std::vector<std::string>{}) << signal;
    EXPECT_EQ(Found(dir, ".zt-render-"), std::vector<std::string>{}) << signal;
    EXPECT_FALSE(fs::exists(movie));
  }
  zt_test::RemoveTree(dir);
}

TEST(ExportRuns, UnfinishedMoviesOfDeadProcessesAreRemovedWhenTheNextExportStarts) {
  const std::string dir = zt_test::MakeScratchFolder("export_leftovers");
  const pid_t child = fork();
  // _exit skips the exit handlers and buffered output that the child copied from the test program.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child stays as a zombie and still holds its id.
  waitpid(child, nullptr, 0);  // its id now names no process
  const std::string dead = dir + "/.zt-render-" + std::to_string(child) + "-AbC123";
  const std::string alive = dir + "/.zt-render-1-AbC123";  // init runs
  // This name has no process id after the prefix, so it cannot be tied to a dead process and has
  // to stay.
  const std::string other = dir + "/.zt-render-x";
  for (const std::string& f : {dead, alive, other}) std::ofstream(f) << "part of a movie";
  const ProgramResult r = RunProgram({zt_test::BuiltProgram("project-tool"), "export",
                                      ColourProject(dir + "/short.cms", 10, 20, 30, 0.4), dir + "/short.mpg", kMpeg});
  ASSERT_TRUE(r.Ok()) << r.err;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(other));
  // 0.4 s at 25 frames a second is 10 frames, so clearing the leftovers did not harm the new
  // movie.
  EXPECT_EQ(10, Decode(dir + "/short.mpg").frames);
  zt_test::RemoveTree(dir);
}

}  // namespace
