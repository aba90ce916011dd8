// Element text through the quick decoder (plain UTF-8, eight ASCII bytes or
// one three-byte character a step) comes out as the full decoder gives it:
// references, every width of character, and malformed bytes at every place
// a quick step could skip over them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "openxml/SheetRows.h"
#include "openxml/XLSReadXML4.h"

namespace rc {
namespace {

TEST(ElementText, QuickDecoderAgreesWithTheFullOne) {
  const std::string_view cases[] = {
      "",
      "abc",
      "0123456789abcdef",
      "12345678&amp;9",          // a reference in the second eight bytes
      "1234567&lt;",             // ... at the last of the first eight
      "0123456789abcde&amp;0123456789abcdef",  // ... at the last of the first sixteen
      "0123456789abcdef0123456789abcdef\xE4\xB8\xAD" "0123456789abcdef&lt;x",  // sixteen a step, then a stop
      "0123456789abcdefghij\xFF",  // a malformed byte after sixteen
      "&lt;a&gt;&#x4E2D;&#25991;",
      "\xE5\xBC\xA0\xE4\xBC\x9F",  // 张伟
      "\xE9\x98\xBF\xE4\xBE\x9D\xC2\xB7\xE4\xB9\xB0",  // three-byte, two-byte (·), three-byte
      "110101199003071234",
      "\xE4\xB8\xAD" "12345678" "\xE6\x96\x87",
      "\xF0\xA0\x80\x80x",       // four bytes: a surrogate pair
      "a\xE4\xB8",               // three-byte character cut short
      "12345678\xE4\xB8",
      "\xE0\x80\x80",            // overlong
      "\xED\xA0\x80",            // a surrogate written as UTF-8
      "\xE4\x41\x80",            // not a continuation byte
      "\xF4\x90\x80\x80",        // beyond U+10FFFF
      "\x80" "abc",
      "abcdefg\xFF",
  };
  for (std::string_view raw : cases) {
    const std::u16string full = XmlDecodeText(raw);
    std::u16string into = u"old";
    DecodeInto(raw, into);
    EXPECT_EQ(into, full) << raw;
    std::u16string appended = u"head";
    AppendDecoded(raw, appended);
    EXPECT_EQ(appended, u"head" + full) << raw;
  }
}

TEST(ElementText, StrictUtf8KeepsReferencesAndRefusesMalformedBytes) {
  std::u16string out = u"x";
  EXPECT_TRUE(Utf8Append("a&amp;\xE4\xB8\xAD", out));
  EXPECT_EQ(out, u"xa&amp;\u4E2D");
  for (std::string_view bad : {"a\xE4\xB8", "\xE0\x80\x80", "\xED\xA0\x80", "12345678\xC0\xAF"}) {
    out = u"kept";
    EXPECT_FALSE(Utf8Append(bad, out)) << bad;
    EXPECT_EQ(out, u"kept");
  }
}

}  // namespace
}  // namespace rc
