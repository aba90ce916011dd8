/*
 * Supports temporary files from naming to clean-up: random numbers for names, complete writes, the
 * umask, and the removal of what ended processes left. RemoveLeftovers asks pidOf about each
 * folder entry, checks the entry's type and owner, and then lets ProcessGone or the file's age
 * decide.
 */
#include "platform/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace rc {

TempNameRandom::TempNameRandom() {
  std::random_device rd;
  gen_.seed((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(::getpid()));
}

bool ProcessGone(long pid) {
  if (pid < 1 || pid > INT_MAX) return false;
  // Other errors do not count: EPERM means the process exists but may not be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

long ParseProcessId(std::string_view text) {
  // INT_MAX has ten digits, so a longer text is refused before it could overflow a 64-bit v.
  if (text.empty() || text.size() > 10) return 0;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= INT_MAX ? v : 0;
}

int RemoveLeftovers(const std::string& dir, const LeftoverPidOf& pidOf) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const time_t now = ::time(nullptr);
  const uid_t me = ::geteuid();
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    const long pid = pidOf(e->d_name);
    if (pid < 0) continue;
    struct stat st {};
    // A link is examined itself, not its target, so the regular-file test below rejects it.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    const bool stale = pid > 0 ? ProcessGone(pid) : now - st.st_mtime > 24 * 3600;
    if (stale && ::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

mode_t CurrentUmask() {
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    // The kernel prints the mask in octal, so "0022" gives 022.
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  // No /proc: the mask can only be read by setting it. For that moment it
  // is the strictest one, so a file another thread creates meanwhile comes
  // out more private, never less.
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

}  // namespace rc
