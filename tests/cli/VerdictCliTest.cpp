// What a run of the rostercheck program tells about itself: the serial
// numbers of parallel generations, owner files passed over, blank and
// control characters in cells, settings files that are none, the help's
// width.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "legacy/LegacyBiffBuilder.h"
#include "openxml/TestZip.h"
#include "support/ScratchDir.h"
#include "support/OwnerFile.h"
#include "support/Shell.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(RC_BINARY_DIR) + "/bin/rostercheck";
const std::string kExamples = std::string(RC_SOURCE_DIR) + "/examples/";
const std::string kConfig = kExamples + "Config.ini";
const std::string kClean = kExamples + "花名册-正确.xlsx";
const std::string kCity = kExamples + "花名册-城区.xlsx";

using rc::test::Q;
using rc::test::Result;
using rc::test::Slurp;

class VerdictCliTest : public rc::test::ScratchDirTest {
 protected:
  Result Run(const std::string& args, const std::string& env = "") {
    return rc::test::RunShell(env + " " + Q(kBin) + " " + args + " </dev/null", dir_ + "/stderr");
  }
  std::string WriteConfig(const std::string& body, const std::string& name = "Config.ini") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "[Settings]\nUserNameNumber=0\nIdCardNumber=1\nMobileNumber=2\nMaxRow=1000\n" << body;
    return path;
  }
  std::string IniValue(const std::string& ini, const std::string& key) {
    const std::string text = Slurp(ini);
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find_first_of("\r\n", from) - from);
  }
};

// A one-sheet package of inline-text rows (cells A, B, C of each row).
std::string Roster(const std::vector<std::vector<std::string>>& rows) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string data;
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string n = std::to_string(r + 1);
    data += "<row r=\"" + n + "\">";
    for (size_t c = 0; c < rows[r].size(); ++c)
      data += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + n + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
              rows[r][c] + "</t></is></c>";
    data += "</row>";
  }
  return rc::testzip::Zip({
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main + "\"><sheetData>" + data + "</sheetData></worksheet>"},
  });
}

// 32 generations at once on one settings file, each for a workbook of its
// own folder: 32 names, 32 serial numbers, none taken twice.
TEST_F(VerdictCliTest, ParallelGenerationsTakeDistinctSerialNumbers) {
  const std::string cfg = WriteConfig("AreaCode=123\n");
  constexpr int kRuns = 32;
  std::string script;
  for (int i = 0; i < kRuns; ++i) {
    const std::string folder = dir_ + "/office" + std::to_string(i);
    fs::create_directories(folder);
    fs::copy_file(kClean, folder + "/花名册.xlsx");
    script += Q(kBin) + " make --config " + Q(cfg) + " " + Q(folder + "/花名册.xlsx") + " >" + Q(folder + "/out") + " 2>&1 & ";
  }
  ASSERT_EQ(std::system(("bash -c " + Q(script + "wait")).c_str()), 0);
  std::set<std::string> names;
  for (int i = 0; i < kRuns; ++i) {
    const std::string folder = dir_ + "/office" + std::to_string(i);
    int txt = 0;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".Txt") {
        ++txt;
        names.insert(e.path().filename().string());
      }
    EXPECT_EQ(txt, 1) << Slurp(folder + "/out");
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kRuns));
  EXPECT_EQ(IniValue(cfg, "SerialNum"), "32");
}

