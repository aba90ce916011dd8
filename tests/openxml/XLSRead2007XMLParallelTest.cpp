// The shared-strings part read beside the worksheets gives what reading the
// parts one after the other gives: the same cells, entries, references and
// errors, for producer workbooks and for byte-built packages.
#include <gtest/gtest.h>

#include "openxml/TestZip.h"
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "NoThreads.h"
#include "openxml/OpenXmlReader.h"
#include "openxml/XLSRead2007XML.h"
#include "platform/Error.h"
#include "platform/LoadPlan.h"
#include "platform/Threads.h"
#include "platform/Utf.h"
#include "workbook/Cell4.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

using namespace rc;

namespace {

constexpr uint64_t kAlways = 0;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

using testzip::Member;
using testzip::Zip;

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string Rel(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRelNs + "/" + type + "\" Target=\"" + target + "\"/>";
}
std::string Styles() {
  return "<styleSheet xmlns=\"" + kMain +
         "\"><fonts><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
         "<fills><fill><patternFill patternType=\"none\"/></fill></fills><borders><border/></borders>"
         "<cellXfs><xf fontId=\"0\"/><xf fontId=\"0\"/></cellXfs></styleSheet>";
}
std::string Worksheet(const std::string& data) {
  return "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + data + "</sheetData></worksheet>";
}
std::string SST(const std::string& items) { return "<sst xmlns=\"" + kMain + "\">" + items + "</sst>"; }
std::string Si(const std::string& t) { return "<si><t>" + t + "</t></si>"; }
std::string S(const std::string& ref, int index, int style = 0) {
  return "<c r=\"" + ref + "\" t=\"s\"" + (style ? " s=\"" + std::to_string(style) + "\"" : std::string()) +
         "><v>" + std::to_string(index) + "</v></c>";
}

// A package with styles, shared strings and the given worksheets (named
// S1, S2, ...); the workbook part's sheets element may be replaced.
std::string Package(const std::string& sst, const std::vector<std::string>& sheets, int64_t sstDeclared = -1,
                    const std::string& workbookExtra = "") {
  std::string list, rels = Rel("rIdS", "sharedStrings", "sharedStrings.xml") + Rel("rIdT", "styles", "styles.xml");
  std::vector<Member> m;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    list += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += Rel("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
    m.push_back({"xl/worksheets/sheet" + n + ".xml", sheets[i]});
  }
  m.push_back({"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRelNs + "\"><sheets>" + list +
                                      "</sheets>" + workbookExtra + "</workbook>"});
  m.push_back({"xl/_rels/workbook.xml.rels",
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
                   "</Relationships>"});
  m.push_back({"xl/styles.xml", Styles()});
  m.push_back({"xl/sharedStrings.xml", sst, 8, sstDeclared});
  return Zip(m);
}

const char* const kCellTypeNames[] = {"none", "blank", "unused", "int", "float", "string", "bool", "error", "nf", "sf", "bf",
                                      "ef", "naf", "saf"};

// Everything a load leaves that the two ways of reading must agree on;
// after a failure only the message.
struct Outcome {
  std::string error;
  std::vector<std::string> lines;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << (o.error.empty() ? "(loaded)" : o.error) << ", " << o.lines.size() << " lines";
  for (size_t i = 0; i < o.lines.size() && i < 40; ++i) os << "\n  " << o.lines[i];
  return os;
}

Outcome Load(const std::string& bytes, uint64_t parallelBytes, uint64_t readAheadBytes = kNever,
             size_t pieceBytes = 0, bool fastForms = true) {
  TTabulon4 x;
  Outcome o;
  try {
    LoadXlsxFromMemory(x, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                       {.ParallelSSTBytes = parallelBytes,
                        .ReadAheadBytes = readAheadBytes,
                        .PieceBytes = pieceBytes,
                        .FastForms = fastForms});
  } catch (const Error& e) {
    o.error = e.what();
    return o;
  }
  for (int k = 0; k < x.Sheets().Count(); ++k) {
    TSheet& sh = x.GetSheet(k);
    o.lines.push_back("sheet " + U8(sh.Name()) + " cells " + std::to_string(sh.FCells.Count()));
    sh.FCells.ForEach([&](TCell* c) {
      std::string l = std::to_string(c->FCol) + "," + std::to_string(c->FRow) + " " +
                      kCellTypeNames[static_cast<int>(c->CellType())] + " f" + std::to_string(c->FFormatIndex) + " " +
                      U8(sh.AsString(c->FCol, static_cast<int32_t>(c->FRow)));
      if (c->CellType() == ctString) {
        const TXLSString* v = static_cast<TStringCell*>(c)->FValue;
        l += " entry " + std::to_string(v->Index) + " refs " + std::to_string(v->RefCount);
      }
      o.lines.push_back(l);
    });
    for (const TXLSRow& r : sh.FRows)
      o.lines.push_back("row " + std::to_string(r.FRow) + " height " + std::to_string(r.FHeight) + " format " +
                        std::to_string(r.FFormat) + " level " + std::to_string(r.FOutlineLevel) + " flags " +
                        std::to_string(r.FHidden) + std::to_string(r.FCustomFormat) + std::to_string(r.FCustomHeight) +
                        std::to_string(r.FCollapsed) + std::to_string(r.FPhonetic) + std::to_string(r.FThickTop) +
                        std::to_string(r.FThickBottom));
  }
  std::vector<std::string> entries;
  x.FSST.ForEach([&](const TXLSString* v) {
    std::string l = "entry " + U8(TSST2::GetItem(v)) + " index " + std::to_string(v->Index) + " refs " +
                    std::to_string(v->RefCount) + " options " + std::to_string(v->Options);
    for (int i = 0; i < x.FSST.GetFormatCount(v); ++i) {
      const TFontRun r = x.FSST.GetFont(v, i);
      l += " run " + std::to_string(r.Index) + ":" + std::to_string(r.Font);
    }
    entries.push_back(l);
  });
  std::sort(entries.begin(), entries.end());
  o.lines.insert(o.lines.end(), entries.begin(), entries.end());
  o.lines.push_back("total " + std::to_string(x.FSST.TotalCount()) + " unique " +
                    std::to_string(x.FSST.UniqueCount()));
  for (size_t i = 0; i < x.FFonts.Count(); ++i)
    o.lines.push_back("font " + U8(x.FFonts[i].Name) + " used " + std::to_string(x.FFonts[i].UsageCount));
  for (size_t i = 0; i < x.FFormats.Count(); ++i)
    o.lines.push_back("format " + std::to_string(i) + " used " + std::to_string(x.FFormats[i].UsageCount));
  return o;
}

// Loads one part after the other, then with the shared strings beside the
// worksheets, with and without parts inflated ahead (their rows read ahead
// in whole parts and in small pieces, so runs of rows start and end
// everywhere); all must agree. Returns the outcome.
Outcome Both(const std::string& bytes) {
  const Outcome seq = Load(bytes, kNever);
  EXPECT_EQ(Load(bytes, kAlways), seq);
  EXPECT_EQ(Load(bytes, kAlways, kAlways), seq);
  EXPECT_EQ(Load(bytes, kNever, kAlways), seq);
  // Small pieces for small packages; a producer's workbook in pieces of a
  // few KiB still crosses many row boundaries.
  const std::vector<size_t> pieces =
      bytes.size() < 16 * 1024 ? std::vector<size_t>{7, 61, 400} : std::vector<size_t>{4093};
  for (size_t piece : pieces) {
    // A member's error comes after the pieces before it: compared with
    // one thread reading the same pieces.
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Outcome one = Load(bytes, kNever, kNever, piece);
    EXPECT_EQ(Load(bytes, kAlways, kAlways, piece), one);
    if (one.error.empty() || seq.error.empty()) {
      EXPECT_EQ(one, seq);
    }
  }
  return seq;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::string kRichSST = SST(
    Si("甲") + Si("乙") + Si("甲") +
    "<si><r><t>A</t></r><r><rPr><b/><sz val=\"11\"/><rFont val=\"Calibri\"/></rPr><t>B</t></r></si>" +
    "<si><r><rPr><i/><sz val=\"9\"/><rFont val=\"Inline Font\"/></rPr><t>C</t></r><r><t>D</t></r></si>" +
    "<si><t>R&amp;D</t><rPh><t>x</t></rPh></si><si/>" + Si("乙"));

}  // namespace

TEST(XLSRead2007XMLParallel, ProducerWorkbooksReadTheSameBothWays) {
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(RC_FIXTURES_DIR)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".xlsx" && ext != ".xlsm")) continue;
    SCOPED_TRACE(e.path().string());
    Both(ReadFile(e.path()));
    ++files;
  }
  EXPECT_GT(files, 3);
}

