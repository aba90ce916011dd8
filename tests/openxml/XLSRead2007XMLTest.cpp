// The Open XML part reader: producer workbooks end to end, byte-built
// packages for what producers cannot write, raw parts for cell handling.
#include <gtest/gtest.h>

#include "openxml/TestZip.h"
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "NoThreads.h"
#include "openxml/OpenXmlReader.h"
#include "openxml/XLSRead2007XML.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"
#include "workbook/Cell4.h"
#include "workbook/Tabulon4.h"

using namespace rc;

namespace {

// The model keeps its text in UTF-16, while the expectations here are UTF-8 literals. Converting
// the model's side lets a mismatch print readable text.
std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

using testzip::Member;
using testzip::Zip;

const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used twice: as the namespace bound to the r: prefix in Workbook, and as the stem of the
// relationship types that Rel builds. kPkgRel is a different namespace, the one of the
// Relationships element itself.
const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";

// The type is given by its last segment, so "worksheet" becomes kRelNs + "/worksheet". The extra
// text is pasted between the closing quote of Target and "/>", so it must start with its own
// space, as in " TargetMode=\"External\"". Nothing is escaped here.
std::string Rel(const std::string& id, const std::string& type, const std::string& target,
                const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kRelNs) + "/" + type + "\" Target=\"" + target +
         "\"" + extra + "/>";
}
std::string Rels(const std::string& body) {
  return "<?xml version=\"1.0\"?><Relationships xmlns=\"" + std::string(kPkgRel) + "\">" + body + "</Relationships>";
}
// The text in more lands after the closing sheets tag, which is where definedNames and calcPr are
// put by the tests that need them.
std::string Workbook(const std::string& sheets, const std::string& more = "") {
  return "<?xml version=\"1.0\"?><workbook xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" + kRelNs +
         "\"><sheets>" + sheets + "</sheets>" + more + "</workbook>";
}
// Every sheet gets sheetId 1, so two sheets of one workbook differ only by name and r:id. The name
// is pasted as it stands: a caller that wants R&D has to pass "R&amp;D".
std::string Sheet(const std::string& name, const std::string& rid) {
  return "<sheet name=\"" + name + "\" sheetId=\"1\" r:id=\"" + rid + "\"/>";
}
// The text in before comes ahead of sheetData, as dimension, sheetViews and cols do in a
// worksheet. The data may also close sheetData early, which one of the failure cases makes use of.
std::string Worksheet(const std::string& data, const std::string& before = "") {
  return "<?xml version=\"1.0\"?><worksheet xmlns=\"" + std::string(kMain) + "\">" + before + "<sheetData>" + data +
         "</sheetData></worksheet>";
}
std::string SST(const std::string& items) { return "<sst xmlns=\"" + std::string(kMain) + "\">" + items + "</sst>"; }

// A one-sheet package around a worksheet part.
std::vector<Member> OneSheet(const std::string& worksheet) {
  // The order of the members is relied on: tests change [0] as the workbook, [1] as its
  // relationships and [2] as the worksheet. A new member belongs at the end, where the tests push
  // theirs.
  return {{"xl/workbook.xml", Workbook(Sheet("S", "rId1"))},
          {"xl/_rels/workbook.xml.rels", Rels(Rel("rId1", "worksheet", "worksheets/sheet1.xml"))},
          {"xl/worksheets/sheet1.xml", worksheet}};
}

