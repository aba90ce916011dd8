/*
 * Converts text between UTF-16 and UTF-8 through two shared routines: ToUtf8 encodes a whole
 * string, DecodeOne reads one UTF-8 sequence. The public functions differ mainly in what they do
 * with malformed input: the plain pair puts U+FFFD in its place, while the native pair carries bad
 * bytes through as lone surrogates. No state is kept between calls.
 */
#include "platform/Utf.h"

#include <cstdint>

namespace rc {

void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, giving D83D DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

namespace {

std::string ToUtf8(std::u16string_view s, bool escapedBytes) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    // A high surrogate at the very end fails the length test and falls to the lone-surrogate
    // branch.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Bytes below 0x80 are never malformed, so NativeToUtf16 produces no escape under U+DC80.
      if (escapedBytes && cp >= 0xDC80 && cp <= 0xDCFF) {
        out.push_back(static_cast<char>(cp - 0xDC00));
        continue;
      }
      cp = 0xFFFD;
    }
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view s) { return ToUtf8(s, false); }
std::string Utf16ToNative(std::u16string_view s) { return ToUtf8(s, true); }

namespace {

// Decodes one sequence at s[i]; returns the code point or 0xFFFFFFFF for a
// malformed subpart, advancing i past what was consumed.
char32_t DecodeOne(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  // Range allowed for the second byte. The narrower limits below shut out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and up. It is consumed so that the callers' loops
    // advance.
    ++i;
    return 0xFFFFFFFF;
  }
  ++i;
  for (int k = 1; k < len; ++k) {
    if (i >= s.size()) return 0xFFFFFFFF;
    const auto b = static_cast<uint8_t>(s[i]);
    // The offending byte is not consumed, as it may start the next character: E2 82 41 fails at
    // 41, which is then read as "A".
    if (b < lo || b > hi) return 0xFFFFFFFF;
    // Later bytes have the full continuation range again.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    const char32_t cp = DecodeOne(s, i);
    AppendCodePoint(out, cp == 0xFFFFFFFF ? 0xFFFD : cp);
  }
  return out;
}

std::u16string NativeToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Marks where the bytes to escape begin: E2 82 41 gives DCE2 DC82 0041.
    const size_t start = i;
    const char32_t cp = DecodeOne(s, i);
    if (cp != 0xFFFFFFFF) {
      AppendCodePoint(out, cp);
      continue;
    }
    // Each byte of the bad subpart stands for itself.
    for (size_t k = start; k < i; ++k) out.push_back(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(s[k])));
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Stops at the first malformed sequence; an empty string is valid.
    if (DecodeOne(s, i) == 0xFFFFFFFF) return false;
  }
  return true;
}

}  // namespace rc
