/*
 * Checks the name, ID card and mobile validators against tables of labelled inputs, and the
 * check-digit tables against the arithmetic behind them. The validator tests share one Case type,
 * whose label names the failing row. The ID card tests build on that arithmetic: a matching check
 * character must pass, and a single changed digit must not.
 */
#include "checker/FieldRules.h"

#include <gtest/gtest.h>

#include "platform/Utf.h"

namespace rc {
namespace {

struct Case {
  const char* what;
  std::u16string text;
  bool valid;
};

TEST(FieldRules, Tables) {
  for (size_t p = 1; p <= 17; ++p) {
    int w = 1;
    // The weight of position p is 2 to the power 18 - p, modulo 11: p = 17 gives 2, p = 1 gives
    // 2^17 mod 11 = 7.
    for (size_t i = 0; i < 18 - p; ++i) w = w * 2 % 11;
    EXPECT_EQ(IdCardWeights[p - 1], w) << p;
  }
  // (sum + value of the check character) mod 11 == 1 for every sum.
  for (int sum = 0; sum < 11; ++sum) {
    const char16_t c = IdCardCheckChars[sum];
    // X stands for 10, the one check value that no digit can show: sum 2 needs it, as 2 + 10 = 12
    // leaves 1.
    const int v = c == u'X' ? 10 : c - u'0';
    EXPECT_EQ((sum + v) % 11, 1) << sum;
  }
}

// The minimum of two counts UTF-16 units, so a lone supplementary character passes where a lone
// BMP one fails. An ideographic space inside passes, an ASCII one does not.
TEST(FieldRules, Names) {
  const std::u16string lone = u"\U00020000";  // one character outside the BMP: two units
  const Case cases[] = {
      {"one Chinese character", u"\u5f20", false},
      {"two Chinese characters", u"\u5f20\u4e09", true},
      {"middle dot between parts", u"\u963f\u4e0d\u90fd\u00b7\u70ed\u5e0c\u63d0", true},
      {"two middle dots", u"\u00b7\u00b7", true},
      {"trailing space", u"\u5f20\u4e09 ", false},
      {"leading tab", u"\t\u5f20\u4e09", false},
      {"ASCII space inside", u"\u5f20 \u4e09", false},
      {"ideographic space inside", u"\u5f20\u3000\u4e09", true},
      {"Latin letters", u"Zhang San", false},
      {"Latin-1 letter", u"\u5f20\u00e9", false},
      {"digit", u"\u5f201", false},
      {"empty", u"", false},
      {"only blanks", u"   ", false},
      {"one supplementary character", lone, true},
      {"full-width Latin", u"\uff21\uff22", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidName(c.text), c.valid) << c.what;
}

TEST(FieldRules, IdCards) {
  const Case cases[] = {
      {"correct check digit", u"110105194912310038", true},
      {"check value 10 with X", u"11010519491231002X", true},
      {"check value 10 with lower-case x", u"11010519491231002x", false},
      {"wrong check digit", u"110105194912310039", false},
      {"one of the first 17 changed", u"210105194912310038", false},
      {"15 characters", u"110105491231002", false},
      {"19 characters", u"1101051949123100211", false},
      {"letter among the first 17", u"11010519491231A021", false},
      {"full-width digit", u"11010519491231002\uff11", false},
      {"empty", u"", false},
      {"check value 0 gives 1", u"000000000000000001", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidIdCard(c.text), c.valid) << c.what;
}

// The weights are nonzero modulo 11 and two different digits differ by 1 to 9. As 11 is prime, the
// remainder must move, and X no longer fits.
TEST(FieldRules, AnyChangedDigitBreaksTheCheck) {
  const std::u16string good = u"11010519491231002X";
  ASSERT_TRUE(IsValidIdCard(good));
  for (size_t pos = 0; pos < 17; ++pos) {
    for (char16_t d = u'0'; d <= u'9'; ++d) {
      if (d == good[pos]) continue;
      std::u16string id = good;
      id[pos] = d;
      EXPECT_FALSE(IsValidIdCard(id)) << Utf16ToUtf8(id);
    }
  }
}

// Blank text passes and outer blanks are ignored. The table pins both ends of the accepted
// prefixes, 13 and 19.
TEST(FieldRules, Mobiles) {
  const Case cases[] = {
      {"empty", u"", true},
      {"blanks only", u"  ", true},
      {"valid 13", u"13912345678", true},
      {"valid 19", u"19912345678", true},
      {"blanks around", u" 13912345678 ", true},
      {"prefix 10", u"10912345678", false},
      {"prefix 11", u"11912345678", false},
      {"prefix 12", u"12912345678", false},
      {"starts with 2", u"23912345678", false},
      {"12 digits", u"139123456789", false},
      {"10 digits", u"1391234567", false},
      {"full-width digit", u"1391234567\uff18", false},
      {"space inside", u"139 2345678", false},
      {"letter", u"1391234567a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidMobile(c.text), c.valid) << c.what;
}

}  // namespace
}  // namespace rc
