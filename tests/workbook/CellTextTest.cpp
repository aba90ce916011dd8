// Cell text: the general number text, error and Boolean texts, and the
// text of every cell kind.
#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/Utf.h"
#include "workbook/CellText.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

// One value and the text expected for it; the text is UTF-8 and also labels a failing case.
struct NumberCase {
  double value;
  const char* text;
};

// Values are rounded to fifteen significant digits and lose trailing zeros. Plain notation runs
// from 0.0001 to just below 1E15, with an exponent outside that range. The notation follows the
// rounded value: 999999999999999.9 has fifteen digits before its point, but rounds up to 1E15 and
// is written that way.
TEST(NumberText, GeneralFormatWithFifteenDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {13812345678.0, "13812345678"},
      {110101199003071232.0, "1.10101199003071E17"},  // an 18-digit ID typed as a number
      {123456789012345678.0, "1.23456789012346E17"},  // the 16th digit rounds up
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e16, "1E16"},
      {100.0, "100"},
      {0.5, "0.5"},
      {12345.678, "12345.678"},
      {0.0001, "0.0001"},
      {0.001234, "0.001234"},
      {1e-5, "1E-5"},
      {1.5e-10, "1.5E-10"},  // stored as 1.49999999999999999e-10
      {4.35, "4.35"},        // stored slightly below 4.35
      {0.1 + 0.2, "0.3"},
      {-2.5, "-2.5"},
      {-13812345678.0, "-13812345678"},
      {0.0, "0"},
      {-0.0, "0"},
      // Carries through all fifteen digits, also across the notation limits.
      {9.99999999999999999e14, "1E15"},
      {999999999999999.9, "1E15"},
      {0.000099999999999999995, "0.0001"},
      {-0.000099999999999999995, "-0.0001"},
      // The 18-digit step first: 2.42107249376944500 rounds half up.
      {2.421072493769445, "2.42107249376945"},
      {7.123857119660995, "7.123857119661"},
      {5e-324, "4.94065645841247E-324"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {std::nan(""), "NAN"},
      {inf, "INF"},
      {-inf, "-INF"},
  };
  // The separator is passed in, so the table holds whatever separator the environment sets.
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(NumberText(c.value, u'.')), c.text) << c.text;
}

TEST(NumberText, DecimalSeparatorOfTheUser) {
  EXPECT_EQ(NumberText(1234.5, u','), u"1234,5");
  EXPECT_EQ(NumberText(1.5e-10, u','), u"1,5E-10");
  EXPECT_EQ(NumberText(0.0001, u','), u"0,0001");

  // The separator is shared by the whole process, so it is put back for the tests that follow.
  const char16_t saved = DecimalSeparator();
  SetDecimalSeparator(u',');
  TCellFormats formats;
  formats.AddDefaults();
  TSST2 sst;
  // The sheets are given pointers to formats and sst, so both are declared first and outlive them.
  TSheets sheets(&formats, &sst);
  TSheet& s = sheets.Add();
  s.IntWriteNumber(0, 0, 0, 1234.5);
  EXPECT_EQ(s.AsString(0, 0), u"1234,5");
  SetDecimalSeparator(saved);
  // The cell keeps the number, not its text: the same cell reads differently once the separator
  // changes. The saved separator may itself be a comma, hence the two expectations.
  EXPECT_EQ(s.AsString(0, 0), saved == u',' ? u"1234,5" : u"1234.5");
}

// The separator comes from LC_NUMERIC of the environment, without the
// process locale (which stays "C") being touched.
TEST(NumberText, SeparatorReadFromTheEnvironment) {
  // Only a probe for whether the locale is installed; the handle is freed at once. A skip here
  // leaves nothing to restore, as no shared state has changed yet.
  locale_t de = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (de == static_cast<locale_t>(0)) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
  freelocale(de);
  const char16_t saved = DecimalSeparator();
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // LC_ALL overrides LC_NUMERIC, so the result does not depend on what the environment sets for
  // the latter.
  SetDecimalSeparator(0);  // read again
  EXPECT_EQ(DecimalSeparator(), u',');
  EXPECT_EQ(NumberText(1234.5), u"1234,5");
  ::unsetenv("LC_ALL");
  SetDecimalSeparator(saved);
}

