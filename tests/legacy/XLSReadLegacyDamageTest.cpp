// Damaged workbook streams: every cut of a producer's stream and single-byte
// corruptions load or fail with rc::Error, never crash or hang; damage that
// would lose, move or empty cells, rows or sheets is refused with a message
// naming it, while the undamaged twin reads and records the checker does
// not use are read whatever their shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "legacy/LegacyBiffBuilder.h"
#include "legacy/LegacyReader.h"
#include "platform/CompoundFile.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

std::vector<uint8_t> WorkbookStream(const char* rel) {
  auto cf = TCompoundFile::Open(Utf8ToUtf16(std::string(RC_FIXTURES_DIR) + "/" + rel));
  auto s = cf->OpenStream(u"Workbook");
  std::vector<uint8_t> out(s->Size());
  s->Read(out.data(), out.size());
  return out;
}

// Loads the stream in a compound document; true when it loaded, false when
// it failed with the engine's error. Anything else fails the test.
bool Survives(const std::vector<uint8_t>& stream) {
  const auto file = test::InCompound(stream);
  TTabulon4 xls;
  try {
    LoadLegacyFromBytes(xls, file.data(), file.size());
  } catch (const Error&) {
    EXPECT_GE(xls.Sheets().Count(), 1);
    return false;
  }
  xls.GetSheet(0).AsString(0, 0);
  return true;
}

TEST(LegacyDamage, EveryCutOfAProducerStream) {
  // The stream ends with the last sheet's EOF: every shorter stream has
  // lost records and is refused.
  // Taken at every record boundary (where a cut used to read silently)
  // and every few bytes between.
  const auto full = WorkbookStream("producers/gnumeric_biff8.xls");
  ASSERT_TRUE(Survives(full));
  std::vector<size_t> cuts;
  for (size_t at = 0; at + 4 <= full.size(); at += 4 + (full[at + 2] | full[at + 3] << 8)) cuts.push_back(at);
  for (size_t n = 4; n < full.size(); n += 7) cuts.push_back(n);
  for (size_t n : cuts) {
    if (n == 0) continue;
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_FALSE(Survives(cut)) << n;
  }
}

TEST(LegacyDamage, SingleByteCorruptions) {
  const auto full = WorkbookStream("producers/libreoffice_biff8.xls");
  std::mt19937 rng(4242);
  for (int i = 0; i < 600; ++i) {
    auto bad = full;
    const size_t at = rng() % bad.size();
    bad[at] = static_cast<uint8_t>(rng());
    Survives(bad);
  }
}


// ---------------------------------------------------------------------------
// Damage that changes cells, rows or the sheet list

using namespace rc::test;

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Hex8(size_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08zX", v);
  return b;
}

// LABEL of BIFF8: row, column, format, count, option byte 0, characters.
Bytes Label(uint16_t row, uint16_t col, const std::string& text, int countDelta = 0) {
  return Rec(0x0204, B().u16(row).u16(col).u16(15).u16(static_cast<unsigned>(static_cast<int>(text.size()) + countDelta))
                         .u8(0)
                         .chars(text));
}
Bytes Row(uint16_t row, uint16_t lastColPlus1) {
  return Rec(0x0208, B().u16(row).u16(0).u16(lastColPlus1).u16(255).u32(0).u16(0x0100).u16(15));
}
Bytes MulRk(uint16_t row, uint16_t col, int n) {
  B d;
  d.u16(row).u16(col);
  for (int i = 0; i < n; ++i) d.u16(15).u32(0x3FF00000);  // 1.0
  return Rec(0x00BD, d.u16(static_cast<unsigned>(col + n - 1)));
}
Bytes SstOf(const std::vector<std::string>& strings) {
  B d;
  d.u32(static_cast<uint32_t>(strings.size())).u32(static_cast<uint32_t>(strings.size()));
  for (const auto& t : strings) d.raw(Str8(t));
  return Rec(0x00FC, d);
}
// A record with one byte more (or less) than given.
Bytes Resized(const Bytes& record, int delta) {
  Bytes data(record.begin() + 4, record.end());
  data.resize(static_cast<size_t>(static_cast<int>(data.size()) + delta), 0);
  return Rec(static_cast<uint16_t>(record[0] | record[1] << 8), data);
}

