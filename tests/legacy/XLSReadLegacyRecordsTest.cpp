// The record loop, cell records, SST splits and FILEPASS on byte-built
// streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/LegacyBiffBuilder.h"
#include "legacy/LegacyReader.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "workbook/Cell4.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

using namespace rc::test;

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

void Load(TTabulon4& xls, const Bytes& stream, const std::u16string& name = u"Workbook") {
  const Bytes file = InCompound(stream, name);
  LoadLegacyFromBytes(xls, file.data(), file.size());
}

std::string LoadError(const Bytes& stream, const std::u16string& password = {}) {
  TTabulon4 xls;
  xls.SetPassword(password);
  try {
    Load(xls, stream);
  } catch (const Error& e) {
    // The component keeps one sheet after a failure.
    EXPECT_GE(xls.Sheets().Count(), 1);
    return e.what();
  }
  return "";
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One sheet "S" with the given records.
Bytes OneSheet(const Bytes& records, const Bytes& globals = {}) { return Workbook8({"S"}, globals, {records}); }

// An SST record (and optional CONTINUE records) holding the given bytes.
Bytes Sst(int32_t total, int32_t count, const Bytes& strings) {
  return Rec(0x00FC, B().u32(static_cast<uint32_t>(total)).u32(static_cast<uint32_t>(count)).raw(strings));
}
Bytes Continue(const Bytes& data) { return Rec(0x003C, data); }

// Texts of the cells (0, 0) .. (0, n-1) written by LABELSST 0 .. n-1.
std::vector<std::string> SstTexts(const Bytes& sstRecords, int n) {
  Bytes cells;
  for (int i = 0; i < n; ++i) cells = Cat({cells, LabelSst(static_cast<uint16_t>(i), 0, static_cast<uint32_t>(i))});
  TTabulon4 xls;
  Load(xls, OneSheet(cells, sstRecords));
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(U8(xls.GetSheet(0).AsString(0, i)));
  return out;
}

// -- record loop

TEST(LegacyLoop, HighBitRecordTypeIsABadRecord) {
  const std::string e = LoadError(OneSheet(Rec(0x8001, {1, 2})));
  EXPECT_EQ(e.rfind("Error on reading record # ", 0), 0u) << e;
  EXPECT_TRUE(EndsWith(e, ", 8001 Offs: 0000003D\rBad record in file")) << e;
}

TEST(LegacyLoop, GlobalsBofLongerThan256Bytes) {
  Bytes bof = B().u16(0x0600).u16(0x0005);
  bof.resize(300, 0);
  const std::string e = LoadError(Cat({Rec(0x0809, bof), Eof()}));
  EXPECT_TRUE(EndsWith(e, "\rInvalid BOF size")) << e;
  EXPECT_NE(e.find("record # 0, 0809 "), std::string::npos) << e;
}

TEST(LegacyLoop, RecordLongerThanTheStreamFailsClearly) {
  Bytes s = Cat({Bof8(0x0005), Boundsheet8("S"), Eof(), Bof8(0x0010)});
  s = Cat({s, B().u16(0x0203).u16(500).u16(0).u16(0)});
  const std::string e = LoadError(s);
  EXPECT_NE(e.find("runs past the end of the stream"), std::string::npos) << e;
}

TEST(LegacyLoop, FirstRecordMustBeABof) {
  EXPECT_EQ(LoadError(Cat({Rec(0x0009 + 0x100, {0, 0, 0x10, 0}), Number(0, 0, 1), Eof()})),
            "");  // low byte 09 is a BOF of some kind
  // A compound document whose stream does not start with a BOF.
  EXPECT_EQ(LoadError(Cat({Number(0, 0, 1), Eof()})), "The file is not an Excel workbook");
}

TEST(LegacyLoop, CustomViewsAreSkippedAndNotCounted) {
  const Bytes sheet = Cat({Number(0, 0, 1), Rec(0x01AA, Bytes(8, 0)), Number(1, 0, 2), Number(2, 0, 3),
                          Rec(0x01AB, {0, 0}), LabelSst(3, 0, 7)});
  // BOF, BOUNDSHEET, EOF, BOF, NUMBER, USERSVIEWBEGIN counted: LABELSST is # 6.
  const std::string e = LoadError(OneSheet(sheet));
  EXPECT_NE(e.find("record # 6, 00FD "), std::string::npos) << e;
  EXPECT_TRUE(EndsWith(e, "Offs: 0000008F\rRead error at 00000143")) << e;

  TTabulon4 xls;
  Load(xls, OneSheet(Cat({Number(0, 0, 1), Rec(0x01AA, Bytes(8, 0)), Number(1, 0, 2), Rec(0x01AB, {0, 0}),
                          Number(2, 0, 3)})));
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 0)), "1");
  EXPECT_EQ(xls.GetSheet(0).Cell(0, 1), nullptr);
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 2)), "3");
}