TEST(ErrorText, ExactMatchOfTheSevenTexts) {
  EXPECT_EQ(ErrorTextToCellError(u"#NULL!"), errNull);
  EXPECT_EQ(ErrorTextToCellError(u"#DIV/0!"), errDiv0);
  EXPECT_EQ(ErrorTextToCellError(u"#VALUE!"), errValue);
  EXPECT_EQ(ErrorTextToCellError(u"#REF!"), errRef);
  EXPECT_EQ(ErrorTextToCellError(u"#NAME?"), errName);
  EXPECT_EQ(ErrorTextToCellError(u"#NUM!"), errNum);
  EXPECT_EQ(ErrorTextToCellError(u"#N/A"), errNA);
  // Case, the leading # and a trailing space all count, and whatever matches none of the seven
  // gives errError.
  for (const char16_t* t : {u"#n/a", u"N/A", u"#N/A ", u"", u"[int] No error value", u"#GETTING_DATA"})
    EXPECT_EQ(ErrorTextToCellError(t), errError) << Utf16ToUtf8(t);
  EXPECT_EQ(BiffErrorToCellError(0x00), errNull);
  EXPECT_EQ(BiffErrorToCellError(0x2A), errNA);
  EXPECT_EQ(BiffErrorToCellError(0x2B), errError);
}

TEST(CellText, EveryKind) {
  TCellFormats formats;
  formats.AddDefaults();
  TSST2 sst;
  TSheets sheets(&formats, &sst);
  TSheet& s = sheets.Add();
  // Built directly in the store, because IntWriteNumber makes a float cell even of a whole number,
  // as the type check on column 1 shows.
  auto* integer = s.FCells.NewCell<TIntegerCell>(0, 0, 0, -42);
  s.FCells.SetCells(0, 0, integer);
  s.IntWriteNumber(1, 0, 0, 2.0);
  // As a string all eighteen digits survive; as a number they would be cut to fifteen.
  s.IntWriteSSTString(2, 0, 0, u"110101199003071234");
  s.IntWriteBoolean(3, 0, 0, true);
  s.IntWriteBoolean(4, 0, 0, false);
  s.IntWriteError(5, 0, 0, errNA);
  s.IntWriteBlank(6, 0, 0);
  // Formula cells show their stored result, not the formula: 1+1 reads as 2.
  s.WriteRawEx7NumFormula(7, 0, 0, u"1+1", 2.0, 0, 0xFFFF);
  s.WriteRawEx7StrFormula(8, 0, 0, u"\"abc\"", u"abc", 0, 0xFFFF);
  s.WriteRawEx7BoolFormula(9, 0, 0, u"TRUE()", true, 0, 0xFFFF);
  s.WriteRawEx7ErrFormula(10, 0, 0, u"NA()", errNA, 0, 0xFFFF);
  s.WriteRawEx7ErrFormula(11, 0, 0, u"X", errError, 0, 0xFFFF);
  const char16_t* expect[] = {u"-42", u"2",    u"110101199003071234", u"TRUE", u"FALSE", u"#N/A",
                              u"",    u"2",    u"abc",                u"TRUE", u"#N/A",  u"[int] No error value",
                              u""};
  // Column 12 was never written; it reads as empty just like the blank cell in column 6, and only
  // CellType tells them apart.
  for (int c = 0; c < 13; ++c) EXPECT_EQ(s.AsString(c, 0), expect[c]) << c;
  // The view without a copy gives the same texts, also of wide strings
  // whatever their length (their entries lie at any even or odd place).
  for (int k = 0; k < 8; ++k) s.IntWriteSSTString(20 + k, 0, 0, std::u16string(static_cast<size_t>(k) + 1, u'张'));
  s.IntWriteSSTString(28, 0, 0, u"Ab\u00e9");
  std::u16string buf, copy;
  // Columns 12 to 19 hold no cell, so both functions are also tried on an absent one. Both strings
  // are reused from cell to cell, so text left from the previous cell would show up as a
  // difference.
  for (int c = 0; c < 29; ++c) {
    CellTextTo(s.FindCell(c, 0), copy);
    EXPECT_EQ(CellTextView(s.FindCell(c, 0), buf), copy) << c;
  }
  EXPECT_EQ(s.CellType(1, 0), ctFloat);
  EXPECT_EQ(s.CellType(6, 0), ctBlank);
  EXPECT_EQ(s.CellType(12, 0), ctNone);
}

TEST(CellText, BooleanTextsAreSharedAndResetByEveryComponent) {
  TTabulon4 a;
  TTabulon4 b;
  a.GetSheet(0).IntWriteBoolean(0, 0, 0, true);
  b.GetSheet(0).IntWriteBoolean(0, 0, 0, false);
  StrTRUE = u"WAHR";
  StrFALSE = u"FALSCH";
  EXPECT_EQ(a.GetSheet(0).AsString(0, 0), u"WAHR");
  EXPECT_EQ(b.GetSheet(0).AsString(0, 0), u"FALSCH");
  // Constructing a component sets both texts back to their defaults, which changes what the cells
  // of a and b show, since the words are looked up on each read.
  TTabulon4 c;
  EXPECT_EQ(a.GetSheet(0).AsString(0, 0), u"TRUE");
  EXPECT_EQ(b.GetSheet(0).AsString(0, 0), u"FALSE");
}

}  // namespace
}  // namespace rc