void LoadBytes(TTabulon4& x, const std::string& bytes) {
  LoadXlsxFromMemory(x, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Gives the message of a failed load as a value, so a test can compare it in one expectation. Only
// Error is caught; an exception of another type leaves this function and fails the test.
std::string LoadError(const std::string& bytes) {
  TTabulon4 x;
  try {
    LoadBytes(x, bytes);
  } catch (const Error& e) {
    EXPECT_EQ(x.Sheets().Count(), 1);  // a failed load leaves one empty sheet
    return e.what();
  }
  return "(no error)";
}

// Feeds the shared strings and the worksheet straight to the reader, with no ZIP and no workbook
// part around them. An empty sst stands for a workbook without shared strings.
std::string PartsError(const std::string& sst, const std::string& ws) {
  TTabulon4 x;
  try {
    LoadXmlPartsFromMemory(x, sst, ws);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// The reader is installed on each call, so no test depends on another having run before it. The
// path given is relative to the fixtures folder set at build time.
void LoadFixture(TTabulon4& x, const std::string& rel) {
  InstallXmlReader();
  x.SetFilename(Utf8ToUtf16(std::string(RC_FIXTURES_DIR) + "/" + rel));
  x.Read();
}

// Column comes before row and both count from 0, so cell C3 of sheet 0 is Cell(x, 0, 2, 2).
std::string Cell(TTabulon4& x, int sheet, int col, int row) { return U8(x.GetSheet(sheet).AsString(col, row)); }

// The roster every producer fixture holds on its first sheet.
const char* const kRoster[21][3] = {
    {"姓名", "身份证号码", "手机号码"},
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
    {"孙丽", "4.2010619880214E17", "15912345678"},
    {"马超", "500103198606160113", "13912345678"},
    {"朱琳", "230102199704100440", "18812345678"},
    {"胡斌", "410105198909210334", "13812345678"},
    {"郭婷", "44030519920817006X", "18912345678"},
    {"林峰", "340104198112120193", "19912345678"},
};

// Compares all 63 cells, the header in row 0 included. The table is indexed row first and Cell
// takes the column first, hence the swapped c and r. File, column and row go into the message,
// because the same check runs on many fixtures.
void ExpectRoster(TTabulon4& x, int sheet, const std::string& file) {
  for (int r = 0; r < 21; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Cell(x, sheet, c, r), kRoster[r][c]) << file << " col " << c << " row " << r;
}

}  // namespace

// ---- producer fixtures ----------------------------------------------------

TEST(XLSRead2007XML, ProducerRostersLoadWithNameCellsAndDimension) {
  struct Case {
    const char* file;
    // Whether the fixture is expected to give the sheet its bounds. Without it LastRow and LastCol
    // stay 0 although the same 21 rows are stored and compared.
    bool hasDimension;
    int sheets;
  } cases[] = {
      {"producers/openpyxl.xlsx", true, 2},
      {"producers/openpyxl_formula_without_value.xlsx", true, 2},
      {"producers/openpyxl_hidden_first_sheet.xlsx", true, 2},
      {"producers/openpyxl_write_only.xlsx", false, 2},
      {"producers/xlsxwriter.xlsx", true, 2},
      {"producers/xlsxwriter_constant_memory.xlsx", true, 2},
      {"producers/xlsxwriter_chartsheet_first.xlsx", true, 2},
      {"producers/libreoffice.xlsx", true, 2},
      {"producers/libreoffice_hidden_first_sheet.xlsx", true, 2},
      {"producers/gnumeric.xlsx", true, 2},
  };
  for (const Case& c : cases) {
    TTabulon4 x;
    // The ASSERT forms leave the whole test at the first fixture that does not load or has another
    // sheet count. The lines below index sheets 0 and 1, so they need both to hold.
    ASSERT_NO_THROW(LoadFixture(x, c.file)) << c.file;
    ASSERT_EQ(x.Sheets().Count(), c.sheets) << c.file;
    TSheet& s = x.GetSheet(0);
    EXPECT_EQ(U8(s.Name()), "花名册") << c.file;
    EXPECT_EQ(U8(x.GetSheet(1).Name()), "说明") << c.file;
    // The roster fills A1:C21, so the bounds counted from 0 are row 20 and column 2. They are not
    // worked out from the stored cells: the fixture marked false holds the same cells and is
    // expected to report 0.
    EXPECT_EQ(s.LastRow(), c.hasDimension ? 20u : 0u) << c.file;
    EXPECT_EQ(s.LastCol(), c.hasDimension ? 2u : 0u) << c.file;
    ExpectRoster(x, 0, c.file);
    // ExpectRoster sees "" both for a cell that is absent and for one with empty text. This line
    // tells them apart: the phone number missing in row 13 must have left no cell at all.
    EXPECT_EQ(x.GetSheet(0).CellType(2, 13), ctNone) << c.file;
    // The identity number in row 15 was written as a number, not as text. That is why the roster
    // has it as 4.2010619880214E17, while the other rows keep their characters.
    EXPECT_EQ(x.GetSheet(0).CellType(1, 15), ctFloat) << c.file;
    EXPECT_EQ(Cell(x, 1, 0, 0), "填表说明") << c.file;
    EXPECT_EQ(Cell(x, 1, 0, 2), "3.5") << c.file;
  }
}

TEST(XLSRead2007XML, FormulasWithCachedValuesAndWithout) {
  for (const char* f : {"producers/xlsxwriter.xlsx", "producers/libreoffice.xlsx", "producers/gnumeric.xlsx"}) {
    TTabulon4 x;
    LoadFixture(x, f);
    // With a cached result the type of the formula cell follows the result: 7 makes a number
    // formula, a text makes a string formula.
    EXPECT_EQ(x.GetSheet(1).CellType(0, 5), ctNumberFormula) << f;
    EXPECT_EQ(Cell(x, 1, 0, 5), "7") << f;
    EXPECT_EQ(x.GetSheet(1).CellType(0, 6), ctStringFormula) << f;
    EXPECT_EQ(Cell(x, 1, 0, 6), "合计") << f;
    EXPECT_EQ(Cell(x, 1, 0, 4), "TRUE") << f;
  }
  // openpyxl stores no results: <f> with an empty <v>.
  TTabulon4 x;
  LoadFixture(x, "producers/openpyxl_formula_without_value.xlsx");
  // This place is a number formula in the three files above. With no stored result there is no
  // number to keep, so it must come out as a string formula with empty text and not as 0.
  EXPECT_EQ(x.GetSheet(1).CellType(0, 5), ctStringFormula);
  EXPECT_EQ(Cell(x, 1, 0, 5), "");
  EXPECT_EQ(x.GetSheet(1).CellType(0, 6), ctStringFormula);
}

// Here the chart is stored as a worksheet, so it takes a place in the model and moves the roster
// to index 1. ChartSheetFirstTakesNoModelSheet is the counterpart, where a real chart sheet takes
// none.
TEST(XLSRead2007XML, GnumericChartWrittenAsWorksheetIsSheetZero) {
  TTabulon4 x;
  LoadFixture(x, "producers/gnumeric_chart_first_as_worksheet.xlsx");
  ASSERT_EQ(x.Sheets().Count(), 3);
  EXPECT_EQ(U8(x.GetSheet(0).Name()), "图表");
  EXPECT_EQ(x.GetSheet(0).LastRow(), 24u);
  EXPECT_EQ(U8(x.GetSheet(1).Name()), "花名册");
  ExpectRoster(x, 1, "gnumeric_chart_first_as_worksheet");
}

TEST(XLSRead2007XML, RealWorkbooks) {
  struct Case {
    const char* file;
    int sheets;
    const char* name0;
    // The bounds are given row first and the sampled cell column first. In the first case 4, 1, 1,
    // 2, "6" means last row 4, last column 1, and the text 6 in column 1, row 2, which is B3.
    uint32_t lastRow, lastCol;
    int col, row;
    const char* text;
  } cases[] = {
      {"real/any_sheets.xlsx", 3, "Visible", 4, 1, 1, 2, "6"},
      {"real/date.xlsx", 1, "Sheet1", 2, 1, 0, 0, "44197"},
      {"real/empty_sheet.xlsx", 1, "Sheet1", 0, 0, 0, 0, ""},
      {"real/encoded_entities.xlsx", 1, "Sheet1", 1, 0, 0, 0, "&"},
      {"real/errors.xlsx", 3, "Feuil1", 19, 0, 0, 0, "#DIV/0!"},
      {"real/inlineStr_with_value.xlsx", 1, "Requirements", 0, 0, 1, 0, "Hierarchy"},
      {"real/issues.xlsx", 6, "datatypes", 5, 0, 0, 2, "ab"},
      {"real/merge_cells.xlsx", 1, "Sheet1", 3, 3, 0, 1, "Column Merge"},
      {"real/richtext-after-plain.xlsx", 3, "Sheet1", 1, 3, 0, 0, "abcd"},
      {"real/sample.xlsx", 1, "Sheet1", 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    TTabulon4 x;
    ASSERT_NO_THROW(LoadFixture(x, c.file)) << c.file;
    EXPECT_EQ(x.Sheets().Count(), c.sheets) << c.file;
    EXPECT_EQ(U8(x.GetSheet(0).Name()), c.name0) << c.file;
    EXPECT_EQ(x.GetSheet(0).LastRow(), c.lastRow) << c.file;
    EXPECT_EQ(x.GetSheet(0).LastCol(), c.lastCol) << c.file;
    if (std::string(c.file) != "real/date.xlsx") {
      EXPECT_EQ(Cell(x, 0, c.col, c.row), c.text) << c.file;
    }
  }
}

TEST(XLSRead2007XML, RealWorkbookDetails) {
  TTabulon4 any;
  LoadFixture(any, "real/any_sheets.xlsx");
  // Hidden and very hidden sheets stay in the model at their own index; nothing renumbers the
  // sheets after them.
  EXPECT_EQ(U8(any.GetSheet(1).Name()), "Hidden");
  EXPECT_EQ(U8(any.GetSheet(2).Name()), "VeryHidden");

  TTabulon4 enc;
  LoadFixture(enc, "real/encoded_entities.xlsx");
  EXPECT_EQ(Cell(enc, 0, 0, 1), "\n");

  TTabulon4 err;
  LoadFixture(err, "real/errors.xlsx");
  const char* texts[] = {"#DIV/0!", "#NAME?", "#VALUE!", "#NULL!", "#REF!", "#NUM!", "#N/A"};
  // The first seven rows hold one error each, in the order of texts. They are expected as
  // ctErrorFormula, unlike the error cell without an f element in CellKindsFromRawParts, which is
  // a plain ctError.
  for (int r = 0; r < 7; ++r) {
    EXPECT_EQ(err.GetSheet(0).CellType(0, r), ctErrorFormula);
    EXPECT_EQ(Cell(err, 0, 0, r), texts[r]);
  }
  EXPECT_EQ(err.FExternalLinks.size(), 1u);

  TTabulon4 merge;
  LoadFixture(merge, "real/merge_cells.xlsx");
  const auto& m = merge.GetSheet(0).FMergedCells;
  // The size is asserted first because m[2] is read next. Ranges count from 0 and include both
  // ends, so columns 1 to 3 and rows 1 to 3 are B2:D4, which agrees with the bounds of 3 and 3 in
  // RealWorkbooks.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2].Col1, 1u);
  EXPECT_EQ(m[2].Row1, 1u);
  EXPECT_EQ(m[2].Col2, 3u);
  EXPECT_EQ(m[2].Row2, 3u);
  // B1 has no value of its own but is in the file, so it is stored as a blank cell. A place the
  // file does not mention would give ctNone.
  EXPECT_EQ(merge.GetSheet(0).CellType(1, 0), ctBlank);

  TTabulon4 rich;
  LoadFixture(rich, "real/richtext-after-plain.xlsx");
  EXPECT_EQ(Cell(rich, 0, 0, 1), "rval1rval2");  // t before runs: the runs make it rich text
  EXPECT_EQ(Cell(rich, 0, 1, 1), "rval1rval2");

  TTabulon4 issues;
  LoadFixture(issues, "real/issues.xlsx");
  // A formula whose result is a boolean has a type of its own, and its text is the word FALSE, not
  // the digit 0.
  EXPECT_EQ(issues.GetSheet(0).CellType(0, 3), ctBooleanFormula);
  EXPECT_EQ(Cell(issues, 0, 0, 3), "FALSE");
  EXPECT_EQ(Cell(issues, 0, 0, 4), "test");
}

// ---- which part is which sheet ---------------------------------------------

TEST(XLSRead2007XML, SheetsListedInAnotherOrderThanTheirParts) {
  // Sheet B is listed first but points at sheet2.xml, and the relationships are listed the other
  // way round. Neither the part numbers nor the order of the relationships may decide the index.
  // The two targets also differ in form: one is relative to xl/, the other starts at the package
  // root.
  std::vector<Member> p = {
      {"xl/workbook.xml", Workbook(Sheet("B", "rId2") + Sheet("A", "rId1"))},
      {"xl/_rels/workbook.xml.rels",
       Rels(Rel("rId1", "worksheet", "worksheets/sheet1.xml") + Rel("rId2", "worksheet", "/xl/worksheets/sheet2.xml"))},
      {"xl/worksheets/sheet1.xml", Worksheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>in A</v></c></row>")},
      {"xl/worksheets/sheet2.xml", Worksheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>in B</v></c></row>")},
      {"xl/worksheets/_rels/sheet2.xml.rels",
       Rels(Rel("rId9", "hyperlink", "http://example.com/", " TargetMode=\"External\""))},
  };
  TTabulon4 x;
  LoadBytes(x, Zip(p));
  ASSERT_EQ(x.Sheets().Count(), 2);
  EXPECT_EQ(U8(x.GetSheet(0).Name()), "B");
  EXPECT_EQ(Cell(x, 0, 0, 0), "in B");
  EXPECT_EQ(U8(x.GetSheet(1).Name()), "A");
  EXPECT_EQ(Cell(x, 1, 0, 0), "in A");
  // The relationships beside sheet2.xml belong to sheet B.
  ASSERT_EQ(x.GetSheet(0).FRelations.Count(), 1u);
  EXPECT_EQ(x.GetSheet(0).FRelations[0].FTargetMode, rtmExternal);
  EXPECT_EQ(x.GetSheet(1).FRelations.Count(), 0u);

}

// Without a usable workbook part the first tab is not known: no part is
// taken for it by its name (here sheet1.xml, the second tab, would be read
// as the first and its faultless rows checked instead of the first tab's).
TEST(XLSRead2007XML, PackagesWithoutTheirWorkbookPartAreRefused) {
  // The targets are crossed: rId1, used by the first tab, leads to sheet2.xml and rId2 to
  // sheet1.xml. A reader that paired tabs with parts by number would show "second tab" in sheet 0.
  // rId3 is an external link, for the case where a sheet points outside the package.
  const std::string rels = Rels(Rel("rId1", "worksheet", "worksheets/sheet2.xml") +
                                Rel("rId2", "worksheet", "worksheets/sheet1.xml") +
                                Rel("rId3", "hyperlink", "http://example.com/", " TargetMode=\"External\""));
  // An empty name leaves the member out; a changed name keeps its bytes under a name the reader
  // does not look for. Both worksheet parts stay in every package, so the reader would have
  // something to fall back on if it guessed.
  auto package = [&](const std::string& workbook, const std::string& workbookName, const std::string& relsName) {
    std::vector<Member> p = {
        {"xl/worksheets/sheet1.xml", Worksheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>second tab</v></c></row>")},
        {"xl/worksheets/sheet2.xml", Worksheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>first tab</v></c></row>")},
    };
    if (!workbookName.empty()) p.push_back({workbookName, workbook});
    if (!relsName.empty()) p.push_back({relsName, rels});
    return Zip(p);
  };
  const std::string two = Workbook(Sheet("First", "rId1") + Sheet("Second", "rId2"));
  const std::string wb = "xl/workbook.xml", wbRels = "xl/_rels/workbook.xml.rels";

  // The undamaged package loads first, with both tabs in the right place. The refusals below are
  // then due to the one thing each case changes, not to the way the package is built.
  TTabulon4 twin;
  LoadBytes(twin, package(two, wb, wbRels));
  ASSERT_EQ(twin.Sheets().Count(), 2);
  EXPECT_EQ(U8(twin.GetSheet(0).Name()), "First");
  EXPECT_EQ(Cell(twin, 0, 0, 0), "first tab");
  EXPECT_EQ(Cell(twin, 1, 0, 0), "second tab");

  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"workbook part dropped", package(two, "", wbRels),
       "The package has no workbook part xl/workbook.xml (the member is missing or its name is damaged)"},
      {"workbook part's name damaged", package(two, "xl/workbook.xmk", wbRels),
       "The package has no workbook part xl/workbook.xml (the member is missing or its name is damaged)"},
      {"relationships dropped", package(two, wb, ""),
       "The package has no relationships part xl/_rels/workbook.xml.rels of its workbook part (the member is "
       "missing or its name is damaged)"},
      {"relationships' name damaged", package(two, wb, "xl/_rels/workbook.xml.relz"),
       "The package has no relationships part xl/_rels/workbook.xml.rels of its workbook part (the member is "
       "missing or its name is damaged)"},
      {"empty sheets element", package(Workbook(""), wb, wbRels), "The workbook part xl/workbook.xml lists no worksheet"},
      {"no sheets element", package("<workbook xmlns=\"" + std::string(kMain) + "\"/>", wb, wbRels),
       "The workbook part xl/workbook.xml lists no worksheet"},
      {"first sheet without r:id", package(Workbook("<sheet name=\"First\" sheetId=\"1\"/>" + Sheet("Second", "rId2")), wb, wbRels),
       "The sheet First of the workbook part has no relationship id (r:id), so its part is not known"},
      {"first sheet's r:id not among the relationships",
       package(Workbook(Sheet("First", "rId7") + Sheet("Second", "rId2")), wb, wbRels),
       "The relationship rId7 of the sheet First is missing from xl/_rels/workbook.xml.rels"},
      {"first sheet's relationship points outside",
       package(Workbook(Sheet("First", "rId3") + Sheet("Second", "rId2")), wb, wbRels),
       "The relationship rId3 of the sheet First names no part of the package"},
  };
  // A later sheet without a relationship reads no part: not sheet2.xml by
  // its position.
  TTabulon4 later;
  LoadBytes(later, package(Workbook(Sheet("Second", "rId2") + Sheet("First", "rId8")), wb, wbRels));
  ASSERT_EQ(later.Sheets().Count(), 2);
  EXPECT_EQ(Cell(later, 0, 0, 0), "second tab");
  // The same gap in the first sheet is an error (the rId7 case above); in a later sheet it leaves
  // a sheet with no cells. The sheet itself stays, so the count is still 2 and later indexes do
  // not move.
  EXPECT_EQ(later.GetSheet(1).FCells.Count(), 0u);
  for (const auto& c : cases) {
    TTabulon4 x;
    try {
      LoadBytes(x, c.bytes);
      // Records the failure and goes on, so one package that loads does not hide the results of
      // the other cases.
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.what;
    }
  }
}

TEST(XLSRead2007XML, ChartSheetFirstTakesNoModelSheet) {
  TTabulon4 x;
  LoadFixture(x, "producers/xlsxwriter_chartsheet_first.xlsx");
  ASSERT_EQ(x.Sheets().Count(), 2);
  // Sheet 0 is the first worksheet and not the first tab: the chart sheet ahead of it takes no
  // index.
  EXPECT_EQ(U8(x.GetSheet(0).Name()), "花名册");
  EXPECT_EQ(Cell(x, 0, 0, 1), "张伟");
  EXPECT_EQ(U8(x.GetSheet(1).Name()), "说明");
}

TEST(XLSRead2007XML, SheetNamesDecodedAndWorkbookElements) {
  std::vector<Member> p = {
      {"xl/workbook.xml",
       Workbook(Sheet("R&amp;D", "rId1") + Sheet("人事科", "rId2"),
                "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">"
                "'R&amp;D'!$A$1:$B$2</definedName><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"1\">"
                "x</definedName></definedNames><calcPr calcId=\"191029\"/>")},
      {"xl/_rels/workbook.xml.rels",
       Rels(Rel("rId1", "worksheet", "worksheets/sheet1.xml") + Rel("rId2", "worksheet", "worksheets/sheet2.xml") +
            Rel("rId3", "theme", "theme/theme1.xml") +
            "<Relationship Id=\"rId4\" Type=\"http://schemas.microsoft.com/office/2017/10/relationships/person\" "
            "Target=\"persons/person.xml\"/>")},
      {"xl/worksheets/sheet1.xml", Worksheet("")},
      {"xl/worksheets/sheet2.xml", Worksheet("")},
  };
  TTabulon4 x;
  LoadBytes(x, Zip(p));
  EXPECT_EQ(U8(x.GetSheet(0).Name()), "R&D");
  EXPECT_EQ(U8(x.GetSheet(1).Name()), "人事科");
  ASSERT_EQ(x.FNames.size(), 2u);
  // The prefix _xlnm. is taken off and remembered as BuiltIn, so code that looks for a built-in
  // name must compare the short form. PackageFailures covers a name that is nothing but the
  // prefix.
  EXPECT_EQ(U8(x.FNames[0].Name), "_FilterDatabase");
  EXPECT_TRUE(x.FNames[0].BuiltIn);
  // Only the hidden bit is tested, so other option bits may be set without breaking the
  // expectation.
  EXPECT_EQ(x.FNames[0].Options & noHidden, uint32_t{noHidden});
  EXPECT_EQ(U8(x.FNames[0].Formula), "'R&D'!$A$1:$B$2");
  // localSheetId counts sheets from 0 in workbook order, so 1 means the second sheet, the one that
  // rId2 leads to.
  EXPECT_EQ(x.FNames[1].SheetIndex, 1);
  EXPECT_EQ(x.FEx2007CalcEngVer, 191029u);
  // worksheet relationships are not stored; theme and the unknown person type are.
  ASSERT_EQ(x.FRelations.Count(), 2u);
  EXPECT_EQ(U8(x.FRelations[0].FRelType), "theme");
  EXPECT_EQ(x.FRelations[0].FWorkbookRel, wrTheme);
  // The value agrees with the number in rId3. It is not the index in the list, where theme is
  // entry 0.
  EXPECT_EQ(x.FRelations[0].FSubId, 3);
  EXPECT_EQ(x.FRelations[1].FWorkbookRel, wrNone);
  // A known type is shortened to its last segment, "theme" above. An unknown one keeps its full
  // address, so nothing of it is lost, and is marked wrNone.
  EXPECT_EQ(U8(x.FRelations[1].FRelType), "http://schemas.microsoft.com/office/2017/10/relationships/person");
}

TEST(XLSRead2007XML, XPrefixedElementsAreRecognised) {
  // The spreadsheet parts use the prefix x: and the relationships part uses p:, so elements have
  // to be matched by local name. The second cell also has a tab and a line feed between its
  // attributes in place of spaces, which a search for "<c " with a space would miss.
  const std::string ns = std::string(kMain);
  std::vector<Member> p = {
      {"xl/workbook.xml", "<x:workbook xmlns:x=\"" + ns + "\" xmlns:r=\"" + kRelNs +
                              "\"><x:sheets><x:sheet name=\"Roster\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets>"
                              "</x:workbook>"},
      {"xl/_rels/workbook.xml.rels", "<p:Relationships xmlns:p=\"" + std::string(kPkgRel) + "\"><p:Relationship Id=\"rId1\" Type=\"" +
                                         kRelNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></p:Relationships>"},
      {"xl/sharedStrings.xml", "<x:sst xmlns:x=\"" + ns + "\"><x:si><x:t>张伟</x:t></x:si></x:sst>"},
      {"xl/worksheets/sheet1.xml",
       "<x:worksheet xmlns:x=\"" + ns +
           "\"><x:dimension ref=\"A1:B1\"/><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
           "<x:c\tr=\"B1\"\nt=\"str\"><x:v>13812345678</x:v></x:c></x:row></x:sheetData></x:worksheet>"},
  };
  TTabulon4 x;
  LoadBytes(x, Zip(p));
  EXPECT_EQ(U8(x.GetSheet(0).Name()), "Roster");
  EXPECT_EQ(x.GetSheet(0).LastCol(), 1u);
  EXPECT_EQ(Cell(x, 0, 0, 0), "张伟");
  EXPECT_EQ(Cell(x, 0, 1, 0), "13812345678");
}

// ---- styles and shared strings ---------------------------------------------

TEST(XLSRead2007XML, StylesFontsFormatsAndRichRuns) {
  // Three fonts, one number format, two fills, one border, two style formats and three cell
  // formats. Many expectations below are positions in these lists, so an entry added here should
  // go at the end of its list.
  const std::string styles =
      "<styleSheet xmlns=\"" + std::string(kMain) +
      "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0&quot;x&quot;\"/></numFmts>"
      "<fonts><font><sz val=\"11\"/><name val=\"Calibri\"/></font><font><b/><sz val=\"11\"/><name val=\"Calibri\"/>"
      "</font><font><b val=\"0\"/><i val=\"1\"/><u/><sz val=\"10.5\"/><name val=\"宋体\"/></font></fonts>"
      "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
      "</fills><borders><border><left style=\"thin\"><color rgb=\"FF00FF00\"/></left></border></borders>"
      "<cellStyleXfs><xf/><xf fontId=\"1\"/></cellStyleXfs>"
      "<cellXfs><xf/><xf fontId=\"1\" xfId=\"1\" applyFont=\"1\"><alignment horizontal=\"center\" wrapText=\"1\"/>"
      "</xf><xf numFmtId=\"164\"/></cellXfs><cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
      "</cellStyles><dxfs count=\"0\"/></styleSheet>";
  const std::string sst = SST(
      "<si><r><rPr><b/><sz val=\"11\"/><rFont val=\"Calibri\"/></rPr><t>ab</t></r><r><t>cd</t></r></si>"
      "<si/>"
      "<si><r><rPr><sz val=\"13\"/><rFont val=\"Calibri\"/></rPr><t>xy</t></r></si>"
      "<si><t>张</t><rPh sb=\"0\" eb=\"1\"><t>ちょう</t></rPh></si>");
  std::vector<Member> p = OneSheet(Worksheet(
      "<row r=\"1\"><c r=\"A1\" t=\"s\" s=\"1\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\">"
      "<v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c></row>"));
  // Neither the styles nor the shared strings are listed in the workbook's relationships here. The
  // expectations below hold only if both parts are found by their names.
  p.push_back({"xl/styles.xml", styles});
  p.push_back({"xl/sharedStrings.xml", sst});
  TTabulon4 x;
  LoadBytes(x, Zip(p));
  // Fonts of the styles part, then the run font no style font matches.
  ASSERT_EQ(x.FFonts.Count(), 4u);
  // Sizes are kept in twentieths of a point: 11 gives 220, 10.5 gives 210 and 13 gives 260. Half
  // points therefore stay whole numbers.
  EXPECT_EQ(x.FFonts[0].Size20, 220);
  // Style is a set of bits: bold alone is 1 and italic alone is 2.
  EXPECT_EQ(x.FFonts[1].Style, 1);
  EXPECT_EQ(x.FFonts[2].Style, 2);  // b val="0" is not bold
  EXPECT_EQ(x.FFonts[2].Underline, 1);
  EXPECT_EQ(x.FFonts[2].Size20, 210);
  EXPECT_EQ(U8(x.FFonts[2].Name), "宋体");
  EXPECT_EQ(x.FFonts[3].Size20, 260);
  // The three formats of cellXfs come after 21 that are already there, which makes 24. An s
  // attribute is thus offset by 21: s="1" on A1 becomes format 22, as the check of FFormatIndex
  // below confirms.
  ASSERT_EQ(x.FFormats.Count(), 24u);
  EXPECT_EQ(x.FFormats[22].FontIndex, 1);
  EXPECT_EQ(x.FFormats[22].ParentStyle, 1);
  // From the alignment element of the second xf: center gives 2 and wrapText sets bit 1 of the
  // options.
  EXPECT_EQ(x.FFormats[22].Horizontal, 2);
  EXPECT_EQ(x.FFormats[22].AlignOptions, 1);
  // An xf without xfId has no parent, shown as -1. Format 22 above names style format 1 through
  // its xfId. The style formats are counted in a list of their own and take no index among the
  // cell formats.
  EXPECT_EQ(x.FFormats[21].ParentStyle, -1);
  EXPECT_EQ(x.FStyleFormats.Count(), 2u);
  ASSERT_NE(x.FNumberFormats.Get(164), nullptr);
  EXPECT_EQ(U8(*x.FNumberFormats.Get(164)), "0.0\"x\"");
  ASSERT_EQ(x.FFills.size(), 2u);
  // The names of the file become numbers in the model: gray125 is 17 and, in the border below,
  // thin is 1 on side 0, which is the left one.
  EXPECT_EQ(x.FFills[1].PatternType, 17);
  ASSERT_EQ(x.FBorders.size(), 1u);
  EXPECT_EQ(x.FBorders[0].Sides[0].Style, 1);
  EXPECT_EQ(x.FBorders[0].Sides[0].Color.Kind, exctRgb);
  ASSERT_EQ(x.FCellStyles.size(), 1u);
  EXPECT_EQ(x.FCellStyles[0].FBuiltInId, 0);
  // The dxfs element holds no entries and still must be kept, so this checks for the element
  // itself and not for its content.
  EXPECT_FALSE(x.FEx12StyleDXF.empty());

  TSheet& s = x.GetSheet(0);
  EXPECT_EQ(Cell(x, 0, 0, 0), "abcd");
  EXPECT_EQ(s.Cell(0, 0)->FFormatIndex, 22);
  EXPECT_EQ(Cell(x, 0, 1, 0), "");
  EXPECT_EQ(Cell(x, 0, 2, 0), "xy");
  EXPECT_EQ(Cell(x, 0, 3, 0), "张");  // the phonetic reading stays out
  // The cast holds because A1 is a shared-string cell. Its FValue is the entry of the string
  // table, which is what the run queries below take.
  auto* a1 = static_cast<TStringCell*>(s.Cell(0, 0));
  ASSERT_EQ(x.FSST.GetFormatCount(a1->FValue), 2);
  // The first run spells out bold Calibri 11, which equals style font 1, so that font is reused
  // and not added again. The size 13 run of the third string matches none and became font 3.
  EXPECT_EQ(x.FSST.GetFont(a1->FValue, 0).Font, 1);
  // The second run starts at character 2, after "ab". It has no rPr and gets font 0, not font 1 of
  // the cell's own format.
  EXPECT_EQ(x.FSST.GetFont(a1->FValue, 1).Index, 2);
  EXPECT_EQ(x.FSST.GetFont(a1->FValue, 1).Font, 0);
}

TEST(XLSRead2007XML, StyleAndSharedStringFailures) {
  auto withStyles = [](const std::string& body) {
    std::vector<Member> p = OneSheet(Worksheet(""));
    p.push_back({"xl/styles.xml", "<styleSheet xmlns=\"" + std::string(kMain) + "\">" + body + "</styleSheet>"});
    return Zip(p);
  };
  // The messages here are compared character by character, spelling included, so a change of
  // wording in the reader has to be made here as well. The "Unexpected tag" case is the exception:
  // rfind with position 0 yields 0 when the message starts with that text, and the rest is free.
  EXPECT_EQ(LoadError(withStyles("<fills><fill/></fills>")), "Unknown fill type");
  EXPECT_EQ(LoadError(withStyles("<fonts><font/><fill/></fonts>")).rfind("Unexpected tag", 0), 0u);
  EXPECT_EQ(LoadError(withStyles("<numFmts><numFmt numFmtId=\"5\"/></numFmts>")),
            "Required value missing: formatCode");
  // A run with an rPr must name its font, and a run must have a text. The first string lacks rFont
  // and the second lacks t.
  EXPECT_EQ(PartsError(SST("<si><r><rPr><sz val=\"9\"/></rPr><t>a</t></r></si>"), ""), "Tag value rFont:val missing");
  EXPECT_EQ(PartsError(SST("<si><r><rPr><rFont val=\"A\"/></rPr></r></si>"), ""), "Excepcted tag missing: \"T\"");
}

// ---- cells ------------------------------------------------------------------

TEST(XLSRead2007XML, CellKindsFromRawParts) {
  // Row 1 has plain cells, row 2 formulas, row 3 inline strings without references, and the last
  // row has no number of its own. All of it goes in as raw parts, so a change to one cell can be
  // checked without building a package.
  TTabulon4 x;
  LoadXmlPartsFromMemory(
      x, SST("<si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si><si><t>three</t></si>"),
      Worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c><c r=\"B1\"><v>13812345678</v></c>"
                "<c r=\"C1\"><v>1.5E-3</v></c><c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"b\"><v>true</v></c>"
                "<c r=\"F1\" t=\"e\"><v>#N/A</v></c><c r=\"G1\" t=\"str\"><v>abc</v></c><c r=\"H1\" s=\"4\"/></row>"
                "<row r=\"2\"><c r=\"A2\"><f>SUM(A1:A3)</f><v>6</v></c><c r=\"B2\" t=\"s\"><f>C1&amp;\"\"</f><v>2</v>"
                "</c><c r=\"C2\" t=\"b\"><f>TRUE()</f></c><c r=\"D2\"><f t=\"shared\" si=\"0\" ref=\"D2:D5\">A1</f>"
                "<v>3</v></c><c r=\"E2\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
                "<row r=\"3\"><c t=\"inlineStr\"><is><t>王芳</t></is></c><c t=\"inlineStr\"><is><r><t>31010</t></r>"
                "<r><rPr><b/></rPr><t>4199</t></r><rPh><t>x</t></rPh></is></c></row>"
                "<row><c r=\"A4\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a &amp; b </t></is></c><c><v>5</v></c>"
                "</row>"));
  TSheet& s = x.GetSheet(0);
  // The v of a cell with t="s" is a position in the shared strings counted from 0, so 3 is the
  // fourth string.
  EXPECT_EQ(Cell(x, 0, 0, 0), "three");
  EXPECT_EQ(Cell(x, 0, 1, 0), "13812345678");
  EXPECT_EQ(static_cast<TFloatCell*>(s.Cell(2, 0))->FValue, 0.0015);
  EXPECT_EQ(Cell(x, 0, 3, 0), "TRUE");
  EXPECT_EQ(Cell(x, 0, 4, 0), "FALSE");
  EXPECT_EQ(s.CellType(5, 0), ctError);
  EXPECT_EQ(Cell(x, 0, 5, 0), "#N/A");
  EXPECT_EQ(s.CellType(6, 0), ctString);
  EXPECT_EQ(Cell(x, 0, 6, 0), "abc");
  // A cell with a style and no value is still stored, as a blank.
  EXPECT_EQ(s.CellType(7, 0), ctBlank);

  EXPECT_EQ(s.CellType(0, 1), ctNumberFormula);
  EXPECT_EQ(Cell(x, 0, 0, 1), "6");
  EXPECT_EQ(static_cast<TFormulaCell*>(s.Cell(0, 1))->FSharedIndex, -1);  // 65535 in the 16-bit field
  EXPECT_EQ(s.CellType(1, 1), ctStringFormula);
  // With t="s" the cached result of a formula is a shared-string position too: v is 2, so the text
  // is "two" and not "2".
  EXPECT_EQ(Cell(x, 0, 1, 1), "two");
  // A boolean formula without a v has no result to take its type from. It becomes a string formula
  // with empty text, like the formulas without results in the openpyxl fixture.
  EXPECT_EQ(s.CellType(2, 1), ctStringFormula);
  EXPECT_EQ(Cell(x, 0, 2, 1), "");
  // D2 defines shared formula 0 and its range is what gets stored. E2 refers to it by si alone and
  // adds no entry, but keeps its own cached value 4.
  ASSERT_EQ(s.FCells.FSharedFormulas.size(), 1u);
  EXPECT_EQ(U8(s.FCells.FSharedFormulas[0]), "D2:D5");
  EXPECT_EQ(Cell(x, 0, 4, 1), "4");

  EXPECT_EQ(Cell(x, 0, 0, 2), "王芳");
  // Cells without r are placed one after another, so the second cell of the row is in column 1.
  // Its text joins the runs "31010" and "4199", and the x of the phonetic element stays out.
  EXPECT_EQ(Cell(x, 0, 1, 2), "310104199");
  EXPECT_EQ(Cell(x, 0, 0, 3), " a & b ");
  EXPECT_EQ(Cell(x, 0, 1, 3), "5");  // no r: after A4, in the row after row 3
  ASSERT_EQ(s.FRows.size(), 4u);
  // Rows count from 0 in the model: the row without a number follows row 3 of the file and is kept
  // as 3.
  EXPECT_EQ(s.FRows[3].FRow, 3u);
}

TEST(XLSRead2007XML, UsualCellsTakenStraightAgreeWithTheElementPath) {
  // The usual cell is taken straight from the tokeniser; an attribute the
  // fast form does not know sends the same cell through the element tree
  // (which ignores it). Both must leave the same cells, entries and errors.
  auto dump = [](const std::string& sst, const std::string& ws) {
    // Writes the model out as text, with a line per cell and a line per string entry. Reference
    // counts are part of it, so the two paths must also agree on how often an entry is used. After
    // an error the cells kept so far are listed as well, so both must stop at the same cell.
    TTabulon4 x;
    std::string out;
    try {
      LoadXmlPartsFromMemory(x, sst, ws);
    } catch (const Error& e) {
      out = std::string("error ") + e.what() + "\n";
    }
    TSheet& s = x.GetSheet(0);
    s.FCells.ForEach([&](TCell* c) {
      out += std::to_string(c->FCol) + "," + std::to_string(c->FRow) + " type " +
             std::to_string(static_cast<int>(c->CellType())) + " fmt " + std::to_string(c->FFormatIndex) + " " +
             U8(s.AsString(static_cast<int32_t>(c->FCol), static_cast<int32_t>(c->FRow))) + "\n";
    });
    x.FSST.ForEach([&](const TXLSString* v) {
      out += "entry " + U8(TSST2::GetItem(v)) + " refs " + std::to_string(v->RefCount) + "\n";
    });
    return out;
  };
  auto slow = [](std::string ws) {
    // Turns <c r="A1"> into <c u="1" r="A1">. The search text is still there after the insertion,
    // so at has to move on by its 3 characters or the loop would find the same cell forever. The
    // space in the search keeps other tags that begin with c out.
    for (size_t at = 0; (at = ws.find("<c ", at)) != std::string::npos; at += 3) ws.insert(at + 2, " u=\"1\"");
    return ws;
  };
  const std::string sst = SST("<si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si>");
  // Each string is a worksheet of its own, since an error ends the load. They cover repeated and
  // missing references, a type that merely begins with s, a column past XFD, a position past the
  // table, a type that is refused, inline strings with spaces, entities and runs, and a reference
  // in lower case. A new form for the quick path should get an example here.
  const std::vector<std::string> sheets = {
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c><c r=\"B1\" s=\"3\"><v> 12 </v></c><c r=\"C1\" t=\"n\"><v>1e3</v>"
      "</c><c r=\"D1\" s=\"2\" t=\"s\"><v>0</v></c><c r=\"E1\"/><c r=\"F1\" t=\"str\"><v>x</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"><v>1</v></c>"
      "<c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\" s=\"1\"></c><c r=\"D2\" t=\"sx\"><v>0</v></c>"
      "<c r=\"G2\"><v>7</v></c><c t=\"s\"><v>0</v></c></row>",
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFE1\"><v>2</v></c></row>",
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>3</v></c></row>",
      "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>1</v></c></row>",
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>王 芳</t></is></c><c r=\"B1\" t=\"inlineStr\" s=\"2\">"
      "<is><t> R&amp;D </t></is></c><c r=\"C1\" t=\"inlineStr\"><is><r><t>a</t></r><r><t>b</t></r></is></c>"
      "<c r=\"D1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> c </t></is></c><c r=\"E1\" t=\"inlineStr\">"
      "<is><t> d </t></is></c><c r=\"F1\" t=\"s\"><is><t>e</t></is></c><c r=\"G1\" t=\"inlineStr\"><is><t>王 芳"
      "</t></is></c><c r=\"A1\" t=\"inlineStr\"><is><t></t></is></c></row>",
      "<row r=\"1\" spans=\"1:2\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"b1\"><v>-0</v></c></row>",
  };
  for (const std::string& data : sheets) {
    SCOPED_TRACE(data);
    const std::string fast = dump(sst, Worksheet(data));
    EXPECT_EQ(fast, dump(sst, Worksheet(slow(data))));
    // Two empty dumps would be equal as well, so this makes sure that there was something to
    // compare.
    EXPECT_NE(fast, "");
  }
}

TEST(XLSRead2007XML, RowsColumnsDimensionAndViews) {
  TTabulon4 x;
  LoadXmlPartsFromMemory(
      x, "",
      Worksheet("<row r=\"5\" ht=\"30\" customHeight=\"1\"><c r=\"A5\"><v>1</v></c></row>"
                "<row r=\"21\"><c r=\"A21\"><v>2</v></c></row>",
                "<dimension ref=\"A1:C10\"/><sheetViews><sheetView rightToLeft=\"1\" workbookViewId=\"0\"/>"
                "</sheetViews><cols><col min=\"2\" max=\"4\" width=\"20\"/><col min=\"16380\" max=\"99999\"/>"
                "<col min=\"7\" max=\"6\" width=\"1\"/></cols>"));
  TSheet& s = x.GetSheet(0);
  // The bounds come from the dimension: A1:C10 gives row 9 and column 2. The cell in row 21 does
  // not widen them.
  EXPECT_EQ(s.LastRow(), 9u);
  EXPECT_EQ(s.LastCol(), 2u);
  EXPECT_EQ(Cell(x, 0, 0, 20), "2");  // beyond the dimension, still stored
  // Only rows that the file names are kept; nothing fills the gap between rows 5 and 21.
  ASSERT_EQ(s.FRows.size(), 2u);
  EXPECT_EQ(s.FRows[0].FRow, 4u);
  // Heights are in twentieths of a point: 30 becomes 600. A row without ht gets 255, which is
  // 12.75 points.
  EXPECT_EQ(s.FRows[0].FHeight, 600);
  EXPECT_EQ(s.FRows[1].FHeight, 255);
  ASSERT_EQ(s.FColumns.size(), 3u + 5u);  // 1..3, then 16379..16383 clamped at the last column
  EXPECT_EQ(s.FColumns[0].FIndex, 1u);
  // Widths are in 256ths of a character: 20 becomes 5120. A col without a width gets 2500, seen at
  // the last column below. The col whose min 7 is above its max 6 adds nothing, so the count stays
  // at 3 + 5.
  EXPECT_EQ(s.FColumns[2].FWidth, 5120u);
  EXPECT_EQ(s.FColumns.back().FIndex, 16383u);
  EXPECT_EQ(s.FColumns.back().FWidth, 2500u);
  EXPECT_TRUE(x.FRightToLeft);
}

TEST(XLSRead2007XML, WorksheetFailures) {
  struct Case {
    // The fragment is placed inside sheetData of an otherwise plain worksheet, so each message is
    // due to the fragment alone.
    const char* xml;
    const char* message;
  } cases[] = {
      {"<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2026-01-15</v></c></row>", "Unknown Excel XML cell type"},
      {"<row r=\"1\"><c r=\"A1\" t=\"x\"><f>1</f><v>1</v></c></row>", "Unknown Excel XML formula type"},
      {"<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#n/a</v></c></row>", "Invalid cell error value"},
      {"<row r=\"1\"><c r=\"A1\" r=\"B1\"><v>1</v></c></row>",
       "Duplicate tag value: r; Doc=xl/worksheets/sheet1.xml; Tag=row"},
      {"<row r=\"1\"></row></row></sheetData></worksheet></x>", "XML level < 0"},
      {"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>",
       "Cell reference XFE1 is outside the sheet (columns A to XFD, rows 1 to 1048576)"},
      {"<row r=\"1\"><c r=\"A1048577\"><v>1</v></c></row>",
       "Cell reference A1048577 is outside the sheet (columns A to XFD, rows 1 to 1048576)"},
      {"<row r=\"1048577\"/>", "Row number 1048577 is outside the sheet (rows 1 to 1048576)"},
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "List index out of bounds (0)"},
      {"<row r=\"1\"><c r=\"A1\"><f t=\"shared\" si=\"1\" ref=\"A1:A2\">1</f><v>1</v></c></row>",
       "List index out of bounds (1)"},
  };
  // No shared strings are passed, so even position 0 is out of bounds. The shared formula with
  // si="1" fails in the same way, because no formula 0 was defined before it. XFE is the first
  // column after XFD, and 1048577 the first row past the last.
  for (const Case& c : cases) EXPECT_EQ(PartsError("", Worksheet(c.xml)), c.message) << c.xml;
  EXPECT_EQ(PartsError("", Worksheet("", "<dimension/>")), "Required value missing: ref");
  EXPECT_EQ(PartsError("", Worksheet("", "<cols><col max=\"2\"/></cols>")), "Required value missing: min");
}

// A shared-string position that is no whole number (a flipped byte in
// <v>6</v>) would read string 0: the cell names it, on the quick path and
// on the element path alike. The undamaged twin reads string 6.
TEST(XLSRead2007XML, SharedStringPositionsMustBeWholeNumbers) {
  std::string items;
  for (int i = 0; i < 7; ++i) items += "<si><t>s" + std::to_string(i) + "</t></si>";
  // The cell goes into row 3, and the cases put it in column C. The model counts from 0, so the
  // twin is read at (2, 2), while the messages count from 1 and say row 3, column 3.
  auto package = [&](const std::string& cell) {
    return Zip({{"xl/workbook.xml", Workbook(Sheet("S", "rId1"))},
                {"xl/_rels/workbook.xml.rels", Rels(Rel("rId1", "worksheet", "worksheets/sheet1.xml"))},
                {"xl/sharedStrings.xml", SST(items)},
                {"xl/worksheets/sheet1.xml", Worksheet("<row r=\"3\">" + cell + "</row>")}});
  };
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "quick path" : "element path");
    auto load = [&](const std::string& bytes, TTabulon4& x) {
      try {
        // FastForms chooses the path: true takes usual cells quickly, false sends each through the
        // element tree. The case with an f element is in the list too, so the check has to hold
        // for formula results as well.
        LoadXlsxFromMemory(x, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           {.ParallelSSTBytes = {}, .ReadAheadBytes = {}, .PieceBytes = 0, .FastForms = fast});
      } catch (const Error& e) {
        return std::string(e.what());
      }
      // An empty result means that the load went through. Both returns are std::string because a
      // lambda without a stated return type needs them to agree.
      return std::string();
    };
    TTabulon4 twin;
    ASSERT_EQ(load(package("<c r=\"C3\" t=\"s\"><v>6</v></c>"), twin), "");
    EXPECT_EQ(Cell(twin, 0, 2, 2), "s6");
    const struct {
      const char* cell;
      // The position is quoted as it was read, so the empty one leaves two spaces in a row in its
      // message.
      const char* error;
    } cases[] = {
        {"<c r=\"C3\" t=\"s\"><v>6x</v></c>",
         "The shared-string position 6x of the cell in row 3, column 3 is not a whole number"},
        {"<c r=\"C3\" t=\"s\"><v></v></c>",
         "The shared-string position  of the cell in row 3, column 3 is not a whole number"},
        {"<c r=\"C3\" t=\"s\"><v>6.0</v></c>",
         "The shared-string position 6.0 of the cell in row 3, column 3 is not a whole number"},
        {"<c r=\"C3\" t=\"s\"><f>A1</f><v>x6</v></c>",
         "The shared-string position x6 of the cell in row 3, column 3 is not a whole number"},
    };
    for (const auto& c : cases) {
      TTabulon4 x;
      EXPECT_EQ(load(package(c.cell), x), c.error) << c.cell;
    }
  }
}

// XML parts written in UTF-16 (either byte order, with and without the
// byte-order mark, as some libraries' writers make them) read as their UTF-8
// twin does, on the quick path and on the element path.
TEST(XLSRead2007XML, Utf16PartsReadLikeTheirUtf8Twin) {
  // Writes UTF-16 by hand, one code unit at a time, high byte first when be is set. The mark
  // 0xFEFF goes through the same function, so it comes out as FE FF or FF FE to match the order of
  // the rest.
  auto utf16 = [](const std::string& utf8, bool be, bool bom) {
    std::string out;
    auto unit = [&](char16_t u) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += be ? std::string{hi, lo} : std::string{lo, hi};
    };
    if (bom) unit(0xFEFF);
    for (char16_t u : Utf8ToUtf16(utf8)) unit(u);
    return out;
  };
  const std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                           "<c r=\"C1\"><v>13812345678</v></c></row><row r=\"2\"><c r=\"A2\" t=\"str\"><v>"
                           "\xE5\x88\x98\xE6\xB4\x8B</v></c></row>";
  // The second shared string starts with a character beyond U+FFFF, which takes two code units in
  // UTF-16 and four bytes in UTF-8. The worksheet declares UTF-16 even in the UTF-8 twin, so the
  // bytes and not the declaration have to settle how it is read.
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"xl/workbook.xml", Workbook(Sheet("\xE8\x8A\xB1\xE5\x90\x8D\xE5\x86\x8C", "rId1"))},
      {"xl/_rels/workbook.xml.rels", Rels(Rel("rId1", "worksheet", "worksheets/sheet1.xml"))},
      {"xl/sharedStrings.xml", SST("<si><t>\xE5\xBC\xA0\xE4\xBC\x9F</t></si><si><t>\xF0\xA0\x80\x80 x</t></si>")},
      {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + Worksheet(rows)},
  };
  // Form 0 is plain UTF-8. Forms 1 and 2 are little-endian with and without the mark, 3 and 4
  // big-endian with and without it: form 3 passes both form >= 3 and form % 2 == 1.
  auto read = [&](int form, bool fast) {
    std::vector<Member> m;
    for (const auto& [name, xml] : parts)
      m.push_back({name, form == 0 ? xml : utf16(xml, form >= 3, form % 2 == 1)});
    const std::string bytes = Zip(m);
    TTabulon4 x;
    // A PieceBytes of 7 is odd and shorter than most tags. No whole number of two-byte units fills
    // 7 bytes, so this value puts the joins between pieces in awkward places.
    LoadXlsxFromMemory(x, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                       {.ParallelSSTBytes = {}, .ReadAheadBytes = {}, .PieceBytes = 7, .FastForms = fast});
    std::string o = U8(x.GetSheet(0).Name());
    // Reads a 3 by 3 block, more than the file fills, so a stray cell would show up. Row 1 has one
    // text and two empty places and row 2 has three, which makes the five bars at the end of the
    // expected text.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) o += "|" + Cell(x, 0, c, r);
    return o;
  };
  // The UTF-8 form is checked against a literal first. Each other form is then compared with it,
  // so a mistake shared by all the forms cannot pass.
  const std::string twin = read(0, true);
  EXPECT_EQ(twin, "\xE8\x8A\xB1\xE5\x90\x8D\xE5\x86\x8C|\xE5\xBC\xA0\xE4\xBC\x9F|\xF0\xA0\x80\x80 x|13812345678|"
                  "\xE5\x88\x98\xE6\xB4\x8B|||||");
  for (int form = 1; form <= 4; ++form)
    for (bool fast : {true, false}) EXPECT_EQ(read(form, fast), twin) << "form " << form << (fast ? " quick" : " elements");
}

