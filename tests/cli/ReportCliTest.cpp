// check --report: the export written whole or not at all, an existing file
// kept unless --force, and what a run killed while it writes leaves.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "openxml/TestZip.h"
#include "support/ScratchDir.h"
#include "support/ChildProcess.h"
#include "support/Shell.h"

namespace {

const std::string kBin = std::string(RC_BINARY_DIR) + "/bin/rostercheck";
const std::string kExamples = std::string(RC_SOURCE_DIR) + "/examples/";
const std::string kConfig = kExamples + "Config.ini";
const std::string kCity = kExamples + "花名册-城区.xlsx";
const std::string kDev = kExamples + "花名册-开发区.xls";

using rc::test::Q;
using rc::test::Result;
using rc::test::Slurp;

class ReportCliTest : public rc::test::ScratchDirTest {
 protected:
  Result Run(const std::string& args) { return rc::test::RunShell(Q(kBin) + " " + args + " </dev/null", dir_ + "/stderr"); }
  std::vector<std::string> Names(const std::string& head = "") {
    std::vector<std::string> v;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != "stderr" && n.rfind(head, 0) == 0) v.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(ReportCliTest, ReportBesideTheListingAndNeverOverAnExistingFile) {
  const std::string out = dir_ + "/结果.xlsx";
  const Result plain = Run("check --color never --config " + Q(kConfig) + " " + Q(kCity) + " " + Q(kDev));
  const Result r = Run("check --color never --config " + Q(kConfig) + " --report " + Q(out) + " " + Q(kCity) + " " + Q(kDev));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, plain.out);  // the listing and the summary are the same
  EXPECT_EQ(r.err, plain.err);
  // Our own reader: the header and the nine faulty rows.
  const Result d = Run("dump " + Q(out));
  EXPECT_EQ(d.status, 0);
  EXPECT_NE(d.out.find("\n1\t工作簿\t行号\t姓名\t身份证号码\t手机号码\t问题\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("\n2\t花名册-城区.xlsx\t3\t李四\t110105198001011231\t13912345678\t校验码应为 8\n"), std::string::npos)
      << d.out;
  EXPECT_NE(d.out.find("\n10\t花名册-开发区.xls\t6\t"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("\n11\t"), std::string::npos) << d.out;

  // Again: refused before the run, the file untouched.
  const std::string before = Slurp(out);
  const Result again = Run("check --config " + Q(kConfig) + " --report " + Q(out) + " " + Q(kCity));
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "rostercheck: " + out + " exists; --force replaces it\n");
  EXPECT_EQ(Slurp(out), before);
  // With --force it is replaced (one workbook now).
  const Result forced = Run("check --config " + Q(kConfig) + " --force --report " + Q(out) + " " + Q(kDev));
  EXPECT_EQ(forced.status, 1) << forced.err;
  EXPECT_NE(Slurp(out), before);
  EXPECT_EQ(Run("dump " + Q(out)).out.find("花名册-城区"), std::string::npos);
  EXPECT_EQ(Names(), std::vector<std::string>{"结果.xlsx"});
}

TEST_F(ReportCliTest, UsageOfTheOptions) {
  for (const std::string& args : {"--report " + Q(dir_ + "/r.txt"), std::string("--force"), std::string("--report")}) {
    const Result r = Run("check --config " + Q(kConfig) + " " + args + " " + Q(kCity));
    EXPECT_EQ(r.status, 64) << args;
  }
  // A clean run still writes its (empty) report, and a .csv by its extension.
  const Result r = Run("check --config " + Q(kConfig) + " --report " + Q(dir_ + "/r.CSV") + " " +
                       Q(kExamples + "花名册-正确.xlsx"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Slurp(dir_ + "/r.CSV"), "\xEF\xBB\xBF工作簿,行号,姓名,身份证号码,手机号码,问题\r\n");
  // An unwritable folder: status 2, nothing left.
  const Result bad = Run("check --config " + Q(kConfig) + " --report " + Q(dir_ + "/no/r.csv") + " " + Q(kCity));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("无法写入导出文件"), std::string::npos) << bad.err;
}

// A workbook of 200,000 faulty rows (every ID after the first a repeat),
// whose export takes long enough to be killed while it is written.
std::string LargeWorkbook() { return rc::testzip::RepeatedRowsPackage(200000, "1380"); }

TEST_F(ReportCliTest, KilledWhileWritingLeavesNoReportAndTheNextRunSweepsItsTemporaryFile) {
  const std::string book = dir_ + "/large.xlsx", out = dir_ + "/out.xlsx", cfg = dir_ + "/Config.ini";
  std::ofstream(book, std::ios::binary) << LargeWorkbook();
  std::ofstream(cfg) << "[Settings]\nUserNameNumber=0\nIdCardNumber=1\nMobileNumber=2\nMaxRow=1000000\n";
  // Its listing goes to /dev/null (exec keeps the process id).
  const std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null", kBin, "check",
                                         "--config", cfg, "--report", out, book};
  bool killedWhileWriting = false;
  for (int attempt = 0; attempt < 5 && !killedWhileWriting; ++attempt) {
    std::remove(out.c_str());
    rc::test::ChildProcess child(args);
    const std::string head = ".rostercheck-report-" + std::to_string(child.Pid()) + "-";
    // The temporary file appears when the writing starts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < end) {
      seen = !Names(head).empty();
      siginfo_t ended{};
      if (!seen && (::waitid(P_PID, child.Pid(), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)) break;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
    const int st = child.Wait();
    struct stat sb {};
    const bool written = ::stat(out.c_str(), &sb) == 0;
    if (WIFSIGNALED(st) && seen && !written) killedWhileWriting = true;
    // Whatever the moment of the kill, a report that is there is whole.
    if (written) {
      const Result d = Run("dump " + Q(out));
      EXPECT_EQ(d.status, 0) << d.err;
    }
  }
  ASSERT_TRUE(killedWhileWriting) << "no run was still writing its report when it was killed";
  EXPECT_EQ(Names().size(), 3u);  // the book, the settings and the leftover
  // The next run removes the leftover of the killed one and writes the report.
  const Result r = Run("check --config " + Q(cfg) + " --report " + Q(out) + " " + Q(book) + " >/dev/null");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Names(), (std::vector<std::string>{"Config.ini", "large.xlsx", "out.xlsx"}));
  // The header and every data row but the title row.
  const Result d = Run("dump " + Q(out));
  const size_t last = d.out.rfind('\n', d.out.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(d.out.substr(last + 1, 7), "200000\t");
}

}  // namespace
