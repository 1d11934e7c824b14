// Runs outside programs (ffmpeg, ffprobe, dvdauthor...) with argument lists:
// no shell ever sees a path or an option.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace zt_test {

struct ProgramResult {
  int status = -1;  // the exit status; -1 when it did not start or did not exit normally
  std::string out;  // what it wrote to standard output
  std::string err;  // and to standard error
  bool Ok() const { return status == 0; }
};

struct ProgramOptions {
  std::string input;   // a file for standard input; /dev/null when empty
  std::string output;  // a file for standard output; kept in ProgramResult::out when empty
  std::vector<std::string> environment;  // NAME=value entries added to the program's environment
};

inline ProgramOptions InputFrom(const std::string& path) {
  ProgramOptions o;
  o.input = path;
  return o;
}
inline ProgramOptions OutputTo(const std::string& path) {
  ProgramOptions o;
  o.output = path;
  return o;
}
inline ProgramOptions WithEnvironment(std::vector<std::string> entries) {
  ProgramOptions o;
  o.environment = std::move(entries);
  return o;
}

// Runs args[0] (looked up on PATH) with the other elements as its arguments.
ProgramResult RunProgram(const std::vector<std::string>& args, const ProgramOptions& options = {});

// True when a program of that name is on PATH.
bool ProgramOnPath(const std::string& name);

// One of the build's own programs (project-tool, media-tool...): the file of
// that name in $ZT_PROGRAM_DIR, else in the working folder.
std::string BuiltProgram(const std::string& name);

// Splits option text written as one line ("-f lavfi -i testsrc") at spaces
// into arguments; no quoting, no expansion.
std::vector<std::string> Words(const std::string& text);

// One argument list from pieces: Concat({{"ffmpeg", "-i", path}, Words(options), {output}}).
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> pieces);

}  // namespace zt_test