TEST(LegacyLoop, NestedChartIsConsumedWithoutTakingASheetName) {
  const Bytes chart = Cat({Bof8(0x0020), Number(5, 5, 99), Bof8(0x0020), Eof()});
  TTabulon4 xls;
  Load(xls, Workbook8({"One", "Two"}, {}, {Cat({Number(0, 0, 1), chart, Number(1, 0, 2)}), Number(0, 0, 3)}));
  ASSERT_EQ(xls.Sheets().Count(), 2);
  EXPECT_EQ(U8(xls.GetSheet(0).Name()), "One");
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 1)), "2");
  EXPECT_EQ(xls.GetSheet(0).Cell(5, 5), nullptr);
  EXPECT_EQ(U8(xls.GetSheet(1).Name()), "Two");
  EXPECT_EQ(U8(xls.GetSheet(1).AsString(0, 0)), "3");
}

TEST(LegacyLoop, TopLevelChartFirstTakesTheFirstName) {
  Bytes s = Cat({Bof8(0x0005), Boundsheet8("Chart", 0, 2), Boundsheet8("Data"), Eof(), Bof8(0x0020),
                 Bof8(0x0020), Number(0, 0, 5), Eof(), Bof8(0x0010), Number(0, 0, 1), Eof(),
                 Number(9, 9, 9)});  // after the last sheet's EOF: not read
  TTabulon4 xls;
  Load(xls, s);
  ASSERT_EQ(xls.Sheets().Count(), 1);
  EXPECT_EQ(U8(xls.GetSheet(0).Name()), "Data");
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 0)), "1");
  EXPECT_EQ(xls.GetSheet(0).Cell(9, 9), nullptr);
}

TEST(LegacyLoop, DimensionAndStayingInStep) {
  // A record longer than its fields where that is no damage (a BOOLERR
  // padded to 9 bytes, as one producer writes it): the next record is
  // found at its end. (A fixed-size NUMBER of another length is refused.)
  const Bytes longBool = Rec(0x0205, B().u16(3).u16(1).u16(15).u8(1).u8(0).u8(0xEE));
  TTabulon4 xls;
  Load(xls, OneSheet(Cat({Dimensions8(0, 5, 0, 3), longBool, Number(9, 1, 7)})));
  TSheet& s = xls.GetSheet(0);
  EXPECT_NE(s.Cell(1, 3), nullptr);
  EXPECT_EQ(U8(s.AsString(1, 9)), "7");
  EXPECT_EQ(s.LastRow(), 4u);  // the record, not the cells
  EXPECT_EQ(s.LastCol(), 2u);
}

