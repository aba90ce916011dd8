// Real workbooks from several producers, loaded end to end through the
// component's legacy path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/LegacyReader.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "workbook/CellText.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

std::u16string Fixture(const std::string& rel) { return Utf8ToUtf16(std::string(RC_FIXTURES_DIR) + "/" + rel); }

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

// Runs a whole load in its constructor. A failed Read() throws from there, so no Loaded object
// exists afterwards; LoadError below relies on this to catch the error. The file name and password
// are set first because Read() works from them.
struct Loaded {
  TTabulon4 xls;
  explicit Loaded(const std::string& rel, const std::u16string& password = {}) {
    InstallLegacyReader();
    xls.SetFilename(Fixture(rel));
    xls.SetPassword(password);
    xls.Read();
  }
  // Column comes before row, both 0-based, as in AsString: Cell(1, 0, 5) is A6 of the second
  // sheet.
  std::string Cell(int sheet, int col, int row) { return U8(xls.GetSheet(sheet).AsString(col, row)); }
};

// The roster of producers/ (README): name, ID, mobile of rows 1..20 (0-based).
const char* const kRoster[20][3] = {
    {"张伟", "110101198503120113", "13812345678"},
    {"王芳", "310104199001010222", "13998765432"},
    {"李", "510107197511300411", "15012345678"},
    {"阿依古丽·买买提", "650102199506200641", "18612345678"},
    {"欧阳 明", "430102198309090150", "17712345678"},
    {"LiMing", "370102200002290311", "13312345678"},
    {"刘洋", "210102198707230520", "13512345678"},
    {"陈静", "32010219790405009x", "13612345678"},
    {"杨帆", "110101850312021", "13712345678"},
    {"赵磊", "110101198503120113", "13912340000"},
    {"黄敏", "330106199111110183", "12812345678"},
    {"周杰", "350203198205050375", "138123456789"},
    {"吴霞", "610113197808080262", ""},
    {"徐刚", "120101199303030590", ""},
    {"孙丽", "", "15912345678"},  // B16 is the number 420106198802140032
    {"马超", "500103198606160113", "13912345678"},
    {"朱琳", "230102199704100440", "18812345678"},
    {"胡斌", "410105198909210334", "13812345678"},
    {"郭婷", "44030519920817006X", "18912345678"},
    {"林峰", "340104198112120193", "19912345678"},
};

// Row 0 holds the headings, so roster entry r sits in sheet row r + 1. The checks are EXPECTs, so
// one wrong cell does not hide the others.
void ExpectRoster(Loaded& f, int sheet = 0) {
  TSheet& s = f.xls.GetSheet(sheet);
  EXPECT_EQ(U8(s.Name()), "花名册");
  EXPECT_EQ(f.Cell(sheet, 0, 0), "姓名");
  EXPECT_EQ(f.Cell(sheet, 1, 0), "身份证号码");
  EXPECT_EQ(f.Cell(sheet, 2, 0), "手机号码");
  // The literal is a multiple of 64, the spacing of doubles at this size, so it is held exactly
  // and digits are lost only when it becomes text. NumberText is called without a separator here,
  // so the expected text does not fix the decimal character.
  const std::string b16 = U8(NumberText(420106198802140032.0));
  for (int r = 0; r < 20; ++r) {
    EXPECT_EQ(f.Cell(sheet, 0, r + 1), kRoster[r][0]) << "row " << r + 1;
    // Entry 14 is row 15, that is B16. The ID is a number there, so its computed text replaces the
    // table's entry.
    EXPECT_EQ(f.Cell(sheet, 1, r + 1), r == 14 ? b16 : kRoster[r][1]) << "row " << r + 1;
    EXPECT_EQ(f.Cell(sheet, 2, r + 1), kRoster[r][2]) << "row " << r + 1;
  }
  // The stored type matters as well as the text: C17 is also a number, but its 11 digits fit
  // within fifteen, so it reads the same as the table's string.
  EXPECT_EQ(s.CellType(1, 15), ctFloat);
  EXPECT_EQ(s.CellType(2, 16), ctFloat);
  // AsString gives empty text for an absent cell too, so only the pointer shows that C14 has no
  // cell at all.
  EXPECT_EQ(s.Cell(2, 13), nullptr);
  EXPECT_EQ(s.FirstRow(), 0u);
  EXPECT_EQ(s.LastRow(), 20u);
  EXPECT_EQ(s.FirstCol(), 0u);
  EXPECT_EQ(s.LastCol(), 2u);
}

// The first fifteen digits are 420106198802140. The last of them is a zero and is dropped, which
// leaves fourteen digits in the mantissa.
TEST(LegacyFixtures, B16TextIsFifteenSignificantDigits) {
  EXPECT_EQ(U8(NumberText(420106198802140032.0, u'.')), "4.2010619880214E17");
}

