// INI-style settings file. Every operation opens the file, reads or updates
// it and closes it again: nothing is cached between operations, a write is
// in the file at once, and a missing file reads as all defaults.
//
// Encoding: the file is read as UTF-8 (with or without a byte order mark);
// a file that is not valid UTF-8 is read as GBK (code page 936), and one
// beginning with the UTF-16LE byte order mark as UTF-16LE. Writes store the
// whole file as UTF-8, keeping a UTF-8 byte order mark when the file had one
// (new files get none). Line ends of untouched lines stay as they were; new
// lines take the file's first line end, or CR LF in a new file.
//
// Writes are atomic: the new contents go to a temporary file in the same
// folder (same mode as the old file, 0644 for a new one), are flushed to
// disk and renamed over the file, so a failed write leaves the old file
// whole. Missing folders on the way to the file are created (mode 0700).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rc {

class TIniFile {
 public:
  explicit TIniFile(std::u16string path) : FFilename(std::move(path)) {}

  const std::u16string& FileName() const { return FFilename; }

  // The text after the first "=" of the key's line, blanks trimmed, one
  // pair of enclosing double or single quotes removed, at most 2047
  // characters. Section and key match ASCII-case-insensitively.
  std::u16string ReadString(std::u16string_view section, std::u16string_view key, std::u16string_view def) const;
  // The value as an integer (see IniStrToInt); def when it is none.
  int ReadInteger(std::u16string_view section, std::u16string_view key, int def) const;
  // An integer value; non-zero is true. A non-number gives def.
  bool ReadBool(std::u16string_view section, std::u16string_view key, bool def) const;

  // Replaces the key's line or adds it (with the section, and the file when
  // missing). Throws rc::Error "Unable to write to <path>" on failure.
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

}  // namespace rc
