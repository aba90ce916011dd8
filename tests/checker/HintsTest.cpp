// The hints beside a faulty field, from a table of cases, and the hints of
// whole listed rows as a run makes them.
#include "checker/Hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/FieldRules.h"
#include "checker/Verification.h"
#include "MemoryRoster.h"
#include "platform/Utf.h"

namespace rc {
namespace {

using Texts = std::vector<std::u16string>;

// Compares the hints for ID numbers, mobile numbers and names with tables of expected texts, then
// checks the hints of whole rows after a run. A FieldCase pairs an input with its complete list of
// hints, so an extra hint or a changed order fails too. The run at the end reads its rows through
// the memory loader, and RowHints works from the rows and files of the result.
struct FieldCase {
  const char16_t* value;
  Texts hints;
};

TEST(HintsTest, IdCardHintsFromATable) {
  // Positions in the hints count from 1, and width faults come before the check character, which
  // is worked out on the half-width form. For 11010519491231002 the weighted digit sum is 167, and
  // 167 mod 11 = 2 stands for X; for 32010219880808008 it is 263, and 263 mod 11 = 10 stands for
  // 2.
  const FieldCase cases[] = {
      {u"", {u"身份证号码为空"}},
      // The check character of 11010519491231002 is X.
      {u"110105194912310021", {u"校验码应为 X"}},
      {u"110105194912310020", {u"校验码应为 X"}},
      {u"320102198808080089", {u"校验码应为 2"}},
      {u"320102198808080082", {}},  // valid: no hint (never asked in a run)
      // The old form: "19" before the year, the check character after.
      {u"110105491231002", {u"这是 15 位的旧号码，18 位号码为 11010519491231002X"}},
      {u"１10105194912310021", {u"第 1 位是全角数字", u"校验码应为 X"}},
      {u"11010519491231002\uFF38", {u"第 18 位是全角字母", u"改为半角后为 11010519491231002X"}},
      {u"110105\u300019491231002", {u"第 7 位是全角空格"}},
      {u"11010519491231OO2X", {u"第 15 位“O”不是数字", u"第 16 位“O”不是数字"}},
      {u"1101051949123", {u"长度为 13 位，应为 18 位"}},
      {u"11010519491231002XX", {u"长度为 19 位，应为 18 位"}},
  };
  for (const auto& c : cases) {
    // An empty list marks a valid number; for it the validity check is tested and IdCardHints is
    // not called.
    if (c.hints.empty()) {
      EXPECT_TRUE(IsValidIdCard(c.value)) << Utf16ToUtf8(c.value);
      continue;
    }
    EXPECT_EQ(IdCardHints(c.value), c.hints) << Utf16ToUtf8(c.value);
  }
}

TEST(HintsTest, OldFormTurnsIntoAValidNumber) {
  // For example 320102880808008 becomes 320102 + 19 + 880808 + 008, and the check character 2
  // makes it 320102198808080082, the valid number of the table above.
  for (const char16_t* id15 : {u"110105491231002", u"320102880808008", u"440301810101001"}) {
    const std::u16string id18 = IdCard18(id15);
    EXPECT_TRUE(IsValidIdCard(id18)) << Utf16ToUtf8(id18);
    EXPECT_EQ(id18.substr(6, 2), u"19");
  }
  // The old form has digits only, so an X at its end gives an empty result and no 18-digit number.
  EXPECT_EQ(IdCard18(u"11010549123100X"), u"");
}

TEST(HintsTest, MobileHintsFromATable) {
  // Spaces, dashes and a leading +86, 86 or 0086 are dropped first; if a valid number remains, the
  // hint offers it. Otherwise the hints name the wrong length, digit or character.
  const FieldCase cases[] = {
      {u"+86 138 1234 5678", {u"手机号码应为 13812345678"}},
      {u"+8613812345678", {u"手机号码应为 13812345678"}},
      {u"008613812345678", {u"手机号码应为 13812345678"}},
      {u"8613812345678", {u"手机号码应为 13812345678"}},
      {u"138-1234-5678", {u"手机号码应为 13812345678"}},
      {u"138 1234 5678", {u"手机号码应为 13812345678"}},
      {u"1381234567８", {u"第 11 位是全角数字", u"手机号码应为 13812345678"}},
      {u"138\u300012345678", {u"第 4 位是全角空格", u"手机号码应为 13812345678"}},
      {u"1381234567", {u"长度为 10 位，应为 11 位"}},
      {u"138123456789", {u"长度为 12 位，应为 11 位"}},
      {u"23812345678", {u"第 1 位应为 1"}},
      {u"12812345678", {u"第 2 位应为 3 到 9"}},
      {u"1381234567a", {u"第 11 位“a”不是数字"}},
      // A dash that leaves a wrong number names what is wrong with it.
      {u"128-1234-5678", {u"第 2 位应为 3 到 9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MobileHints(c.value), c.hints) << Utf16ToUtf8(c.value);
}

TEST(HintsTest, NameHintsFromATable) {
  // At most three bad characters are named, the third ending in 等 when more follow: "Wang Wu" has
  // seven and shows W, a and n. Spaces count for positions but not for the length, so " 张" is a
  // name of one character with a fault at position 1.
  const FieldCase cases[] = {
      {u"", {u"姓名为空"}},
      {u"张", {u"姓名只有 1 个字"}},
      {u"张三 ", {u"第 3 个字符是空格，姓名中不允许"}},
      {u"张 三", {u"第 2 个字符是空格，姓名中不允许"}},
      {u"张三1", {u"第 3 个字符是“1”，姓名中不允许"}},
      {u"Li", {u"第 1 个字符是“L”，姓名中不允许", u"第 2 个字符是“i”，姓名中不允许"}},
      {u"Wang Wu",
       {u"第 1 个字符是“W”，姓名中不允许", u"第 2 个字符是“a”，姓名中不允许", u"第 3 个字符是“n”，姓名中不允许等"}},
      {u"张\t三", {u"第 2 个字符是控制字符，姓名中不允许"}},
      {u" 张", {u"姓名只有 1 个字", u"第 1 个字符是空格，姓名中不允许"}},
  };
  for (const auto& c : cases) EXPECT_EQ(NameHints(c.value), c.hints) << Utf16ToUtf8(c.value);
}

// A run's rows: hints go with their field, in the order mobile, ID, name,
// and never change the row's faults.
TEST(HintsTest, RowHintsOfARun) {
  // The table of rosters is shared by the whole process, so entries left by another test are
  // dropped first.
  test::Rosters().clear();
  test::InstallMemoryRosters();
  test::Roster r;
  r.rows = {
      {u"张三", u"110105194912310021", u"+86 138 1234 5678"},
      {u"Li", u"11010519491231002X", u"13812345679"},
      {u"王五", u"11010519491231002x", u"13812345679"},
  };
  test::Rosters()[u"/d/a.xls"] = r;
  TSettings s;
  s.UserNameCol = 0;
  s.IdCardCol = 1;
  s.MobileCol = 2;
  s.MaxRow = 100;
  TVerificationRun run(s, false);
  const auto& res = run.Run({u"/d/a.xls"});
  const auto& rows = res.Files.at(0).Rows;
  ASSERT_EQ(rows.size(), 3u);
  // Reduces each hint to its column and text, and checks on the way that none is strict, since no
  // strict setting is turned on here.
  auto texts = [&](const TListedRow& row) {
    std::vector<std::pair<int, std::u16string>> v;
    for (const THint& h : RowHints(row, res.Files)) {
      EXPECT_FALSE(h.Strict);
      v.emplace_back(h.SubItem, h.Text);
    }
    return v;
  };
  using V = std::vector<std::pair<int, std::u16string>>;
  EXPECT_EQ(texts(rows[0]), (V{{siMobile, u"手机号码应为 13812345678"}, {siIdCard, u"校验码应为 X"}}));
  EXPECT_EQ(texts(rows[1]), (V{{siUserName, u"第 1 个字符是“L”，姓名中不允许"}, {siUserName, u"第 2 个字符是“i”，姓名中不允许"}}));
  // Only the later row is blamed for a repeat: row 1 holds the same mobile and ID and has just its
  // name hints. The lower-case x of this row matches the X of row 1.
  EXPECT_EQ(texts(rows[2]), (V{{siMobile, u"手机号码与本工作簿前面的行重复"}, {siIdCard, u"身份证号码与本工作簿前面的行重复"}}));
  EXPECT_EQ(rows[2].IdCard, u"11010519491231002X(重复)");
  // IdCard is the text to show, with the repeat mark added; IdCardValue gives the number without
  // it.
  EXPECT_EQ(rows[2].IdCardValue(), u"11010519491231002X");
  EXPECT_TRUE(rows[2].IdCardFault && rows[2].MobileFault && !rows[2].NameFault);
  EXPECT_EQ(JoinHints(RowHints(rows[0], res.Files)), u"手机号码应为 13812345678；校验码应为 X");
}

}  // namespace
}  // namespace rc
