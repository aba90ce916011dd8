// The stricter checks from tables of cases, through a run: each finds only
// what it is for, keeps its faults apart from the default rules' and
// changes nothing while it is off.
#include "checker/StrictChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/FieldRules.h"
#include "checker/Hints.h"
#include "checker/Verification.h"
#include "MemoryRoster.h"
#include "platform/Utf.h"

namespace rc {
namespace {

// A valid ID number for 17 digits.
std::u16string Id(std::u16string first17) { return first17 + IdCardCheckChar(first17); }
// An ID with the given province code, birth date and sequence.
std::u16string Id(std::u16string_view province, std::u16string_view date, std::u16string_view seq = u"001") {
  return Id(std::u16string(province) + u"0105" + std::u16string(date) + std::u16string(seq));
}

TSettings Columns() {
  TSettings s;
  s.UserNameCol = 0;
  s.IdCardCol = 1;
  s.MobileCol = 2;
  s.MaxRow = 100000;
  s.Today = 20270104;
  return s;
}

class StrictChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Rosters().clear();
    test::InstallMemoryRosters();
  }
  // One workbook of rows; the listed rows of a run over it.
  std::vector<TListedRow> Check(const TSettings& s, std::vector<std::vector<std::u16string>> rows) {
    test::Roster r;
    r.rows = std::move(rows);
    test::Rosters()[u"/d/a.xls"] = r;
    TVerificationRun run(s, false);
    return run.Run({u"/d/a.xls"}).Files.at(0).Rows;
  }
};