TEST(LegacyLoop, ProgressGrowsFromZeroToHundred) {
  Bytes cells;
  for (int i = 0; i < 300; ++i) cells = Cat({cells, Number(static_cast<uint16_t>(i), 0, i)});
  TTabulon4 xls;
  std::vector<int> seen;
  xls.OnProgress = [&](int p) { seen.push_back(p); };
  Load(xls, OneSheet(cells));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

TEST(LegacyLoop, ProgressReportsEveryPercentageWhenRecordsAreSmall) {
  // Each record is far below 1 % of the stream, so every whole percentage
  // is reached by some record and must be reported once, in order; the
  // load closes with 100.
  Bytes cells;
  for (int i = 0; i < 4000; ++i) cells = Cat({cells, Number(static_cast<uint16_t>(i), 0, i)});
  TTabulon4 xls;
  std::vector<int> seen;
  xls.OnProgress = [&](int p) { seen.push_back(p); };
  Load(xls, OneSheet(cells));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  seen.pop_back();
  std::vector<int> every(101);
  for (int i = 0; i <= 100; ++i) every[static_cast<size_t>(i)] = i;
  if (seen.size() == 100) every.pop_back();  // the closing 100 was the loop's last report
  EXPECT_EQ(seen, every);
}

TEST(LegacyLoop, CellBeforeAnySheetAndColumnsBeyondTheFormat) {
  const std::string e = LoadError(Cat({Bof8(0x0005), Number(0, 0, 1), Eof()}));
  EXPECT_TRUE(EndsWith(e, "\rList index out of bounds (-1)")) << e;
  // A column past the 256 of the format is damage, not a cell to pass over
  // or to read into a column no file can have.
  const std::string wide = LoadError(OneSheet(Cat({Number(0, 20000, 1), Number(0, 16383, 2)})));
  EXPECT_TRUE(EndsWith(wide, "\rCell in column 20000 lies beyond the last column of the format (255, counted from 0)"))
      << wide;
  TTabulon4 xls;
  Load(xls, OneSheet(Cat({Number(0, 255, 2)})));
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(255, 0)), "2");
}

TEST(LegacyLoop, Biff2PlainFile) {
  const Bytes s = Cat({Rec(0x0009, B().u16(2).u16(0x0010)), Rec(0x0000, B().u16(0).u16(3).u16(0).u16(2)),
                       Rec(0x0002, B().u16(0).u16(0).u8(0).u8(0).u8(0).u16(42)),
                       Rec(0x0003, B().u16(1).u16(1).u8(0).u8(0).u8(0).f64(2.5)),
                       Rec(0x0004, B().u16(2).u16(0).u8(0).u8(0).u8(0).u8(3).chars("abc")), Eof(),
                       Number(0, 0, 1)});
  TTabulon4 xls;
  LoadLegacyFromBytes(xls, s.data(), s.size());
  EXPECT_EQ(xls.Version(), xvExcel21);
  ASSERT_EQ(xls.Sheets().Count(), 1);
  TSheet& sh = xls.GetSheet(0);
  EXPECT_EQ(U8(sh.Name()), "Sheet1");
  EXPECT_EQ(U8(sh.AsString(0, 0)), "42");
  EXPECT_EQ(U8(sh.AsString(1, 1)), "2.5");
  EXPECT_EQ(U8(sh.AsString(0, 2)), "abc");
  // The BIFF2 DIMENSIONS record (type 0x0000) is not used.
  EXPECT_EQ(sh.LastRow(), 0u);
  EXPECT_EQ(sh.LastCol(), 0u);
}

TEST(LegacyLoop, Biff5LabelsAndCodePage) {
  const Bytes gbk = {0xD5, 0xC5, 0xCE, 0xB0};  // 张伟
  Bytes s = Cat({Bof5(0x0005), Rec(0x0042, B().u16(936)),
                 Rec(0x0085, B().u32(0).u8(0).u8(0).u8(4).raw(gbk)), Eof(), Bof5(0x0010),
                 Rec(0x0204, B().u16(0).u16(0).u16(15).u16(3).chars("ABC")),
                 Rec(0x0204, B().u16(1).u16(0).u16(15).u16(4).raw(gbk)),
                 Rec(0x00D6, B().u16(2).u16(0).u16(15).u16(2).chars("Hi").u8(1).u16(0).u16(0)),
                 Rec(0x0200, B().u16(0).u16(3).u16(0).u16(1).u16(0)), Eof()});
  TTabulon4 xls;
  Load(xls, s, u"Book");
  EXPECT_EQ(xls.Version(), xvExcel50);
  TSheet& sh = xls.GetSheet(0);
  EXPECT_EQ(U8(sh.Name()), "张伟");
  EXPECT_EQ(U8(sh.AsString(0, 0)), "ABC");
  EXPECT_EQ(U8(sh.AsString(0, 1)), "张伟");
  EXPECT_EQ(U8(sh.AsString(0, 2)), "Hi");  // RSTRING reads like LABEL
  EXPECT_EQ(sh.LastRow(), 2u);
}

// -- cells

