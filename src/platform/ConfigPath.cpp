/*
 * Finds the settings file and, where none exists, makes a first one from an installed default.
 * ResolveConfigPath picks the path through the functions of a probe, so the choice itself touches
 * neither environment nor disk directly. PrepareConfigFile then stops if something has that name;
 * otherwise it reads the first usable default, makes the missing folders and publishes the copy
 * with a hard link, in that order. ExplicitConfigProblem stands apart: it only examines a path and
 * words the reason for refusing it.
 */
#include "platform/ConfigPath.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"
#include "platform/Utf.h"

#ifndef RC_DATADIR_FROM_BINDIR
#define RC_DATADIR_FROM_BINDIR "../share"
#endif
#ifndef RC_INSTALL_FULL_DATADIR
#define RC_INSTALL_FULL_DATADIR "/usr/local/share"
#endif

namespace rc {

namespace {

constexpr char16_t kFileName[] = u"Config.ini";

// An empty dir stays empty, so it never turns into the root folder "/".
std::u16string WithSlash(std::u16string dir) {
  if (!dir.empty() && dir.back() != u'/') dir.push_back(u'/');
  return dir;
}

// Makes the missing folders of dir, each mode 0700. False with errno set.
bool MakeFolders(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder. Anything else of that name fails
  // with ENOTDIR, set here because a successful stat leaves no errno to report.
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? true : (errno = ENOTDIR, false);
  if (errno != ENOENT) return false;
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  // Parents come first: for "/home/u/.config/rostercheck" with ".config" missing, the recursion
  // makes "/home/u/.config" and returns before the last folder is made. A slash at index 0 ends
  // the recursion at the root.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(parent.substr(0, slash))) return false;
  // Another process may make the folder between the stat and this call, so EEXIST counts as
  // success.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The bytes of a default settings file, nullopt when it is no readable
// regular file of settings size.
std::optional<std::string> ReadDefault(const std::u16string& path) {
  try {
    // A folder or an oversized file throws and an unopenable one gives nullopt; both end as
    // nullopt here, so one bad default does not stop the search.
    return ReadSettingsBytes(path);
  } catch (const Error&) {
    return std::nullopt;  // refused: the next default is tried
  }
}

[[noreturn]] void ThrowWrite(const std::u16string& path, int err) { throw Error(UnableToWriteMessage(path, err)); }

// Writes bytes as a new file at target (mode 0600) through a temporary
// file in its folder; an existing target is left alone. True when this
// call made the file.
bool CreateNewFile(const std::u16string& target, std::string_view bytes) {
  const std::string to = PathToNative(target);
  const size_t slash = to.rfind('/');
  // A target directly under the root, such as "/Config.ini", has its slash at 0; one character is
  // kept so that dir is "/" and not empty.
  const std::string dir = slash == std::string::npos ? std::string(".") : to.substr(0, slash == 0 ? 1 : slash);
  TempNameRandom random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string tmp = dir + "/.Config.ini.tmp" + std::to_string(::getpid()) + "-" + std::to_string(random.Next() % 1000000);
    // O_EXCL makes open fail on a name already taken, and the loop then draws another number.
    // Other errors would recur with any name, so they throw at once.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      ThrowWrite(target, errno);
    }
    // The umask can take bits away from the mode given to open; fchmod sets exactly 0600. From
    // here on the first error is kept in err while close and unlink still run.
    int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    if (err == 0 && !WriteAll(fd, bytes)) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // A hard link never replaces a file that another process made meanwhile.
    bool made = false;
    if (err == 0) {
      if (::link(tmp.c_str(), to.c_str()) == 0) made = true;
      else if (errno != EEXIST) err = errno;
    }
    ::unlink(tmp.c_str());
    // When link fails with EEXIST, err is still 0: losing the race is no error, and made stays
    // false so that the caller does not claim the file.
    if (err != 0) ThrowWrite(target, err);
    return made;
  }
  ThrowWrite(target, EEXIST);
}

}  // namespace

TConfigPathProbe SystemConfigPathProbe() {
  TConfigPathProbe p;
  p.getEnv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  p.fileExists = [](const std::u16string& path) {
    struct stat st;
    return ::lstat(PathToNative(path).c_str(), &st) == 0;
  };
  p.userHome = []() -> std::optional<std::string> {
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    // The entry is looked up by effective user id. A home folder that is not absolute is refused,
    // since it would depend on the current folder.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir ||
        pw.pw_dir[0] != '/')
      return std::nullopt;
    return std::string(pw.pw_dir);
  };
  return p;
}

