// The export of a run: the .xlsx read back cell for cell by our own reader
// and by openpyxl, the .csv by Python's csv module, and the file never
// replaced unless asked.
#include "checker/Report.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checker/Engine.h"
#include "checker/FieldRules.h"
#include "checker/Hints.h"
#include "checker/Verification.h"
#include "MemoryRoster.h"
#include "platform/Utf.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

// Exports the result of a run over three workbooks held in memory and compares the files with what
// ReportRows, ReportSummary and ReportCsv give. SetUp makes a folder, registers the rosters and
// turns on the strict rules; Run then verifies them through the memory loaders. Those loaders are
// shared by the whole process, so reading a written file back means installing the real readers
// and restoring the memory ones afterwards. Id adds the check character to 17 digits, so that such
// a number has no fault but the intended one. Checks that need Python are skipped where it is
// missing.
std::u16string Id(std::u16string first17) { return first17 + IdCardCheckChar(first17); }

// Reads in binary, so line ends and the byte order mark are compared as written; a file that
// cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A python3 that has openpyxl, or empty.
std::string PythonWithOpenpyxl() {
  // The python3 found first on the path may lack the package while the system's own has it, so
  // both are tried; exit code 0 means that the import worked.
  for (const char* p : {"python3", "/usr/bin/python3"})
    if (std::system((std::string(p) + " -c 'import openpyxl' >/dev/null 2>&1").c_str()) == 0) return p;
  return {};
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rc-report-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    test::Rosters().clear();
    test::InstallMemoryRosters();
    // Three workbooks, the second clean; texts that CSV must quote, one a
    // spreadsheet would take for a formula, a repeat across workbooks.
    test::Rosters()[u"/d/一.xls"] = test::Roster{{
        {u"张三", u"110105194912310021", u"+86 138 1234 5678"},
        {u"Li, \"Lee\"", Id(u"11010519800101001"), u"13812345679"},
        {u"=1+2", Id(u"11010519800101002"), u"-1"},
        {u"王\n五", Id(u"00010520230229001"), u""},
    }};
    test::Rosters()[u"/d/二.xls"] = test::Roster{{{u"赵六", Id(u"11010519800101003"), u"13812345670"}}};
    test::Rosters()[u"/d/三.xls"] = test::Roster{{{u"钱七", Id(u"11010519800101001"), u"13812345671"}}};
    settings_.UserNameCol = 0;
    settings_.IdCardCol = 1;
    settings_.MobileCol = 2;
    settings_.MaxRow = 100;
    settings_.StrictBirthDate = settings_.StrictProvince = settings_.StrictRepeats = true;
    // A fixed date keeps the result the same on whatever day the test runs.
    settings_.Today = 20270104;
  }
  // The negation uses the return value; a cast to void alone does not silence GCC's warning about
  // an ignored result.
  void TearDown() override { (void)!std::system(("rm -rf '" + dir_ + "'").c_str()); }

  const TVerificationResult& Run() {
    // The returned result belongs to run_, so a second call to Run ends the life of the first
    // one's reference.
    run_ = std::make_unique<TVerificationRun>(settings_, false);
    return run_->Run({u"/d/一.xls", u"/d/二.xls", u"/d/三.xls"});
  }
  std::vector<std::string> Names() {
    std::vector<std::string> v;
    if (DIR* d = ::opendir(dir_.c_str())) {
      // Drops "." and ".." but keeps longer names that begin with a dot, so a hidden temporary
      // file left behind would show up in the list.
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) v.push_back(e->d_name);
      ::closedir(d);
    }
    // readdir gives names in no particular order, and the tests compare whole lists.
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string dir_;
  TSettings settings_;
  std::unique_ptr<TVerificationRun> run_;
};

TEST_F(ReportTest, RowsCarryTheHintsAndTheirMarks) {
  const auto& res = Run();
  const auto rows = ReportRows(res);
  // Six rows are registered and five listed: four of the first workbook, none of the clean second
  // one and one of the third.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Cells[0], u"一.xls");
  EXPECT_EQ(rows[0].Cells[5], u"手机号码应为 13812345678；校验码应为 X");
  // Marks run parallel to Cells: 1 is an ordinary fault, 2 a stricter one only, 0 none. Columns 2,
  // 3 and 4 are the name, the ID and the mobile number, and column 5 holds the joined hints.
  EXPECT_EQ(rows[0].Marks[3], 1);
  EXPECT_EQ(rows[0].Marks[4], 1);
  EXPECT_EQ(rows[0].Marks[2], 0);
  // 2023 is no leap year, so 20230229 is not a date, and no province has the code 00. The check
  // character is right, which leaves the ID with stricter faults only and the mark 2. The empty
  // mobile number gives no hint.
  EXPECT_EQ(rows[3].Cells[5],
            u"严格校验：出生日期 20230229 不是真实的日期；严格校验：前两位 00 不是省级行政区划代码；"
            u"第 2 个字符是控制字符，姓名中不允许");
  EXPECT_EQ(rows[3].Marks[3], 2);
  // The third workbook's row repeats the first's ID: a stricter fault only.
  EXPECT_EQ(rows[4].Cells[0], u"三.xls");
  EXPECT_EQ(rows[4].Marks[3], 2);
  EXPECT_EQ(rows[4].Cells[5], u"严格校验：身份证号码与工作簿 一.xls 中的重复");
}

