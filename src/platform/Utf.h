// Conversions between UTF-16 (the engine's text form) and UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace rc {

// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// Malformed sequences (overlong forms, surrogates, truncated sequences,
// values above U+10FFFF) become U+FFFD, one per maximal bad subpart.
std::u16string Utf8ToUtf16(std::string_view s);
// True when s is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);
// Bytes from the system (command-line arguments, file names) as UTF-16:
// well-formed UTF-8 is decoded; every byte of a malformed sequence becomes
// the lone surrogate U+DC00 + byte (U+DC80 .. U+DCFF), so that
// Utf16ToNative gives back exactly the same bytes. Displayed through
// Utf16ToUtf8, such a byte shows as U+FFFD.
std::u16string NativeToUtf16(std::string_view bytes);
// The reverse of NativeToUtf16: UTF-8, except that a lone surrogate
// U+DC80 .. U+DCFF becomes its byte again (any other lone surrogate
// becomes U+FFFD, as in Utf16ToUtf8).
std::string Utf16ToNative(std::u16string_view s);
// Appends the UTF-16 form of code point cp (cp <= 0x10FFFF).
void AppendCodePoint(std::u16string& out, char32_t cp);

// ASCII shorthand for building UTF-16 texts from literals and numbers.
inline std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace rc
