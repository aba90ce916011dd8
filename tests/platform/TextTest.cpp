/*
 * Pins down text helpers: quoting for messages, trimming, ASCII case, padding, file name parts and
 * code page conversion. The tests mostly pass literals to free functions and compare exact
 * results; they share no state and need no order. Widths count UTF-16 code units unless a code
 * page is given, and then its bytes. An unknown code page is a failure of the whole call, while a
 * single bad character is merely replaced.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/Utf.h"

namespace rc {
namespace {

// A message quotes text from a file by its first 64 characters and "…".
TEST(Text, QuotedTextIsCutAfter64Characters) {
  const std::u16string a64(64, u'a');
  EXPECT_EQ(Quoted(a64), a64);
  EXPECT_EQ(Quoted(a64 + u"b"), a64 + u"\u2026");
  EXPECT_EQ(Quoted(u""), u"");
  // A pair of surrogates at the cut stays whole or goes whole.
  const std::u16string pair = u"\U0001F600";
  // The 64th unit would be the high half of the pair, so the cut moves back to 63.
  EXPECT_EQ(Quoted(std::u16string(63, u'a') + pair + u"b"), std::u16string(63, u'a') + u"\u2026");
  // The UTF-8 form: the same cut, without decoding a huge text whole.
  EXPECT_EQ(QuotedUtf8(std::string(64, 'x')), std::u16string(64, u'x'));
  EXPECT_EQ(QuotedUtf8(std::string(16u << 20, 'x')), std::u16string(64, u'x') + u"\u2026");
  std::string han;
  for (int i = 0; i < 200; ++i) han += "\xE4\xB8\xAD";
  // The limit counts decoded characters, not bytes: 64 of these take 192 bytes, and exactly that
  // many, as below, get no "…".
  EXPECT_EQ(QuotedUtf8(han), std::u16string(64, u'\u4E2D') + u"\u2026");
  EXPECT_EQ(QuotedUtf8(han.substr(0, 64 * 3)), std::u16string(64, u'\u4E2D'));
}

TEST(Text, TrimRemovesControlsAndSpacesButNotIdeographicSpace) {
  // The literal is split because \x01 would otherwise take the a and b that follow as further hex
  // digits.
  EXPECT_EQ(Trim(u" \t\r\n\x01" u"ab c\x1f "), u"ab c");
  EXPECT_EQ(Trim(u"\u3000\u5f20\u3000"), u"\u3000\u5f20\u3000");
  EXPECT_EQ(Trim(u"   "), u"");
  EXPECT_EQ(TrimLeft(u"  a "), u"a ");
  EXPECT_EQ(TrimRight(u"  a "), u"  a");
}

TEST(Text, AsciiUpperTouchesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiUpper(u"11010519491231002x"), u"11010519491231002X");
  // Latin-1 and full-width letters keep their case.
  EXPECT_EQ(AsciiUpper(u"\u00e9\uff41z"), u"\u00e9\uff41Z");
  EXPECT_EQ(AsciiLower(u".XLSX"), u".xlsx");
  EXPECT_TRUE(SameTextAscii(u"SeTTings", u"settings"));
  EXPECT_FALSE(SameTextAscii(u"\u00c9", u"\u00e9"));
  // 8-bit names: bytes above 0x7F are no letters ('@' and '[' lie beside A-Z).
  EXPECT_TRUE(SameTextAscii("singleAccounting", "SINGLEaccounting"));
  EXPECT_FALSE(SameTextAscii("\xC9", "\xE9"));
  // These pairs differ by 0x20 just as A and a do, so a comparison that merely ignored that bit
  // would call them equal.
  EXPECT_FALSE(SameTextAscii("@[", "`{"));
  std::u16string buf = u"x\u00e9a";
  AsciiUpperInPlace(buf);
  EXPECT_EQ(buf, u"X\u00e9A");
}

TEST(Text, ReplaceAll) {
  EXPECT_EQ(ReplaceAll(u"a b  c", u" ", u""), u"abc");
  // The scan goes from the left without overlap: the first two letters become b and the third
  // stays.
  EXPECT_EQ(ReplaceAll(u"aaa", u"aa", u"b"), u"ba");
  EXPECT_EQ(ReplaceAll(u"abc", u"", u"x"), u"abc");
  // Inserted text is not searched again; otherwise this call would never end.
  EXPECT_EQ(ReplaceAll(u"x", u"x", u"xx"), u"xx");
}

TEST(Text, PaddingCountsCodeUnits) {
  EXPECT_EQ(PadRight(u"\u5f20\u4e09", 5), u"\u5f20\u4e09   ");
  EXPECT_EQ(PadLeft(u"123456789012345", 18), u"   123456789012345");
  // A character outside the BMP takes two of the positions.
  EXPECT_EQ(PadLeft(u"\U00020000", 3), u" \U00020000");
  // Longer values are never cut.
  EXPECT_EQ(PadLeft(u"123456789012", 11), u"123456789012");
  EXPECT_EQ(PadRight(u"abc", 2), u"abc");
}

TEST(Text, ZeroPadAsPrintf) {
  struct Case { int v, d; const char16_t* want; };
  // The width counts digits without the sign, as "%.5d" does, so -12 takes six characters. The
  // smallest int has no positive counterpart, so it cannot simply be negated.
  const Case cases[] = {
      {1, 5, u"00001"}, {123456, 5, u"123456"}, {-12, 5, u"-00012"},
      {0, 5, u"00000"}, {-2147483647 - 1, 5, u"-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZeroPad(c.v, c.d), c.want) << c.v;
}

TEST(Text, DateFromInjectedClock) {
  std::tm t{};
  t.tm_year = 2015 - 1900;
  // std::tm counts months from 0, so 2 is March; its years count from 1900.
  t.tm_mon = 2;
  t.tm_mday = 3;
  EXPECT_EQ(TodayYYYYMMDD(t), u"20150303");
  // The real date changes, so only the length can be checked.
  EXPECT_EQ(TodayYYYYMMDD().size(), 8u);
}

TEST(Text, FileNameParts) {
  struct Case { const char16_t* path; const char16_t* name; const char16_t* ext; const char16_t* dir; const char16_t* base; };
  const Case cases[] = {
      {u"/data/a.b/roster.xlsx", u"roster.xlsx", u".xlsx", u"/data/a.b/", u"roster"},
      {u"/data/a.b/roster", u"roster", u"", u"/data/a.b/", u"roster"},
      {u"C:\\Users\\\u5f20\\\u540d\u518c.xls", u"\u540d\u518c.xls", u".xls", u"C:\\Users\\\u5f20\\", u"\u540d\u518c"},
      {u"x.tar.gz", u"x.tar.gz", u".gz", u"", u"x.tar"},
      {u"/dir/", u"", u"", u"/dir/", u""},
      {u"/dir/name.", u"name.", u".", u"/dir/", u"name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    EXPECT_EQ(ExtractFileName(c.path), c.name);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext);
    EXPECT_EQ(ExtractFilePath(c.path), c.dir);
    EXPECT_EQ(ExtractFileBaseName(c.path), c.base);
  }
  EXPECT_EQ(ChangeFileExt(u"/d.x/book.xls", u".Txt"), u"/d.x/book.Txt");
  EXPECT_EQ(ChangeFileExt(u"/d.x/book", u".Txt"), u"/d.x/book.Txt");
}

TEST(Text, ExecutablePathIsThisTestProgram) {
  const std::u16string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], u'/');
  // Tied to the name of the test binary: renaming that target breaks this line.
  EXPECT_EQ(ExtractFileName(exe), u"test_platform");
  EXPECT_EQ(ExecutableDir(), ExtractFilePath(exe));
}

TEST(Text, CodePageRoundTrips) {
  struct Case { int cp; std::string bytes; std::u16string text; };
  // The 54936 case has a character outside the BMP, which takes four bytes there and two units in
  // UTF-16. The 1200 bytes are little-endian, low byte first.
  const Case cases[] = {
      {936, "\xd5\xc5\xc8\xfd", u"\u5f20\u4e09"},
      {54936, "\x95\x32\x82\x36", u"\U00020000"},
      {950, "\xb1\x69", u"\u5f35"},
      {1252, "\x80\xe9", u"\u20ac\u00e9"},
      {28591, "\xe9", u"\u00e9"},
      {65001, "\xe5\xbc\xa0", u"\u5f20"},
      {1200, std::string("\x20\x5f", 2), u"\u5f20"},
      {20127, "AZ", u"AZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    auto text = CodePageToUtf16(c.bytes, c.cp);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    auto bytes = Utf16ToCodePage(c.text, c.cp);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.bytes);
  }
}

TEST(Text, UnknownCodePageReportsFailure) {
  // An unknown page gives an empty optional, so callers can tell it from text with replaced
  // characters.
  EXPECT_FALSE(CodePageToUtf16("a", 12345));
  EXPECT_FALSE(Utf16ToCodePage(u"a", 12345));
  EXPECT_FALSE(CodePageAvailable(12345));
  EXPECT_TRUE(CodePageAvailable(936));
}

TEST(Text, InvalidBytesBecomeReplacementCharacters) {
  // 0xFF is no GBK lead byte; a lone lead byte at the end is incomplete.
  EXPECT_EQ(*CodePageToUtf16("a\xff" "b\xd5", 936), u"a\ufffd" u"b\ufffd");
  EXPECT_EQ(*CodePageToUtf16("A\xff", 20127), u"A\ufffd");
}

TEST(Text, UnrepresentableCharactersBecomeQuestionMarks) {
  // One "?" per character, a surrogate pair counting as one; a lone
  // surrogate is one too.
  EXPECT_EQ(*Utf16ToCodePage(u"a\u0e01\U0001F600b", 936), "a??b");
  EXPECT_EQ(*Utf16ToCodePage(u"\u5f20\U0001F600", 936), "\xd5\xc5?");
  std::u16string lone = u"x";
  lone.push_back(0xD800);
  lone += u"y";
  EXPECT_EQ(*Utf16ToCodePage(lone, 1252), "x?y");
}

TEST(Text, CharsetNamesToCodePages) {
  struct Case { const char* name; int cp; };
  // Names that are not recognised, and also UTF-8 and plain ASCII, give 936. CP1259 has the form
  // of a Windows page but falls back as well.
  const Case cases[] = {
      {"GB18030", 54936}, {"GBK", 936},       {"gb2312", 936},        {"BIG5", 950},
      {"EUC-KR", 949},    {"CP949", 949},     {"SHIFT_JIS", 932},     {"ISO-8859-1", 28591},
      {"ISO-8859-15", 28605}, {"CP1251", 1251}, {"windows-1252", 1252}, {"UTF-8", 936},
      {"ANSI_X3.4-1968", 936}, {"KOI8-R", 20866}, {"nonsense", 936},   {"CP1259", 936},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageOfCharset(c.name), c.cp) << c.name;
  EXPECT_GT(SystemAnsiCodePage(), 0);
}

TEST(Text, PadAnsiCountsBytesOfTheCodePage) {
  const std::u16string name = u"\u6b27\u9633\u5c0f\u660e";  // four Chinese characters
  // Each character takes two bytes in 936, so 60 - 8 leaves 52 spaces; PadRight counts four units
  // and adds 56.
  EXPECT_EQ(PadAnsi(name, 60, 936), name + std::u16string(52, u' '));
  EXPECT_EQ(PadRight(name, 60), name + std::u16string(56, u' '));
  // A character GBK lacks comes back as "?" and takes one byte.
  EXPECT_EQ(PadAnsi(u"\U0001F600", 4, 936), u"?   ");
  // Longer than the width: unchanged.
  EXPECT_EQ(PadAnsi(std::u16string(31, u'\u5f20'), 60, 936), std::u16string(31, u'\u5f20'));
  // Without a known page the width cannot be measured, so this throws instead of padding by units.
  EXPECT_THROW(PadAnsi(u"a", 60, 12345), Error);
}

}  // namespace
}  // namespace rc
