// The engine reports every failure as an exception of this class. The
// message is kept as UTF-16 (the engine's text form); what() gives UTF-8.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace rc {

class Error : public std::exception {
 public:
  explicit Error(std::u16string message);
  // An ASCII or UTF-8 message (all fixed messages of the engine are ASCII).
  explicit Error(std::string_view utf8);

  const std::u16string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::u16string message_;
  std::string utf8_;
};

// Text taken from a file as a message quotes it: its first kQuotedChars
// characters, then "…" when there are more (a pair of surrogates is never
// split). The UTF-8 form decodes only the bytes it keeps.
inline constexpr size_t kQuotedChars = 64;
std::u16string Quoted(std::u16string_view text);
std::u16string QuotedUtf8(std::string_view utf8);

// Raised for the file system's open failures: "Cannot open file "%s". %s".
class FileOpenError : public Error {
 public:
  using Error::Error;
};
// That message for path and errno err.
std::u16string FileOpenMessage(const std::u16string& path, int err);

}  // namespace rc