// ---- packages ---------------------------------------------------------------

// Text of the file that a message quotes is cut to 64 characters and "…":
// a cell reference of a megabyte is not echoed whole.
TEST(XLSRead2007XML, MessagesQuoteAtMost64CharactersOfTheFile) {
  const std::string ref(500000, 'A');
  EXPECT_EQ(LoadError(Zip(OneSheet(Worksheet("<row r=\"1\"><c r=\"" + ref + "1\"><v>1</v></c></row>")))),
            "Cell reference " + std::string(64, 'A') + "\u2026 is outside the sheet (columns A to XFD, rows 1 to 1048576)");
  // The letter counts toward the limit: B and 63 nines make 64 characters. A row number of 100
  // digits fits no integer type, so this also checks that it does not wrap round into a valid row.
  EXPECT_EQ(LoadError(Zip(OneSheet(Worksheet("<row r=\"1\"><c r=\"B" + std::string(100, '9') + "\"/></row>")))),
            "Cell reference B" + std::string(63, '9') + "\u2026 is outside the sheet (columns A to XFD, rows 1 to 1048576)");
}

// The first worksheet's part must be in the package and be a worksheet:
// otherwise its sheet would be empty and checked as all correct.
TEST(XLSRead2007XML, FirstWorksheetPartMustBeAWorksheet) {
  const std::string missing = " of the first worksheet is missing from the package";
  const std::string notSheet = " of the first worksheet is not a worksheet (no worksheet element at its root)";
  std::string random(4096, '\0');
  uint32_t seed = 12345;
  // The seed is fixed, so the same bytes come out on every run. The multiplication wraps at 32
  // bits, and the top byte is taken because the low bits of such a generator repeat quickly.
  for (char& c : random) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 24);
  }
  // The worksheet stays at sheet1.xml and only the relationship's target changes, so the message
  // must name the place that was asked for. Four steps up from xl/ pass the root after the first;
  // the rest have nothing to remove, which leaves etc/passwd inside the package.
  auto withTarget = [](const std::string& target) {
    std::vector<Member> p = OneSheet(Worksheet(""));
    p[1].data = Rels(Rel("rId1", "worksheet", target));
    return p;
  };
  auto withPart = [](const std::string& data) { return OneSheet(data); };
  const struct {
    const char* what;
    std::vector<Member> package;
    std::string error;
  } cases[] = {
      {"no worksheet part", {OneSheet("")[0], OneSheet("")[1]}, "The part xl/worksheets/sheet1.xml" + missing},
      {"a target outside the package", withTarget("../../../../etc/passwd"), "The part etc/passwd" + missing},
      {"a target of another name", withTarget("worksheets/other.xml"), "The part xl/worksheets/other.xml" + missing},
      {"an empty part", withPart(""), "The part xl/worksheets/sheet1.xml" + notSheet},
      {"4 KiB of random bytes", withPart(random), "The part xl/worksheets/sheet1.xml" + notSheet},
      {"another root", withPart("<sst xmlns=\"" + std::string(kMain) + "\"><si><t>a</t></si></sst>"),
       "The part xl/worksheets/sheet1.xml" + notSheet},
      {"a worksheet inside another element", withPart("<x>" + Worksheet("") + "</x>"),
       "The part xl/worksheets/sheet1.xml" + notSheet},
      {"a worksheet", withPart(Worksheet("")), "(no error)"},
      {"a worksheet with a prefix", withPart("<x:worksheet xmlns:x=\"" + std::string(kMain) + "\"/>"), "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadError(Zip(c.package)), c.error);
  }
  // Only the first worksheet is required: a later one missing stays an
  // empty sheet as before.
  std::vector<Member> two = OneSheet(Worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
  // The second sheet has a relationship, but its part gone.xml is not in the package. The first
  // sheet is complete, so the load must succeed.
  two[0].data = Workbook(Sheet("S", "rId1") + "<sheet name=\"T\" sheetId=\"2\" r:id=\"rId2\"/>");
  two[1].data = Rels(Rel("rId1", "worksheet", "worksheets/sheet1.xml") + Rel("rId2", "worksheet", "worksheets/gone.xml"));
  EXPECT_EQ(LoadError(Zip(two)), "(no error)");
}

TEST(XLSRead2007XML, PackageFailures) {
  // A relationship of a worksheet with an unknown target mode.
  std::vector<Member> p = OneSheet(Worksheet(""));
  // Relationships of a worksheet sit in a _rels folder beside it, under the part's name with .rels
  // added. This is the form that RelsPartOf gives.
  p.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
               Rels(Rel("rId1", "hyperlink", "http://example.com/", " TargetMode=\"Remote\""))});
  EXPECT_EQ(LoadError(Zip(p)), "Unknown Relation TargetMode");

  // The package is built anew before each change, so every message comes from one change and not
  // from those before it.
  p = OneSheet(Worksheet(""));
  p[1].data = Rels("<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>");
  EXPECT_EQ(LoadError(Zip(p)), "Required value missing: Type");

  p = OneSheet(Worksheet(""));
  p[0].data = Workbook("<sheet sheetId=\"1\" r:id=\"rId1\"/>");
  EXPECT_EQ(LoadError(Zip(p)), "Required value missing: name");

  p = OneSheet(Worksheet(""));
  // Taking the prefix _xlnm. off this name leaves nothing, hence the message.
  p[0].data = Workbook(Sheet("S", "rId1"), "<definedNames><definedName name=\"_xlnm.\">1</definedName></definedNames>");
  EXPECT_EQ(LoadError(Zip(p)), "Name is empty");

  p = OneSheet(Worksheet(""));
  // The member claims a compression method that the reader does not take. The message ends in a
  // space, which the comparison includes.
  p[0].method = 12;
  EXPECT_EQ(LoadError(Zip(p)), "Cannot process this file: xl/workbook.xml ");

  // A deflated member that inflates to less than it declares.
  p = OneSheet(Worksheet(""));
  // The worksheet without rows is 133 bytes long, so 233 are declared. Both numbers stand in the
  // message: a change to the text that Worksheet builds changes them.
  p[2].declared = static_cast<int64_t>(p[2].data.size()) + 100;
  EXPECT_EQ(LoadError(Zip(p)), "ZIP member xl/worksheets/sheet1.xml: the data end after 133 of the 233 bytes declared");

  // A worksheet whose declared size ends after row 3 of 4: read to that
  // size, row 4 (the faulty one) would be lost without a word.
  std::string rows;
  for (int r = 1; r <= 4; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
            "</v></c></row>";
  p = OneSheet(Worksheet(rows));
  // The offset of the fourth row is used as the declared size, so the cut falls exactly between
  // two rows. The text read up to there looks orderly; what gives it away is that the data go on.
  const size_t cut = p[2].data.find("<row r=\"4\"");
  ASSERT_NE(cut, std::string::npos);
  p[2].declared = static_cast<int64_t>(cut);
  EXPECT_EQ(LoadError(Zip(p)), "ZIP member xl/worksheets/sheet1.xml: the data inflate to more than the " +
                                   std::to_string(cut) + " bytes declared");
}

