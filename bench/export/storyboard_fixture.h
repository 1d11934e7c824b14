// What the export benchmarks share: a timed program run, the folder of the
// programs, and the 500-frame storyboard of 640x480 JPEG pictures at 25
// frames a second that both export.
#pragma once

#include <string>
#include <vector>

namespace bench_export {

constexpr int kFrames = 500;

// Runs a program (args[0], looked up on PATH) with the other elements as its
// arguments; its seconds. A failing run ends the benchmark with a message.
double Seconds(const std::vector<std::string>& args);

// The folder of the running program, with its last slash (project-tool
// is built beside the benchmarks).
std::string ProgramFolder();

// A fresh folder <TMPDIR>/<name> holding the pictures 1.jpg ... 500.jpg and
// bench.cms, the storyboard of them; its path.
std::string MakeStoryboard(const std::string& name);

// Removes the folder with everything in it.
void RemoveFolder(const std::string& dir);

}  // namespace bench_export
