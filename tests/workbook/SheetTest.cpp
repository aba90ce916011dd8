// Sheets: default names and the duplicate-name rule, the dimension setters'
// 16-bit rules and the read-back after a load, write operations (also the
// string cells that wait for the table during a load) and the collection's
// range error.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "workbook/SheetData4.h"

namespace rc {
namespace {

// Checks the sheet collection and its sheets through what they read back, the bytes of the
// dimension record and the text of the errors thrown. Book holds the format table and the string
// table ahead of the collection that gets their addresses, so both exist before it and outlive it.
// Sheets share that string table, which is why some write tests also look at its entry counts.
// Refused calls go through MessageOf or EXPECT_THROW, and the record's bytes are decoded with
// Get32 and Get16.
struct Book {
  TCellFormats formats;
  TSST2 sst;
  TSheets sheets{&formats, &sst};
  Book() { formats.AddDefaults(21); }
};

// Reads four bytes, lowest first: A0 86 01 00 gives 160 + 34304 + 65536 = 100000. The top byte is
// made unsigned before its shift, since a value from 0x80 up shifted by 24 would not fit a signed
// int.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

// Copies the text out before the exception object goes. An exception of another type passes
// through and fails the test, so "(no error)" means the call returned normally.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Sheets, DefaultNamesCountOnAcrossClear) {
  Book b;
  EXPECT_EQ(b.sheets.Add().Name(), u"Sheet1");
  EXPECT_EQ(b.sheets.Add().Name(), u"Sheet2");
  EXPECT_EQ(b.sheets.FSheetNames.size(), 2u);
  b.sheets.Clear();
  ASSERT_EQ(b.sheets.Count(), 1);
  // Clear puts one new sheet in place, and that sheet takes the next number: the counter goes on
  // from 2 to 3.
  EXPECT_EQ(b.sheets[0].Name(), u"Sheet3");
  EXPECT_EQ(b.sheets.FSheetNames.size(), 1u);
  b.sheets.ClearAll();
  EXPECT_EQ(b.sheets.Count(), 0);
  EXPECT_EQ(b.sheets.Add(wtExcel4Macro).Name(), u"Sheet4");
  EXPECT_EQ(b.sheets[0].FWorksheetType, wtExcel4Macro);
}

TEST(Sheets, DuplicateNamesIgnoringCase) {
  Book b;
  TSheet& a = b.sheets.Add();
  TSheet& c = b.sheets.Add();
  a.SetName(u"Data");
  EXPECT_EQ(MessageOf([&] { c.SetName(u"DATA"); }), "Sheet name \"DATA\" allready exists");
  EXPECT_EQ(c.Name(), u"Sheet2");
  // Case-insensitive beyond ASCII too.
  a.SetName(u"\u00c4rzte");
  EXPECT_EQ(MessageOf([&] { c.SetName(u"\u00e4RZTE"); }), "Sheet name \"\u00e4RZTE\" allready exists");
  // The own name in another case changes nothing.
  a.SetName(u"\u00e4rzte");
  EXPECT_EQ(a.Name(), u"\u00c4rzte");
  // Default names never clash: a file whose first sheet is called "Sheet2"
  // can be read although the second sheet still carries that default name.
  EXPECT_EQ(MessageOf([&] { a.SetName(u"Sheet2"); }), "(no error)");
  EXPECT_EQ(MessageOf([&] { c.SetName(u"Other"); }), "(no error)");
  EXPECT_EQ(b.sheets.SheetByName(u"OTHER"), &c);
  EXPECT_EQ(b.sheets.SheetByName(u"none"), nullptr);
}

TEST(Sheets, DefaultNameInOtherCaseTakesTheGivenSpelling) {
  // A file's "sheet2" over the default "Sheet2" is shown as the file has it.
  Book b;
  b.sheets.Add();
  TSheet& s = b.sheets.Add();
  s.SetName(u"sheet2");
  EXPECT_EQ(s.Name(), u"sheet2");
  EXPECT_EQ(MessageOf([&] { b.sheets[0].SetName(u"SHEET2"); }), "Sheet name \"SHEET2\" allready exists");
}

// The given names are kept folded in the collection: a renamed sheet gives
// its old name free, a cleared collection every name, and many sheets stay
// as strict as two.
TEST(Sheets, GivenNamesFollowRenamesAndClears) {
  Book b;
  TSheet& a = b.sheets.Add();
  // Both references are used after further Add calls, so the collection must not move its sheets
  // when it grows.
  TSheet& c = b.sheets.Add();
  a.SetName(u"Alpha");
  a.SetName(u"Beta");
  EXPECT_EQ(MessageOf([&] { c.SetName(u"ALPHA"); }), "(no error)");
  EXPECT_EQ(MessageOf([&] { a.SetName(u"alpha"); }), "Sheet name \"alpha\" allready exists");
  EXPECT_EQ(a.Name(), u"Beta");
  // A default name taken as given by its own sheet then blocks others.
  TSheet& d = b.sheets.Add();
  d.SetName(u"sheet3");
  EXPECT_EQ(MessageOf([&] { a.SetName(u"SHEET3"); }), "Sheet name \"SHEET3\" allready exists");
  b.sheets.Clear();
  EXPECT_EQ(MessageOf([&] { b.sheets[0].SetName(u"Beta"); }), "(no error)");
  for (int i = 0; i < 5000; ++i) b.sheets.Add().SetName(u"S" + Ascii(std::to_string(i)));
  EXPECT_EQ(MessageOf([&] { b.sheets.Add().SetName(u"s4999"); }), "Sheet name \"s4999\" allready exists");
  EXPECT_EQ(MessageOf([&] { b.sheets.Add().SetName(u"s5000"); }), "(no error)");
}

TEST(Sheets, ItemsOutOfRange) {
  Book b;
  b.sheets.Add();
  for (int i : {-1, 1, 1000}) EXPECT_EQ(MessageOf([&] { b.sheets.Items(i); }), "Argument out of range") << i;
}

TEST(SheetDimension, SettersWriteTheRecordWithSixteenBitRules) {
  struct Case {
    uint32_t col1, row1, col2, row2;
    uint32_t recRow1, recRow2p1, recCol1, recCol2p1;
  };
  // A first column of 300 is stored as 255 and pulls the last column to 255 as well, while 254 is
  // kept and its last column 260 becomes 261. Rows behave alike: 70000 gives 0xFFFF twice, but
  // 0xFFFE is kept with 0x10000 behind it, which fits because rows have 32 bits. A last column of
  // 70000 wraps: 70001 - 65536 = 4465.
  const std::vector<Case> cases = {
      {0, 0, 2, 9, 0, 10, 0, 3},
      {1, 2, 3, 9, 2, 10, 1, 4},                  // B3:D10
      {0, 0, 2, 99999, 0, 100000, 0, 3},          // last row above 0xFFFF stays itself + 1
      {300, 0, 400, 5, 0, 6, 255, 255},           // first column above 254
      {254, 0, 260, 5, 0, 6, 254, 261},
      {0, 70000, 2, 80000, 0xFFFF, 0xFFFF, 0, 3},  // first row above 0xFFFE
      {0, 0xFFFE, 2, 0xFFFF, 0xFFFE, 0x10000, 0, 3},
      {0, 0, 70000, 0, 0, 1, 0, (70001u & 0xFFFF)},
  };
  for (const Case& k : cases) {
    Book b;
    TSheet& s = b.sheets.Add();
    s.SetFirstCol(k.col1);
    s.SetFirstRow(k.row1);
    s.SetLastCol(k.col2);
    s.SetLastRow(k.row2);
    EXPECT_EQ(s.FirstCol(), k.col1);
    EXPECT_EQ(s.LastRow(), k.row2);
    const uint8_t* d = s.FRecords.DIMENSIONS();
    EXPECT_EQ(Get32(d + 0), k.recRow1) << k.col1 << "/" << k.row1;
    EXPECT_EQ(Get32(d + 4), k.recRow2p1) << k.col1 << "/" << k.row1;
    EXPECT_EQ(Get16(d + 8), k.recCol1) << k.col1 << "/" << k.row1;
    EXPECT_EQ(Get16(d + 10), k.recCol2p1) << k.col1 << "/" << k.row1;
  }
}

TEST(SheetDimension, AfterFileReadBelowOpenXmlTakesTheRecordBack) {
  struct Case {
    uint32_t col1, row1, col2, row2;
    uint32_t firstCol, firstRow, lastCol, lastRow;
  };
  // In the last case the record holds 0xFFFF for both rows and 255 for both columns. Reading back
  // takes one off the last values, so the range ends before it starts: rows 65535 to 65534,
  // columns 255 to 254.
  const std::vector<Case> cases = {
      {1, 2, 3, 9, 1, 2, 3, 9},                 // B3:D10 round trip
      {0, 0, 2, 99999, 0, 0, 2, 99999},         // more than 65536 rows keep their last row
      {0, 0, 2, 1048575, 0, 0, 2, 1048575},
      {300, 70000, 400, 80000, 255, 0xFFFF, 254, 0xFFFE},
  };
  for (const Case& k : cases) {
    Book b;
    TSheet& s = b.sheets.Add();
    s.SetFirstCol(k.col1);
    s.SetFirstRow(k.row1);
    s.SetLastCol(k.col2);
    s.SetLastRow(k.row2);
    s.AfterFileRead(xvExcel97);
    EXPECT_EQ(s.FirstCol(), k.firstCol);
    EXPECT_EQ(s.FirstRow(), k.firstRow);
    EXPECT_EQ(s.LastCol(), k.lastCol);
    EXPECT_EQ(s.LastRow(), k.lastRow);
  }
}

TEST(SheetDimension, LegacyRecordAndOpenXmlVersion) {
  Book b;
  TSheet& s = b.sheets.Add();
  s.IntWriteNumber(5, 50, 0, 1);
  s.AfterFileRead(xvExcel97);  // no DIMENSIONS record: all zero despite the cell
  EXPECT_EQ(s.LastRow() + s.LastCol() + s.FirstRow() + s.FirstCol(), 0u);
  const uint8_t dim[14] = {0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 3, 0, 0, 0};
  s.FRecords.UpdateDefault(0x0200, dim, 14);
  s.AfterFileRead(xvExcel50);
  EXPECT_EQ(s.FirstRow(), 0u);
  EXPECT_EQ(s.LastRow(), 9u);
  EXPECT_EQ(s.FirstCol(), 0u);
  EXPECT_EQ(s.LastCol(), 2u);
  EXPECT_EQ(s.AsString(5, 50), u"1");  // outside the dimension, still readable

  // A negative stored last row gives 0.
  const uint8_t neg[14] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  s.FRecords.UpdateDefault(0x0200, neg, 14);
  s.AfterFileRead(xvExcel97);
  EXPECT_EQ(s.LastRow(), 0u);

  // The Open XML version leaves the dimension as set.
  s.SetFirstCol(1);
  s.SetFirstRow(70000);
  s.SetLastCol(3);
  s.SetLastRow(80000);
  s.AfterFileRead(xvExcel2007);
  EXPECT_EQ(s.FirstRow(), 70000u);
  EXPECT_EQ(s.LastRow(), 80000u);
}

TEST(SheetDimension, FromTheCells) {
  // The limits are globals that a workbook's version changes, so the test sets them to the full
  // store before it relies on them.
  MaxColIndex = kStoreMaxCol;
  MaxRowIndex = kStoreMaxRow;
  Book b;
  TSheet& s = b.sheets.Add();
  s.IntWriteBlank(1, 1, 0);
  s.IntWriteNumber(3, 4, 0, 1);
  s.IntWriteBlank(8, 9, 0);
  // Blank cells count here: the ones at column 1, row 1 and column 8, row 9 span the range.
  // CalcDimensionsEx passes over them and is left with the number at column 3, row 4.
  s.CalcDimensions();
  EXPECT_EQ(s.FirstCol(), 1u);
  EXPECT_EQ(s.FirstRow(), 1u);
  EXPECT_EQ(s.LastCol(), 8u);
  EXPECT_EQ(s.LastRow(), 9u);
  s.CalcDimensionsEx();
  EXPECT_EQ(s.FirstCol(), 3u);
  EXPECT_EQ(s.FirstRow(), 4u);
  EXPECT_EQ(s.LastCol(), 3u);
  EXPECT_EQ(s.LastRow(), 4u);
  EXPECT_EQ(Get32(s.FRecords.DIMENSIONS() + 4), 5u);
}

TEST(SheetWrite, StringCellsByIndexAndByText) {
  Book b;
  TSheet& s = b.sheets.Add();
  b.sst.SetTotalCount(10);
  for (int i = 0; i < 10; ++i) {
    // Entries 3 and 7 get the same text, so the table has ten indices but nine different texts.
    const std::string t = (i == 3 || i == 7) ? "same" : "t" + std::to_string(i);
    b.sst.AddRead(0, reinterpret_cast<const uint8_t*>(t.data()), static_cast<uint32_t>(t.size()), nullptr, 0,
                  nullptr, 0);
  }
  s.IntWriteSSTStringIndex(0, 0, 0, 3);
  s.IntWriteSSTStringIndex(0, 1, 0, 7);
  EXPECT_EQ(b.sst.GetSST(3)->RefCount, 3);  // one merge, two cells
  EXPECT_EQ(MessageOf([&] { s.IntWriteSSTStringIndex(0, 2, 0, 10); }), "List index out of bounds (10)");
  EXPECT_EQ(s.CellType(0, 2), ctNone);
  s.IntWriteSSTString(1, 0, 0, u"\u5f20\u4e09");
  // The index list is dropped here, so writes by index have to come before it. The cells keep
  // their texts because they hold the entries themselves and not the indices.
  s.AfterFileRead(xvExcel97);
  EXPECT_EQ(b.sst.IndexCount(), 0u);
  EXPECT_EQ(s.AsString(0, 0), u"same");
  EXPECT_EQ(s.AsString(0, 1), u"same");
  EXPECT_EQ(s.AsString(1, 0), u"\u5f20\u4e09");
}

TEST(SheetWrite, ErrorValuesAndPositionsOutsideTheStore) {
  Book b;
  TSheet& s = b.sheets.Add();
  s.IntWriteNumber(0, 0, 0, 5);
  // errError is refused as a plain cell value, before the old cell is touched, yet the error
  // formula below takes it as its result.
  EXPECT_EQ(MessageOf([&] { s.IntWriteError(0, 0, 0, errError); }), "Invalid cell error value");
  EXPECT_EQ(s.AsString(0, 0), u"5");  // nothing replaced
  s.IntWriteError(1, 0, 0, errDiv0);
  EXPECT_EQ(s.AsString(1, 0), u"#DIV/0!");
  s.WriteRawEx7ErrFormula(2, 0, 0, u"1/0", errError, 0, 0xFFFF);
  auto* f = static_cast<TErrorFormulaCell*>(s.Cell(2, 0));
  EXPECT_EQ(f->FErrorValue, errError);
  EXPECT_EQ(f->FSharedIndex, -1);
  EXPECT_TRUE(f->FIsEx12);
  EXPECT_EQ(f->FDataSize(), 6u);
  EXPECT_EQ(f->FFormulaOptions, foCA);

  // The nearest positions outside the store, on all four sides: columns run from 0 to 16383 and
  // rows from 0 to 1048575. Reads there answer with nothing, writes throw.
  for (auto [c, r] : std::vector<std::pair<int32_t, int32_t>>{{-1, 0}, {0, -1}, {16384, 0}, {0, 1048576}}) {
    EXPECT_EQ(s.Cell(c, r), nullptr);
    EXPECT_EQ(s.CellType(c, r), ctNone);
    EXPECT_EQ(s.AsString(c, r), u"");
    EXPECT_THROW(s.IntWriteNumber(c, r, 0, 1), Error);
    EXPECT_THROW(s.IntWriteSSTString(c, r, 0, u"x"), Error);
  }
  EXPECT_EQ(b.sst.UniqueCount(), 0u);  // refused writes add no string
  s.IntWriteNumber(16383, 1048575, 0, 2);
  EXPECT_EQ(s.AsString(16383, 1048575), u"2");
}

TEST(SheetWrite, LegacyFormulaCellsCopyTheirBytes) {
  Book b;
  TSheet& s = b.sheets.Add();
  const uint8_t tokens[] = {0x1E, 0x02, 0x00, 0xAA};
  const uint8_t arr[] = {1, 2, 3};
  // Four bytes are passed with a formula size of 3: the cell copies all four and records the 3
  // separately.
  s.WriteRawNumFormula(0, 0, 0, tokens, 4, 3, 2.0);
  s.WriteRawStrFormula(1, 0, 0, tokens, 4, 3, u"abc");
  s.WriteRawBoolFormula(2, 0, 0, tokens, 4, 3, true);
  s.WriteRawErrFormula(3, 0, 0, tokens, 4, 3, 0x2A);
  s.WriteRawNumArrayFormula(4, 0, 0, tokens, 4, 3, 1.5, arr, 3, true);
  s.WriteRawStrArrayFormula(5, 0, 0, tokens, 4, 3, u"x", arr, 3, false);
  auto* n = static_cast<TNumberFormulaCell*>(s.Cell(0, 0));
  EXPECT_EQ(n->FPTGS, std::vector<uint8_t>(tokens, tokens + 4));
  EXPECT_EQ(n->FFmlaSize, 3u);
  EXPECT_EQ(n->FSharedIndex, -1);
  EXPECT_FALSE(n->FIsEx12);
  auto* a = static_cast<TNumberArrayFormulaCell*>(s.Cell(4, 0));
  EXPECT_EQ(a->FArraySize(), 3u);
  EXPECT_TRUE(a->FIsChild);
  // The six cells have the same tokens but different texts, so the text comes from the stored
  // result and not from working out the formula. The error byte 0x2A shows as #N/A.
  const std::vector<std::u16string> texts = {u"2", u"abc", u"TRUE", u"#N/A", u"1.5", u"x"};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(s.AsString(c, 0), texts[static_cast<size_t>(c)]) << c;
}

// A sheet's cells and the table's counts as a load leaves them.
struct Written {
  std::vector<std::u16string> texts;  // of cells (c, r), c < 4, r < rows
  std::map<std::u16string, int32_t> refs;
  int32_t total = 0;
  size_t unique = 0;
  bool operator==(const Written&) const = default;
};

Written Outcome(Book& b, TSheet& s, int rows) {
  Written w;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 4; ++c) w.texts.push_back(s.AsString(c, r));
  b.sst.ForEach([&](const TXLSString* e) { w.refs[TSST2::GetItem(e)] = e->RefCount; });
  w.total = b.sst.TotalCount();
  w.unique = b.sst.UniqueCount();
  return w;
}