// A package in the ZIP64 form, as some writers make even small files, reads
// as its plain twin does.
TEST(XLSRead2007XML, Zip64PackageReadsLikeItsPlainTwin) {
  const auto members = OneSheet(Worksheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xE5\xBC\xA0\xE4\xBC\x9F</v></c>"
                                          "<c r=\"B1\"><v>13812345678</v></c></row>"));
  // Both forms hold the same members and meet the same expectations, so a difference can only come
  // from the ZIP records.
  for (testzip::Form form : {testzip::Form::Plain, testzip::Form::Zip64}) {
    TTabulon4 x;
    LoadBytes(x, Zip(members, form));
    EXPECT_EQ(Cell(x, 0, 0, 0), "\xE5\xBC\xA0\xE4\xBC\x9F");
    EXPECT_EQ(Cell(x, 0, 1, 0), "13812345678");
  }
}

// A 4 GiB file that is no package (or a package cut short) is refused
// without being copied whole to the temporary folder first: the copy made
// beside the load stops when the load fails, and without a thread for it
// the copy waits for the load and is not made at all.
TEST(XLSRead2007XML, LargeFileThatIsNoPackageIsNotCopiedWhole) {
  // Zeros after a given head, with a second reader that counts the bytes
  // it hands out (the copy's).
  class Zeros : public Stream {
   public:
    Zeros(std::string head, std::shared_ptr<std::atomic<uint64_t>> copied)
        : head_(std::move(head)), copied_(std::move(copied)) {}
    size_t Read(void* buf, size_t count) override {
      // The count is cut to what is left, so a read at the end returns 0. The zeros are written
      // first, and the head then goes over the part of this read that it covers. pos_ must move
      // only after that loop, which uses it as the start of the buffer.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kSize - pos_));
      auto* out = static_cast<uint8_t*>(buf);
      std::memset(out, 0, n);
      for (uint64_t i = pos_; i < head_.size() && i < pos_ + n; ++i) out[i - pos_] = static_cast<uint8_t>(head_[i]);
      pos_ += n;
      // Only streams made by Reader count. What the load itself reads through the original stream
      // is left out, since the test is about the copy.
      if (counting_) *copied_ += n;
      return n;
    }
    // Origin 0 counts from the start, 1 from the current position and anything else from the end.
    // The result is kept within 0 and the size, so the subtraction in Read cannot go below zero.
    uint64_t Seek(int64_t offset, int origin) override {
      const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : static_cast<int64_t>(kSize);
      pos_ = static_cast<uint64_t>(std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(kSize)));
      return pos_;
    }
    uint64_t Size() const override { return kSize; }
    // The new stream has its own position, starting at 0, and shares the counter. The counter is
    // atomic because the copy may run on another thread than the load.
    std::unique_ptr<Stream> Reader() const override {
      auto r = std::make_unique<Zeros>(head_, copied_);
      r->counting_ = true;
      return r;
    }

   private:
    // 4 << 30 would overflow an int, hence the typed 4. The result, 4294967296, is quoted in one
    // of the messages below. It is a plain member because a class inside a function cannot have
    // static data members.
    const uint64_t kSize = uint64_t{4} << 30;
    std::string head_;
    std::shared_ptr<std::atomic<uint64_t>> copied_;
    uint64_t pos_ = 0;
    bool counting_ = false;
  };
  InstallXmlReader();
  const struct {
    const char* head;
    const char* error;
  } cases[] = {
      {"", "The file is not an Excel workbook"},
      {"PK\x03\x04", "The ZIP package has no end-of-central-directory record (the file of 4294967296 bytes is cut short "
                      "or damaged)"},
  };
  for (bool noThreads : {false, true})
    for (const auto& c : cases) {
      // Made only for the runs without threads and held for the rest of the loop body. It is
      // declared before the stream and the model, so it is destroyed after them.
      std::unique_ptr<test::NoThreads> none;
      if (noThreads) none = std::make_unique<test::NoThreads>();
      auto copied = std::make_shared<std::atomic<uint64_t>>(0);
      Zeros file(c.head, copied);
      TTabulon4 x;
      try {
        x.LoadFromStreamXML(file);
        ADD_FAILURE() << "loaded";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      // Without threads the limit is 1, which means that not a single byte was copied. With
      // threads the copy may have got somewhere before the load failed, so less than a quarter of
      // the file is accepted.
      EXPECT_LT(copied->load(), noThreads ? 1 : uint64_t{1} << 30) << "bytes copied before the refusal";
      // No temporary copy may be left behind by a load that failed.
      EXPECT_EQ(x.TempCopyPath(), "");
    }
}

