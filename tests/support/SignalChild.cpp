// A program for the tests of what a signal leaves behind. It prints
// "ready" when it holds what it was asked to, then waits to be ended.
//
//   signal_child files +PATH... -PATH...
//     creates each file; +PATH is registered for removal on a signal,
//     -PATH registered and forgotten again (it must stay); one clean-up
//     function prints "cleanup".
//   signal_child copy WORKBOOK.xlsx
//     reads the workbook through the component with a reader that waits,
//     once this process's package copy is in the temporary folder, and
//     prints "ready NAME" with the copy's file name.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Signals.h"
#include "platform/Utf.h"
#include "workbook/Tabulon4.h"

namespace {

void Say(const std::string& s) {
  const std::string line = s + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

// The copy this process made (its id is in the name).
std::string OwnCopyInFolder() {
  std::string found;
  const std::string tail = "-" + std::to_string(::getpid()) + ".tmp";
  if (DIR* d = ::opendir(rc::TempCopyFolder().c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(rc::TempFilePrefix(), 0) == 0 && name.size() > tail.size() &&
          name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        found = name;
    }
    ::closedir(d);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string mode = argv[1];
  if (mode == "files") {
    std::vector<rc::RemoveOnSignal> held;
    for (int i = 2; i < argc; ++i) {
      const std::string path = argv[i] + 1;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return 70;
      (void)!::write(fd, "roster", 6);
      ::close(fd);
      held.emplace_back(path);
      if (argv[i][0] == '-') held.back().Forget();
    }
    rc::AddSignalCleanup([](void*) { (void)!::write(STDOUT_FILENO, "cleanup\n", 8); }, nullptr);
    Say("ready");
    WaitForTheEnd();
  }
  if (mode == "copy") {
    rc::SetXmlLoader([](rc::TTabulon4&, rc::Stream&) {
      std::string copy;
      while ((copy = OwnCopyInFolder()).empty()) ::usleep(1000);
      Say("ready " + copy);
      WaitForTheEnd();
    });
    rc::TTabulon4 x;
    x.SetFilename(rc::Utf8ToUtf16(argv[2]));
    x.Read();
    return 0;
  }
  return 64;
}
