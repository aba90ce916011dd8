// Byte-level helpers of the XML tokeniser, shared with the reading ahead of
// worksheet rows (which must see the bytes exactly as the tokeniser does).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rc::xmlbytes {

// memchr for the usual short distances: sixteen bytes a step inline (a
// few bytes one by one where fewer are left), then memchr.
inline const uint8_t* FindByte(const uint8_t* p, const uint8_t* end, uint8_t c) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
    for (int step = 0; step < 4 && end - p >= 16; ++step, p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle)));
      if (hits) return p + __builtin_ctz(hits);
    }
    if (end - p >= 16) return static_cast<const uint8_t*>(std::memchr(p, c, static_cast<size_t>(end - p)));
  }
#endif
  const uint8_t* lim = end - p > 16 ? p + 16 : end;
  for (; p < lim; ++p)
    if (*p == c) return p;
  if (p == end) return nullptr;
  return static_cast<const uint8_t*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// Bytes of element and attribute names in the one-pass tag form.
struct TNameChars {
  bool on[256] = {};
  constexpr TNameChars() {
    for (int c = 0x21; c < 256; ++c) on[c] = true;
    for (char c : {'=', '"', '\'', '/', '>', '<'}) on[static_cast<uint8_t>(c)] = false;
  }
};
inline constexpr TNameChars kNameChars;

// Separators of names and attributes: space, tab, CR, LF.
inline bool IsSep(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text up to the next '<' when that starts a tag (not a comment, CDATA,
// instruction or declaration) inside the bytes at hand; else nullptr.
inline const uint8_t* TextToTag(const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = FindByte(p, end, '<');
  if (!q || end - q < 2 || q[1] == '!' || q[1] == '?') return nullptr;
  return q;
}

// Without the bytes up to 0x20 at either end (the text of an element
// outside a preserve flag).
inline std::string_view TrimBytes(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

inline std::string_view View(const uint8_t* b, const uint8_t* e) {
  return std::string_view(reinterpret_cast<const char*>(b), static_cast<size_t>(e - b));
}

}  // namespace rc::xmlbytes
