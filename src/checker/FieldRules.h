// Acceptance rules for the three fields of a roster row. A character is one
// UTF-16 code unit; none of the rules raises or keeps state.
#pragma once

#include <array>
#include <string_view>

namespace rc {

// Second-digit prefixes that no mobile number may start with.
inline constexpr std::array<std::u16string_view, 3> MobilePrefixes = {u"10", u"11", u"12"};
// Weight of ID positions 1..17: 2^(18 - p) mod 11.
inline constexpr std::array<int, 17> IdCardWeights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
// Check character for the weighted sum modulo 11.
inline constexpr std::array<char16_t, 11> IdCardCheckChars = {u'1', u'0', u'X', u'9', u'8', u'7',
                                                              u'6', u'5', u'4', u'3', u'2'};

// At least 2 characters after trimming, and every character of the
// untrimmed text above U+00FF or U+00B7.
bool IsValidName(std::u16string_view name);
// 18 characters: 17 ASCII digits and the matching check character
// (upper-case "X"; the caller upper-cases).
bool IsValidIdCard(std::u16string_view id);
// The check character of an ID number's first 17 characters, ASCII digits.
char16_t IdCardCheckChar(std::u16string_view first17);
// Empty after trimming, or 11 ASCII digits starting with "1" and a second
// digit of 3 to 9.
bool IsValidMobile(std::u16string_view mobile);

}  // namespace rc