TEST(LegacyCells, RkMulrkBoolerr) {
  const Bytes mulrk = Rec(0x00BD, B().u16(4).u16(2).u16(15).u32(0xF02).u16(15).u32(0xF03).u16(15).u32(
                                      (static_cast<uint32_t>(-5) << 2) | 2).u16(4));
  TTabulon4 xls;
  Load(xls, OneSheet(Cat({Rk(0, 0, 0xF02), Rk(1, 0, 0xF03), mulrk, BoolErr(5, 0, 1, 0), BoolErr(6, 0, 0x07, 1),
                          Rec(0x00BE, B().u16(7).u16(0).u16(15).u16(15).u16(1))})));
  TSheet& s = xls.GetSheet(0);
  EXPECT_EQ(U8(s.AsString(0, 0)), "960");
  EXPECT_EQ(s.CellType(0, 0), ctFloat);
  EXPECT_EQ(U8(s.AsString(0, 1)), "9.6");
  EXPECT_EQ(U8(s.AsString(2, 4)), "960");
  EXPECT_EQ(U8(s.AsString(3, 4)), "9.6");
  EXPECT_EQ(U8(s.AsString(4, 4)), "-5");
  EXPECT_EQ(s.Cell(5, 4), nullptr);
  EXPECT_EQ(U8(s.AsString(0, 5)), "TRUE");
  EXPECT_EQ(U8(s.AsString(0, 6)), "#DIV/0!");
  EXPECT_EQ(s.CellType(0, 7), ctBlank);
  EXPECT_EQ(s.CellType(1, 7), ctBlank);

  EXPECT_TRUE(EndsWith(LoadError(OneSheet(BoolErr(0, 0, 0x08, 1))), "\rInvalid cell error value"));
}

TEST(LegacyCells, ShortRecordsFailClearly) {
  for (const Bytes& r : {Rec(0x0203, B().u16(0).u16(0).u16(15).u32(0)), Rec(0x00FD, B().u16(0).u16(0)),
                         Rec(0x0204, B().u16(0).u16(0).u16(15).u16(20).u8(0).chars("short")),
                         Rec(0x0006, Bytes(21, 0))}) {
    const std::string e = LoadError(OneSheet(r));
    EXPECT_TRUE(EndsWith(e, "is too short for its fields")) << e;
  }
  // MULRK and MULBLANK shorter than their fixed part write nothing.
  TTabulon4 xls;
  Load(xls, OneSheet(Cat({Rec(0x00BD, B().u16(0).u16(0).u8(1)), Rec(0x00BE, B().u16(0).u16(0))})));
  EXPECT_TRUE(xls.GetSheet(0).IsEmpty());
}

TEST(LegacyCells, FormulaResults) {
  const Bytes tok = {0x1E, 0x07, 0x00};  // an integer constant
  const Bytes str = Rec(0x0207, B().u16(2).u8(0).chars("ok"));
  TTabulon4 xls;
  Load(xls, OneSheet(Cat({
                Formula(0, 0, NumResult(7), 0, tok),
                Formula(1, 0, NumResult(8), 0, {}),  // no tokens: no cell
                Formula(2, 0, SpecialResult(0), 0, tok), str,
                Formula(3, 0, SpecialResult(0), 0, tok),  // no STRING: no cell
                Formula(4, 0, SpecialResult(1, 1), 0, tok),
                Formula(5, 0, SpecialResult(2, 0x2A), 0, tok),
                Formula(6, 0, SpecialResult(3), 0, tok),
            })));
  TSheet& s = xls.GetSheet(0);
  EXPECT_EQ(s.CellType(0, 0), ctNumberFormula);
  EXPECT_EQ(U8(s.AsString(0, 0)), "7");
  EXPECT_EQ(s.Cell(0, 1), nullptr);
  EXPECT_EQ(s.CellType(0, 2), ctStringFormula);
  EXPECT_EQ(U8(s.AsString(0, 2)), "ok");
  EXPECT_EQ(s.Cell(0, 3), nullptr);
  EXPECT_EQ(s.CellType(0, 4), ctBooleanFormula);
  EXPECT_EQ(U8(s.AsString(0, 4)), "TRUE");
  EXPECT_EQ(s.CellType(0, 5), ctErrorFormula);
  EXPECT_EQ(U8(s.AsString(0, 5)), "#N/A");
  EXPECT_EQ(s.CellType(0, 6), ctStringFormula);
  EXPECT_EQ(U8(s.AsString(0, 6)), "");

  const Bytes shr = Rec(0x04BC, B().u16(0).u16(3).u8(0).u8(0).u16(0).u16(3).raw(tok));
  EXPECT_TRUE(EndsWith(LoadError(OneSheet(Cat({Formula(0, 0, SpecialResult(0), 0, tok), shr}))),
                       "\rUnxepected SHRFMLA"));
}