// One producer file and what it must give: the roster's sheet index, that sheet's FHidden value
// and the number of sheets. The notes sheet is expected right after the roster.
struct RosterCase {
  const char* file;
  int sheet;
  uint8_t hidden;
  int sheets;
};

class RosterFiles : public ::testing::TestWithParam<RosterCase> {};

TEST_P(RosterFiles, SheetZeroIsTheRoster) {
  const RosterCase& c = GetParam();
  Loaded f(c.file);
  // Fatal on purpose: the lines below take sheets c.sheet and c.sheet + 1, which need not exist
  // when the count is wrong.
  ASSERT_EQ(f.xls.Sheets().Count(), c.sheets);
  ExpectRoster(f, c.sheet);
  EXPECT_EQ(f.xls.GetSheet(c.sheet).FHidden, c.hidden);
  EXPECT_EQ(U8(f.xls.GetSheet(c.sheet + 1).Name()), "说明");
  EXPECT_EQ(f.Cell(c.sheet + 1, 0, 0), "填表说明");
  EXPECT_EQ(f.Cell(c.sheet + 1, 0, 2), "3.5");
  EXPECT_EQ(f.Cell(c.sheet + 1, 0, 4), "TRUE");
  EXPECT_EQ(f.Cell(c.sheet + 1, 2, 0), "部门");
  EXPECT_EQ(f.Cell(c.sheet + 1, 3, 2), "8");
}

// The chart-sheet file expects the same two sheets with the roster at 0, so a leading chart sheet
// must take no index. The cp1252 file is left out because its Chinese text is lost; it has its own
// test below.
INSTANTIATE_TEST_SUITE_P(Producers, RosterFiles,
                         ::testing::Values(RosterCase{"producers/xlwt_biff8.xls", 0, 0, 2},
                                           RosterCase{"producers/libreoffice_biff8.xls", 0, 0, 2},
                                           RosterCase{"producers/gnumeric_biff8.xls", 0, 0, 2},
                                           RosterCase{"producers/gnumeric_biff7_cp936.xls", 0, 0, 2},
                                           RosterCase{"producers/gnumeric_hidden_first_sheet.xls", 0, 1, 2},
                                           RosterCase{"producers/libreoffice_hidden_first_sheet.xls", 0, 1, 2},
                                           RosterCase{"producers/gnumeric_chartsheet_first.xls", 0, 0, 2}));

// A result must keep its formula type, since the text alone cannot tell a computed 7 from a typed
// one.
TEST(LegacyFixtures, FormulaResults) {
  Loaded lo("producers/libreoffice_biff8.xls");
  EXPECT_EQ(lo.xls.GetSheet(1).CellType(0, 5), ctNumberFormula);
  EXPECT_EQ(lo.Cell(1, 0, 5), "7");
  EXPECT_EQ(lo.xls.GetSheet(1).CellType(0, 6), ctStringFormula);
  EXPECT_EQ(lo.Cell(1, 0, 6), "合计");
  Loaded gn("producers/gnumeric_biff7_cp936.xls");
  EXPECT_EQ(gn.Cell(1, 0, 6), "合计");
  EXPECT_EQ(gn.Cell(1, 0, 5), "7");
  // xlwt stores "empty string" results and no STRING record.
  Loaded xw("producers/xlwt_biff8.xls");
  EXPECT_EQ(xw.xls.GetSheet(1).CellType(0, 6), ctStringFormula);
  EXPECT_EQ(xw.Cell(1, 0, 6), "");
  EXPECT_FALSE(xw.Cell(1, 0, 1).empty());
}

// BIFF7 strings are 8-bit, so cell texts and sheet names come out right only if the file's code
// page is applied to both.
TEST(LegacyFixtures, Biff7Cp936DecodesGbk) {
  Loaded f("producers/gnumeric_biff7_cp936.xls");
  EXPECT_EQ(f.xls.Version(), xvExcel50);
  EXPECT_EQ(f.xls.Codepage(), 936);
  EXPECT_EQ(f.Cell(0, 0, 1), "张伟");
  EXPECT_EQ(f.Cell(0, 0, 4), "阿依古丽·买买提");
  EXPECT_EQ(U8(f.xls.GetSheet(1).Name()), "说明");
}

// Code page 1252 has no Chinese characters, and each one reads as a single question mark. The
// middle dot does exist there, so row 4 gives four marks, the dot and three marks. Digits and row
// positions are unaffected.
TEST(LegacyFixtures, Biff7Cp1252KeepsQuestionMarks) {
  Loaded f("producers/gnumeric_biff7_cp1252.xls");
  EXPECT_EQ(U8(f.xls.GetSheet(0).Name()), "???");
  EXPECT_EQ(f.Cell(0, 0, 1), "??");
  EXPECT_EQ(f.Cell(0, 0, 4), "????·???");
  EXPECT_EQ(f.Cell(0, 1, 1), "110101198503120113");
  EXPECT_EQ(f.xls.GetSheet(0).LastRow(), 20u);
}