TEST_F(StrictChecksTest, BirthDatesFromATable) {
  struct Case {
    const char16_t* date;
    bool ok;
  };
  const Case cases[] = {
      {u"19000101", true},  {u"18991231", false}, {u"19000229", false},  // 1900 is no leap year
      {u"20000229", true},  {u"20240229", true},  {u"20230229", false}, {u"19990230", false},
      {u"19990431", false}, {u"19991231", true},  {u"19991301", false}, {u"19990001", false},
      {u"19990100", false}, {u"20270104", true},  {u"20270105", false},  // today and tomorrow
      {u"20261231", true},  {u"21000101", false},
  };
  TSettings s = Columns();
  s.StrictBirthDate = true;
  for (const Case& c : cases) {
    const std::u16string id = Id(u"11", c.date);
    EXPECT_EQ(IsValidBirthDate(id, s.Today), c.ok) << Utf16ToUtf8(c.date);
    const auto rows = Check(s, {{u"张三", id, u"13812345678"}});
    if (c.ok) {
      EXPECT_TRUE(rows.empty()) << Utf16ToUtf8(c.date);
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << Utf16ToUtf8(c.date);
    EXPECT_EQ(rows[0].Strict, sfBirthDate);
    EXPECT_FALSE(rows[0].IdCardFault || rows[0].MobileFault || rows[0].NameFault);
    EXPECT_TRUE(rows[0].StrictOnlyIdCard());
    const auto hints = RowHints(rows[0], {});
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_TRUE(hints[0].Strict);
    EXPECT_EQ(hints[0].SubItem, siIdCard);
    EXPECT_EQ(hints[0].Text.substr(0, 14), u"出生日期 " + std::u16string(c.date) + u" ");
  }
  const auto hint = [&](const char16_t* date) {
    return RowHints(Check(s, {{u"张三", Id(u"11", date), u""}}).at(0), {}).at(0).Text;
  };
  EXPECT_EQ(hint(u"20230229"), u"出生日期 20230229 不是真实的日期");
  EXPECT_EQ(hint(u"18991231"), u"出生日期 18991231 早于 1900 年");
  EXPECT_EQ(hint(u"20270105"), u"出生日期 20270105 晚于今天");
}

TEST_F(StrictChecksTest, ProvinceCodesAtEveryEdge) {
  std::vector<bool> want(100, false);
  for (auto [from, to] : {std::pair{11, 15}, {21, 23}, {31, 37}, {41, 46}, {50, 54}, {61, 65}, {71, 71}, {81, 83}})
    for (int p = from; p <= to; ++p) want[p] = true;
  for (int p = 90; p <= 99; ++p) want[p] = true;  // foreigners' permanent residence cards of 2023
  TSettings s = Columns();
  s.StrictProvince = true;
  std::vector<std::vector<std::u16string>> rows;
  for (int p = 0; p < 100; ++p) {
    const std::u16string code = {static_cast<char16_t>(u'0' + p / 10), static_cast<char16_t>(u'0' + p % 10)};
    EXPECT_EQ(IsValidProvince(Id(code, u"19800101")), want[p]) << p;
    rows.push_back({u"张三", Id(code, u"19800101", u"00" + std::u16string(1, static_cast<char16_t>(u'0' + p % 10))),
                    u""});
  }
  // One workbook of all hundred: the rows listed are the codes refused, as
  // stricter faults only (the mobiles are empty and repeat by the default
  // test, the IDs differ).
  const auto listed = Check(s, rows);
  std::vector<int> refused;
  for (const auto& l : listed)
    if (l.Strict & sfProvince) refused.push_back(static_cast<int>(l.RowIndex));
  std::vector<int> expected;
  for (int p = 0; p < 100; ++p)
    if (!want[p]) expected.push_back(p);
  EXPECT_EQ(refused, expected);
  const auto& row0 = listed.at(0);
  EXPECT_EQ(RowHints(row0, {}).back().Text, u"前两位 00 不是省级行政区划代码");
}

TEST_F(StrictChecksTest, GenderBothWays) {
  TSettings s = Columns();
  s.StrictGender = true;
  s.GenderCol = 3;
  const std::u16string male = Id(u"11", u"19800101", u"011"), female = Id(u"11", u"19800101", u"022");
  ASSERT_EQ(GenderOfId(male), 1);
  ASSERT_EQ(GenderOfId(female), 0);
  const auto rows = Check(s, {
                                 {u"张三", male, u"", u"男"},
                                 {u"李四", female, u"", u"女"},
                                 {u"王五", Id(u"11", u"19800101", u"033"), u"", u"女"},
                                 {u"赵六", Id(u"11", u"19800101", u"044"), u"", u" 男 "},
                                 {u"钱七", Id(u"11", u"19800101", u"055"), u"", u""},  // empty: not checked
                                 {u"孙八", Id(u"11", u"19800101", u"066"), u"", u"未知"},
                             });
  std::vector<uint32_t> at;
  for (const auto& l : rows)
    if (l.Strict & sfGender) at.push_back(l.RowIndex);
  EXPECT_EQ(at, (std::vector<uint32_t>{2, 3, 5}));
  auto hintOf = [&](uint32_t row) {
    for (const auto& l : rows)
      if (l.RowIndex == row) return RowHints(l, {}).back().Text;
    return std::u16string();
  };
  EXPECT_EQ(hintOf(2), u"第 17 位表示男，性别一栏是“女”");
  EXPECT_EQ(hintOf(3), u"第 17 位表示女，性别一栏是“男”");
  EXPECT_EQ(hintOf(5), u"性别一栏“未知”不是“男”或“女”");
  // Without a gender column the check has nothing to compare.
  s.GenderCol = -1;
  for (const auto& l : Check(s, {{u"王五", Id(u"11", u"19800101", u"033"), u"13812345678", u"女"}}))
    EXPECT_EQ(l.Strict & sfGender, 0);
}

// Each check off (the default) changes nothing, and a row the default
// rules fault keeps exactly those faults when the checks are on.
TEST_F(StrictChecksTest, OffChangesNothingAndOnKeepsTheDefaultFaults) {
  const std::vector<std::vector<std::u16string>> rows = {
      {u"张三", Id(u"00", u"20230229"), u"13812345678", u"女"},  // every ID check fails
      {u"李", Id(u"11", u"19800101"), u"12812345678", u"男"},
      {u"王五", u"00010520230229001", u"13812345678", u"男"},  // 17 characters: the checks do not look at it
  };
  TSettings off = Columns();
  off.GenderCol = 3;
  const auto plain = Check(off, rows);
  ASSERT_EQ(plain.size(), 2u);
  for (const auto& l : plain) EXPECT_EQ(l.Strict, 0);
  TSettings on = off;
  on.StrictBirthDate = on.StrictProvince = on.StrictGender = on.StrictRepeats = true;
  const auto strict = Check(on, rows);
  ASSERT_EQ(strict.size(), 3u);
  EXPECT_EQ(strict[0].Strict, sfBirthDate | sfProvince | sfGender);
  EXPECT_TRUE(strict[0].StrictOnlyIdCard());
  EXPECT_EQ(strict[0].MobileFault, false);
  EXPECT_EQ(strict[1].Strict, 0);
  EXPECT_EQ(strict[2].Strict, 0);
  for (size_t k : {1, 2}) {
    const auto& a = plain[k - 1];
    const auto& b = strict[k];
    EXPECT_EQ(a.RowIndex, b.RowIndex);
    EXPECT_EQ(a.IdCard, b.IdCard);
    EXPECT_EQ(a.Mobile, b.Mobile);
    EXPECT_EQ(std::tuple(a.NameFault, a.IdCardFault, a.MobileFault), std::tuple(b.NameFault, b.IdCardFault, b.MobileFault));
  }
}

TEST_F(StrictChecksTest, RepeatsAcrossThreeWorkbooks) {
  const std::u16string a = Id(u"11", u"19800101", u"001"), b = Id(u"11", u"19800101", u"002"),
                       c = Id(u"11", u"19800101", u"003"), d = Id(u"11", u"19800101", u"004");
  test::Rosters()[u"/d/一.xls"] = test::Roster{{{u"张三", a, u"13800000001"}, {u"李四", b, u""}, {u"王五", u"bad", u"abc"}}};
  test::Rosters()[u"/d/二.xls"] = test::Roster{{{u"张三", c, u"13800000001"}, {u"赵六", b, u""}}};
  // The lower-case x, the mobile of the first, a value twice: each row
  // names the first workbook that held its value.
  std::u16string lower = Id(u"11", u"19800101", u"018");
  ASSERT_EQ(lower.back(), u'X');
  test::Rosters()[u"/d/一.xls"].rows.push_back({u"孙八", lower, u"13800000009"});
  lower.back() = u'x';
  test::Rosters()[u"/d/三.xls"] = test::Roster{{{u"钱七", c, u"13800000001"},
                                                {u"周九", a, u"13800000002"},
                                                {u"吴十", lower, u""},
                                                {u"郑一", d, u"ABC"},
                                                {u"郑二", d, u""}}};
  TSettings s = Columns();
  s.StrictRepeats = true;
  TVerificationRun run(s, false);
  const auto& res = run.Run({u"/d/一.xls", u"/d/二.xls", u"/d/三.xls"});
  ASSERT_EQ(res.Files.size(), 3u);
  // The first workbook: only its own fault.
  ASSERT_EQ(res.Files[0].Rows.size(), 1u);
  EXPECT_EQ(res.Files[0].Rows[0].Strict, 0);
  // The second: c is new; b is the first's; the empty mobile repeats no
  // workbook.
  ASSERT_EQ(res.Files[1].Rows.size(), 2u);
  EXPECT_EQ(res.Files[1].Rows[0].Strict, sfMobileRepeat);
  EXPECT_EQ(res.Files[1].Rows[0].MobileRepeatFile(), 0);
  EXPECT_EQ(res.Files[1].Rows[1].Strict, sfIdRepeat);
  EXPECT_EQ(res.Files[1].Rows[1].IdRepeatFile(), 0);
  EXPECT_TRUE(res.Files[1].Rows[1].StrictOnlyIdCard());
  // The third.
  const auto& t = res.Files[2].Rows;
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].Strict, sfIdRepeat | sfMobileRepeat);
  EXPECT_EQ(t[0].IdRepeatFile(), 1);
  EXPECT_EQ(t[0].MobileRepeatFile(), 0);
  EXPECT_EQ(t[1].Strict, sfIdRepeat);
  EXPECT_EQ(t[1].IdRepeatFile(), 0);
  EXPECT_EQ(t[2].Strict, sfIdRepeat);
  EXPECT_EQ(t[2].IdRepeatFile(), 0);
  // A text that is no number, against the first's "abc", ignoring case.
  EXPECT_EQ(t[3].Strict, sfMobileRepeat);
  EXPECT_EQ(t[3].MobileRepeatFile(), 0);
  EXPECT_TRUE(t[3].MobileFault);  // and the default rule's fault
  // The second d repeats within the workbook only: the default test's.
  EXPECT_EQ(t[4].Strict, 0);
  EXPECT_TRUE(t[4].IdCardRepeat);
  const auto hints = RowHints(t[0], res.Files);
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[0].Text, u"手机号码与工作簿 一.xls 中的重复");
  EXPECT_EQ(hints[1].Text, u"身份证号码与工作簿 二.xls 中的重复");
  // A second run starts afresh.
  const auto& again = run.Run({u"/d/三.xls"});
  for (const auto& l : again.Files[0].Rows) EXPECT_EQ(l.Strict & (sfIdRepeat | sfMobileRepeat), 0);
}

