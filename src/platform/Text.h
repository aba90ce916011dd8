// Text services on UTF-16 strings: trimming, case, fixed-width output,
// dates, file-name parts, the executable's path and code-page conversion.
// Every length here counts UTF-16 code units, never code points.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace rc {

// Removes every character up to U+0020 (spaces and control characters).
std::u16string Trim(std::u16string_view s);
// The same as a view into s.
std::u16string_view TrimView(std::u16string_view s);
std::u16string TrimLeft(std::u16string_view s);
std::u16string TrimRight(std::u16string_view s);

// Changes a-z (resp. A-Z) only; every other character stays.
constexpr char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }
constexpr char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; }
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
std::u16string AsciiUpper(std::u16string_view s);
std::u16string AsciiLower(std::u16string_view s);
// The same in place, for buffers that are reused.
void AsciiUpperInPlace(std::u16string& s);
// Case-insensitive comparison for ASCII letters only.
bool SameTextAscii(std::u16string_view a, std::u16string_view b);
bool SameTextAscii(std::string_view a, std::string_view b);

// Replaces every occurrence of from (left to right, not overlapping).
// An empty from leaves s unchanged.
std::u16string ReplaceAll(std::u16string_view s, std::u16string_view from, std::u16string_view to);

// "%-Ns": s followed by spaces up to width units; a longer s stays whole.
std::u16string PadRight(std::u16string_view s, size_t width);
// "%Ns": spaces then s up to width units; a longer s stays whole.
std::u16string PadLeft(std::u16string_view s, size_t width);
// "%.Nd": at least digits digits, zero-padded, a minus sign before them.
std::u16string ZeroPad(int value, int digits);

// The local date as "yyyymmdd".
std::u16string TodayYYYYMMDD();
std::u16string TodayYYYYMMDD(std::chrono::system_clock::time_point now);
std::u16string TodayYYYYMMDD(const std::tm& localTime);

// File-name parts. Both '/' and '\' separate folders.
// Name with extension, without folder.
std::u16string ExtractFileName(std::u16string_view path);
// From the last '.' after the last separator, dot included; empty when none.
std::u16string ExtractFileExt(std::u16string_view path);
// Folder with its trailing separator; empty when the path has no folder.
std::u16string ExtractFilePath(std::u16string_view path);
// Replaces the extension (as ExtractFileExt sees it) by ext, which carries
// its own dot; an empty ext removes the extension.
std::u16string ChangeFileExt(std::u16string_view path, std::u16string_view ext);
// ExtractFileName without its extension.
std::u16string ExtractFileBaseName(std::u16string_view path);

// Full path of the running executable (empty when it cannot be found).
std::u16string ExecutablePath();
// Folder of the running executable with its trailing separator.
std::u16string ExecutableDir();

// File-system paths are byte strings: UTF-8, with the bytes of a name that
// is not UTF-8 carried as lone surrogates (see NativeToUtf16).
std::string PathToNative(std::u16string_view path);
// A path or a text holding one (a message naming a file) as it is shown:
// bytes of a name that are not UTF-8 (carried as lone surrogates, see
// NativeToUtf16) are decoded as GB18030, the code page of names that ZIP
// archives and copies from Chinese Windows bring along. Each run of bytes
// from 0x40 up (where no separator, quote or blank can be the trail byte
// of a double-byte character) that is not UTF-8 is decoded on its own; a
// run that is not GB18030 either shows each bad byte as U+FFFD. A text
// holding no such bytes comes back unchanged.
std::u16string DisplayName(std::u16string_view text);
// True when text carries bytes of a name that are not UTF-8.
bool HasNonUtf8Bytes(std::u16string_view text);

// Code-page conversion by Windows code-page number (936, 950, 949, 932,
// 1250-1258, 10000, 20127, 28591-28605, 65001, 1200, 54936, ...).
// nullopt when the code page is unknown or not available here.
// Decoding: a byte sequence invalid in the code page becomes U+FFFD.
std::optional<std::u16string> CodePageToUtf16(std::string_view bytes, int codepage);
// Encoding: a character the code page cannot represent becomes "?".
std::optional<std::string> Utf16ToCodePage(std::u16string_view s, int codepage);
// True when conversions for codepage are available.
bool CodePageAvailable(int codepage);

// Code page of a character-set name as nl_langinfo(CODESET) gives it
// ("GB18030" -> 54936, "GBK" -> 936, "BIG5" -> 950, "ISO-8859-1" -> 28591).
// UTF-8, ASCII (the C and POSIX locales) and unknown names give 936.
int CodePageOfCharset(std::string_view charset);
// The ANSI code page of the user's locale (LC_CTYPE), as above.
int SystemAnsiCodePage();

// Converts text to codepage, appends spaces until it has widthBytes bytes
// (a longer text stays whole) and converts the result back. Characters the
// code page lacks come back as "?". Throws rc::Error when the code page is
// not available.
std::u16string PadAnsi(std::u16string_view text, size_t widthBytes, int codepage);

}  // namespace rc