// The lock goes with its holder, however that ends: a holder killed with
// SIGKILL never blocks the next generation.
TEST_F(VerdictCliTest, KilledLockHolderNeverBlocksTheNextGeneration) {
  const std::string cfg = WriteConfig("AreaCode=123\n");
  fs::copy_file(kClean, dir_ + "/a.xlsx");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open((dir_ + "/.Config.ini.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  // While the lock is held the generation waits for it.
  const std::string out = dir_ + "/out", done = dir_ + "/done";
  (void)!std::system(("bash -c " + Q(Q(kBin) + " make --config " + Q(cfg) + " " + Q(dir_ + "/a.xlsx") + " >" + Q(out) +
                              " 2>&1; echo $? >" + Q(done)) +
               " &")
                  .c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(done)) << "the generation did not wait for the lock";
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int st = 0;
  ::waitpid(holder, &st, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(fs::exists(done) && !Slurp(done).empty()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Slurp(done), "0\n") << Slurp(out);
  EXPECT_EQ(IniValue(cfg, "SerialNum"), "1");
  EXPECT_NE(Slurp(out).find("000010.Txt\n"), std::string::npos) << Slurp(out);
}

TEST_F(VerdictCliTest, OwnerFilesAreSkippedWithANote) {
  const std::string owner = dir_ + "/~$花名册.xlsx";
  std::ofstream(owner, std::ios::binary) << rc::test::OwnerFileBytes("张三");
  const std::string note = "rostercheck: " + owner +
                           ": skipped: the owner file of a workbook open in a spreadsheet program, no workbook\n";
  // First in the selection, as a folder's files sort: the run goes on.
  Result r = Run("check --config " + Q(kConfig) + " " + Q(owner) + " " + Q(kClean));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "恭喜您！所有数据校验完成正确！\n");
  EXPECT_EQ(r.err, note + "rostercheck: 1 checked (0 with faulty rows), 0 rejected for their rows, 0 unreadable, 1 owner "
                          "files skipped\n");
  // Nothing but an owner file: nothing checked, and no success.
  Result alone = Run("check --config " + Q(kConfig) + " " + Q(owner));
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.out, "没有校验任何工作簿。\n");
  EXPECT_EQ(alone.err, note);
  // make passes it over too.
  const std::string cfg = WriteConfig("AreaCode=123\n");
  fs::copy_file(kClean, dir_ + "/花名册.xlsx");
  Result m = Run("make --config " + Q(cfg) + " " + Q(owner) + " " + Q(dir_ + "/花名册.xlsx"));
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.err, note);
  EXPECT_EQ(IniValue(cfg, "SerialNum"), "1");
  // The name alone is not enough: a "~$" file of another layout is read
  // (and refused), and so is a real workbook of that name.
  const std::string other = dir_ + "/~$other.xlsx";
  std::string bytes = rc::test::OwnerFileBytes();
  bytes[0] = static_cast<char>(0xFF);
  std::ofstream(other, std::ios::binary) << bytes;
  Result o = Run("check --config " + Q(kConfig) + " " + Q(other));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err.find("skipped"), std::string::npos) << o.err;
  const std::string real = dir_ + "/~$real.xlsx";
  fs::copy_file(kClean, real);
  EXPECT_EQ(Run("check --config " + Q(kConfig) + " " + Q(real)).status, 0);
}

