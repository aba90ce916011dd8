/*
 * Decides whether a roster name, ID number or mobile number is acceptable, using the prefix,
 * weight and check-character tables of the header.
 */
#include "checker/FieldRules.h"

#include "platform/Text.h"

namespace rc {

namespace {

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

bool IsValidName(std::u16string_view name) {
  if (TrimView(name).size() < 2) return false;
  // Runs over the untrimmed text, so an ASCII space at either end refuses the name even though
  // trimming left enough characters.
  for (char16_t c : name)
    if (c <= 0x00FF && c != 0x00B7) return false;
  return true;
}

bool IsValidIdCard(std::u16string_view id) {
  if (id.size() != 18) return false;
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) {
    if (!IsAsciiDigit(id[i])) return false;
    sum += (id[i] - u'0') * IdCardWeights[i];
  }
  return id[17] == IdCardCheckChars[sum % 11];
}

// Reads exactly 17 characters and tests neither length nor digits, so the caller must have checked
// both.
char16_t IdCardCheckChar(std::u16string_view first17) {
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) sum += (first17[i] - u'0') * IdCardWeights[i];
  return IdCardCheckChars[sum % 11];
}

bool IsValidMobile(std::u16string_view mobile) {
  const std::u16string_view m = TrimView(mobile);
  if (m.empty()) return true;
  if (m.size() != 11) return false;
  for (char16_t c : m)
    if (!IsAsciiDigit(c)) return false;
  if (m[0] != u'1') return false;
  const std::u16string_view head = m.substr(0, 2);
  for (auto p : MobilePrefixes)
    if (head == p) return false;
  return true;
}

}  // namespace rc
