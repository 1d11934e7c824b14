// What the export benchmarks share: a timed command, the folder of the
// programs, and the 500-frame storyboard of 640x480 JPEG pictures at 25
// frames a second that both export.
#pragma once

#include <string>

namespace bench_export {

constexpr int kFrames = 500;

// Runs a shell command with its output discarded; its seconds. A failing
// command ends the benchmark with a message.
double Seconds(const std::string& command);

// The folder of the running program, with its last slash (project-tool
// is built beside the benchmarks).
std::string ProgramFolder();

// A fresh folder <TMPDIR>/<name> holding the pictures 1.jpg ... 500.jpg and
// bench.cms, the storyboard of them; its path.
std::string MakeStoryboard(const std::string& name);

// Removes the folder with everything in it.
void RemoveFolder(const std::string& dir);

}  // namespace bench_export
