// What the export benchmarks share: a timed program run, the folder of the
// programs, and the 500-frame storyboard of 640x480 JPEG pictures at 25
// frames a second that both export.
#pragma once

#include <string>
#include <vector>

namespace bench_export {

constexpr int kFrames = 500;

// What a program run cost: wall-clock seconds and the CPU milliseconds (user
// and system) of the program and the children it waited for.
struct RunCost {
  double seconds = 0.0;
  double cpuMs = 0.0;
};

// Runs a program (args[0], looked up on PATH) with the other elements as its
// arguments; what it cost. A failing run ends the benchmark with a message.
RunCost Measure(const std::vector<std::string>& args);
// Its seconds alone.
double Seconds(const std::vector<std::string>& args);

// The folder of the running program, with its last slash (project-tool
// is built beside the benchmarks).
std::string ProgramFolder();

// A fresh folder <TMPDIR>/<name> holding the pictures 1.jpg ... 500.jpg and
// bench.cms, the storyboard of them; its path.
std::string MakeStoryboard(const std::string& name);

// Writes dir/bench.cms: a 25 frames a second storyboard of the pictures
// dir/1.jpg ... dir/<frames>.jpg.
void WriteProject(const std::string& dir, int frames);

// Removes the folder with everything in it.
void RemoveFolder(const std::string& dir);

}  // namespace bench_export
