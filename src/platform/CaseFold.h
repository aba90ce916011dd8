// Simple case folding of UTF-16 text, independent of the process locale:
// ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic, Armenian and the
// full-width Latin letters fold to lower case; everything else stays.
#pragma once

#include <string>
#include <string_view>

namespace rc {

char16_t FoldChar(char16_t c);
std::u16string FoldCase(std::u16string_view s);
bool EqualIgnoreCase(std::u16string_view a, std::u16string_view b);
// Upper-casing with the same coverage (for names compared upper-cased).
char16_t UpperChar(char16_t c);
std::u16string UpperCase(std::u16string_view s);

}  // namespace rc
