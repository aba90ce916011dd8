#include "cli/Terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/CliText.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/Utf.h"
#include "workbook/Tabulon4.h"

namespace rc::cli {

namespace {

void WipeBytes(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void StripLineEnd(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// A password is one short line: no more than this is ever read for it.
constexpr size_t kMaxPasswordBytes = 4096;

enum class TLineRead { End, Line, TooLong };

// One line of fd without its line end, read a byte at a time (nothing
// after the line is taken from fd) and at most kMaxPasswordBytes bytes:
// End at end of input before any byte, TooLong when that many bytes hold no
// line end.
TLineRead ReadLineFd(int fd, std::string& line) {
  line.clear();
  bool any = false;
  for (size_t taken = 0;;) {
    if (taken == kMaxPasswordBytes) {
      WipeBytes(line);
      return TLineRead::TooLong;
    }
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!any) return TLineRead::End;
      break;
    }
    any = true;
    ++taken;
    if (c == '\n') break;
    line.push_back(c);
  }
  StripLineEnd(line);
  return TLineRead::Line;
}

[[noreturn]] void ThrowPasswordTooLong(const std::string& source) {
  static_assert(kMaxPasswordBytes == 4096, "the message names the limit");
  throw Error(u"The password file \"" + Utf8ToUtf16(source) + u"\" has no line end in its first 4096 bytes");
}

}  // namespace

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::u16string ReadPasswordFile(const std::string& path) {
  std::string line;
  if (path == "-") {
    if (ReadLineFd(STDIN_FILENO, line) == TLineRead::TooLong) ThrowPasswordTooLong(path);
  } else {
    // Opened without blocking and read only when it is a regular file: a
    // FIFO without a writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      throw FileOpenError(FileOpenMessage(Utf8ToUtf16(path), err));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw FileOpenError(NotRegularFileMessage(Utf8ToUtf16(path)));
    }
    const TLineRead got = ReadLineFd(fd, line);
    ::close(fd);
    if (got == TLineRead::TooLong) ThrowPasswordTooLong(path);
  }
  std::u16string p = Utf8ToUtf16(line);
  WipeBytes(line);
  return p;
}

namespace {

// The terminal's settings while a prompt has echo off, for the signal
// handler that puts them back.
termios g_savedTerminal{};
termios g_quietTerminal{};
volatile sig_atomic_t g_echoOff = 0;
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction g_previous[NSIG];

void RestoreEchoOnSignal(int sig) {
  const int saved = errno;
  if (g_echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  // The signal's earlier disposition takes it (ends or stops the program,
  // or runs the handler that was there); should the program go on, the
  // prompt goes on without echo.
  struct sigaction mine {};
  ::sigaction(sig, &g_previous[sig], &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::sigaction(sig, &mine, nullptr);
  if (g_echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quietTerminal);
  errno = saved;
}

// Echo off for its lifetime; on by every way out.
class TEchoOff {
 public:
  TEchoOff() {
    if (::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
    g_quietTerminal = g_savedTerminal;
    g_quietTerminal.c_lflag &= static_cast<tcflag_t>(~ECHO);
    g_quietTerminal.c_lflag |= ECHONL;
    struct sigaction sa {};
    sa.sa_handler = RestoreEchoOnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kPromptSignals) ::sigaction(sig, &sa, &g_previous[sig]);
    g_echoOff = 1;
    active_ = true;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_quietTerminal);
  }
  ~TEchoOff() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    g_echoOff = 0;
    for (int sig : kPromptSignals) ::sigaction(sig, &g_previous[sig], nullptr);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  bool active_ = false;
};

}  // namespace

std::optional<std::u16string> PromptPassword(const std::u16string& fileName) {
  const std::string prompt =
      "rostercheck: " + Format(Tr("password for %s: ", "%s 的密码："), {EscapeField(DisplayName(fileName))});
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  std::string line;
  TLineRead read;
  {
    TEchoOff quiet;
    read = ReadLineFd(STDIN_FILENO, line);
  }
  if (read == TLineRead::TooLong) ThrowPasswordTooLong("-");
  const bool got = read == TLineRead::Line;
  if (!got) {
    std::fputc('\n', stderr);
    return std::nullopt;
  }
  std::u16string p = Utf8ToUtf16(line);
  WipeBytes(line);
  return p;
}

void WipePassword(std::u16string& p) {
  volatile char16_t* d = p.data();
  for (size_t i = 0; i < p.size(); ++i) d[i] = 0;
  p.clear();
}

namespace {

int TerminalColumns() {
  winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* c = std::getenv("COLUMNS")) {
    const int n = std::atoi(c);
    if (n > 0) return n;
  }
  return 80;
}

bool DumbTerminal() {
  const char* t = std::getenv("TERM");
  return t && std::strcmp(t, "dumb") == 0;
}

}  // namespace