// Texts written during a load wait to go into the table together: the
// cells, and the table's counts (each write counted once, also one written
// over), are those of the same writes outside a load.
TEST(SheetLoad, TextsWrittenDuringALoadAgreeWithTextsWrittenAtOnce) {
  using Writes = std::function<void(TSheet&)>;
  const std::u16string longText(5000, u'\u5f20');
  const struct {
    const char* name;
    int rows;
    Writes writes;
  } cases[] = {
      {"many texts with repeats, over several batches", 700,
       [](TSheet& s) {
         for (int r = 0; r < 700; ++r) {
           s.IntWriteSSTString(0, r, 0, u"\u540d" + Ascii(std::to_string(r % 37)));
           s.IntWriteSSTString(1, r, 0, Ascii(std::to_string(r)));
         }
       }},
      {"texts written over by a text, a number and a position", 3,
       [](TSheet& s) {
         s.IntWriteSSTString(0, 0, 0, u"first");
         s.IntWriteSSTString(0, 0, 0, u"second");
         s.IntWriteSSTString(1, 0, 0, u"gone");
         s.IntWriteNumber(1, 0, 0, 5);
         s.IntWriteSSTString(2, 1, 0, u"also gone");
         s.IntWriteSSTStringIndex(2, 1, 0, 0);
         s.IntWriteSSTStringIndex(3, 2, 0, 0);
         s.IntWriteSSTString(3, 2, 0, u"after a position");
       }},
      {"a long text among short ones, and an empty one", 2,
       [&longText](TSheet& s) {
         s.IntWriteSSTString(0, 0, 0, u"a");
         s.IntWriteSSTString(1, 0, 0, longText);
         s.IntWriteSSTString(2, 0, 0, u"a");
         s.IntWriteSSTString(0, 1, 0, u"");
         s.IntWriteSSTString(1, 1, 0, longText);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written direct, loaded;
    for (const bool load : {false, true}) {
      Book b;
      b.sst.BeginXML();
      b.sst.AddXML(u"item");
      TSheet& s = b.sheets.Add();
      if (load) b.sheets.BeginLoad();
      c.writes(s);
      if (load) b.sheets.EndLoad();
      (load ? loaded : direct) = Outcome(b, s, c.rows);
    }
    EXPECT_EQ(loaded, direct);
    EXPECT_FALSE(direct.texts.empty());
  }
}

// A text written before the table is being filled and one written over it
// while the table is filled wait in two different ways: each cell ends with
// the text last written to it, or, when the filling failed, the held cells
// are dropped and the earlier ones keep their texts.
TEST(SheetLoad, TextsWaitingBeforeAndWhileTheTableIsFilledStayApart) {
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "complete" : "failed");
    Book b;
    TSheet& s = b.sheets.Add();
    b.sheets.BeginLoad();
    s.IntWriteSSTString(0, 0, 0, u"before");
    s.IntWriteSSTString(0, 1, 0, u"kept");
    b.sst.BeginFilling();
    s.IntWriteSSTString(0, 0, 0, u"held");
    s.IntWriteSSTString(1, 0, 0, u"later");
    s.IntWriteSSTStringIndex(2, 0, 0, 0);
    b.sst.BeginXML();
    b.sst.AddXML(u"item");
    b.sst.EndFilling(complete);
    b.sheets.EndLoad();
    EXPECT_EQ(s.AsString(0, 1), u"kept");
    if (complete) {
      EXPECT_EQ(s.AsString(0, 0), u"held");
      EXPECT_EQ(s.AsString(1, 0), u"later");
      EXPECT_EQ(s.AsString(2, 0), u"item");
    } else {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(s.CellType(c, 0), ctNone) << c;
    }
  }
}

