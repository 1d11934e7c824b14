/*
 * Records the temporary files and folders of this process so that SIGTERM or SIGINT can remove
 * them, and clears what dead processes left behind. Callers name their files with ZtRunFilePrefix,
 * register them, and forget them once they are deleted or given away. The process id in the name
 * is what later lets ZtRemoveDeadRunFiles tell leftovers from files in use.
 */
#include <engine/ZtRunFiles.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

// A fixed table the signal handler can walk without allocating or locking:
// a slot's path is written before it is marked used.
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 file, 2 folder
  char path[4096] = {};
};
// When all slots are taken, further paths are silently not recorded, so a signal leaves those
// files behind.
constexpr int kSlots = 512;
// Constant-initialised: the table stays in untouched zero pages until used.
constinit Slot g_slots[kSlots];
std::mutex g_lock;  // writers only
std::once_flag g_handlersOnce;

// Files go before folders because rmdir removes only empty ones. Only calls allowed in a signal
// handler may be used here, which is why g_lock is not taken.
void RemoveRunFiles(int signal) {
  for (Slot& s : g_slots)
    if (s.state.load(std::memory_order_acquire) == 1) ::unlink(s.path);
  for (Slot& s : g_slots)
    if (s.state.load(std::memory_order_acquire) == 2) ::rmdir(s.path);
  // The default action again (SA_RESETHAND), so the process ends by the signal.
  ::raise(signal);
}

void InstallHandlers() {
  for (int signal : {SIGTERM, SIGINT}) {
    struct sigaction current {};
    // A handler the program set itself stays.
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveRunFiles;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER keeps the signal unblocked inside the handler, so the raise at its end takes
    // effect at once.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(signal, &action, nullptr);
  }
}

bool ProcessIsGone(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  // Signal 0 sends nothing and only tests the process. A failure with EPERM means it exists under
  // another user, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

// With prefix "zt-run-" and process id 1234 this gives "zt-run-1234-". ZtRemoveDeadRunFiles parses
// this form, so the two must change together.
std::string ZtRunFilePrefix(const char* pszPrefix) {
  return std::string(pszPrefix != nullptr ? pszPrefix : "") + std::to_string(::getpid()) + "-";
}

void ZtRunFileRegister(const std::string& path, bool bFolder) {
  if (path.empty() || path.size() >= sizeof(Slot::path)) return;
  std::call_once(g_handlersOnce, InstallHandlers);
  std::lock_guard<std::mutex> lock(g_lock);
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_relaxed) != 0) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    // The release store pairs with the handler's acquire load: a handler that sees the slot in use
    // also sees the whole path.
    s.state.store(bFolder ? 2 : 1, std::memory_order_release);
    return;
  }
}

// Frees one slot only, so a path registered twice must be forgotten twice. An unknown path changes
// nothing.
void ZtRunFileForget(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (Slot& s : g_slots)
    if (s.state.load(std::memory_order_relaxed) != 0 && path == s.path) {
      s.state.store(0, std::memory_order_release);
      return;
    }
}

void ZtRemoveDeadRunFiles(const std::string& folder, const char* pszPrefix) {
  const std::string prefix = pszPrefix != nullptr ? pszPrefix : "";
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name + prefix.size(), &end, 10);
    // The digits must end in '-': "zt-run-1234-ab" is taken when 1234 is gone, while "zt-run-x"
    // and "zt-run-1234" are skipped.
    if (end == name + prefix.size() || *end != '-' || !ProcessIsGone(pid)) continue;
    const std::string path = base + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link is neither folder nor regular file below and
    // stays. Entries of other users stay too.
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) std::filesystem::remove_all(path, ec);
    else if (S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
  ::closedir(dir);
}
