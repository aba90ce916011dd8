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
    if (text.size() != 18) rc::fuzz::Fail("an accepted ID has 18 characters");
    for (size_t i = 0; i < 17; ++i)
      if (!AsciiDigit(text[i])) rc::fuzz::Fail("an accepted ID has 17 digits first");
  }
  if (rc::IsValidMobile(text)) {
    const std::u16string t = rc::Trim(text);
    if (!t.empty() && (t.size() != 11 || t[0] != u'1')) rc::fuzz::Fail("an accepted mobile is empty or 11 characters from 1");
  }
  if (rc::IsValidName(text)) {
    if (rc::Trim(text).size() < 2) rc::fuzz::Fail("an accepted name has 2 characters after trimming");
  }
  (void)rc::IsValidIdCard(rc::AsciiUpper(rc::Trim(text)));
  return 0;
}