TEST(LegacyCells, SharedAndArrayFormulas) {
  const Bytes exp0 = {0x01, 0x00, 0x00, 0x00, 0x00};  // PtgExp row 0, column 0
  const Bytes tok = {0x1E, 0x07, 0x00};
  const Bytes shr = Rec(0x04BC, B().u16(0).u16(3).u8(0).u8(0).u16(0).u16(3).raw(tok));
  const Bytes arr = Rec(0x0221, B().u16(5).u16(6).u8(1).u8(2).u16(0).u32(0).u16(3).raw(tok));
  const Bytes exp5 = {0x01, 0x05, 0x00, 0x01, 0x00};
  TTabulon4 xls;
  Load(xls, OneSheet(Cat({Formula(0, 0, NumResult(1), 8, exp0), shr, Formula(1, 0, NumResult(2), 8, exp0),
                          Formula(2, 0, SpecialResult(0), 8, exp0), Rec(0x0207, B().u16(1).u8(0).chars("x")),
                          Formula(5, 1, NumResult(10), 0, exp5), arr, Formula(6, 2, NumResult(11), 0, exp5),
                          Formula(9, 9, NumResult(12), 0, exp5)})));
  TSheet& s = xls.GetSheet(0);
  EXPECT_EQ(U8(s.AsString(0, 0)), "1");
  EXPECT_EQ(U8(s.AsString(0, 1)), "2");
  EXPECT_EQ(U8(s.AsString(0, 2)), "x");
  EXPECT_EQ(s.CellType(1, 5), ctNumberArrayFormula);
  EXPECT_EQ(U8(s.AsString(1, 5)), "10");
  EXPECT_EQ(s.CellType(2, 6), ctNumberArrayFormula);
  EXPECT_EQ(U8(s.AsString(2, 6)), "11");
  EXPECT_EQ(s.CellType(9, 9), ctNumberFormula);  // outside the array

  const Bytes exp7 = {0x01, 0x07, 0x00, 0x03, 0x00};
  const std::string e = LoadError(OneSheet(Formula(7, 3, NumResult(1), 8, exp7)));
  EXPECT_TRUE(EndsWith(e, "\rFixup error in shared formula at C=3,R=7 (D8)")) << e;
}

