// The desktop's sound mixer program, for the sound set-up command.
#pragma once

#include <string>
#include <vector>

struct ZtMixerProgram {
  std::string path;               // absolute path of the program file
  std::vector<std::string> args;  // its arguments
};

// Searches PATH for the first known mixer program that is an executable file;
// false when none is there. The result is started without a shell.
bool ZtFindSoundMixer(ZtMixerProgram* program);
