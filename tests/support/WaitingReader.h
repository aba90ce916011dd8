// A reader for the children that a test ends with a signal while they read:
// it waits, once this process's package copy is in the temporary folder,
// after printing "ready NAME" with the copy's file name.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "workbook/Tabulon4.h"

namespace rc::test {

// The name of the copy this process made (its id is in the name), or "".
inline std::string OwnCopyInFolder() {
  std::string found;
  const std::string tail = "-" + std::to_string(::getpid()) + ".tmp";
  if (DIR* d = ::opendir(TempCopyFolder().c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(TempFilePrefix(), 0) == 0 && name.size() > tail.size() &&
          name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        found = name;
    }
    ::closedir(d);
  }
  return found;
}

inline void InstallWaitingXmlReader() {
  SetXmlLoader([](TTabulon4&, Stream&) {
    std::string copy;
    while ((copy = OwnCopyInFolder()).empty()) ::usleep(1000);
    const std::string line = "ready " + copy + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    for (;;) ::pause();
  });
}

}  // namespace rc::test