TEST(LegacyFixtures, EncryptedWithRightPasswordMatchesPlain) {
  Loaded plain("producers/libreoffice_biff8.xls");
  Loaded enc("producers/libreoffice_rc4.xls", u"Roster-2026");
  // Comparing the two files alone would also pass if both were read wrongly in the same way; this
  // ties the decrypted text to known values.
  ExpectRoster(enc);
  for (int sh = 0; sh < 2; ++sh)
    for (int r = 0; r <= 20; ++r)
      for (int c = 0; c <= 3; ++c) EXPECT_EQ(enc.Cell(sh, c, r), plain.Cell(sh, c, r)) << sh << ":" << c << "," << r;
}

// The message of the load's error, and its reason in *reason when given.
std::string LoadError(const std::string& rel, const std::u16string& password = {}, ErrorReason* reason = nullptr) {
  try {
    Loaded f(rel, password);
  } catch (const Error& e) {
    // Written only when a load fails; after a successful load the caller's value stands.
    if (reason) *reason = e.reason();
    return e.what();
  }
  // An empty result means the file loaded, so a test that expects a message fails in that case as
  // well.
  return "";
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test must come first: the sizes are unsigned, so with a tail longer than s the
  // subtraction would wrap to a huge position.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(LegacyFixtures, EncryptedWithoutOrWithWrongPassword) {
  // The reason survives the record loop's prefix on the message.
  ErrorReason noneReason = ErrorReason::None, wrongReason = ErrorReason::None, otherReason = ErrorReason::InvalidPassword;
  const std::string none = LoadError("producers/libreoffice_rc4.xls", {}, &noneReason);
  EXPECT_EQ(noneReason, ErrorReason::PasswordRequired);
  // rfind with position 0 can match only at the start, so this is a prefix test. 002F in the next
  // check is the FILEPASS record type.
  EXPECT_EQ(none.rfind("Error on reading record # ", 0), 0u) << none;
  EXPECT_NE(none.find(", 002F Offs: "), std::string::npos) << none;
  EXPECT_TRUE(EndsWith(none, "\rFile is encrypted. Password required.")) << none;
  // Differs from the right password only in the case of its first letter, so passwords must be
  // compared case-sensitively.
  const std::string wrong = LoadError("producers/libreoffice_rc4.xls", u"roster-2026", &wrongReason);
  EXPECT_EQ(wrongReason, ErrorReason::InvalidPassword);
  // otherReason starts as InvalidPassword, so finding None afterwards proves that the caught error
  // set it.
  LoadError("real/too_small.xls", {}, &otherReason);
  EXPECT_EQ(otherReason, ErrorReason::None);
  EXPECT_TRUE(EndsWith(wrong, "Invalid password")) << wrong;
  // The message may end up in logs or on screen, so it must not repeat the password.
  EXPECT_EQ(wrong.find("roster-2026"), std::string::npos);
}

TEST(LegacyFixtures, PasswordFromEventAndAbort) {
  // These cases build TTabulon4 directly instead of through Loaded, so the reader has to be
  // installed here.
  InstallLegacyReader();
  {
    TTabulon4 xls;
    xls.SetFilename(Fixture("producers/libreoffice_rc4.xls"));
    xls.OnPassword = [](TTabulon4&, std::u16string& pw) { pw = u"Roster-2026"; };
    xls.Read();
    EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 1)), "张伟");
  }
  {
    TTabulon4 xls;
    xls.SetFilename(Fixture("producers/libreoffice_rc4.xls"));
    // A handler that leaves the password empty ends in a different message from having no handler,
    // which gives "File is encrypted. Password required."
    xls.OnPassword = [](TTabulon4&, std::u16string&) {};
    try {
      xls.Read();
      // FAIL() records a failure and returns; it throws nothing, so the catch below cannot swallow
      // it.
      FAIL();
    } catch (const Error& e) {
      EXPECT_TRUE(EndsWith(e.what(), "\rPassword is missing.")) << e.what();
    }
  }
  {
    TTabulon4 xls;
    xls.SetFilename(Fixture("producers/libreoffice_rc4.xls"));
    xls.OnPassword = [](TTabulon4& sender, std::u16string&) { sender.Abort(); };
    xls.Read();  // ends quietly with what the globals gave
    EXPECT_EQ(xls.Sheets().Count(), 1);
    EXPECT_TRUE(xls.GetSheet(0).IsEmpty());
  }
}