// The twin every case damages: globals with an SST and two sheets; the
// roster sheet holds rows, a text, SST texts and numbers.
struct Parts {
  Bytes globals = SstOf({"Name", "ID"});
  std::vector<std::string> names = {"Roster", "Notes"};
  Bytes row0 = Row(0, 2), row1 = Row(1, 3);
  Bytes cells = Cat({LabelSst(0, 0, 0), LabelSst(0, 1, 1), Label(1, 0, "Zhang"), Number(1, 1, 4.5), Rk(1, 2, 0x3FF00000)});
  Bytes tail = Number(2, 0, 7);
  Bytes notes = Label(0, 0, "note");
  Bytes Sheet1() const { return Cat({Dimensions8(0, 3, 0, 3), row0, row1, cells, tail}); }
  Bytes Stream() const { return Workbook8(names, globals, {Sheet1(), notes}); }
};

struct Loaded {
  std::string error;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> sheet1;  // rows 0..2, columns 0..2
};

Loaded LoadFile(const Bytes& file) {
  Loaded r;
  TTabulon4 xls;
  try {
    LoadLegacyFromBytes(xls, file.data(), file.size());
  } catch (const Error& e) {
    r.error = e.what();
    return r;
  }
  for (int i = 0; i < xls.Sheets().Count(); ++i) r.names.push_back(U8(xls.GetSheet(i).Name()));
  for (int row = 0; row < 3; ++row) {
    std::vector<std::string> line;
    for (int col = 0; col < 3; ++col) line.push_back(U8(xls.GetSheet(0).AsString(col, row)));
    r.sheet1.push_back(line);
  }
  return r;
}
Loaded LoadStream(const Bytes& stream) { return LoadFile(InCompound(stream)); }

const std::vector<std::vector<std::string>> kTwinCells = {
    {"Name", "ID", ""}, {"Zhang", "4.5", "1"}, {"7", "", ""}};

TEST(LegacyDamageClasses, TheUndamagedTwinReads) {
  const Loaded r = LoadStream(Parts().Stream());
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.names, (std::vector<std::string>{"Roster", "Notes"}));
  EXPECT_EQ(r.sheet1, kTwinCells);
}

struct DamageCase {
  const char* name;
  std::function<Bytes()> stream;
  std::string message;  // the error's end; "record # <n>, <type> " when the record is named too
  std::string record = {};
};

