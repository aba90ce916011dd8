// Terminal services of the command-line front end: the password (from a
// file or a prompt without echo) and the read progress bar.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace rc {
class TTabulon4;
}

namespace rc::cli {

bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

// The first line of path (line end removed), "-" meaning standard input.
// Raises rc::Error when the file cannot be read.
std::u16string ReadPasswordFile(const std::string& path);

// Asks for a password on stderr and reads it from the terminal on standard
// input with echo switched off. nullopt at end of input. The terminal's
// settings are restored on every way out: return, exception, and the
// signals that end or stop the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGTSTP), whose earlier handlers then run as before.
std::optional<std::u16string> PromptPassword(const std::u16string& fileName);

// Overwrites a password's characters before it is released.
void WipePassword(std::u16string& p);

// A progress line on stderr for a workbook whose read takes longer than
// half a second; only when stderr is a terminal. It fits the terminal's
// width (wide characters count two), says "N/M" when the run has several
// workbooks, and is cleared before any other output and at the end.
class TProgressBar {
 public:
  TProgressBar();
  ~TProgressBar() { Clear(); }
  // The workbook of the run that is read next (index from 0 of count).
  void Start(const std::u16string& fileName, size_t index = 0, size_t count = 1);
  void Update(int percent);
  // Starts the half second anew (after time spent waiting for the user).
  void RestartClock() { start_ = std::chrono::steady_clock::now(); }
  // Removes the bar (before any other output on stderr).
  void Clear();
  void Finish();
  // The line drawn for a workbook at percent in width columns (without
  // the carriage return that starts it).
  static std::string Line(const std::string& name, size_t index, size_t count, int percent, int width);

 private:
  bool enabled_;
  bool dumb_;  // TERM=dumb: no erase-line sequence, blanks instead
  bool drawn_ = false;
  int last_ = -1;
  int drawnWidth_ = 0;
  size_t index_ = 0, count_ = 1;
  std::string name_;
  std::chrono::steady_clock::time_point start_;
};

// Sets the password (from passwordFile when given, else a prompt when
// standard input is a terminal) and the progress events of a component.
struct TReadSetup {
  std::optional<std::u16string> Password;  // from --password-file
  TProgressBar* Progress = nullptr;

  TReadSetup() = default;
  ~TReadSetup() { ForgetPassword(); }
  TReadSetup(const TReadSetup&) = delete;
  TReadSetup& operator=(const TReadSetup&) = delete;

  // index and count: the workbook's place in the run, for the bar.
  void Apply(TTabulon4& xls, const std::u16string& path, size_t index = 0, size_t count = 1);
  // Overwrites the password once no more workbooks are read (at the latest
  // on the way out).
  void ForgetPassword() {
    if (Password) WipePassword(*Password);
  }
};

}  // namespace rc::cli
