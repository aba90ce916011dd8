// The engine reports every failure as an exception of this class. The
// message is kept as UTF-16 (the engine's text form); what() gives UTF-8.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace rc {

// Why a load failed, where a front end acts on it (asks again for a
// password, explains how to give one); None for every other failure.
enum class ErrorReason { None, PasswordRequired, InvalidPassword };

class Error : public std::exception {
 public:
  explicit Error(std::u16string message, ErrorReason reason = ErrorReason::None);
  // An ASCII or UTF-8 message (all fixed messages of the engine are ASCII).
  explicit Error(std::string_view utf8, ErrorReason reason = ErrorReason::None);

  const std::u16string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }
  ErrorReason reason() const noexcept { return reason_; }

 private:
  std::u16string message_;
  std::string utf8_;
  ErrorReason reason_ = ErrorReason::None;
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
// The message for a path that names no regular file (a FIFO, socket or
// device), which is refused without being read: "Cannot open file "%s".
// It is not a regular file (a FIFO, socket or device)".
std::u16string NotRegularFileMessage(const std::u16string& path);

}  // namespace rc