TEST(LegacyDamageClasses, EachClassIsRefusedWithItsMessage) {
  const Parts twin;
  const size_t full = twin.Stream().size();
  const size_t eof = 4;
  const std::vector<DamageCase> cases = {
      // Cuts at a record boundary: inside the last sheet, inside the first,
      // between the sheets, inside the globals.
      {"last sheet without its EOF",
       [&] { Bytes s = twin.Stream(); s.resize(full - eof); return s; },
       "The workbook stream ends at offset " + Hex8(full - eof) + " before the EOF record of sheet 2"},
      {"first sheet cut after a row",
       [&] {
         Bytes s = Workbook8(twin.names, twin.globals, {twin.Sheet1(), twin.notes});
         const size_t sheet1End = full - (Bof8(0x10).size() + twin.notes.size() + eof) - eof;
         s.resize(sheet1End - twin.tail.size());
         return s;
       },
       "before the EOF record of sheet 1"},
      {"second sheet missing",
       [&] { Bytes s = twin.Stream(); s.resize(full - (Bof8(0x10).size() + twin.notes.size() + eof)); return s; },
       "The workbook stream ends at offset " + Hex8(full - (Bof8(0x10).size() + twin.notes.size() + eof)) +
           " after 1 of the 2 sheets its BOUNDSHEET records list"},
      {"globals cut", [&] { return Cat({Bof8(0x0005), Boundsheet8("Roster"), twin.globals}); },
       "before the EOF record of the workbook globals"},
      {"sheet without EOF before the next sheet's BOF",
       [&] { return Cat({Workbook8(twin.names, twin.globals, {}), Bof8(0x10), twin.Sheet1(), Bof8(0x10), twin.notes, Eof()}); },
       "BOF record of a new substream inside sheet 1, which has no EOF record", "0809 "},
      {"chart sheet listed last, cut",
       [&] {
         return Cat({Bof8(0x0005), Boundsheet8("Roster"), Boundsheet8("Chart", 0, 2), twin.globals, Eof(), Bof8(0x10),
                     twin.Sheet1(), Eof(), Bof8(0x20), Number(0, 0, 1)});
       },
       "before the EOF record of sheet 2"},
      // A zeroed stretch: the tail NUMBER's 18 bytes read as records of type 0000.
      {"zeroed record", [&] { Parts p = twin; p.tail = Bytes(p.tail.size(), 0); return p.Stream(); },
       "\rRecord type 0000 is no record: the stream is damaged here", "0000 "},
      {"NUMBER one byte long", [&] { Parts p = twin; p.tail = Resized(p.tail, 1); return p.Stream(); },
       "\rRecord of 15 bytes is longer than the 14 bytes of its fields", "0203 "},
      {"NUMBER one byte short", [&] { Parts p = twin; p.tail = Resized(p.tail, -1); return p.Stream(); },
       "\rRecord of 13 bytes is too short for its fields", "0203 "},
      {"RK one byte long",
       [&] { Parts p = twin; p.cells = Cat({p.cells, Resized(Rk(2, 1, 0x3FF00000), 1)}); return p.Stream(); },
       "\rRecord of 11 bytes is longer than the 10 bytes of its fields", "027E "},
      {"LABELSST swallowing the next record",
       [&] { Parts p = twin; p.cells = Cat({Resized(LabelSst(2, 2, 0), 18), p.cells}); return p.Stream(); },
       "\rRecord of 28 bytes is longer than the 10 bytes of its fields", "00FD "},
      {"ROW one byte long", [&] { Parts p = twin; p.row1 = Resized(p.row1, 1); return p.Stream(); },
       "\rRecord of 17 bytes is longer than the 16 bytes of its fields", "0208 "},
      {"LABEL count shorter than its text",
       [&] { Parts p = twin; p.cells = Cat({p.cells, Label(2, 1, "Wang Fang", -4)}); return p.Stream(); },
       "\rLABEL record of 18 bytes does not match its text, which ends after 14 bytes", "0204 "},
      {"LABEL count longer than its text",
       [&] { Parts p = twin; p.cells = Cat({p.cells, Label(2, 1, "Wang", 2)}); return p.Stream(); },
       "\rRecord of 13 bytes is too short for its fields", "0204 "},
      {"NUMBER at column 256", [&] { Parts p = twin; p.tail = Number(2, 256, 7); return p.Stream(); },
       "\rCell in column 256 lies beyond the last column of the format (255, counted from 0)", "0203 "},
      {"LABELSST at column 300", [&] { Parts p = twin; p.cells = Cat({p.cells, LabelSst(2, 300, 0)}); return p.Stream(); },
       "\rCell in column 300 lies beyond", "00FD "},
      {"MULRK running past column 255",
       [&] { Parts p = twin; p.cells = Cat({p.cells, MulRk(2, 250, 7)}); return p.Stream(); },
       "\rCell in column 256 lies beyond", "00BD "},
      {"MULRK longer than its columns",
       [&] {
         Parts p = twin;
         Bytes m = MulRk(2, 0, 2);
         m.insert(m.end() - 2, {15, 0, 0, 0, 0xF0, 0x3F});  // a third entry, the last column still 1
         m[2] = static_cast<uint8_t>(m.size() - 4);
         p.cells = Cat({p.cells, m});
         return p.Stream();
       },
       "\rMULRK record of 24 bytes does not match its columns 0 to 1", "00BD "},
      {"MULBLANK of an odd length",
       [&] {
         Parts p = twin;
         p.cells = Cat({p.cells, Rec(0x00BE, B().u16(2).u16(0).u16(15).u16(15).u8(0).u16(1))});
         return p.Stream();
       },
       "\rMULBLANK record of 11 bytes does not match its columns 0 to 1", "00BE "},
      {"second sheet's BOF damaged: its cells after the first sheet's EOF",
       [&] {
         Bytes s = twin.Stream();
         const size_t bof2 = full - (Bof8(0x10).size() + twin.notes.size() + eof);
         s[bof2] = 0x00;  // 0809 becomes 0800, no BOF
         return s;
       },
       "\rCell or row record after the EOF record of sheet 1, outside any sheet", "0204 "},
      {"no BOUNDSHEET", [&] { Parts p = twin; p.names = {}; return p.Stream(); },
       "\rThe workbook globals list no sheet (no BOUNDSHEET record)", "000A "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded r = LoadStream(c.stream());
    EXPECT_TRUE(EndsWith(r.error, c.message) || r.error.find(c.message) != std::string::npos) << r.error;
    if (!c.record.empty()) {
      EXPECT_EQ(r.error.rfind("Error on reading record # ", 0), 0u) << r.error;
      EXPECT_NE(r.error.find(", " + c.record + "Offs: "), std::string::npos) << r.error;
    }
  }
}

TEST(LegacyDamageClasses, WhatStaysSoundStillReads) {
  const Parts twin;
  // Cells at the last column; a LABEL with 16-bit characters; an RSTRING
  // whose formatting runs follow its text; a BOOLERR padded to 9 bytes; a
  // nested chart; the stream padded with zeros after the last EOF.
  Parts p = twin;
  p.cells = Cat({p.cells, Number(2, 255, 1), MulRk(2, 250, 6),
                 Rec(0x0204, B().u16(2).u16(2).u16(15).u16(2).u8(1).u16(0x5F20).u16(0x4F1F)),
                 Rec(0x00D6, B().u16(2).u16(3).u16(15).u16(2).chars("ab").u8(1).u8(0).u8(0)),
                 Rec(0x0205, B().u16(2).u16(4).u16(15).u8(1).u8(0).u8(0)), Bof8(0x0020), Number(0, 0, 5), Eof()});
  Bytes s = p.Stream();
  s.resize(s.size() + 3987, 0);
  const Loaded r = LoadStream(s);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.names, (std::vector<std::string>{"Roster", "Notes"}));
  EXPECT_EQ(r.sheet1[0], kTwinCells[0]);
  EXPECT_EQ(r.sheet1[1], kTwinCells[1]);
  EXPECT_EQ(r.sheet1[2][2], "\u5f20\u4f1f");

  // A chart sheet listed last ends the load at its EOF.
  const Loaded chart = LoadStream(Cat({Bof8(0x0005), Boundsheet8("Roster"), Boundsheet8("Chart", 0, 2), twin.globals,
                                       Eof(), Bof8(0x10), twin.Sheet1(), Eof(), Bof8(0x20), Number(0, 0, 1), Eof(),
                                       Bytes(100, 0)}));
  ASSERT_EQ(chart.error, "");
  EXPECT_EQ(chart.sheet1, kTwinCells);

  // BIFF2 keeps its DIMENSIONS of type 0000.
  const Bytes biff2 = PlainSheet(2, Cat({Rec(0x0000, B().u16(0).u16(1).u16(0).u16(1)),
                                        Rec(0x0004, B().u16(0).u16(0).u8(0).u8(0).u8(0).u8(3).chars("abc"))}));
  const Loaded old = LoadFile(biff2);
  ASSERT_EQ(old.error, "");
  EXPECT_EQ(old.sheet1[0][0], "abc");
  // A plain BIFF4 stream cut before its EOF is refused like a compound one.
  Bytes biff4 = PlainSheet(4, Label8(4, 0, 0, {'a'}));
  biff4.resize(biff4.size() - 4);
  EXPECT_EQ(LoadFile(biff4).error, "The workbook stream ends at offset " + Hex8(biff4.size()) +
                                       " before the EOF record of sheet 1");
}