// Every producer's workbook read in pieces of many small sizes (each piece
// ends a member's inflating call at another place: in a match, right after
// the last compressed byte, before the stream's end code), one thread and
// read ahead, and through the element path: what one whole read gives.
TEST(XLSRead2007XMLParallel, EveryFixtureReadsTheSameAtSmallPieceSizes) {
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(RC_FIXTURES_DIR)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".xlsx" && ext != ".xlsm")) continue;
    const std::string bytes = ReadFile(e.path());
    if (!bytes.starts_with("PK")) continue;  // an encrypted package is a compound file
    SCOPED_TRACE(e.path().string());
    const Outcome whole = Load(bytes, kNever);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(Load(bytes, kNever, kNever, 0, false), whole);
    for (size_t piece : {97, 100, 108, 113, 128, 211, 256, 509, 1000, 1031, 1200}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      EXPECT_EQ(Load(bytes, kNever, kNever, piece), whole);
      EXPECT_EQ(Load(bytes, kAlways, kAlways, piece), whole);
    }
    EXPECT_EQ(Load(bytes, kNever, kNever, 108, false), whole);
    ++files;
  }
  EXPECT_GT(files, 10);
}

TEST(XLSRead2007XMLParallel, CellsEntriesAndReferencesAgree) {
  const std::vector<std::string> cases = {
      // Repeated entries, rich runs with a style font and an inline one,
      // a cell written twice, empty items, two sheets.
      Package(kRichSST, {Worksheet("<row r=\"1\">" + S("A1", 0) + S("B1", 1, 1) + S("C1", 3) + S("D1", 4) +
                                   "</row><row r=\"2\">" + S("A2", 5) + S("A2", 2) + S("B2", 6) + S("C2", 7) +
                                   "<c r=\"D2\"><v>1.5</v></c></row>"),
                         Worksheet("<row r=\"3\">" + S("A3", 7) + S("B3", 0) + "</row>")}),
      // Inline and "str" texts in the middle of shared-string cells, and a
      // text formula whose result is a shared-string position.
      Package(kRichSST, {Worksheet("<row r=\"1\">" + S("A1", 1) +
                                   "<c r=\"B1\" t=\"inlineStr\"><is><t>甲</t></is></c>" + S("C1", 0) +
                                   "<c r=\"D1\" t=\"str\"><v>新</v></c>" + S("E1", 2) +
                                   "<c r=\"F1\" t=\"s\"><f>A1</f><v>1</v></c>" + S("G1", 6) + "</row>")}),
      // Cells without references after shared-string cells.
      Package(kRichSST, {Worksheet("<row>" + S("A1", 0) + "<c t=\"s\"><v>1</v></c><c t=\"s\"><v>0</v></c></row>")}),
      // No cells at all, and an empty table.
      Package(SST(""), {Worksheet("")}),
      // Plain items of every form the shared-strings side takes whole, and
      // the kept-spaces flag carried from one item to the next.
      Package(SST(Si(" a ") + "<si><t xml:space=\"preserve\"> b </t></si>" + Si(" c ") +
                  "<si> <t>d</t> </si><si><t xml:space=\"preserve\" x=\"1\"> e </t></si>" + Si(" f ") +
                  "<si><t/></si><si><t>R&amp;D &#x4E2D;</t></si><si><t id=\"1\"> g </t></si>" + Si(" h ") +
                  "<x:si xmlns:x=\"" + kMain + "\"><x:t> i </x:t></x:si>" + Si(" j ")),
              {Worksheet("<row r=\"1\">" + S("A1", 0) + S("B1", 1) + S("C1", 2) + S("D1", 3) + S("E1", 4) +
                         S("F1", 5) + S("G1", 6) + S("H1", 7) + S("I1", 8) + S("J1", 9) + S("K1", 10) +
                         S("L1", 11) + "</row>")}),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Outcome o = Both(cases[i]);
    EXPECT_EQ(o.error, "");
  }
}