TEST_F(VerdictCliTest, FaultyFieldsOfBlanksOnlyAreVisible) {
  const std::string wb = dir_ + "/blanks.xlsx";
  std::ofstream(wb, std::ios::binary) << Roster({{"姓名", "身份证", "手机"},
                                                 {" ", "11010519491231002X", "13812345678"},
                                                 {"李四", "\u3000", "13912345678"}});
  Result red = Run("check --color always --config " + Q(kConfig) + " " + Q(wb));
  EXPECT_NE(red.out.find("\n2\t\x1b[31m（空格）\x1b[0m\t11010519491231002X\t13812345678\n"), std::string::npos) << red.out;
  EXPECT_NE(red.out.find("\n3\t李四\t\x1b[31m（空格）\x1b[0m\t13912345678\n"), std::string::npos) << red.out;
  // Without colour the asterisks show where the blanks are.
  Result plain = Run("check --config " + Q(kConfig) + " " + Q(wb));
  EXPECT_NE(plain.out.find("\n2\t* *\t"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("\n3\t李四\t*\u3000*\t"), std::string::npos) << plain.out;
}

// Control characters from cells never reach the terminal raw: escaped in
// octal as ls -b writes them, in JSON as \u escapes.
TEST_F(VerdictCliTest, ControlCharactersFromCellsAreEscaped) {
  using namespace rc::test;
  // A plain BIFF4 sheet: its 8-bit texts become the characters of the same
  // codes, C1 controls included.
  const Bytes title = B().chars("\x1b]0;pwned\x07\x1b[2J");
  const Bytes rows[3][3] = {
      {B().chars("Name"), B().chars("ID"), B().chars("Mobile")},
      {title, B().chars("11010519491231002X"), B().chars("13812345678")},
      {B().chars("a\x9b" "2Jb"), B().chars("1"), B().chars("13812345678")},
  };
  Bytes sheet;
  for (uint16_t r = 0; r < 3; ++r)
    for (uint16_t c = 0; c < 3; ++c) sheet = Cat({sheet, Label8(4, r, c, rows[r][c])});
  const Bytes file = PlainSheet(4, sheet);
  const std::string wb = dir_ + "/controls.xls";
  std::ofstream(wb, std::ios::binary) << std::string(file.begin(), file.end());
  for (const std::string color : {"never", "always"}) {
    SCOPED_TRACE(color);
    Result r = Run("check --color " + color + " --config " + Q(kConfig) + " " + Q(wb));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find_first_of("\x07\x9b"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\033]0;pwned\\007\\033[2J"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a\\302\\2332Jb"), std::string::npos) << r.out;
    if (color == "never") {
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    }
  }
  Result d = Run("dump " + Q(wb));
  EXPECT_EQ(d.out.find('\x1b'), std::string::npos) << d.out;
  Result j = Run("check --json --config " + Q(kConfig) + " " + Q(wb));
  EXPECT_NE(j.out.find("\"name\": \"\\u001b]0;pwned\\u0007\\u001b[2J\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"name\": \"a\\u009b2Jb\""), std::string::npos) << j.out;
}

// A settings file without its [Settings] section is no settings file: the
// run stops before any workbook is read, and nothing is written into it.
TEST_F(VerdictCliTest, SettingsFileWithoutItsSectionIsRefused) {
  const std::string typo = dir_ + "/typo.ini";
  std::ofstream(typo) << "[Setting]\nMaxRow=1000\nAreaCode=123\n";
  const std::string workbook = dir_ + "/given-by-mistake.xlsx";
  fs::copy_file(kCity, workbook);
  fs::copy_file(kClean, dir_ + "/a.xlsx");
  for (const std::string& cfg : {typo, workbook}) {
    const std::string before = Slurp(cfg);
    for (const std::string cmd : {"check", "make", "config"}) {
      SCOPED_TRACE(cmd + " " + cfg);
      Result r = Run(cmd + " --config " + Q(cfg) + (cmd == "config" ? "" : " " + Q(dir_ + "/a.xlsx")));
      EXPECT_EQ(r.status, 64);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "rostercheck: 设置文件中没有 [Settings] 一节，不是校验程序的设置文件：\n" + cfg + "\n");
    }
    EXPECT_EQ(Slurp(cfg), before);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/.typo.ini.lock"));
}

// Columns a terminal gives a line: a wide (CJK, full-width) character two.
int Columns(const std::string& utf8) {
  int n = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    n += (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
                 (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                 (cp >= 0xFFE0 && cp <= 0xFFE6)
             ? 2
             : 1;
    i += len;
  }
  return n;
}

TEST_F(VerdictCliTest, HelpAndUsageFitEightyColumns) {
  for (const std::string env : {"LC_ALL=C", "LC_ALL=zh_CN.UTF-8"}) {
    for (const std::string args : {"--help", "check --colour x a.xls"}) {
      SCOPED_TRACE(env + " " + args);
      Result r = Run(args, env);
      const std::string text = r.out + r.err;
      size_t start = 0;
      for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = text.substr(start, nl - start);
        EXPECT_LE(Columns(line), 80) << line;
      }
    }
  }
}

}  // namespace