TEST(LegacyDamageClasses, TwoWorkbookStreamsAreRefused) {
  const Bytes stream = Parts().Stream();
  Parts other;
  other.tail = Number(2, 0, 8);
  // Workbook beside Book: Workbook is read (as biff5-rich-text-string.xls has it).
  const Loaded both = LoadFile(BuildCfb({{u"Book", other.Stream()}, {u"Workbook", stream}}).Bytes);
  ASSERT_EQ(both.error, "");
  EXPECT_EQ(both.sheet1, kTwinCells);
  for (const char16_t* second : {u"Workbook", u"WORKBOOK"}) {
    const Loaded r = LoadFile(BuildCfb({{u"Workbook", stream}, {second, other.Stream()}}).Bytes);
    EXPECT_EQ(r.error, "Compound file: the root storage holds 2 streams named \"Workbook\"");
  }
  EXPECT_EQ(LoadFile(BuildCfb({{u"Book", stream}, {u"Book", stream}}).Bytes).error,
            "Compound file: the root storage holds 2 streams named \"Book\"");
}

TEST(LegacyDamageClasses, SwappedByteOrderFieldReads) {
  Bytes file = InCompound(Parts().Stream());
  file[28] = 0xFF;
  file[29] = 0xFE;
  const Loaded r = LoadFile(file);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.sheet1, kTwinCells);
}