TEST(LegacyCells, LabelSstBeyondTheTable) {
  const std::string e = LoadError(OneSheet(LabelSst(0, 0, 1), Sst(1, 1, Str8("a"))));
  EXPECT_NE(e.find(", 00FD Offs: "), std::string::npos) << e;
  const size_t at = e.find("\rRead error at ");
  ASSERT_NE(at, std::string::npos) << e;
  const std::string digits = e.substr(at + 15);
  EXPECT_GE(digits.size(), 8u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
}

// -- shared string table

TEST(LegacySst, SplitRules) {
  // A string that ends exactly at the record's end; the next starts at the
  // first byte of the CONTINUE record.
  EXPECT_EQ(SstTexts(Cat({Sst(2, 2, Str8("abc")), Continue(Str8("de"))}), 2), (std::vector<std::string>{"abc", "de"}));
  // 8-bit string of 10 characters split after 4; the rest 16-bit.
  EXPECT_EQ(SstTexts(Cat({Sst(1, 1, B().u16(10).u8(0).chars("abcd")), Continue(B().u8(1).wide(u"efghi\u5f20"))}), 1),
            (std::vector<std::string>{"abcdefghi张"}));
  // 16-bit string continued in 8 bits.
  EXPECT_EQ(SstTexts(Cat({Sst(1, 1, B().u16(4).u8(1).wide(u"\u5f20a")), Continue(B().u8(0).chars("bc"))}), 1),
            (std::vector<std::string>{"张abc"}));
  // Rich string whose runs begin in the CONTINUE record (no option byte).
  EXPECT_EQ(SstTexts(Cat({Sst(2, 2, B().u16(3).u8(8).u16(2).chars("xyz")), Continue(B().u16(0).u16(0).u16(1).u16(0)),
                          Continue(Str8("next"))}),
                     2),
            (std::vector<std::string>{"xyz", "next"}));
  // Rich and phonetic string split inside its characters: the first part is
  // 8-bit; runs and phonetic data follow the text.
  EXPECT_EQ(SstTexts(Cat({Sst(1, 1, B().u16(4).u8(0x0C).u16(1).u32(3).chars("ab")),
                          Continue(B().u8(0).chars("cd").u16(0).u16(0).u8(7).u8(8).u8(9))}),
                     1),
            (std::vector<std::string>{"abcd"}));
  // Count 0: nothing, and the next record follows the 8 count bytes.
  EXPECT_EQ(SstTexts(Sst(0, 0, {}), 0), (std::vector<std::string>{}));
}

TEST(LegacySst, LargeTableCellsTakeTheirEntries) {
  // A large table with repeats: every cell must end with the entry of its
  // position, each entry counted once per write (also for a cell written
  // twice), a text cell in between joins the table, and a position past the
  // table fails where it is met.
  constexpr int kStrings = 30000;
  std::vector<Bytes> chunks(1);
  for (int i = 0; i < kStrings; ++i) {
    const Bytes s = Str8("s" + std::to_string(i % 25000));  // 5000 repeats
    if (chunks.back().size() + s.size() > 8000) chunks.emplace_back();
    chunks.back() = Cat({chunks.back(), s});
  }
  Bytes sst = Sst(kStrings + 3, kStrings, chunks[0]);
  for (size_t k = 1; k < chunks.size(); ++k) sst = Cat({sst, Continue(chunks[k])});
  Bytes cells;
  for (int r = 0; r < 3000; ++r) cells = Cat({cells, LabelSst(static_cast<uint16_t>(r), 0, static_cast<uint32_t>(r * 7 % kStrings))});
  const Bytes label = Rec(0x0204, B().u16(5).u16(1).u16(15).u16(4).chars("text"));  // LABEL
  const Bytes tail = Cat({LabelSst(1, 0, 29999), LabelSst(2, 2, 1), Number(2, 2, 1.5), LabelSst(3, 3, 24999)});

  for (bool withLabel : {false, true}) {
    SCOPED_TRACE(withLabel ? "with a text cell" : "LABELSST only");
    TTabulon4 xls;
    Load(xls, OneSheet(Cat({cells, withLabel ? label : Bytes{}, tail}), sst));
    TSheet& sh = xls.GetSheet(0);
    for (int r = 0; r < 3000; ++r)
      if (r != 1) {
        ASSERT_EQ(U8(sh.AsString(0, r)), "s" + std::to_string(r * 7 % kStrings % 25000)) << r;
      }
    EXPECT_EQ(U8(sh.AsString(0, 1)), "s4999");  // replaced: position 29999
    EXPECT_EQ(U8(sh.AsString(2, 2)), "1.5");
    EXPECT_EQ(U8(sh.AsString(1, 5)), withLabel ? "text" : "");
    auto refs = [&](const std::string& text) {
      int32_t n = -1;
      xls.FSST.ForEach([&](const TXLSString* v) {
        if (U8(TSST2::GetItem(v)) == text) n = v->RefCount;
      });
      return n;
    };
    EXPECT_EQ(U8(sh.AsString(3, 3)), "s24999");
    // An entry counts its table positions after the first, and each write.
    EXPECT_EQ(refs("s0"), 2);      // positions 0 and 25000, written once
    EXPECT_EQ(refs("s4999"), 2);   // the second write of row 1
    EXPECT_EQ(refs("s7"), 2);      // row 1's first write, replaced: still counted
    EXPECT_EQ(refs("s1"), 2);      // replaced by a number: still counted
    EXPECT_EQ(refs("s20993"), 1);  // one position, the last row
    EXPECT_EQ(refs("s3"), 1);      // in the table twice, never written
    EXPECT_EQ(xls.FSST.UniqueCount(), 25000u + (withLabel ? 1u : 0u));
  }
  const std::string e = LoadError(OneSheet(Cat({cells, LabelSst(4000, 0, kStrings)}), sst));
  EXPECT_NE(e.find("\rRead error at "), std::string::npos) << e;
}

TEST(LegacySst, LargeTableDecodedBesideTheCellsFailsWhereTheSmallOneDoes) {
  // A large table is decoded on a thread of its own while the cells are
  // read; what the table's records hold must still decide every error, at
  // the record where the one-thread reading meets it.
  constexpr int kStrings = 25000;
  std::vector<Bytes> chunks(1);
  for (int i = 0; i < kStrings; ++i) {
    const Bytes s = Str8("t" + std::to_string(i));
    if (chunks.back().size() + s.size() > 8000) chunks.emplace_back();
    chunks.back() = Cat({chunks.back(), s});
  }
  auto table = [&](int declared, const Bytes& last) {
    Bytes sst = Sst(declared, declared, chunks[0]);
    for (size_t k = 1; k < chunks.size(); ++k) sst = Cat({sst, Continue(chunks[k])});
    return last.empty() ? sst : Cat({sst, Continue(last)});
  };
  const Bytes cells = Cat({LabelSst(0, 0, 0), LabelSst(1, 0, kStrings - 1)});
  // Fewer strings than declared: the first position past them fails, at
  // its own record, also when the cells before it were fine.
  const std::string past = LoadError(OneSheet(Cat({cells, LabelSst(2, 0, kStrings)}), table(kStrings + 10, {})));
  EXPECT_NE(past.find(", 00FD Offs: "), std::string::npos) << past;
  EXPECT_NE(past.find("\rRead error at "), std::string::npos) << past;
  EXPECT_NE(past.find("Error on reading record # 7,"), std::string::npos) << past;
  // A damaged last string fails at the table, before any cell.
  const std::string bad = LoadError(
      OneSheet(Cat({cells, LabelSst(2, 0, kStrings + 5)}), table(kStrings + 1, B().u16(1).u8(2).chars("a"))));
  EXPECT_NE(bad.find(", 00FC Offs: "), std::string::npos) << bad;
  EXPECT_TRUE(EndsWith(bad, "\rSTT: Unhandled string type in Read (02)")) << bad;
  // A string with formatting runs (fonts change their usage) keeps the
  // table on the reading thread; the cells read the same.
  TTabulon4 xls;
  Load(xls, OneSheet(Cat({cells, LabelSst(2, 0, kStrings)}),
                     table(kStrings + 1, B().u16(1).u8(8).u16(1).chars("r").u16(0).u16(0))));
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 1)), "t" + std::to_string(kStrings - 1));
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 2)), "r");
}

