// A program for the tests of what a signal leaves behind. It prints
// "ready" when it holds what it was asked to, then waits to be ended.
//
//   signal_child files +PATH... -PATH...
//     creates each file; +PATH is registered for removal on a signal,
//     -PATH registered and forgotten again (it must stay); one clean-up
//     function prints "cleanup".
//   signal_child copy WORKBOOK.xlsx
//     reads the workbook through the component with the waiting reader of
//     WaitingReader.h ("ready NAME").
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Signals.h"
#include "platform/Utf.h"
#include "support/WaitingReader.h"
#include "workbook/Tabulon4.h"

namespace {

void Say(const std::string& s) {
  const std::string line = s + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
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
    rc::test::InstallWaitingXmlReader();
    rc::TTabulon4 x;
    x.SetFilename(rc::Utf8ToUtf16(argv[2]));
    x.Read();
    return 0;
  }
  return 64;
}
