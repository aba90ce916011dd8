// The three field rules over any UTF-16 text (the input's byte pairs,
// little-endian), with the properties every accepted value has.
#include <string>

#include "FuzzTarget.h"
#include "checker/FieldRules.h"
#include "platform/Text.h"

namespace {

bool AsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

RC_FUZZ_TARGET(fieldrules) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  if (rc::IsValidIdCard(text)) {
    if (text.size() != 18) __builtin_trap();
    for (size_t i = 0; i < 17; ++i)
      if (!AsciiDigit(text[i])) __builtin_trap();
  }
  if (rc::IsValidMobile(text)) {
    const std::u16string t = rc::Trim(text);
    if (!t.empty() && (t.size() != 11 || t[0] != u'1')) __builtin_trap();
  }
  if (rc::IsValidName(text)) {
    if (rc::Trim(text).size() < 2) __builtin_trap();
  }
  (void)rc::IsValidIdCard(rc::AsciiUpper(rc::Trim(text)));
  return 0;
}
