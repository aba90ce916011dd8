#include "cli/Terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      throw Error(u"Cannot open file \"" + Utf8ToUtf16(path) + u"\". " + Utf8ToUtf16(std::strerror(err)));
    }
    const TLineRead got = ReadLineFd(fd, line);
    ::close(fd);
    if (got == TLineRead::TooLong) ThrowPasswordTooLong(path);
  }
  std::u16string p = Utf8ToUtf16(line);
  WipeBytes(line);
  return p;
}

std::optional<std::u16string> PromptPassword(const std::u16string& fileName) {
  const std::string prompt = "Password for " + Utf16ToUtf8(fileName) + ": ";
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  termios old {};
  const bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const TLineRead read = ReadLineFd(STDIN_FILENO, line);
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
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

TProgressBar::TProgressBar() : enabled_(StderrIsTerminal()) {}

void TProgressBar::Start(const std::u16string& fileName) {
  Clear();
  name_ = Utf16ToUtf8(fileName);
  last_ = -1;
  start_ = std::chrono::steady_clock::now();
}

void TProgressBar::Update(int percent) {
  if (!enabled_) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (!drawn_ && std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(500)) return;
  if (drawn_ && percent == last_) return;
  last_ = percent;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  std::string bar = "\r\x1b[K" + name_ + " [" + std::string(static_cast<size_t>(filled), '#') +
                    std::string(static_cast<size_t>(kWidth - filled), '.') + "] " + std::to_string(percent) + "%";
  std::fwrite(bar.data(), 1, bar.size(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void TProgressBar::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void TProgressBar::Finish() { Clear(); }

void TReadSetup::Apply(TTabulon4& xls, const std::u16string& path) {
  TProgressBar* bar = Progress;
  if (bar) {
    bar->Start(ExtractFileName(path));
    xls.OnProgress = [bar](int percent) { bar->Update(percent); };
  }
  if (Password) {
    xls.SetPassword(*Password);
  } else if (StdinIsTerminal()) {
    const std::u16string name = ExtractFileName(path);
    // Called only when the workbook turns out to be encrypted.
    xls.OnPassword = [bar, name](TTabulon4&, std::u16string& password) {
      if (bar) bar->Clear();
      auto p = PromptPassword(name);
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
