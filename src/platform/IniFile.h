// INI-style settings file. Every operation opens the file, reads or updates
// it and closes it again: nothing is cached between operations, a write is
// in the file at once, and a missing file reads as all defaults. Read()
// takes the whole file once, for reading many keys from one state of it.
//
// A settings file is small: one that is not a regular file (a folder, a
// FIFO, a device) or is larger than kMaxIniFileSize is refused with an
// rc::Error naming it, never read.
//
// Encoding: the file is read as UTF-8 (with or without a byte order mark);
// a file that is not valid UTF-8 is read as GBK (code page 936). UTF-16 is
// recognised by its byte order mark, or without one by its NUL bytes (the
// byte order then by which of the two bytes is NUL more often). Lines end
// in CR LF, LF or a lone CR. Writes store the whole file as UTF-8, keeping a
// UTF-8 byte order mark when the file had one (new files get none). Line
// ends of untouched lines stay as they were; new lines take the file's
// first line end, or CR LF in a new file.
//
// Writes are atomic: the new contents go to a temporary file in the same
// folder (same mode as the old file, 0644 for a new one), are flushed to
// disk and renamed over the file, so a failed write leaves the old file
// whole. The folder must exist: a write never creates folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rc {

inline constexpr size_t kMaxIniFileSize = size_t{1} << 20;

// The keys and values of one reading of a settings file.
class TIniContents {
 public:
  TIniContents() = default;
  explicit TIniContents(std::u16string_view text);

  // The text after the first "=" of the key's line, blanks trimmed, one
  // pair of enclosing double or single quotes removed, at most 2047
  // characters. Section and key match ASCII-case-insensitively; the first
  // matching section and the first matching key in it count.
  std::optional<std::u16string> Find(std::u16string_view section, std::u16string_view key) const;
  std::u16string ReadString(std::u16string_view section, std::u16string_view key, std::u16string_view def) const;
  // True when the file has a line "[section]" (ASCII case ignored).
  bool HasSection(std::u16string_view section) const;
  // The value as an integer (see IniStrToInt); def when it is none.
  int ReadInteger(std::u16string_view section, std::u16string_view key, int def) const;
  // An integer value; non-zero is true. A non-number gives def.
  bool ReadBool(std::u16string_view section, std::u16string_view key, bool def) const;

 private:
  struct Section {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> entries;  // key, value in file order
  };
  std::vector<Section> FSections;  // in file order
};

class TIniFile {
 public:
  explicit TIniFile(std::u16string path) : FFilename(std::move(path)) {}

  const std::u16string& FileName() const { return FFilename; }

  // The whole file, read once; a missing or unreadable file gives no keys.
  // Throws rc::Error for a file that is not a regular file or is too large.
  TIniContents Read() const;

  // Each of these reads the file afresh (see TIniContents for the rules).
  std::u16string ReadString(std::u16string_view section, std::u16string_view key, std::u16string_view def) const;
  int ReadInteger(std::u16string_view section, std::u16string_view key, int def) const;
  bool ReadBool(std::u16string_view section, std::u16string_view key, bool def) const;

  // Replaces the key's line or adds it (with the section, and the file when
  // missing). Throws rc::Error "Unable to write to <path>: <reason>" on
  // failure.
  void WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  void WriteInteger(std::u16string_view section, std::u16string_view key, int value);

 private:
  std::u16string FFilename;
};

// The integer conversion of ReadInteger: "0x" at the start of a text longer
// than 2 becomes "$"; then leading spaces, an optional sign, and a
// hexadecimal number after "$", "x", "X", "0x" or "0X", or decimal digits.
// Empty text, trailing characters or a value outside the signed 32-bit
// range give nullopt.
std::optional<int> IniStrToInt(std::u16string_view text);

// Replaces the file at path by bytes through a flushed temporary file in the
// same folder. Returns false (errno set) when that fails; the old file is
// then unchanged. A file or folder without write permission counts as
// read-only and fails with EACCES.
bool WriteFileAtomically(const std::u16string& path, std::string_view bytes);

// The whole of a settings file as TIniFile reads it, or nullopt when it is
// missing or cannot be read (the defaults apply then). Throws rc::Error
// (the messages below) for a file that is not a regular file or is larger
// than kMaxIniFileSize.
std::optional<std::string> ReadSettingsBytes(const std::u16string& path);

// The messages of a settings file that is refused (path on a line of its
// own after the text).
std::u16string NotRegularSettingsMessage(const std::u16string& path);
std::u16string TooLargeSettingsMessage(const std::u16string& path);
// "Unable to write to <path>: <reason>" for errno err.
std::u16string UnableToWriteMessage(const std::u16string& path, int err);

}  // namespace rc
