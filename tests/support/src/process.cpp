/*
 * Runs outside programs for the tests and collects their output and exit status, with small
 * helpers to find programs and build argument lists. RunProgram sets up the pipes, spawns the
 * child, drains its output and only then waits for it, since a child blocked on a full pipe would
 * never exit. Standard output goes to a file instead when the options name one.
 */
#include <testsupport/process.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace zt_test {

namespace {

// Reads both pipes to their ends without letting either fill up.
void Drain(int outFd, int errFd, std::string* out, std::string* err) {
  // poll skips negative descriptors, so a pipe that is absent or already closed stays in its slot
  // as -1.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open = (outFd >= 0) + (errFd >= 0);
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, because data may still be in the pipe; only a read of 0 bytes
      // or a real error closes it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& args, const ProgramOptions& options) {
  const std::string* outputPath = options.output.empty() ? nullptr : &options.output;
  ProgramResult result;
  if (args.empty()) return result;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  int outFile = -1;
  if (outputPath) {
    outFile = ::open(outputPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    outPipe[0] = outPipe[1] = -1;
  }
  const int childOut = outputPath ? outFile : outPipe[1];
  // Reached when the output file or the second pipe could not be opened; the pipe ends made so far
  // are closed and the result is still unfilled.
  if (childOut < 0) {
    for (int fd : {errPipe[0], errPipe[1], outPipe[0], outPipe[1]})
      if (fd >= 0) ::close(fd);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, options.input.empty() ? "/dev/null" : options.input.c_str(), O_RDONLY, 0);
  // The copies made by dup2 stay open across exec, while the O_CLOEXEC originals close by
  // themselves.
  posix_spawn_file_actions_adddup2(&actions, childOut, 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : options.environment) env.push_back(const_cast<char*>(e.c_str()));
  // The caller's entries come first, so a lookup that takes the first match finds them before the
  // inherited ones.
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(childOut);
  ::close(errPipe[1]);
  // The parent's write ends had to be closed before this, or the pipes would never reach their end
  // and Drain would wait forever.
  Drain(outputPath ? -1 : outPipe[0], errPipe[0], &result.out, &result.err);
  // There is no child to wait for in this case.
  if (spawned != 0) {
    result.err += args[0] + ": cannot be started\n";
    return result;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  // Empty PATH entries are skipped, not read as the current folder.
  return false;
}

std::string BuiltProgram(const std::string& name) {
  const char* dir = std::getenv("ZT_PROGRAM_DIR");
  // An unset or empty variable means the current folder.
  return std::string(dir && *dir ? dir : ".") + "/" + name;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  // Splits at white space only; quotes have no meaning, so an argument containing a space must be
  // added separately, for example through Concat.
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> pieces) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

}  // namespace zt_test