TEST(XLSRead2007XML, NotAWorkbook) {
  // This general message is for input with nothing of a workbook in it: no bytes, plain text, an
  // empty ZIP, or a ZIP of another kind of document. Once a worksheet part is there, the message
  // says what is missing, as the last case shows.
  const std::string notWorkbook = "The file is not an Excel workbook";
  EXPECT_EQ(LoadError(""), notWorkbook);
  EXPECT_EQ(LoadError("Attachment f:\\attachcus\\arnold-j\\Summer trading shots.xls not found!"), notWorkbook);
  EXPECT_EQ(LoadError(Zip({})), notWorkbook);
  EXPECT_EQ(LoadError(Zip({{"word/document.xml", "<w:document/>"}, {"[Content_Types].xml", "<Types/>"}})),
            notWorkbook);
  // A package with only a worksheet part has lost its workbook part.
  EXPECT_EQ(LoadError(Zip({{"xl/worksheets/sheet1.xml", Worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}})),
            "The package has no workbook part xl/workbook.xml (the member is missing or its name is damaged)");
}

TEST(XLSRead2007XML, ContentTypesKeptAndProgressReported) {
  std::vector<Member> p = OneSheet(Worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
  p.push_back({"[Content_Types].xml",
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
               "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" ContentType=\"x\"/></Types>"});
  TTabulon4 x;
  std::vector<int> seen;
  x.OnProgress = [&](int pct) { seen.push_back(pct); };
  LoadBytes(x, Zip(p));
  // Both entries are kept in the order of the part, Default before Override.
  ASSERT_EQ(x.FXMLContetTypes.size(), 2u);
  EXPECT_EQ(x.FXMLContetTypes[0].Id, xtag_Default);
  ASSERT_FALSE(seen.empty());
  // A finished load ends its reports at 100. The next test leans on this to tell a stopped read
  // from a finished one.
  EXPECT_EQ(seen.back(), 100);
}

// A front end stops a read by raising its own exception from the progress
// callback (the verification run does on a stop request): it leaves the
// read as it is, from a large worksheet read in pieces ahead (on more than
// one core) as from a small one, and the component can read again.
TEST(XLSRead2007XML, ExceptionFromTheProgressEndsTheRead) {
  // Not derived from Error, so code that catches Error lets it pass. It has to arrive at the
  // caller as the type that was thrown.
  struct Stop {};
  std::string rows;
  for (int r = 1; r <= 40000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>name " + n + "</t></is></c><c r=\"B" + n +
            "\"><v>" + n + "</v></c></row>";
  }
  const std::string big = Zip(OneSheet(Worksheet(rows)));
  // Guards the premise of the test: if the threshold grew beyond these rows, the large package
  // would be read like the small one and the test would prove nothing about reading ahead.
  ASSERT_GT(rows.size(), TXLSRead2007XML::kReadAheadBytes);  // read in pieces ahead
  const std::string small = Zip(OneSheet(Worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")));
  // Shared strings large enough to be read beside the worksheet (on more
  // than one core): the stage is left where it is, and its state is not
  // what the load reports.
  std::string items, cells;
  for (int r = 1; r <= 60000; ++r) {
    const std::string n = std::to_string(r);
    items += "<si><t>name " + n + "</t></si>";
    cells += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r - 1) + "</v></c><c r=\"B" + n +
             "\"><v>" + n + "</v></c></row>";
  }
  // The same guard for the shared strings, which have to exceed their own threshold to be read
  // beside the worksheet.
  ASSERT_GT(items.size(), TXLSRead2007XML::kParallelSSTBytes);
  std::vector<Member> shared = OneSheet(Worksheet(cells));
  shared[1].data = Rels(Rel("rId1", "worksheet", "worksheets/sheet1.xml") + Rel("rId2", "sharedStrings", "sharedStrings.xml"));
  shared.push_back({"xl/sharedStrings.xml", SST(items)});
  const std::string withTable = Zip(shared);
  for (const std::string* package : {&big, &small, &withTable}) {
    TTabulon4 x;
    int last = -1;
    x.OnProgress = [&](int pct) {
      // Noted before the throw, so last holds the value at which the read was stopped.
      last = pct;
      if (pct >= 30) throw Stop();
    };
    EXPECT_THROW(LoadBytes(x, *package), Stop);
    EXPECT_GE(last, 30);
    // The two large reads must have stopped before the end. The small one is left out, since it
    // may pass 30 for the first time with its last report.
    if (package != &small) {
      EXPECT_LT(last, 100);
    }
    // The callback has to go first, or the second load would be stopped as well. That load uses
    // the same object on purpose: what the stopped read left behind must not show in the result.
    x.OnProgress = nullptr;
    LoadBytes(x, *package);
    EXPECT_EQ(Cell(x, 0, 0, 0), package == &small ? "1" : "name 1");
    if (package == &withTable) {
      // The last row points at position 59999, the final shared string, so the whole table has to
      // be there after the stop and the second read.
      EXPECT_EQ(Cell(x, 0, 0, 59999), "name 60000");
    }
  }
}

TEST(XLSRead2007XML, PartTargets) {
  EXPECT_EQ(U8(ResolvePartTarget(u"xl/", u"worksheets/sheet1.xml")), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(U8(ResolvePartTarget(u"xl/", u"/xl/worksheets/sheet1.xml")), "xl/worksheets/sheet1.xml");
  // The base is the folder of the part that holds the relationship. Here ".." takes xl away, xl/
  // puts it back, and "." is dropped. A target with a leading slash, as in the line above, ignores
  // the base.
  EXPECT_EQ(U8(ResolvePartTarget(u"xl/", u"../xl/./worksheets/s.xml")), "xl/worksheets/s.xml");
  EXPECT_EQ(U8(RelsPartOf(u"xl/worksheets/sheet3.xml")), "xl/worksheets/_rels/sheet3.xml.rels");
}

namespace rc {
namespace {

// Texts that cells add while a package is read (inline and "str" cells)
// are merged in bulk; repeats must still end up sharing one entry with the
// reference count of a merge at the time of each write, also when a
// shared string has the same text.
TEST(XLSRead2007XML, RepeatedCellTextsShareOneEntryAfterTheRead) {
  auto m = OneSheet(Worksheet(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>张伟</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>张伟</t></is></c>"
      "<c r=\"C1\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"str\"><v>张伟</v></c><c r=\"B2\" t=\"inlineStr\"><is><t>other</t></is></c></row>"));
  m.push_back({"xl/sharedStrings.xml", SST("<si><t>张伟</t></si>")});
  TTabulon4 x;
  LoadBytes(x, Zip(m));
  TSheet& s = x.GetSheet(0);
  // Returns the pointer to the table entry, so equal results mean one shared entry and not merely
  // equal text. The cast needs a string cell; the type of A1 is asserted before the first use.
  auto entry = [&](int c, int r) { return static_cast<TStringCell*>(s.Cell(c, r))->FValue; };
  ASSERT_EQ(s.CellType(0, 0), ctString);
  EXPECT_EQ(entry(0, 0), entry(1, 0));
  EXPECT_EQ(entry(0, 0), entry(2, 0));
  EXPECT_EQ(entry(0, 0), entry(0, 1));
  EXPECT_NE(entry(0, 0), entry(1, 1));
  // The shared string (0), its cell (+1), three cell texts merged (+3).
  EXPECT_EQ(entry(0, 0)->RefCount, 4);
  EXPECT_EQ(entry(1, 1)->RefCount, 1);
  // Six characters of input text could have made five entries; only the two distinct texts remain,
  // the repeated one and "other".
  EXPECT_EQ(x.FSST.UniqueCount(), 2u);
  EXPECT_EQ(Cell(x, 0, 1, 0), "张伟");
}

// Cells written by their shared string's position take their entries at
// the end of the load: every write counts once (also one replaced by a
// later write at its place), and a load that fails on a position the table
// lacks keeps the cells written before it with their texts and counts.
TEST(XLSRead2007XML, SharedStringCellsCountEachWriteAlsoWhenTheLoadFails) {
  // A1 is written twice, first with string 0 and then with string 1. B1 uses string 0, and A2 asks
  // for position 2 in a table of two, which ends the load.
  auto m = OneSheet(Worksheet(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"A1\" t=\"s\"><v>1</v></c>"
      "<c r=\"B1\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c></row>"));
  m.push_back({"xl/sharedStrings.xml", SST("<si><t>zero</t></si><si><t>one</t></si>")});
  TTabulon4 x;
  try {
    LoadBytes(x, Zip(m));
    ADD_FAILURE() << "a position the table lacks must fail the load";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (2)");
  }
  TSheet& s = x.GetSheet(0);
  EXPECT_EQ(Cell(x, 0, 0, 0), "one");
  EXPECT_EQ(Cell(x, 0, 1, 0), "zero");
  // The cell whose position failed is not stored, not even as an empty one.
  EXPECT_EQ(s.CellType(0, 1), ctNone);
  // String 0 counts two writes, the replaced one in A1 and the one in B1, though only B1 still
  // shows it. String 1 counts the second write of A1.
  EXPECT_EQ(x.FSST.GetSST(0)->RefCount, 2);
  EXPECT_EQ(x.FSST.GetSST(1)->RefCount, 1);
}

}  // namespace
}  // namespace rc
