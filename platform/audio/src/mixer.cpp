/*
 * Looks for an installed sound mixer by walking PATH once for each candidate, so the order of the
 * candidate table outweighs the order of the directories. The first hit fills in the full path and
 * arguments; nothing is started here.
 */
#include <audio/mixer.h>

#include <cstdlib>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Candidate {
  const char* program;
  std::vector<std::string> args;
};

// Mixer programs of the common desktops, most specific first.
const Candidate kMixers[] = {
    {"pavucontrol", {}},
    {"pavucontrol-qt", {}},
    {"pwvucontrol", {}},
    {"kmix", {}},
    {"xfce4-mixer", {}},
    {"mate-volume-control", {}},
    {"gnome-control-center", {"sound"}},
};

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // The regular-file test matters because X_OK also succeeds on directories that may be searched.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool ZtFindSoundMixer(ZtMixerProgram* program) {
  const char* path = std::getenv("PATH");
  if (!path || !program) return false;
  for (const Candidate& c : kMixers) {
    // A fresh stream for each candidate, since the previous walk has read the last one to its end.
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty() || dir[0] != '/') continue;  // relative entries are not trusted
      std::string full = dir + "/" + c.program;
      if (IsExecutableFile(full)) {
        program->path = full;
        program->args = c.args;
        return true;
      }
    }
  }
  return false;
}
