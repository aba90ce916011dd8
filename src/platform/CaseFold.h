// Simple case folding of UTF-16 text, independent of the process locale:
// ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic, Armenian and the
// full-width Latin letters fold to lower case; everything else stays.
#pragma once

#include <string>
#include <string_view>

namespace rc {

char16_t FoldChar(char16_t c);
// The same, ASCII answered in line (the usual character of IDs and mobiles).
inline char16_t FoldCharQuick(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  return FoldChar(c);
}
std::u16string FoldCase(std::u16string_view s);
bool EqualIgnoreCase(std::u16string_view a, std::u16string_view b);
// Upper-casing with the same coverage (for names compared upper-cased).
char16_t UpperChar(char16_t c);
std::u16string UpperCase(std::u16string_view s);

}  // namespace rc