TEST(LegacySst, IdenticalStringsShareOneEntry) {
  TTabulon4 xls;
  Load(xls, OneSheet(Cat({LabelSst(0, 0, 0), LabelSst(1, 0, 1)}), Sst(2, 2, Cat({Str8("same"), Str8("same")}))));
  auto* a = static_cast<TStringCell*>(xls.GetSheet(0).Cell(0, 0));
  auto* b = static_cast<TStringCell*>(xls.GetSheet(0).Cell(0, 1));
  ASSERT_EQ(xls.GetSheet(0).CellType(0, 1), ctString);
  EXPECT_EQ(a->FValue, b->FValue);
  EXPECT_EQ(xls.FSST.UniqueCount(), 1u);
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 1)), "same");
}

TEST(LegacySst, Failures) {
  // Characters still expected, the next record is not CONTINUE.
  const std::string missing = LoadError(OneSheet({}, Sst(1, 1, B().u16(10).u8(0).chars("abcd"))));
  EXPECT_TRUE(EndsWith(missing, "\rCONTINUE record is missing in SST")) << missing;
  EXPECT_NE(missing.find(", 00FC Offs: "), std::string::npos) << missing;
  const std::string bad = LoadError(OneSheet({}, Sst(1, 1, B().u16(1).u8(2).chars("a"))));
  EXPECT_TRUE(EndsWith(bad, "\rSTT: Unhandled string type in Read (02)")) << bad;
  // Runs cut off by another record.
  const std::string runs = LoadError(OneSheet({}, Sst(1, 1, B().u16(1).u8(8).u16(2).chars("a").u16(0))));
  EXPECT_TRUE(EndsWith(runs, "\rCONTINUE record is missing in SST")) << runs;
}

