// An exclusive lock shared by every process of the user that takes the
// same lock file: what one process reads, advances and writes back under it
// (the serial number of the submission files) is one step for all of them.
//
// The lock is the kernel's (flock) on an open descriptor of the file, so it
// goes when its holder ends in any way, SIGKILL and crashes included: a
// dead holder never blocks the next one. The file itself stays (removing a
// lock file races with a process that has just opened it).
#pragma once

#include <string>

namespace rc {

class FileLock {
 public:
  // Opens the lock file at path for reading only (creating it when
  // missing, under the umask; a lock needs no write access, so users who
  // share a settings file share its lock) and waits until the lock is had. Throws rc::Error "Unable to write to
  // <path>: <reason>" when the file cannot be opened or locked.
  explicit FileLock(const std::u16string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// The lock file that guards a settings file's serial-number state: a
// hidden file beside it, "." + its name + ".lock" (".Config.ini.lock").
std::u16string SettingsLockPath(const std::u16string& iniPath);

}  // namespace rc
