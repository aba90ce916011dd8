/*
 * Opens a lock file and holds an exclusive flock on it from construction to destruction.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace rc {

FileLock::FileLock(const std::u16string& path) {
  const std::string native = PathToNative(path);
  fd_ = ::open(native.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd_ < 0) throw Error(UnableToWriteMessage(path, errno));
  while (::flock(fd_, LOCK_EX) != 0) {
    // A signal can interrupt the wait, which then starts again.
    if (errno == EINTR) continue;
    // A constructor that throws gets no destructor call, so the descriptor is closed here, with
    // errno saved before close can change it.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw Error(UnableToWriteMessage(path, err));
  }
}

FileLock::~FileLock() {
  // Closing the last descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

std::u16string SettingsLockPath(const std::u16string& iniPath) {
  return ExtractFilePath(iniPath) + u"." + ExtractFileName(iniPath) + u".lock";
}

}  // namespace rc