TProgressBar::TProgressBar() : enabled_(StderrIsTerminal()), dumb_(DumbTerminal()) {}

void TProgressBar::Start(const std::u16string& fileName, size_t index, size_t count) {
  Clear();
  name_ = EscapeField(DisplayName(fileName));
  index_ = index;
  count_ = count;
  last_ = -1;
  start_ = std::chrono::steady_clock::now();
}

std::string TProgressBar::Line(const std::string& name, size_t index, size_t count, int percent, int width) {
  // "N/M name [####......] 42%", the bar shortened first, then the name.
  const std::string counter = count > 1 ? std::to_string(index + 1) + "/" + std::to_string(count) + " " : "";
  const std::string pct = " " + std::to_string(percent) + "%";
  // One column is left free: a line that fills the last column wraps on
  // some terminals.
  const int room = width - 1 - DisplayWidth(counter) - DisplayWidth(pct);
  const int nameWidth = DisplayWidth(name);
  int bar = std::min(30, room - nameWidth - 3);
  std::string shown = name;
  if (bar < 10) {
    bar = room >= 3 + 10 + 4 ? 10 : 0;
    const int left = room - (bar ? bar + 3 : 0);
    if (nameWidth > left) shown = left > 1 ? FitWidth(name, left - 1) + "~" : "";
  }
  std::string line = counter + shown;
  if (bar > 0) {
    const int filled = percent * bar / 100;
    line += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), '.') + "]";
  }
  // Too narrow for more: the percentage alone.
  return room > 0 ? line + pct : FitWidth(pct.substr(1), std::max(0, width - 1));
}

void TProgressBar::Update(int percent) {
  if (!enabled_) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (!drawn_ && std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(500)) return;
  if (drawn_ && percent == last_) return;
  last_ = percent;
  const std::string line = Line(name_, index_, count_, percent, TerminalColumns());
  const int w = DisplayWidth(line);
  std::string out = "\r";
  if (dumb_) {
    out += line;
    if (w < drawnWidth_) out += std::string(static_cast<size_t>(drawnWidth_ - w), ' ');
  } else {
    out += "\x1b[K" + line;
  }
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  drawnWidth_ = std::max(w, dumb_ ? drawnWidth_ : 0);
  drawn_ = true;
}

void TProgressBar::Clear() {
  if (!drawn_) return;
  const std::string out = dumb_ ? "\r" + std::string(static_cast<size_t>(drawnWidth_), ' ') + "\r" : "\r\x1b[K";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  drawn_ = false;
  drawnWidth_ = 0;
}

void TProgressBar::Finish() { Clear(); }

void TReadSetup::Apply(TTabulon4& xls, const std::u16string& path, size_t index, size_t count) {
  TProgressBar* bar = Progress;
  if (bar) {
    bar->Start(path, index, count);
    xls.OnProgress = [bar](int percent) { bar->Update(percent); };
  }
  if (Password) {
    xls.SetPassword(*Password);
  } else if (StdinIsTerminal()) {
    // Called only when the workbook turns out to be encrypted.
    xls.OnPassword = [bar, path](TTabulon4&, std::u16string& password) {
      if (bar) bar->Clear();
      auto p = PromptPassword(path);
      if (p) {
        password = std::move(*p);
      } else {
        password.clear();  // no password given: the load fails as such
      }
      if (bar) bar->RestartClock();
    };
  }
}

}  // namespace rc::cli