TEST(XLSRead2007XMLParallel, ErrorsComeInFileOrder) {
  const std::string badRun = SST(Si("a") + "<si><r><rPr><b/></rPr><t>x</t></r></si>");
  const std::string noT = SST(Si("a") + "<si><r><t>x</t></r><r><rPr><rFont val=\"F\"/></rPr></r></si>");
  struct Case {
    std::string bytes;
    std::string error;
  };
  // Many items before the bad one: several batches go into the table ahead
  // of the one that fails (the uniqueCount asks for room among them).
  std::string many;
  for (int i = 0; i < 9000; ++i) many += Si("m" + std::to_string(i));
  const std::string manyThenBad = "<sst xmlns=\"" + kMain + "\" uniqueCount=\"9002\">" + many +
                                  "<si><r><rPr><b/></rPr><t>x</t></r></si></sst>";
  const std::vector<Case> cases = {
      // An unknown position before a later worksheet error ends the read.
      {Package(SST(Si("a")), {Worksheet("<row r=\"1\">" + S("A1", 0) + S("B1", 9) + S("C1", 0) +
                                        "<c r=\"D1\" t=\"d\"><v>1</v></c></row>")}),
       "List index out of bounds (9)"},
      {Package(SST(Si("a")), {Worksheet("<row r=\"1\">" + S("A1", -1) + "</row>")}), "List index out of bounds (-1)"},
      // ... also one in an earlier sheet, and before a cell that waits for the table.
      {Package(SST(Si("a")), {Worksheet("<row r=\"1\">" + S("A1", 1) + "</row>"),
                              Worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>")}),
       "List index out of bounds (1)"},
      // A worksheet error with every position known is the worksheet's.
      {Package(SST(Si("a")), {Worksheet("<row r=\"1\">" + S("A1", 0) + "<c r=\"B1\" t=\"d\"><v>1</v></c></row>")}),
       "Unknown Excel XML cell type"},
      // The shared-strings part's errors win over later ones.
      {Package(badRun, {Worksheet("<row r=\"1\">" + S("A1", 5) + "</row>")}), "Tag value rFont:val missing"},
      {Package(noT, {Worksheet("<row r=\"1\"><c r=\"A1\" t=\"d\"/></row>")}), "Excepcted tag missing: \"T\""},
      {Package(SST(Si("a") + Si("b")), {Worksheet("<row r=\"1\">" + S("A1", 7) + "</row>")}, 10000),
       "ZIP member xl/sharedStrings.xml: the data end after 111 of the 10000 bytes declared"},
      {Package(SST(Si("a")), {Worksheet("")}, -1, "<definedNames><definedName name=\"_xlnm.\">1</definedName></definedNames>"),
       "Name is empty"},
      {Package(badRun, {Worksheet("")}, -1, "<definedNames><definedName name=\"_xlnm.\">1</definedName></definedNames>"),
       "Tag value rFont:val missing"},
      {Package(manyThenBad, {Worksheet("<row r=\"1\">" + S("A1", 8999) + "</row>")}), "Tag value rFont:val missing"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(Both(cases[i].bytes).error, cases[i].error);
  }
}

TEST(XLSRead2007XMLParallel, LargeTableReadBesideTheSheetByDefault) {
  // Enough items for many batches, above the default size; cells refer to
  // them backwards, each text twice in the table.
  const int n = 40000;
  std::string items, rows;
  for (int i = 0; i < n; ++i) items += Si("名字" + std::to_string(i % (n / 2)) + "-abcdefghijklmnopqrstuvwxyz");
  for (int r = 0; r < n / 4; ++r) {
    const std::string row = std::to_string(r + 1);
    rows.append("<row r=\"").append(row).append("\">");
    rows.append(S(std::string("A").append(row), n - 1 - r)).append(S(std::string("B").append(row), r)).append("</row>");
  }
  const std::string sst = SST(items);
  ASSERT_GE(sst.size(), TXLSRead2007XML::kParallelSSTBytes);
  const std::string bytes = Package(sst, {Worksheet(rows)});
  const Outcome seq = Load(bytes, kNever);
  EXPECT_EQ(seq.error, "");
  TTabulon4 x;
  LoadXlsxFromMemory(x, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(U8(x.GetSheet(0).AsString(0, 0)), "名字19999-abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(Load(bytes, TXLSRead2007XML::kParallelSSTBytes, TXLSRead2007XML::kReadAheadBytes), seq);
  // A bad position late in the sheet, and a damaged table, fail alike.
  const std::string late = Package(sst, {Worksheet(rows + "<row r=\"20000\">" + S("A20000", n) + "</row>")});
  EXPECT_EQ(Both(late).error, "List index out of bounds (40000)");
  const std::string cut = Package(sst.substr(0, sst.size() / 2) + "<si><r><t>x</t></r><r/></si>", {Worksheet(rows)});
  EXPECT_EQ(Both(cut).error, "Excepcted tag missing: \"T\"");
}

TEST(XLSRead2007XMLParallel, TableRoomAheadIsBoundedByThePart) {
  // The room the table makes ahead for the items the sst element counts is
  // no more than the part can hold.
  const std::string sst = "<sst xmlns=\"" + kMain + "\" count=\"9\" uniqueCount=\"2000000000\">" + Si("a") + Si("b") +
                          Si("a") + "</sst>";
  const std::string bytes = Package(sst, {Worksheet("<row r=\"1\">" + S("A1", 2) + "</row>")});
  for (uint64_t parallel : {kNever, kAlways}) {
    TTabulon4 x;
    TXlsxReadOptions options;
    options.ParallelSSTBytes = parallel;
    LoadXlsxFromMemory(x, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options);
    EXPECT_EQ(U8(x.GetSheet(0).AsString(0, 0)), "a");
    EXPECT_EQ(x.FSST.UniqueCount(), 2u);
    EXPECT_LE(x.FSST.Capacity(), 64u);
  }
}

TEST(XLSRead2007XMLParallel, OptionsOfOneLoadLeaveTheRegisteredReader) {
  // The registered reader stands for what Read uses meanwhile, in this
  // process or on another thread.
  int registeredCalls = 0;
  SetXmlLoader([&](TTabulon4&, Stream&) { ++registeredCalls; });
  const std::string bytes = Package(SST(Si("甲") + Si("乙")), {Worksheet("<row r=\"1\">" + S("A1", 1) + "</row>")});
  TTabulon4 x;
  LoadXlsxFromMemory(x, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                     {.ParallelSSTBytes = 0, .ReadAheadBytes = 0, .PieceBytes = 7});
  EXPECT_EQ(U8(x.GetSheet(0).AsString(0, 0)), "乙");
  EXPECT_EQ(registeredCalls, 0);
  MemoryStream again(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  x.LoadFromStreamXML(again);
  EXPECT_EQ(registeredCalls, 1);
  InstallXmlReader();
}

TEST(XLSRead2007XMLParallel, CellsWaitingForTheTableInALargeSheet) {
  // A worksheet of many pieces whose early cells need the whole table (an
  // inline string, a text formula kept as a position): the table's threads
  // end while the rest of the sheet is still being read.
  std::string items;
  for (int i = 0; i < 3000; ++i) items += Si("项" + std::to_string(i));
  std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>首</t></is></c>" + S("B1", 2) +
                     "<c r=\"C1\" t=\"s\"><f>B1</f><v>5</v></c></row>";
  for (int r = 2; r <= 30000; ++r) {
    const std::string row = std::to_string(r);
    rows += "<row r=\"" + row + "\">" + S("A" + row, r % 3000) + "<c r=\"B" + row + "\"><v>" + row + "</v></c></row>";
  }
  rows += "<row r=\"30001\"><c r=\"A30001\" t=\"str\"><v>末</v></c></row>";
  const std::string ws = Worksheet(rows);
  ASSERT_GT(ws.size(), 4u * 256 * 1024);  // more pieces than the read-ahead holds
  const Outcome o = Both(Package(SST(items), {Worksheet(rows)}));
  EXPECT_EQ(o.error, "");
  ASSERT_GT(o.lines.size(), 3u);
  EXPECT_EQ(o.lines[1].substr(0, 18), "0,0 string f21 首");
}

TEST(XLSRead2007XMLParallel, ManyCellsSettledByThreads) {
  // Enough cells for the waiting cells to be settled by several threads;
  // many cells share an entry, so its count is raised from several threads.
  std::string items, rows;
  for (int i = 0; i < 5000; ++i) items += Si("值" + std::to_string(i));
  for (int r = 1; r <= 70000; ++r) {
    const std::string row = std::to_string(r);
    rows += "<row r=\"" + row + "\">" + S("A" + row, r % 5000) + S("B" + row, 7) + "</row>";
  }
  rows += "<row r=\"70001\">" + S("A70001", 5000) + "</row>";
  const std::string good = Package(SST(items), {Worksheet(rows.substr(0, rows.rfind("<row")))});
  const Outcome seq = Load(good, kNever);
  EXPECT_EQ(seq.error, "");
  EXPECT_EQ(Load(good, kAlways, kAlways), seq);
  // A position past the table still ends the read.
  const std::string bad = Package(SST(items), {Worksheet(rows)});
  EXPECT_EQ(Load(bad, kAlways, kAlways).error, "List index out of bounds (5000)");
}

TEST(XLSRead2007XMLParallel, StringCellsBeforeAnUnknownPositionKeepTheirTextsAndCounts) {
  // Read beside the table, string cells are checked only once it is
  // complete: those written before the first unknown position keep their
  // entries and counts (a cell replaced still counted, an inline text in
  // the table), and those after it are gone, as when the read stops there.
  auto inl = [](const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  const std::string bytes = Package(
      SST(Si("a") + Si("b") + Si("c")),
      {Worksheet("<row r=\"1\">" + S("A1", 1) + inl("B1", "x") + S("C1", 2) + S("C1", 0) + "</row><row r=\"2\">" +
                 S("A2", 9) + S("B2", 1) + inl("C2", "y") + S("D2", 0) + "</row><row r=\"3\">" + S("A3", 7) + "</row>")});
  for (uint64_t parallel : {kNever, kAlways}) {
    SCOPED_TRACE(parallel == kAlways ? "beside the table" : "after the table");
    TTabulon4 x;
    try {
      LoadXlsxFromMemory(x, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                         {.ParallelSSTBytes = parallel, .ReadAheadBytes = kNever});
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "List index out of bounds (9)");
    }
    TSheet& sh = x.GetSheet(0);
    std::vector<std::string> cells;
    sh.FCells.ForEach([&](TCell* c) {
      if (c->CellType() == ctString)
        cells.push_back(std::to_string(c->FCol) + "," + std::to_string(c->FRow) + " " +
                        U8(sh.AsString(c->FCol, static_cast<int32_t>(c->FRow))));
    });
    EXPECT_EQ(cells, (std::vector<std::string>{"0,0 b", "1,0 x", "2,0 a"}));
    // (A run of rows read whole puts its texts into the table together, so
    // the one-thread read may hold one written after the failure: "y".)
    std::vector<std::string> entries;
    x.FSST.ForEach([&](const TXLSString* v) {
      if (U8(TSST2::GetItem(v)) != "y") entries.push_back(U8(TSST2::GetItem(v)) + " " + std::to_string(v->RefCount));
    });
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"a 1", "b 1", "c 1", "x 1"}));
  }
}

TEST(XLSRead2007XMLParallel, TextFormulasKeptAsPositionsTakeTheirTextsWhenTheTableIsComplete) {
  // A text formula whose cached result is a shared-string position, read
  // beside the table, takes its text once the table is complete: the same
  // cells as one thread gives, also when the cell is written over later (by
  // a number, or by another such formula), and an unknown position fails in
  // write order among the string cells' positions.
  auto fs = [](const std::string& ref, int index) {
    return "<c r=\"" + ref + "\" t=\"s\"><f>A1</f><v>" + std::to_string(index) + "</v></c>";
  };
  const std::string sst = SST(Si("甲") + Si("乙") + Si("丙"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Package(sst, {Worksheet("<row r=\"1\">" + fs("A1", 2) + S("B1", 1) + fs("C1", 0) + fs("D1", 1) +
                               "<c r=\"D1\"><v>4</v></c>" + fs("E1", 0) + fs("E1", 2) + "</row>")}),
       ""},
      {Package(sst, {Worksheet("<row r=\"1\">" + S("A1", 1) + fs("B1", 7) + S("C1", 9) + "</row>")}),
       "List index out of bounds (7)"},
      {Package(sst, {Worksheet("<row r=\"1\">" + fs("A1", 1) + S("B1", 8) + fs("C1", 9) + "</row>")}),
       "List index out of bounds (8)"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Outcome o = Both(cases[i].first);
    EXPECT_EQ(o.error, cases[i].second);
    if (i == 0) {
      ASSERT_GE(o.lines.size(), 6u);
      EXPECT_EQ(std::vector<std::string>(o.lines.begin(), o.lines.begin() + 6),
                (std::vector<std::string>{"sheet S1 cells 5", "0,0 sf f21 丙", "1,0 string f21 乙 entry 1 refs 1",
                                          "2,0 sf f21 甲", "3,0 float f21 4", "4,0 sf f21 丙"}));
    }
  }
}

TEST(XLSRead2007XMLParallel, InlineTextsAddedBesideTheSheet) {
  // Many inline texts (repeats among them) met while the shared strings are
  // read beside the sheet join the table after them, in write order, among
  // shared-string cells, "str" texts and rich inline texts. Every way must
  // leave the same cells, entries and counts.
  auto inl = [](const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  std::string rows, later;
  for (int r = 1; r <= 12000; ++r) {
    const std::string row = std::to_string(r);
    rows += "<row r=\"" + row + "\">" + inl("A" + row, "名" + std::to_string(r % 700)) +
            inl("B" + row, "1101" + std::to_string(r)) + "<c r=\"C" + row + "\"><v>" + row + "</v></c></row>";
  }
  // A cell written twice: the inline text first, then a number.
  rows += "<row r=\"12001\">" + inl("A12001", "先") + "<c r=\"A12001\"><v>5</v></c></row>";
  const std::string tail = "<row r=\"12002\">" + inl("A12002", "后") + "</row>";
  const std::vector<std::string> enders = {
      "<row r=\"12003\"><c r=\"A12003\" t=\"str\"><v>式</v></c>" + inl("B12003", "名1") + "</row>",
      "<row r=\"12003\">" + S("A12003", 1) + inl("B12003", "名2") + "</row>",
      "<row r=\"12003\"><c r=\"A12003\" t=\"inlineStr\"><is><r><t>富</t></r></is></c>" + inl("B12003", "名3") +
          "</row>",
      "",
  };
  for (const std::string& end : enders) {
    SCOPED_TRACE(end);
    const Outcome o = Both(Package(kRichSST, {Worksheet(rows + tail + end)}));
    EXPECT_EQ(o.error, "");
  }
  // A failure after inline texts is the same failure every way.
  const Outcome bad = Both(Package(kRichSST, {Worksheet(rows + "<row r=\"12002\"><c r=\"A12002\" t=\"d\"><v>1</v></c></row>")}));
  EXPECT_EQ(bad.error, "Unknown Excel XML cell type");
}

TEST(XLSRead2007XMLParallel, SheetNamingTheSharedStringsPart) {
  // A damaged package whose second worksheet's relationship names the
  // shared-strings part: read as a worksheet it holds no cells, and it must
  // not start the table's count again (nor touch the table while its thread
  // fills it). (Named by the first worksheet, the part is refused as no
  // worksheet once read.)
  std::string items;
  for (int i = 0; i < 200; ++i) items += Si("项" + std::to_string(i));
  auto package = [&](bool first) {
    const std::string sheets = first ? "<sheet name=\"S2\" sheetId=\"2\" r:id=\"rId2\"/>"
                                     : "<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/>";
    const std::string other = first ? "<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/>"
                                    : "<sheet name=\"S2\" sheetId=\"2\" r:id=\"rId2\"/>";
    return Zip({{"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRelNs + "\"><sheets>" + sheets +
                                        other + "</sheets></workbook>"},
                {"xl/_rels/workbook.xml.rels",
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                     Rel("rId1", "worksheet", "worksheets/sheet1.xml") + Rel("rId2", "worksheet", "sharedStrings.xml") +
                     Rel("rIdS", "sharedStrings", "sharedStrings.xml") + "</Relationships>"},
                {"xl/styles.xml", Styles()},
                {"xl/worksheets/sheet1.xml", Worksheet("")},
                {"xl/sharedStrings.xml", SST(items)}});
  };
  EXPECT_EQ(Both(package(true)).error,
            "The part xl/sharedStrings.xml of the first worksheet is not a worksheet (no worksheet element at its root)");
  const Outcome o = Both(package(false));
  EXPECT_EQ(o.error, "");
  const auto total = std::find_if(o.lines.begin(), o.lines.end(), [](const std::string& l) { return l.rfind("total ", 0) == 0; });
  ASSERT_NE(total, o.lines.end());
  EXPECT_EQ(total->substr(0, 10), "total 200 ");
}

// Rows read ahead are only guesses from the bytes: whatever surrounds or
// interrupts a run of usual rows, the model and the error are those of the
// usual path.
TEST(XLSRead2007XMLParallel, RowsReadAheadAgreeWithTheUsualPath) {
  const std::string sst = SST(Si("甲") + Si("乙") + Si("R&amp;D"));
  std::string usual;
  for (int r = 1; r <= 40; ++r) {
    const std::string n = std::to_string(r);
    usual += "\n  <row r=\"" + n + "\" spans=\"1:4\" ht=\"" + std::to_string(12 + r % 3) +
             ".5\" customHeight=\"1\" x14ac:dyDescent=\"0.25\"" + (r % 5 == 0 ? " hidden=\"1\" s=\"1\" customFormat=\"1\"" : "") +
             (r % 7 == 0 ? " outlineLevel=\"2\" collapsed=\"1\"" : "") + ">\n    " + S("A" + n, r % 3, r % 2) +
             "<c r=\"B" + n + "\"><v>" + std::to_string(r * 1.25) + "</v></c>\t<c r=\"C" + n +
             "\" s=\"1\" t=\"inlineStr\"><is><t>名&amp;" + n + "</t></is></c><c r=\"D" + n + "\" t=\"n\"><v> 7 </v></c>\n  </row>";
  }
  // Cut before row 9 and before row 17.
  const size_t at9 = usual.find("<row r=\"9\""), at17 = usual.find("<row r=\"17\"");
  const std::string head = usual.substr(0, at9), middle = usual.substr(at9, at17 - at9), tail = usual.substr(at17);
  struct Case {
    std::string data;
    std::string error;
  };
  const std::vector<Case> cases = {
      {usual, ""},
      // Rows the runs stop before, between usual ones.
      {head + "<row r=\"50\"><c r=\"A50\"><f>1+1</f><v>2</v></c></row>" +
           "<row r=\"51\"><c r=\"A51\" t=\"str\"><v>x</v></c><c r=\"B51\" s=\"1\"/></row>" +
           "<!-- <row r=\"60\"><c r=\"A60\"><v>1</v></c></row> -->" +
           "<row><c r=\"A61\"><v>1</v></c><c><v>2</v></c></row><row r=\"62\" x=\"1\"y=\"2\"><c r=\"A62\"><v>1</v></c></row>" +
           "<row r=\"63\"/><row r=\"64\" xml:space=\"preserve\"> <c r=\"A64\" t=\"inlineStr\"><is><t> a </t></is></c></row>" +
           "<row r=\"65\" xmlns:q=\"urn:q\"><q:c r=\"A65\"><v>3</v></q:c></row><row r=\"66\"><c r=\"$A66\"><v>1</v></c></row>" +
           "<row r='67'><c r=\"A67\"><v><![CDATA[5]]></v></c></row><row r=\"68\" ht=\"1&#48;\"><c r=\"A68\"><v>1</v></c></row>" +
           "<row r=\"69\"><c r=\"A69\" t=\"inlineStr\"><is><r><t>ri</t></r><r><t>ch</t></r></is></c></row>" +
           middle + "<row r=\"70\"><c r=\"A70\"><v>1</v></c></row><?pi x?>" + tail,
       ""},
      // Errors met inside what would be a run.
      {head + middle + "<row r=\"99\" r=\"98\"><c r=\"A99\"><v>1</v></c></row>" + tail,
       "Duplicate tag value: r; Doc=xl/worksheets/sheet1.xml; Tag=sheetData"},
      {head + "<row r=\"0\"><c r=\"A99\"><v>1</v></c></row>" + middle + tail,
       "Row number 0 is outside the sheet (rows 1 to 1048576)"},
      {usual + "<row r=\"100\"><c r=\"XFE100\"><v>1</v></c></row>",
       "Cell reference XFE100 is outside the sheet (columns A to XFD, rows 1 to 1048576)"},
      {usual + "<row r=\"100\"><c r=\"A100\" t=\"d\"><v>1</v></c></row>", "Unknown Excel XML cell type"},
      {usual + "<row r=\"100\">" + S("A100", 3) + "</row>", "List index out of bounds (3)"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Outcome o = Both(Package(sst, {Worksheet(cases[i].data)}));
    EXPECT_EQ(o.error, cases[i].error);
    if (cases[i].error.empty()) {
      EXPECT_GT(o.lines.size(), 200u);
    }
  }
}

// Every path of a cell (its element, its bytes taken at once, its row read
// ahead) goes through one decoder: each form a path takes gives the cell
// the element path gives, and the same error in the same place.
TEST(XLSRead2007XMLParallel, EveryPathDecodesCellsAlike) {
  const std::string sst = SST(Si("甲") + Si("乙") + Si("R&amp;D"));
  // Cells of every kind, in the forms the quick paths take and some they
  // leave to the element path.
  const std::string cells =
      "<c r=\"A@\" t=\"s\"><v>1</v></c><c r=\"B@\" s=\"1\"><v> 2.5 </v></c><c r=\"C@\" t=\"n\"><v>1.5E-3</v></c>"
      "<c r=\"D@\" t=\"b\"><v>1</v></c><c r=\"E@\" t=\"b\"><v>true</v></c><c r=\"F@\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"G@\" t=\"str\"><v>a&amp;b</v></c><c r=\"H@\" t=\"inlineStr\"><is><t>名&#x4E2D;</t></is></c>"
      "<c r=\"I@\" t=\"inlineStr\"><v>iv</v></c><c r=\"J@\" t=\"inlineStr\"/><c r=\"K@\" s=\"1\"/><c r=\"L@\"></c>"
      "<c><v>3</v></c><c t=\"s\"><v>0</v></c><c r=\"O@\" t=\"s\"><is><t>x</t></is></c><c r=\"P@\" t=\"sx\"><v>2</v></c>"
      "<c r=\"Q@\" t=\"zz\"/><c r=\"R@\"><f>1+1</f><v>2</v></c><c r=\"S@\" t=\"inlineStr\"><is><r><t>ri</t></r>"
      "<r><t>ch</t></r></is></c><c r=\"T@\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"U@\" cm=\"1\"><v>4</v></c>"
      "<c r=\"V@\" t=\"str\"><v>  kept  </v></c><c r=\"W@\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> p </t></is></c>"
      "<c r=\"X@\"><v>1</v></c><c r=\"B@\"><v>9</v></c>"
      // texts replacing texts in the same row: the same one, another one
      "<c r=\"G@\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c><c r=\"V@\" t=\"str\"><v>new</v></c>";
  auto rows = [&](int from, int to) {
    std::string d;
    for (int r = from; r <= to; ++r) {
      std::string row = cells;
      for (size_t at; (at = row.find('@')) != std::string::npos;) row.replace(at, 1, std::to_string(r));
      d += "<row r=\"" + std::to_string(r) + "\" ht=\"15\">" + row + "</row>";
    }
    return d;
  };
  const std::string good = rows(1, 30);
  const struct {
    std::string data;
    std::string error;
  } cases[] = {
      {good, ""},
      // A cell outside a row and cells right after the rows.
      {good + "<c r=\"A40\"><v>5</v></c>" + rows(41, 42), ""},
      {good + "<row r=\"50\"><c r=\"A50\" t=\"d\"><v>1</v></c></row>", "Unknown Excel XML cell type"},
      {good + "<row r=\"50\"><c r=\"A50\" t=\"\"><v>1</v></c></row>", "Unknown Excel XML cell type"},
      {good + "<row r=\"50\"><c r=\"A50\" t=\"e\"><v>#n/a</v></c></row>", "Invalid cell error value"},
      {good + "<row r=\"50\"><c r=\"XFE50\"><v>1</v></c></row>",
       "Cell reference XFE50 is outside the sheet (columns A to XFD, rows 1 to 1048576)"},
      {good + "<row r=\"50\"><c r=\"50\"><v>1</v></c></row>", "Invalid cell reference: 50"},
      {good + "<row r=\"50\"><c r=\"A50\" t=\"s\"><v>3</v></c></row>", "List index out of bounds (3)"},
      {good + "<c><v>1</v></c>", "Required value missing: r"},
      {"<c><v>1</v></c>", "Required value missing: r"},
      {good + "<row r=\"50\"><c r=\"XFD50\"/><c><v>1</v></c></row>",
       "Cell reference beyond column XFD in row 50 (the sheet holds 16384 columns)"},
      {good + "<row r=\"50\"><c r=\"A50\" t=\"d\"><f>x</f><v>1</v></c></row>", "Unknown Excel XML formula type"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const std::string bytes = Package(sst, {Worksheet(cases[i].data)});
    const Outcome elements = Load(bytes, kNever, kNever, 0, false);
    EXPECT_EQ(elements.error, cases[i].error);
    EXPECT_EQ(Both(bytes), elements);
    // Small pieces: rows and cells cut everywhere.
    EXPECT_EQ(Load(bytes, kNever, kAlways, 97), Load(bytes, kNever, kNever, 97, false));
  }
  // Nested past the limit: refused by the cell's bytes, or by a row's, as
  // by their elements.
  const std::string tooDeep = "Elements of xl/worksheets/sheet1.xml are nested deeper than 256 levels";
  auto deep = [](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += "<x>";
    return d;
  };
  const std::string inlineRow = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>";
  for (const std::string& sheet :
       {Worksheet(deep(254) + "<c r=\"A1\"><v>1</v></c>"),
        "<worksheet xmlns=\"" + kMain + "\">" + deep(251) + "<sheetData>" + inlineRow + "</sheetData></worksheet>"}) {
    const std::string bytes = Package(sst, {sheet});
    EXPECT_EQ(Load(bytes, kNever).error, tooDeep);
    EXPECT_EQ(Load(bytes, kNever, kNever, 0, false).error, tooDeep);
  }
  // A cell before the worksheet element is the part's first element, the
  // same way read.
  const std::string rootCell =
      Package(sst, {"<c r=\"A1\"><v>1</v></c><worksheet xmlns=\"" + kMain + "\"><sheetData/></worksheet>"});
  EXPECT_EQ(Load(rootCell, kNever).error,
            "The part xl/worksheets/sheet1.xml of the first worksheet is not a worksheet (no worksheet element at its "
            "root)");
  EXPECT_EQ(Load(rootCell, kNever), Load(rootCell, kNever, kNever, 0, false));
}

// Without a thread to be had (the shared strings' stage and the inflating
// rings each fail to start) a load asked to use them reads on one thread,
// the same.
TEST(XLSRead2007XMLParallel, StopAskedForStaysTheLoadsErrorOverAnUnknownPosition) {
  // A stop asked for while the sheet is read beside the table ends the load
  // with the caller's own exception; the cells that waited are settled all
  // the same (an unknown position among them ends them there, without an
  // error of its own). Read after the table, the position fails the read at
  // once, before any stop.
  if (!LoadPlan().StringsBeside) GTEST_SKIP() << "no stage beside the worksheets on one processor";
  std::string rows = "<row r=\"1\">" + S("A1", 0) + S("B1", 99) + S("C1", 0) + "</row>";
  for (int r = 2; r <= 60000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
  }
  const std::string bytes = Package(SST(Si("a")), {Worksheet(rows)});
  struct Stop {};
  for (uint64_t parallel : {kAlways, kNever}) {
    SCOPED_TRACE(parallel == kAlways ? "beside the table" : "after the table");
    TTabulon4 x;
    x.OnProgress = [](int pct) {
      if (pct >= 30) throw Stop();
    };
    std::string outcome = "loaded";
    try {
      LoadXlsxFromMemory(x, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                         {.ParallelSSTBytes = parallel, .ReadAheadBytes = kNever});
    } catch (const Stop&) {
      outcome = "stopped";
    } catch (const Error& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, parallel == kAlways ? "stopped" : "List index out of bounds (99)");
    // (Beside, a stage that had not yet read the table when the stop came
    // keeps no cell written meanwhile: the first one is "a" or nothing.)
    TSheet& sh = x.GetSheet(0);
    const bool first = sh.CellType(0, 0) != ctNone;
    if (parallel == kNever || first) {
      EXPECT_EQ(U8(sh.AsString(0, 0)), "a");
    }
    EXPECT_EQ(sh.CellType(1, 0), ctNone);
    EXPECT_EQ(sh.CellType(2, 0), ctNone);
    if (first) {
      EXPECT_EQ(x.FSST.GetSST(0)->RefCount, 1);
    }
  }
}

TEST(XLSRead2007XMLParallel, NoThreadToBeHadReadsTheSame) {
  const int n = 40000;
  std::string items, rows;
  for (int i = 0; i < n; ++i) items += Si("名字" + std::to_string(i % (n / 2)) + "-abcdefghijklmnopqrstuvwxyz");
  for (int r = 0; r < n / 4; ++r) {
    const std::string row = std::to_string(r + 1);
    rows += "<row r=\"" + row + "\">" + S("A" + row, n - 1 - r) + "<c r=\"B" + row + "\" t=\"inlineStr\"><is><t>行" +
            std::to_string(r % 900) + "</t></is></c></row>";
  }
  const std::string bytes = Package(SST(items), {Worksheet(rows)});
  const Outcome seq = Load(bytes, kNever);
  ASSERT_EQ(seq.error, "");
  test::NoThreads none;
  EXPECT_EQ(Load(bytes, kAlways, kAlways), seq);
  EXPECT_EQ(Load(bytes, kAlways, kAlways, 4093), seq);
  // With one processor the load asks for fewer threads (none beside it).
  EXPECT_GE(none.Refused(), Cores() > 1 ? 4 : 1);
}