// A position the table lacks, met when the held cells are settled: the
// cells written before it keep their entries, the later ones are dropped,
// and the error comes once everything is settled.
TEST(SheetLoad, UnknownHeldPositionFailsTheEndOfTheLoad) {
  Book b;
  TSheet& s = b.sheets.Add();
  b.sheets.BeginLoad();
  s.IntWriteSSTString(0, 0, 0, u"batched");
  b.sst.BeginFilling();
  s.IntWriteSSTStringIndex(0, 1, 0, 0);
  s.IntWriteSSTStringIndex(0, 2, 0, 4);
  s.IntWriteSSTString(0, 3, 0, u"after it");
  b.sst.BeginXML();
  b.sst.AddXML(u"item");
  b.sst.EndFilling(true);
  EXPECT_EQ(MessageOf([&] { b.sheets.EndLoad(); }), "List index out of bounds (4)");
  EXPECT_EQ(s.AsString(0, 0), u"batched");
  EXPECT_EQ(s.AsString(0, 1), u"item");
  EXPECT_EQ(s.CellType(0, 2), ctNone);
  EXPECT_EQ(s.CellType(0, 3), ctNone);
  EXPECT_EQ(b.sst.GetSST(0)->RefCount, 1);
  EXPECT_EQ(MessageOf([&] { b.sheets.EndLoad(); }), "(no error)");  // nothing waits any more
}

TEST(Sheets, ClearDataEmptiesTheSheet) {
  Book b;
  TSheet& s = b.sheets.Add();
  s.IntWriteNumber(1, 1, 0, 1);
  s.SetLastRow(10);
  s.ClearData();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.LastRow(), 0u);
  // An empty sheet is stored as 0. That differs from a sheet whose last row is 0, which is stored
  // as 1.
  EXPECT_EQ(Get32(s.FRecords.DIMENSIONS() + 4), 0u);
}

}  // namespace
}  // namespace rc
