// Memory and time bounded by the file: hostile workbooks built here are
// read by the command-line program as child processes, and each child's
// peak resident memory (ru_maxrss) must stay at most 1 GiB. Times are not
// asserted (ctest's TIMEOUT only guards against a hang). The fuzz targets'
// seeds and saved findings are replayed the same way, one child per input,
// each under the bound libFuzzer's -rss_limit_mb=1024 sets.
//
// Built in the normal build only: under the sanitizers resident memory
// says nothing about the program's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "HostileFiles.h"
#include "legacy/LegacyBiffBuilder.h"

extern char** environ;

namespace rc::limits {
namespace {

namespace fs = std::filesystem;

constexpr long kMaxRssKiB = 1024 * 1024;  // 1 GiB

std::string Rep(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Child {
  int status = -1;  // exit status, or 128 + signal
  long maxRssKiB = 0;
  std::string err;  // the first 64 KiB of standard error
  uintmax_t errBytes = 0, outBytes = 0;
};

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "rc-limits-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs argv with standard output and error in files; waits for it and
// takes its resource use.
Child RunChild(const std::vector<std::string>& argv, const TempDir& dir, const std::string& input = "/dev/null") {
  const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  Child c;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return c;
  }
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid) {
    ADD_FAILURE() << "wait4";
    return c;
  }
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  c.maxRssKiB = ru.ru_maxrss;
  c.errBytes = fs::file_size(err);
  c.outBytes = fs::file_size(out);
  std::ifstream in(err, std::ios::binary);
  c.err.resize(static_cast<size_t>(std::min<uintmax_t>(c.errBytes, 64 * 1024)));
  in.read(c.err.data(), static_cast<std::streamsize>(c.err.size()));
  return c;
}

struct Case {
  const char* what;
  std::vector<HostileMember> package;
  int status;           // the child's exit status
  std::string message;  // what standard error must hold ("" for nothing)
  bool bounded = true;  // the 1 GiB bound applies
};

std::vector<Piece> Cell(std::vector<Piece> inner) {
  std::vector<Piece> p{{"<row r=\"1\">"}};
  for (Piece& x : inner) p.push_back(std::move(x));
  p.push_back({"</row>"});
  return p;
}

HostileMember SharedStrings(std::vector<Piece> items) {
  std::vector<Piece> p{{"<sst xmlns=\"" + std::string(kMainNs) + "\">"}};
  for (Piece& x : items) p.push_back(std::move(x));
  p.push_back({"</sst>"});
  return {"xl/sharedStrings.xml", std::move(p)};
}

const std::string kMiB_a(1 << 20, 'a');

// Each case is made only when it runs: a child's ru_maxrss also counts
// the memory the test process held when it started the child, so the test
// keeps no more than one case at a time.
std::vector<std::function<Case()>> Cases() {
  const std::string budget = " would take what the package inflates to past ";
  const std::string sst0 = "<c r=\"A1\" t=\"s\"><v>0</v></c>";
  std::vector<std::function<Case()>> cases;
  // One shared string of almost 2 GiB, referenced by a cell and by none.
  for (bool referenced : {true, false})
    cases.push_back([=] { return Case{referenced ? "a 2 GiB shared string, referenced" : "a 2 GiB shared string, referenced by no cell",
                     Workbook(OneSheetElement(),
                              {SharedStrings({{"<si><t>"}, {kMiB_a, 2047}, {"</t></si>"}}),
                               Worksheet(referenced ? Cell({{sst0}}) : std::vector<Piece>{})}),
                     2, "ZIP member xl/sharedStrings.xml" + budget}; });
  cases.push_back([=] { return Case{"1 GiB of spaces in the styles",
                   Workbook(OneSheetElement(),
                            {{"xl/styles.xml",
                              {{"<styleSheet xmlns=\"" + std::string(kMainNs) + "\">"},
                               {std::string(1 << 20, ' '), 1024},
                               {"</styleSheet>"}}},
                             Worksheet({})}),
                   2, "ZIP member xl/styles.xml" + budget}; });
  cases.push_back([=] { return Case{"a 512 MiB text cell",
                   Workbook(OneSheetElement(),
                            {Worksheet(Cell({{"<c r=\"A1\" t=\"inlineStr\"><is><t>"}, {kMiB_a, 512}, {"</t></is></c>"}}))}),
                   2, "ZIP member xl/worksheets/sheet1.xml" + budget}; });
  // Within what the package may inflate to, the text bound refuses.
  cases.push_back([=] { return Case{"a 200 MiB text cell",
                   Workbook(OneSheetElement(),
                            {Worksheet(Cell({{"<c r=\"A1\" t=\"inlineStr\"><is><t>"}, {kMiB_a, 200}, {"</t></is></c>"}}))}),
                   2, "A text of xl/worksheets/sheet1.xml is longer than 1048576 characters"}; });
  cases.push_back([=] { return Case{"a 200 MiB shared string",
                   Workbook(OneSheetElement(),
                            {SharedStrings({{"<si><t>"}, {kMiB_a, 200}, {"</t></si>"}}), Worksheet(Cell({{sst0}}))}),
                   2, "A text of xl/sharedStrings.xml is longer than 1048576 characters"}; });
  // A cell reference of 256 MiB: refused, and the message stays short.
  cases.push_back([=] { return Case{"a 256 MiB cell reference",
                   Workbook(OneSheetElement(), {Worksheet(Cell({{"<c r=\""}, {std::string(1 << 20, 'A'), 256},
                                                                {"1\"><v>1</v></c>"}}))}),
                   2, "A text of xl/worksheets/sheet1.xml is longer than 1048576 characters"}; });
  const std::string deep = "Elements of xl/worksheets/sheet1.xml are nested deeper than 256 levels";
  cases.push_back([=] { return Case{"10^7 nested elements",
                   Workbook(OneSheetElement(), {Worksheet({{Rep("<a>", 1 << 20), 10}, {Rep("</a>", 1 << 20), 10}})}),
                   2, deep}; });
  cases.push_back([=] { return Case{"10^7 nested elements, unclosed",
                   Workbook(OneSheetElement(), {{"xl/worksheets/sheet1.xml",
                                                 {{"<worksheet xmlns=\"" + std::string(kMainNs) + "\">"},
                                                  {Rep("<a>", 1 << 20), 10}}}}),
                   2, deep}; });
  // Ten million elements that no handler releases before their parent ends.
  const std::string kept = " keeps more than 2000000 elements at once";
  cases.push_back([=] { return Case{"10^7 unknown elements in the workbook",
                   {{"xl/workbook.xml",
                     {{"<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + kRelNs +
                       "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"},
                      {Rep("<x/>", 1000000), 10},
                      {"</workbook>"}}},
                    Workbook({}, {})[1],
                    Worksheet({})},
                   2, "The part xl/workbook.xml" + kept}; });
  cases.push_back([=] { return Case{"10^7 fonts in the styles",
                   Workbook(OneSheetElement(),
                            {{"xl/styles.xml",
                              {{"<styleSheet xmlns=\"" + std::string(kMainNs) + "\"><fonts>"},
                               {Rep("<font/>", 1000000), 10},
                               {"</fonts></styleSheet>"}}},
                             Worksheet({})}),
                   2, "The part xl/styles.xml" + kept}; });
  cases.push_back([=] { return Case{"10^7 merged cells in a worksheet",
                   Workbook(OneSheetElement(),
                            {{"xl/worksheets/sheet1.xml",
                              {{"<worksheet xmlns=\"" + std::string(kMainNs) + "\"><sheetData/><mergeCells>"},
                               {Rep("<mergeCell ref=\"A1:B2\"/>", 200000), 50},
                               {"</mergeCells></worksheet>"}}}}),
                   2, "The part xl/worksheets/sheet1.xml" + kept}; });
  // Ten million empty items: read, within the bound.
  cases.push_back([=] { return Case{"10^7 empty shared strings",
                   Workbook(OneSheetElement(), {SharedStrings({{Rep("<si/>", 1000000), 10}}), Worksheet(Cell({{sst0}}))}),
                   0, ""}; });
  // Many uniquely named sheets: linear, not quadratic, in their number.
  for (int n : {40000, 100000}) {
    // A sheet costs what it holds: its default records are the shared
    // table's, its cell store has no row directory while it holds no cell.
    cases.push_back([=] {
      std::string sheets;
      for (int i = 0; i < n; ++i)
        sheets += "<sheet name=\"Sheet name " + std::to_string(i) + "\" sheetId=\"" + std::to_string(i + 1) + "\"" +
                  (i == 0 ? " r:id=\"rId1\"" : "") + "/>";
      return Case{n == 40000 ? "40,000 named sheets" : "100,000 named sheets",
                  Workbook({{sheets}}, {Worksheet(Cell({{"<c r=\"A1\"><v>1</v></c>"}}))}), 0, ""};
    });
  }
  return cases;
}

TEST(Limits, HostileWorkbooksStayWithinTheirBounds) {
  TempDir dir;
  for (const auto& make : Cases()) {
    Case c = make();
    SCOPED_TRACE(c.what);
    const std::string file = (dir / "hostile.xlsx").string();
    WriteHostileZip(file, c.package);
    c.package.clear();
    const Child r = RunChild({RC_PROGRAM, "dump", file}, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.bounded) {
      EXPECT_LE(r.maxRssKiB, kMaxRssKiB) << "peak resident memory of the child, KiB";
    }
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_LE(r.errBytes, 4096u) << "messages quote at most 64 characters of the file";
    std::printf("  %-45s %7.1f MiB peak, package %ju bytes\n", c.what, r.maxRssKiB / 1024.0,
                static_cast<uintmax_t>(fs::file_size(file)));
  }
}

// 65,535 uniquely named sheets in a legacy workbook: each name is tested
// against the others in constant time, and a sheet whose substream only
// opens and ends holds no records of its own.
TEST(Limits, ManyLegacySheets) {
  using namespace rc::test;
  TempDir dir;
  const int n = 65535;
  Bytes stream = Bof8(0x0005);
  for (int i = 0; i < n; ++i) {
    const Bytes b = Boundsheet8("Sheet name " + std::to_string(i));
    stream.insert(stream.end(), b.begin(), b.end());
  }
  for (const Bytes& b : {Eof()}) stream.insert(stream.end(), b.begin(), b.end());
  for (int i = 0; i < n; ++i)
    for (const Bytes& b : {Bof8(0x0010), Eof()}) stream.insert(stream.end(), b.begin(), b.end());
  const std::string file = (dir / "sheets.xls").string();
  {
    const Bytes bytes = InCompound(stream);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const Child r = RunChild({RC_PROGRAM, "dump", file}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LE(r.maxRssKiB, kMaxRssKiB);
  std::string out;
  std::getline(std::ifstream(dir / "stdout"), out);
  EXPECT_EQ(out.rfind("# sheets=65535 ", 0), 0u) << out;
  std::printf("  %-45s %7.1f MiB peak, file %ju bytes\n", "65,535 named legacy sheets", r.maxRssKiB / 1024.0,
              static_cast<uintmax_t>(fs::file_size(file)));
}

std::string WriteConfig(const TempDir& dir, int maxRow) {
  const std::string path = (dir / "Config.ini").string();
  std::ofstream(path) << "[Settings]\nUserNameNumber=0\nIdCardNumber=1\nMobileNumber=2\nMaxRow=" << maxRow << "\n";
  return path;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every one of the 1,048,576 rows holds one cell at the last column (XFD):
// a row costs what it holds, the row limit ends the read as soon as a row
// or the declared range passes it, and dump names the far column instead
// of writing the 16,383 empty cells before it.
TEST(Limits, FarRightCellOnEveryRow) {
  TempDir dir;
  const std::string file = (dir / "far.xlsx").string();
  constexpr uint32_t kRows = 1048576;
  for (bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "with <dimension ref=\"A1:XFD1048576\"/>" : "without a dimension");
    auto sheet = [declared](const std::function<void(const std::string&)>& put) {
      put("<worksheet xmlns=\"" + std::string(kMainNs) + "\">");
      if (declared) put("<dimension ref=\"A1:XFD1048576\"/>");
      put("<sheetData>");
      std::string rows;
      for (uint32_t r = 1; r <= kRows; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"XFD" + n + "\"><v>1</v></c></row>";
        if (rows.size() > (1 << 16)) put(rows), rows.clear();
      }
      put(rows + "</sheetData></worksheet>");
    };
    std::vector<GeneratedMember> members = Generated(Workbook(OneSheetElement(), {}));
    members.push_back({"xl/worksheets/sheet1.xml", sheet});
    WriteGeneratedZip(file, members);
    // Rejected by the row limit: the same message as when the sheet was
    // read whole, after a read that ends at row 1,002 or the dimension.
    const std::string config = WriteConfig(dir, 1000);
    Child r = RunChild({RC_PROGRAM, "check", "--config", config, file}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Slurp(dir / "stdout"), file + "\n此文件数据超过规定行数，请改正后再校验。\n规定行数为：1000\n" + config +
                                         "\n发现错误！请改正后重新校验。\n");
    EXPECT_LE(r.maxRssKiB, 64 * 1024) << "rejected before the sheet is read whole";
    std::printf("  %-45s %7.1f MiB peak\n", declared ? "check, declared 2^20 rows, MaxRow=1000" : "check, 2^20 rows, MaxRow=1000",
                r.maxRssKiB / 1024.0);
    if (declared) continue;
    // Read whole: each row's line names the column of its cell.
    r = RunChild({RC_PROGRAM, "dump", file}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LE(r.maxRssKiB, kMaxRssKiB);
    EXPECT_LE(r.outBytes, uintmax_t{64} << 20);
    std::ifstream out(dir / "stdout");
    std::string line;
    std::getline(out, line);
    std::getline(out, line);
    EXPECT_EQ(line, "1\t\\>XFD\t1");
    std::printf("  %-45s %7.1f MiB peak, %ju bytes written\n", "dump, 2^20 rows", r.maxRssKiB / 1024.0, r.outBytes);
  }
}

// A legacy sheet passes the row limit by its DIMENSIONS record or by a
// cell: the same rejection, the read ended there.
TEST(Limits, LegacyRowLimitAtTheDimensionOrTheFirstRowPastIt) {
  using namespace rc::test;
  TempDir dir;
  const std::string config = WriteConfig(dir, 1000);
  for (bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "DIMENSIONS of 65,536 rows" : "no DIMENSIONS");
    Bytes sheet = declared ? Dimensions8(0, 65536, 0, 1) : Bytes{};
    for (uint32_t r = 0; r < 65536; ++r) {
      const Bytes b = Number(static_cast<uint16_t>(r), 0, r);
      sheet.insert(sheet.end(), b.begin(), b.end());
    }
    const std::string file = (dir / "rows.xls").string();
    {
      const Bytes bytes = InCompound(Workbook8({"S"}, {}, {sheet}));
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const Child r = RunChild({RC_PROGRAM, "check", "--config", config, file}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Slurp(dir / "stdout"), file + "\n此文件数据超过规定行数，请改正后再校验。\n规定行数为：1000\n" + config +
                                         "\n发现错误！请改正后重新校验。\n");
    const Child j = RunChild({RC_PROGRAM, "check", "--json", "--config", config, file}, dir);
    EXPECT_NE(Slurp(dir / "stdout").find(declared ? "\"last_row\": 65535," : "\"last_row\": 1001,"), std::string::npos)
        << Slurp(dir / "stdout");
    EXPECT_EQ(j.status, 1);
  }
}

// Standard input is sniffed and bounded: what cannot open a workbook is
// refused after its first bytes, and a stream that looks like one is read
// to at most 256 MiB.
TEST(Limits, StandardInputIsSniffedAndBounded) {
  TempDir dir;
  Child r = RunChild({RC_PROGRAM, "check", "-"}, dir, "/dev/zero");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rostercheck: -: The file is not an Excel workbook\n");
  EXPECT_LE(r.maxRssKiB, 64 * 1024);
  const std::string big = (dir / "big.bin").string();
  {
    std::ofstream(big, std::ios::binary) << "PK\x03\x04";
    fs::resize_file(big, uintmax_t{300} << 20);  // sparse: no disk taken
  }
  r = RunChild({RC_PROGRAM, "dump", "-"}, dir, big);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rostercheck: -: Standard input holds more than 268435456 bytes, more than a workbook read from "
                   "it may hold; give the workbook as a file\n");
  EXPECT_LE(r.maxRssKiB, kMaxRssKiB);
  std::printf("  %-45s %7.1f MiB peak\n", "300 MiB on standard input", r.maxRssKiB / 1024.0);
}

// Every fuzz seed and saved finding, each in a child of its own: a clean
// read or refusal, within the bound libFuzzer's runs set (-rss_limit_mb).
TEST(Limits, FuzzInputsStayWithinTheRssLimit) {
  TempDir dir;
  const fs::path root = fs::path(RC_SOURCE_DIR) / "fuzz";
  size_t inputs = 0;
  long worst = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    for (const auto& target : fs::directory_iterator(root / kind)) {
      if (!target.is_directory()) continue;
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(target.path()))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const fs::path& f : files) {
        const Child r = RunChild({RC_FUZZ_ONE, target.path().filename().string(), f.string()}, dir);
        EXPECT_EQ(r.status, 0) << f << ": " << r.err;
        EXPECT_LE(r.maxRssKiB, kMaxRssKiB) << f;
        worst = std::max(worst, r.maxRssKiB);
        ++inputs;
      }
    }
  }
  EXPECT_GT(inputs, 0u);
  std::printf("  %zu inputs, the largest peak %.1f MiB\n", inputs, worst / 1024.0);
}

}  // namespace
}  // namespace rc::limits