std::u16string ResolveConfigPath(const std::u16string& exeDir, const TConfigPathProbe& probe) {
  const std::u16string beside = exeDir + kFileName;
  // Without the test for an empty exeDir, beside would be a bare "Config.ini" looked up in the
  // current folder.
  if (!exeDir.empty() && probe.fileExists(beside)) return beside;

  std::u16string base;
  // With XDG_CONFIG_HOME "/x" the result is "/x/rostercheck/Config.ini"; with "x" it is passed
  // over and HOME "/home/u" gives "/home/u/.config/rostercheck/Config.ini".
  if (auto xdg = probe.getEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    base = WithSlash(Utf8ToUtf16(*xdg));
  } else if (auto home = probe.getEnv("HOME"); home && !home->empty()) {
    base = WithSlash(Utf8ToUtf16(*home)) + u".config/";
  } else if (auto pwHome = probe.userHome ? probe.userHome() : std::nullopt) {
    base = WithSlash(Utf8ToUtf16(*pwHome)) + u".config/";
  } else {
    return beside;  // no home folder to fall back on
  }
  return base + u"rostercheck/" + kFileName;
}

std::u16string ResolveConfigPath() { return ResolveConfigPath(ExecutableDir(), SystemConfigPathProbe()); }

std::vector<std::u16string> DefaultConfigCandidates(const std::u16string& exeDir) {
  std::vector<std::u16string> c;
  if (!exeDir.empty()) c.push_back(WithSlash(exeDir) + Utf8ToUtf16(RC_DATADIR_FROM_BINDIR) + u"/rostercheck/" + kFileName);
  c.push_back(Utf8ToUtf16(RC_INSTALL_FULL_DATADIR) + u"/rostercheck/" + kFileName);
  return c;
}

TPreparedConfig PrepareConfigFile(const std::u16string& path, const std::vector<std::u16string>& defaults,
                                  TConfigUse use) {
  TPreparedConfig r;
  r.Path = path;
  const std::string native = PathToNative(path);
  // lstat does not follow links, so even a link that leads nowhere counts as present and is left
  // as it is.
  struct stat st;
  // There already, or not to be reached (a folder that cannot be searched).
  if (::lstat(native.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return r;
  std::optional<std::string> bytes;
  std::u16string from;
  for (const std::u16string& d : defaults) {
    bytes = ReadDefault(d);
    if (bytes) {
      from = d;
      break;
    }
  }
  // Only reading it: no folder is left behind without a file in it.
  if (!bytes && use == TConfigUse::ReadOnly) return r;
  const size_t slash = native.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(native.substr(0, slash))) ThrowWrite(path, errno);
  // CreatedFrom is filled only if this call made the file; it stays empty when another process was
  // faster. If realpath fails, the unresolved path of the default remains.
  if (bytes && CreateNewFile(path, *bytes)) {
    r.CreatedFrom = from;
    if (char* real = ::realpath(PathToNative(from).c_str(), nullptr)) {  // without "bin/../"
      r.CreatedFrom = Utf8ToUtf16(real);
      std::free(real);
    }
  }
  return r;
}

TPreparedConfig PrepareDefaultConfig(TConfigUse use) {
  // Taken once, so that the look-up and the defaults start from the same folder.
  const std::u16string exeDir = ExecutableDir();
  return PrepareConfigFile(ResolveConfigPath(exeDir, SystemConfigPathProbe()), DefaultConfigCandidates(exeDir), use);
}

std::optional<std::u16string> ExplicitConfigProblem(const std::u16string& path) {
  const std::string native = PathToNative(path);
  auto cannotOpen = [&path](int err) {
    return u"The settings file cannot be opened: " + Utf8ToUtf16(std::strerror(err)) + u"\r\n" + path;
  };
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return u"The settings file does not exist:\r\n" + path;
    return cannotOpen(errno);
  }
  if (!S_ISREG(st.st_mode)) return NotRegularSettingsMessage(path);
  if (st.st_size == 0) return u"The settings file is empty:\r\n" + path;
  if (st.st_size > static_cast<off_t>(kMaxIniFileSize)) return TooLargeSettingsMessage(path);
  // stat needs no read permission on the file itself, so only an open shows whether it can be
  // read. O_NONBLOCK keeps the call from hanging should a FIFO have taken the name since the stat.
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return cannotOpen(errno);
  ::close(fd);
  return std::nullopt;
}

}  // namespace rc