TEST(LegacyFixtures, RichTextStringFileReadsWorkbookStream) {
  Loaded f("real/biff5-rich-text-string.xls");
  // Despite the file's name the version must be xvExcel97, and the strings come from a shared
  // string table, which BIFF5 does not have.
  EXPECT_EQ(f.xls.Version(), xvExcel97);
  EXPECT_GT(f.xls.FSST.UniqueCount(), 0u);
  EXPECT_FALSE(f.xls.GetSheet(0).IsEmpty());
}

TEST(LegacyFixtures, Biff4PlainFile) {
  Loaded f("real/biff4_no_format_no_window2.xls");
  EXPECT_EQ(f.xls.Version(), xvExcel40);
  ASSERT_EQ(f.xls.Sheets().Count(), 1);
  TSheet& s = f.xls.GetSheet(0);
  // The byte-built BIFF2 stream in the records tests, which holds no name record, gets this same
  // name.
  EXPECT_EQ(U8(s.Name()), "Sheet1");
  EXPECT_EQ(f.Cell(0, 0, 0), "ID");
  // Its writer recorded rows 0..65534 and columns 0..254 for 27 rows: a
  // BIFF2-4 DIMENSIONS record is not used, the rows end with the cells.
  EXPECT_EQ(s.FirstRow(), 0u);
  EXPECT_EQ(s.LastRow(), 0u);
  EXPECT_EQ(s.FirstCol(), 0u);
  EXPECT_EQ(s.LastCol(), 0u);
  // Found from the cells themselves: 27 rows end at index 26, while LastRow() stays at 0.
  EXPECT_EQ(s.LastNonBlankRow(), 26);
}

TEST(LegacyFixtures, SstAcrossContinue) {
  Loaded f("real/sst_continue.xls");
  EXPECT_EQ(f.xls.FSST.IndexCount(), 0u);  // the index list is emptied after reading
  TSheet& s = f.xls.GetSheet(0);
  // Counts cells, not table entries, so a string used by several cells counts once for each of
  // them.
  int strings = 0;
  for (int r = 0; r <= static_cast<int>(s.LastRow()); ++r)
    for (int c = 0; c <= static_cast<int>(s.LastCol()); ++c)
      if (s.CellType(c, r) == ctString) ++strings;
  EXPECT_EQ(strings, 136);
}

// Sheet names are handed out in order, so a chart inside a sheet that took one would move every
// later name by a sheet.
TEST(LegacyFixtures, NestedChartDoesNotShiftSheetNames) {
  Loaded f("real/Formate.xls");
  ASSERT_EQ(f.xls.Sheets().Count(), 4);
  EXPECT_EQ(U8(f.xls.GetSheet(0).Name()), "Blätt1");
  EXPECT_EQ(U8(f.xls.GetSheet(1).Name()), "ÖÄÜ");
  EXPECT_EQ(U8(f.xls.GetSheet(2).Name()), "Blätt3");
  EXPECT_EQ(U8(f.xls.GetSheet(3).Name()), "Formate");
}

// FHidden keeps three states apart: 0 visible, 1 hidden, 2 very hidden. Hidden sheets still count
// and keep their place in the order.
TEST(LegacyFixtures, HiddenAndVeryHiddenSheetsChartLast) {
  Loaded f("real/any_sheets.xls");
  ASSERT_EQ(f.xls.Sheets().Count(), 3);
  EXPECT_EQ(U8(f.xls.GetSheet(0).Name()), "Visible");
  EXPECT_EQ(f.xls.GetSheet(0).FHidden, 0);
  EXPECT_EQ(U8(f.xls.GetSheet(1).Name()), "Hidden");
  EXPECT_EQ(f.xls.GetSheet(1).FHidden, 1);
  EXPECT_EQ(U8(f.xls.GetSheet(2).Name()), "VeryHidden");
  EXPECT_EQ(f.xls.GetSheet(2).FHidden, 2);
}

TEST(LegacyFixtures, OtherRealFiles) {
  for (const char* name : {"real/biff5_write.xls", "real/capitalized_wbook_stream.xls", "real/date.xls",
                           "real/merge_cells.xls", "real/issues.xls", "real/profiles.xls", "real/ragged.xls"}) {
    SCOPED_TRACE(name);
    // Loading without an Error is the main check here; a throw ends the test, and the trace above
    // names the file.
    Loaded f(name);
    EXPECT_GE(f.xls.Sheets().Count(), 1);
  }
  Loaded mac("real/biff5_write.xls");
  EXPECT_EQ(U8(mac.xls.GetSheet(0).Name()), "SheetJS");
  Loaded merged("real/merge_cells.xls");
  EXPECT_EQ(merged.xls.GetSheet(0).FMergedCells.size(), 3u);
}

TEST(LegacyFixtures, NotAWorkbook) {
  // Compared whole, because this failure comes without the record number and offset prefix that
  // errors from the record loop carry.
  EXPECT_EQ(LoadError("real/too_small.xls"), "The file is not an Excel workbook");
}

}  // namespace
}  // namespace rc