TEST(LegacySst, CellsBeforeAFailureKeepTheirTextsAndCounts) {
  // Text cells take their entries at the end of the load, a failed one too:
  // the cells read before the failure stay readable, each write counted.
  TTabulon4 xls;
  const Bytes cells = Cat({LabelSst(0, 0, 1), LabelSst(1, 0, 0), LabelSst(2, 0, 1), Rec(0x8000, B().u16(0))});
  EXPECT_THROW(Load(xls, OneSheet(cells, Sst(3, 2, Cat({Str8("one"), Str8("two")})))), Error);
  TSheet& sh = xls.GetSheet(0);
  EXPECT_EQ(U8(sh.AsString(0, 0)), "two");
  EXPECT_EQ(U8(sh.AsString(0, 1)), "one");
  EXPECT_EQ(U8(sh.AsString(0, 2)), "two");
  std::vector<int32_t> counts;
  for (const TXLSString* e : xls.FSST.IndexList()) counts.push_back(e->RefCount);
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 2}));
}

TEST(LegacySst, UniqueCountLargerThanTheStringsAtABoundary) {
  // Three strings promised, two present: the two are kept and the load goes on.
  TTabulon4 xls;
  Load(xls, OneSheet(Cat({LabelSst(0, 0, 0), LabelSst(1, 0, 1)}),
                     Cat({Sst(3, 3, Cat({Str8("one"), Str8("two")})), Rec(0x00FF, B().u16(8))})));
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 0)), "one");
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 1)), "two");
  const std::string e = LoadError(OneSheet(LabelSst(0, 0, 2), Sst(3, 3, Cat({Str8("one"), Str8("two")}))));
  EXPECT_NE(e.find("\rRead error at "), std::string::npos) << e;
}

TEST(LegacySst, FewerStringsDeclaredThanPresentResumesAfterTheRecords) {
  TTabulon4 xls;
  Load(xls, OneSheet(LabelSst(0, 0, 0), Cat({Sst(1, 1, Cat({Str8("one"), Str8("extra")})), Continue(Str8("more"))})));
  EXPECT_EQ(U8(xls.GetSheet(0).AsString(0, 0)), "one");
}

// -- FILEPASS

TEST(LegacyFilepass, Messages) {
  // XOR obfuscation and CryptoAPI are read: a verifier that no password
  // meets is a wrong password, and the password event is raised for them.
  const Bytes xorPass = Rec(0x002F, B().u16(0).u16(0x1234).u16(0x5678));
  EXPECT_TRUE(EndsWith(LoadError(OneSheet({}, xorPass), u"x"), "\rInvalid password"));
  const Bytes other = Rec(0x002F, B().u16(2).u16(1).u16(1));
  EXPECT_TRUE(EndsWith(LoadError(OneSheet({}, other), u"x"), "\rCan not read file, unknown type of encryption."));
  // CryptoAPI: type 1 with version 2.2 and its own header layout.
  Bytes capi = B().u16(1).u16(2).u16(2).u32(0).u32(0x8C).u32(0);
  capi.resize(200, 0x11);
  const std::string e = LoadError(OneSheet({}, Rec(0x002F, capi)), u"secret-pw");
  EXPECT_TRUE(EndsWith(e, "\rInvalid password")) << e;
  EXPECT_EQ(e.find("secret-pw"), std::string::npos);
  EXPECT_NE(e.find(", 002F Offs: "), std::string::npos) << e;
  EXPECT_TRUE(EndsWith(LoadError(OneSheet({}, Rec(0x002F, capi))), "\rFile is encrypted. Password required."));
  TTabulon4 xls;
  bool asked = false;
  xls.OnPassword = [&](TTabulon4&, std::u16string& pw) {
    asked = true;
    pw = u"secret-pw";
  };
  try {
    Load(xls, OneSheet({}, Rec(0x002F, capi)));
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    EXPECT_TRUE(EndsWith(e.what(), "\rInvalid password")) << e.what();
  }
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace rc