// ---------------------------------------------------------------------------
// Records the checker does not use: read whatever their shape

TEST(LegacyUnusedRecords, ShapeDoesNotRefuseTheWorkbook) {
  const Parts twin;
  struct Case {
    const char* name;
    Bytes globals, sheet;
  };
  const std::vector<Case> cases = {
      {"HEADER and FOOTER of 2 bytes (empty text, no option byte)", {}, Cat({Rec(0x0014, {0, 0}), Rec(0x0015, {0, 0})})},
      {"HEADER and FOOTER of no bytes", {}, Cat({Rec(0x0014, {}), Rec(0x0015, {})})},
      {"HEADER text cut short", {}, Rec(0x0014, B().u16(9).u8(0).chars("abc"))},
      {"FOOTER of 1 byte", {}, Rec(0x0015, {7})},
      {"COLINFO cut short", {}, Rec(0x007D, B().u16(0).u16(3).u16(2000))},
      {"FONT cut short", Rec(0x0031, B().u16(200).u16(0)), {}},
      {"FONT name cut short", Rec(0x0031, B().u16(200).u16(0).u16(0x7FFF).u16(400).u16(0).u8(0).u8(0).u8(0).u8(0).u8(9).u8(0).chars("Ar")), {}},
      {"FORMAT cut short", Rec(0x041E, B().u16(164).u16(20).u8(0).chars("0.0")), {}},
      {"FORMAT of 1 byte", Rec(0x041E, {1}), {}},
      {"XF cut short", Rec(0x00E0, {0, 0, 1}), {}},
      // Settings records repeated with another size: the first stays.
      {"SETUP twice, of two sizes", {}, Cat({Rec(0x00A1, Bytes(34, 0)), Rec(0x00A1, Bytes(30, 0))})},
      {"PRINTGRIDLINES twice, of two sizes", {}, Cat({Rec(0x002B, {0, 0}), Rec(0x002B, {0, 0, 0})})},
      {"WINDOW2 twice, of two sizes", {}, Cat({Rec(0x023E, Bytes(18, 0)), Rec(0x023E, Bytes(22, 0))})},
      {"DEFCOLWIDTH twice, of two sizes", {}, Cat({Rec(0x0055, {8, 0}), Rec(0x0055, {8, 0, 0})})},
      {"WRITEACCESS twice, of two sizes", Cat({Rec(0x005C, Bytes(112, 0x20)), Rec(0x005C, Bytes(120, 0x20))}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts p = twin;
    p.globals = Cat({p.globals, c.globals});
    p.cells = Cat({c.sheet, p.cells});
    const Loaded r = LoadStream(p.Stream());
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.sheet1, kTwinCells);
  }
  // An empty text is empty; a whole one is read.
  for (const Bytes& header : {Bytes{0, 0}, Bytes(B().u16(3).u8(0).chars("&P1"))}) {
    Parts p = twin;
    p.cells = Cat({Rec(0x0014, header), Rec(0x0015, {0, 0}), p.cells});
    const Bytes file = InCompound(p.Stream());
    TTabulon4 xls;
    LoadLegacyFromBytes(xls, file.data(), file.size());
    EXPECT_EQ(U8(xls.GetSheet(0).FPrintHeader), header.size() == 2 ? "" : "&P1");
    EXPECT_EQ(U8(xls.GetSheet(0).FPrintFooter), "");
  }
}

TEST(LegacySheetNames, NamesAreShownAsTheFileHasThem) {
  // "sheet2" is the second sheet's default name in other letter case.
  Parts p;
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"sheet1", "sheet2"}, std::vector<std::string>{"mysheet", "SHEET2"}}) {
    p.names = names;
    const Bytes file = InCompound(p.Stream());
    TTabulon4 xls;
    LoadLegacyFromBytes(xls, file.data(), file.size());
    ASSERT_EQ(xls.Sheets().Count(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(U8(xls.GetSheet(i).Name()), names[static_cast<size_t>(i)]);
      EXPECT_EQ(U8(xls.Sheets().FSheetNames[static_cast<size_t>(i)]), names[static_cast<size_t>(i)]);
    }
  }
}

}  // namespace
}  // namespace rc