TEST_F(ReportTest, XlsxReadBackCellForCellByOurReaderAndByOpenpyxl) {
  const auto& res = Run();
  const auto rows = ReportRows(res);
  const auto summary = ReportSummary(res, settings_);
  const std::string path = dir_ + "/结果.xlsx";
  WriteReport(res, settings_, Utf8ToUtf16(path), false);
  EXPECT_EQ(Names(), std::vector<std::string>{"结果.xlsx"});

  // With the memory loaders still in place, Read would look for the path among the rosters and
  // raise an error instead of reading the file.
  InstallReaders();
  {
    TTabulon4 x;
    x.SetFilename(Utf8ToUtf16(path));
    x.Read();
    ASSERT_EQ(x.Sheets().Count(), 2);
    TSheet& s = x.GetSheet(0);
    EXPECT_EQ(s.Name(), u"校验结果");
    std::u16string t;
    for (int c = 0; c < 6; ++c) {
      s.ReadText(c, 0, t);
      EXPECT_EQ(t, ReportColumns[c]);
    }
    for (size_t r = 0; r < rows.size(); ++r)
      for (int c = 0; c < 6; ++c) {
        // Row 0 holds the headings, so listed row r is found in sheet row r + 1.
        s.ReadText(c, static_cast<int32_t>(r + 1), t);
        EXPECT_EQ(t, rows[r].Cells[c]) << r << "," << c;
      }
    // The index counts from 0 and the headings take row 0, so five listed rows end at index 5.
    EXPECT_EQ(s.LastNonBlankRow(), static_cast<int64_t>(rows.size()));
    TSheet& sum = x.GetSheet(1);
    EXPECT_EQ(sum.Name(), u"汇总");
    for (size_t r = 0; r < summary.size(); ++r)
      for (size_t c = 0; c < summary[r].size(); ++c) {
        sum.ReadText(static_cast<int32_t>(c), static_cast<int32_t>(r), t);
        EXPECT_EQ(t, summary[r][c]) << r << "," << c;
      }
  }
  // This comes before the skip below, which leaves the test at once and would otherwise leave the
  // real readers installed.
  test::InstallMemoryRosters();

  const std::string py = PythonWithOpenpyxl();
  if (py.empty()) GTEST_SKIP() << "no python3 with openpyxl";
  // Each cell as value, then R (red) or S (a stricter fault's colour);
  // cells joined by \x1f, rows by \x1e.
  const std::string script = dir_ + "/read.py", out = dir_ + "/read.out";
  // The first two records are the sheet names and the cell of the frozen pane; the last is "ok"
  // when all six columns are at least 6 wide and the hints column is wider than the second, or
  // else the widths themselves.
  std::ofstream(script) << R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
out = [",".join(wb.sheetnames), ws.freeze_panes]
for row in ws.iter_rows():
    cells = []
    for c in row:
        v = "" if c.value is None else str(c.value)
        rgb = c.font.color.rgb if c.font is not None and c.font.color is not None else None
        cells.append(v + ("|R" if rgb == "FFFF0000" else "|S" if rgb == "FFC55A11" else "|"))
    out.append("\x1f".join(cells))
widths = [ws.column_dimensions[k].width for k in "ABCDEF"]
out.append("ok" if all(w and w >= 6 for w in widths) and widths[5] > widths[1] else "widths %r" % widths)
sys.stdout.write("\x1e".join(out))
)";
  ASSERT_EQ(std::system((py + " '" + script + "' '" + path + "' >'" + out + "'").c_str()), 0);
  // The literal is split before A2 because a hex escape takes in every hex digit that follows:
  // written together, \x1eA2 would be read as a single escape.
  std::string want = "校验结果,汇总\x1e" "A2\x1e";
  for (int c = 0; c < 6; ++c) want += (c ? "\x1f" : "") + Utf16ToUtf8(ReportColumns[c]) + "|";
  for (const TReportRow& r : rows) {
    want += "\x1e";
    for (int c = 0; c < 6; ++c)
      want += (c ? "\x1f" : "") + Utf16ToUtf8(r.Cells[c]) + (r.Marks[c] == 1 ? "|R" : r.Marks[c] == 2 ? "|S" : "|");
  }
  want += "\x1eok";
  EXPECT_EQ(Slurp(out), want);
}