// A sheet large enough for several threads agrees with the checks applied
// row by row.
TEST_F(StrictChecksTest, LargeSheetAgreesRowByRow) {
  test::Roster r;
  const int n = 60000;
  std::vector<uint8_t> expect(n);
  for (int i = 0; i < n; ++i) {
    const int p = 10 + i % 80;
    const std::u16string code = {static_cast<char16_t>(u'0' + p / 10), static_cast<char16_t>(u'0' + p % 10)};
    const int day = 1 + i % 31, month = 1 + (i / 31) % 12;
    std::u16string date = u"1990" + std::u16string{static_cast<char16_t>(u'0' + month / 10),
                                                   static_cast<char16_t>(u'0' + month % 10),
                                                   static_cast<char16_t>(u'0' + day / 10),
                                                   static_cast<char16_t>(u'0' + day % 10)};
    std::u16string seq = Ascii(std::to_string(100 + i % 900));
    const std::u16string id = Id(code, date, seq);
    const std::u16string gender = i % 3 ? u"男" : u"女";
    r.rows.push_back({u"张三", id, u"", gender});
    expect[i] = static_cast<uint8_t>((IsValidBirthDate(id, 20270104) ? 0 : sfBirthDate) |
                                     (IsValidProvince(id) ? 0 : sfProvince) |
                                     (GenderOfText(gender) == GenderOfId(id) ? 0 : sfGender));
  }
  test::Rosters()[u"/d/big.xls"] = r;
  // A second workbook of the same rows, each but every tenth: all repeat
  // the first's IDs (the threads judge the run's parts of them).
  test::Roster again;
  for (int i = 0; i < n; ++i) again.rows.push_back(i % 10 ? r.rows[i] : std::vector<std::u16string>{u"张三", u"", u""});
  // And an ID and a mobile the first has not.
  const std::u16string onlyAgain = Id(u"11", u"19700101", u"123");
  again.rows.push_back({u"张三", onlyAgain, u"13900000001", u""});
  test::Rosters()[u"/d/again.xls"] = again;
  // A few rows after both: far fewer than the second's, whose values are
  // then gone through once rather than indexed; the first's are indexed by
  // then, and a value both hold is the first's.
  test::Rosters()[u"/d/few.xls"] = test::Roster{{{u"张三", r.rows[1][1], u"", u""},
                                                 {u"张三", onlyAgain, u"", u""},
                                                 {u"张三", Id(u"11", u"19700101", u"124"), u"13900000001", u""},
                                                 {u"张三", r.rows[0][1], u"13900000002", u""}}};
  TSettings s = Columns();
  s.StrictBirthDate = s.StrictProvince = s.StrictGender = s.StrictRepeats = true;
  s.GenderCol = 3;
  TVerificationRun run(s, false);
  const auto& res = run.Run({u"/d/big.xls", u"/d/again.xls", u"/d/few.xls"});
  std::vector<uint8_t> got(n);
  for (const auto& l : res.Files[0].Rows) got[l.RowIndex] = l.Strict;
  EXPECT_EQ(got, expect);
  size_t across = 0;
  for (const auto& l : res.Files[1].Rows) {
    if (l.RowIndex % 10 == 0) {
      EXPECT_EQ(l.Strict & sfIdRepeat, 0) << l.RowIndex;
      continue;
    }
    EXPECT_EQ(l.Strict & ~sfIdRepeat, expect[l.RowIndex]) << l.RowIndex;
    if (l.Strict & sfIdRepeat) {
      ++across;
      EXPECT_EQ(l.IdRepeatFile(), 0);
    }
  }
  EXPECT_EQ(across, static_cast<size_t>(n - n / 10));
  const auto& few = res.Files[2].Rows;
  ASSERT_EQ(few.size(), 4u);
  const std::tuple<int, int, int> want[] = {{sfIdRepeat, 0, -1}, {sfIdRepeat, 1, -1}, {sfMobileRepeat, -1, 1}, {sfIdRepeat, 0, -1}};
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(std::tuple(few[k].Strict & (sfIdRepeat | sfMobileRepeat), few[k].IdRepeatFile(), few[k].MobileRepeatFile()), want[k])
        << k;
}

}  // namespace
}  // namespace rc
