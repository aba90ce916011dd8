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
// input with echo switched off. nullopt at end of input.
std::optional<std::u16string> PromptPassword(const std::u16string& fileName);

// Overwrites a password's characters before it is released.
void WipePassword(std::u16string& p);

// A bar on stderr for a workbook whose read takes longer than half a
// second; only when stderr is a terminal.
class TProgressBar {
 public:
  TProgressBar();
  void Start(const std::u16string& fileName);
  void Update(int percent);
  // Starts the half second anew (after time spent waiting for the user).
  void RestartClock() { start_ = std::chrono::steady_clock::now(); }
  // Removes the bar (before any other output on stderr).
  void Clear();
  void Finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  int last_ = -1;
  std::string name_;
  std::chrono::steady_clock::time_point start_;
};

// Sets the password (from passwordFile when given, else a prompt when
// standard input is a terminal) and the progress events of a component.
struct TReadSetup {
  std::optional<std::u16string> Password;  // from --password-file
  TProgressBar* Progress = nullptr;
  void Apply(TTabulon4& xls, const std::u16string& path);
};

}  // namespace rc::cli