TEST_F(ReportTest, CsvParsedBackByPythonWithItsByteOrderMark) {
  const auto& res = Run();
  // The upper-case extension also checks that the kind of report is chosen without regard to
  // letter case.
  const std::string path = dir_ + "/结果.CSV";
  WriteReport(res, settings_, Utf8ToUtf16(path), false);
  const std::string bytes = Slurp(path);
  ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(bytes, ReportCsv(res));
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::string script = dir_ + "/read.py", out = dir_ + "/read.out";
  // One line feed, the one inside a name, may stand without a carriage return, hence the "- 1" in
  // the count. The newline="" argument keeps it intact within its field, and strict=True turns bad
  // quoting into an error, which shows as a non-zero exit code.
  std::ofstream(script) << R"(import sys, csv
raw = open(sys.argv[1], "rb").read()
assert raw.startswith(b"\xef\xbb\xbf")
assert b"\r\n" in raw and raw.count(b"\r\n") >= raw.count(b"\n") - 1
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f, strict=True))
sys.stdout.write("\x1e".join("\x1f".join(r) for r in rows))
)";
  ASSERT_EQ(std::system(("python3 '" + script + "' '" + path + "' >'" + out + "'").c_str()), 0);
  std::string want;
  for (int c = 0; c < 6; ++c) want += (c ? "\x1f" : "") + Utf16ToUtf8(ReportColumns[c]);
  for (const TReportRow& r : ReportRows(res)) {
    want += "\x1e";
    for (int c = 0; c < 6; ++c) {
      std::string v = Utf16ToUtf8(r.Cells[c]);
      // What a spreadsheet would run as a formula is kept as text.
      if (!v.empty() && std::string("=+-@").find(v[0]) != std::string::npos) v = "'" + v;
      want += (c ? "\x1f" : "") + v;
    }
  }
  EXPECT_EQ(Slurp(out), want);
  // The comparison alone would still pass if the rosters lost their awkward texts; these lines
  // make sure that the formula, the leading plus and the quotes were really there.
  EXPECT_NE(want.find("'=1+2"), std::string::npos);
  EXPECT_NE(want.find("'+86 138 1234 5678"), std::string::npos);
  EXPECT_NE(want.find("Li, \"Lee\""), std::string::npos);
}

TEST_F(ReportTest, AnExistingFileIsReplacedOnlyWhenAsked) {
  const auto& res = Run();
  for (const char* name : {"/old.xlsx", "/old.csv"}) {
    const std::string path = dir_ + name;
    std::ofstream(path) << "keep me";
    EXPECT_THROW(WriteReport(res, settings_, Utf8ToUtf16(path), false), ReportExistsError);
    EXPECT_EQ(Slurp(path), "keep me");
    WriteReport(res, settings_, Utf8ToUtf16(path), true);
    EXPECT_NE(Slurp(path), "keep me");
  }
  // A link is not followed either.
  ASSERT_EQ(::symlink((dir_ + "/old.csv").c_str(), (dir_ + "/link.csv").c_str()), 0);
  // The link counts as an existing file itself, so without leave to replace the export is refused.
  EXPECT_THROW(WriteReport(res, settings_, Utf8ToUtf16(dir_ + "/link.csv"), false), ReportExistsError);
  // No temporary file stays behind.
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.csv", "old.csv", "old.xlsx"}));
}

TEST_F(ReportTest, RefusesOtherExtensionsAndUnwritableFolders) {
  const auto& res = Run();
  EXPECT_THROW(WriteReport(res, settings_, Utf8ToUtf16(dir_ + "/r.txt"), false), Error);
  // The folder of the report must exist already; it is not created.
  EXPECT_THROW(WriteReport(res, settings_, Utf8ToUtf16(dir_ + "/missing/r.xlsx"), false), Error);
  EXPECT_EQ(ReportKindOf(u"a.XLSX"), TReportKind::Xlsx);
  EXPECT_EQ(ReportKindOf(u"a.csv"), TReportKind::Csv);
  // A bare extension with no name before it is no report, and neither is .xls, though the
  // component can read such files.
  EXPECT_EQ(ReportKindOf(u".xlsx"), std::nullopt);
  EXPECT_EQ(ReportKindOf(u"a.xls"), std::nullopt);
}

}  // namespace
}  // namespace rc
