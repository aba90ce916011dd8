// The rostercheck program itself, run over the bundled example rosters and
// producer fixtures.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "legacy/LegacyBiffBuilder.h"
#include "openxml/TestZip.h"
#include "support/ScratchDir.h"
#include "support/ChildProcess.h"
#include "support/OwnerFile.h"
#include "support/Shell.h"

namespace {

// The directories are macros set by the build, so the tests find the program and the examples from
// any working directory.
const std::string kBin = std::string(RC_BINARY_DIR) + "/bin/rostercheck";
const std::string kExamples = std::string(RC_SOURCE_DIR) + "/examples/";
const std::string kConfig = kExamples + "Config.ini";
const std::string kCity = kExamples + "花名册-城区.xlsx";
const std::string kDev = kExamples + "花名册-开发区.xls";
const std::string kClean = kExamples + "花名册-正确.xlsx";
const std::string kRc4 = std::string(RC_FIXTURES_DIR) + "/producers/libreoffice_rc4.xls";

using rc::test::Q;
using rc::test::Result;
using rc::test::Slurp;

class CliTest : public rc::test::ScratchDirTest {
 protected:

  // Runs the program with args (already quoted), standard input from
  // /dev/null unless input is given, and env before it.
  Result Run(const std::string& args, const std::string& env = "", const std::string& input = "") {
    // Standard input is a regular file, empty when no input is given. The program therefore finds
    // no terminal there and cannot stop a test by waiting for someone to type.
    const std::string errPath = dir_ + "/stderr", inPath = dir_ + "/stdin";
    std::ofstream(inPath) << input;
    // The shell reads the whole line: env becomes assignments that hold for this one command, and
    // args may carry a redirection of its own, such as >/dev/full. That is why paths have to go
    // through Q first.
    return rc::test::RunShell(env + " " + Q(kBin) + " " + args + " <" + Q(inPath), errPath);
  }
  // The body lands under [Settings], after the three column numbers. The path is the same within a
  // test, so a second call overwrites the first configuration, along with anything make has saved
  // in it.
  std::string WriteConfig(const std::string& body) {
    const std::string path = dir_ + "/Config.ini";
    std::ofstream(path) << "[Settings]\nUserNameNumber=0\nIdCardNumber=1\nMobileNumber=2\n" << body;
    return path;
  }

};

TEST_F(CliTest, JsonOverTheExamples) {
  Result r = Run("check --json --config " + Q(kConfig) + " " + Q(kClean) + " " + Q(kCity) + " " + Q(kDev));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  const std::string expected =
      "{\n  \"files\": [\n"
      "    { \"path\": \"" + kClean + "\", \"name\": \"花名册-正确.xlsx\",\n"
      "      \"status\": \"checked\", \"last_row\": 4, \"max_row\": 1000,\n"
      "      \"rows\": [] },\n"
      "    { \"path\": \"" + kCity + "\", \"name\": \"花名册-城区.xlsx\",\n"
      "      \"status\": \"checked\", \"last_row\": 9, \"max_row\": 1000,\n"
      "      \"rows\": [\n"
      "        { \"row\": 3, \"name\": \"李四\", \"id\": \"110105198001011231\", \"mobile\": \"13912345678\", \"faults\": [\"id\"] },\n"
      "        { \"row\": 4, \"name\": \"王五\", \"id\": \"110105198506150049\", \"mobile\": \"1231234567\", \"faults\": [\"mobile\"] },\n"
      "        { \"row\": 5, \"name\": \"Zhao Liu\", \"id\": \"110105199001010053\", \"mobile\": \"15012345678\", \"faults\": [\"name\"] },\n"
      "        { \"row\": 6, \"name\": \"钱七\", \"id\": \"11010519491231002X(重复)\", \"mobile\": \"15112345678\", \"faults\": [\"id\"] },\n"
      "        { \"row\": 8, \"name\": \"周九\", \"id\": \"11010519900100004X(重复)\", \"mobile\": \"(重复)\", \"faults\": [\"mobile\", \"id\"] }\n"
      "      ] },\n"
      "    { \"path\": \"" + kDev + "\", \"name\": \"花名册-开发区.xls\",\n"
      "      \"status\": \"checked\", \"last_row\": 5, \"max_row\": 1000,\n"
      "      \"rows\": [\n"
      "        { \"row\": 3, \"name\": \"林二\", \"id\": \"320102198808080082\", \"mobile\": \"12812345678\", \"faults\": [\"mobile\"] },\n"
      "        { \"row\": 4, \"name\": \"黄 三\", \"id\": \"320102197707070091\", \"mobile\": \"13612345678\", \"faults\": [\"name\"] },\n"
      "        { \"row\": 5, \"name\": \"何四\", \"id\": \"32010219660606\", \"mobile\": \"13712345678\", \"faults\": [\"id\"] },\n"
      "        { \"row\": 6, \"name\": \"高五\", \"id\": \"320102195505050018\", \"mobile\": \"13612345678(重复)\", \"faults\": [\"mobile\"] }\n"
      "      ] }\n"
      "  ],\n  \"failed\": null,\n  \"failures\": [],\n  \"skipped\": [],\n"
      "  \"summary\": { \"checked\": 3, \"with_faults\": 2, \"rejected\": 0, \"unreadable\": 0, \"skipped\": 0,\n"
      "    \"not_reached\": [],\n"
      "    \"faulty_rows\": { \"name\": 2, \"id\": 2, \"mobile\": 2, \"repeat\": 3 } },\n"
      "  \"errors\": true,\n  \"message\": \"发现错误！请改正后重新校验。\"\n}\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(CliTest, CleanWorkbookExitsZero) {
  Result r = Run("check --config " + Q(kConfig) + " " + Q(kClean));
  EXPECT_EQ(r.status, 0);
  // A workbook without faults prints nothing of its own, not even its path, so the closing message
  // is the whole output.
  EXPECT_EQ(r.out, "恭喜您！所有数据校验完成正确！\n");
}

TEST_F(CliTest, TextOutputMarksFaultyFieldsWithoutColour) {
  Result r = Run("check --config " + Q(kConfig) + " " + Q(kDev) + " " + Q(kClean));
  EXPECT_EQ(r.status, 1);
  // The path heads the faulty rows of its workbook. Fields are separated by tabs and a faulty one
  // stands between asterisks, the repeat mark inside them. The correct workbook, though named on
  // the command line, leaves no trace.
  EXPECT_EQ(r.out,
            kDev + "\n"
            "3\t林二\t320102198808080082\t*12812345678*\n"
            "4\t*黄 三*\t320102197707070091\t13612345678\n"
            "5\t何四\t*32010219660606*\t13712345678\n"
            "6\t高五\t320102195505050018\t*13612345678(重复)*\n"
            "发现错误！请改正后重新校验。\n");
}

TEST_F(CliTest, ColourAlwaysAndNoColor) {
  Result a = Run("check --color always --config " + Q(kConfig) + " " + Q(kDev));
  // The colour codes take the place of the asterisks; the two markings are not combined. "always"
  // is needed here because the output goes to a file or pipe and not to a terminal.
  EXPECT_NE(a.out.find("4\t\x1b[31m黄 三\x1b[0m\t320102197707070091\t13612345678\n"), std::string::npos) << a.out;
  // With auto, NO_COLOR (and a pipe) give the plain marking.
  Result b = Run("check --color auto --config " + Q(kConfig) + " " + Q(kDev), "NO_COLOR=1");
  EXPECT_EQ(b.out.find('\x1b'), std::string::npos);
  EXPECT_NE(b.out.find("*黄 三*"), std::string::npos);
}

TEST_F(CliTest, RejectedWorkbookNeverEndsInAllCorrect) {
  // With a limit of 4 the first roster is rejected, since its last row index is 9. The second ends
  // at index 4, which is not above the limit, and is checked and found correct, yet the run as a
  // whole must not say so.
  const std::string cfg = WriteConfig("MaxRow=4\n");
  Result r = Run("check --config " + Q(cfg) + " " + Q(kCity) + " " + Q(kClean));
  EXPECT_EQ(r.status, 1);
  // The program adds the path of the configuration file to the message, so the user sees where the
  // limit is set. The text output has plain line feeds, while the JSON below keeps the message's
  // CR LF as escapes.
  EXPECT_EQ(r.out, kCity + "\n此文件数据超过规定行数，请改正后再校验。\n规定行数为：4\n" + cfg + "\n发现错误！请改正后重新校验。\n");
  Result j = Run("check --json --config " + Q(cfg) + " " + Q(kCity));
  EXPECT_EQ(j.status, 1);
  EXPECT_NE(j.out.find("\"status\": \"too_many_rows\", \"last_row\": 9, \"max_row\": 4,\n"
                       "      \"message\": \"" + kCity + "\\r\\n此文件数据超过规定行数，请改正后再校验。\\r\\n规定行数为：4\\r\\n" + cfg + "\",\n"
                       "      \"rows\": [] }"),
            std::string::npos)
      << j.out;
  EXPECT_NE(j.out.find("\"errors\": true"), std::string::npos);
  EXPECT_NE(j.out.find("\"message\": \"发现错误！请改正后重新校验。\"\n}"), std::string::npos);
}

TEST_F(CliTest, UnreadableWorkbookEndsTheRunWithStatusTwo) {
  const std::string missing = dir_ + "/missing.xls";
  Result r = Run("check --json --config " + Q(kConfig) + " " + Q(kDev) + " " + Q(missing) + " " + Q(kCity));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.xls"), std::string::npos);
  EXPECT_NE(r.out.find("\"name\": \"花名册-开发区.xls\""), std::string::npos);
  // The workbook after it is never read, and named as such.
  EXPECT_EQ(r.out.find("\"name\": \"花名册-城区.xlsx\""), std::string::npos);
  EXPECT_NE(r.out.find("\"unreadable\": 1, \"skipped\": 0,\n    \"not_reached\": [ { \"path\": \"" + kCity + "\" } ]"),
            std::string::npos)
      << r.out;
  Result text = Run("check --config " + Q(kConfig) + " " + Q(kDev) + " " + Q(missing) + " " + Q(kCity));
  EXPECT_NE(text.err.find("rostercheck: not reached: " + kCity + "\n"), std::string::npos) << text.err;
  EXPECT_NE(r.out.find("\"failed\": { \"path\": \"" + missing + "\", \"message\": \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"message\": null\n}"), std::string::npos);

  Result t = Run("check --config " + Q(kConfig) + " " + Q(missing));
  EXPECT_EQ(t.status, 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, "rostercheck: " + missing + ": Cannot open file \"" + missing + "\". No such file or directory\n");
}

TEST_F(CliTest, KeepGoingChecksTheRestAndListsEveryFailure) {
  const std::string missing = dir_ + "/missing.xls", junk = dir_ + "/网页.xls";
  std::ofstream(junk) << "<html><body>花名册</body></html>";
  const std::string files = Q(missing) + " " + Q(kClean) + " " + Q(junk);
  Result t = Run("check --keep-going --config " + Q(kConfig) + " " + files);
  EXPECT_EQ(t.status, 2);
  // Never "all correct" after a workbook that could not be read.
  EXPECT_EQ(t.out, "有工作簿无法读取，没有全部校验。\n");
  EXPECT_EQ(t.err, "rostercheck: " + missing + ": Cannot open file \"" + missing + "\". No such file or directory\n" +
                       "rostercheck: " + junk + ": The file is not an Excel workbook\n" +
                       "rostercheck: 1 checked (0 with faulty rows), 0 rejected for their rows, 2 unreadable\n");
  Result j = Run("check --json --keep-going --config " + Q(kConfig) + " " + files);
  EXPECT_EQ(j.status, 2);
  EXPECT_NE(j.out.find("\"failed\": { \"path\": \"" + missing + "\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"failures\": [\n    { \"path\": \"" + missing + "\", \"message\": \"Cannot open file"),
            std::string::npos);
  EXPECT_NE(j.out.find(",\n    { \"path\": \"" + junk + "\", \"message\": \"The file is not an Excel workbook\" }\n  ],"),
            std::string::npos);
  EXPECT_NE(j.out.find("\"errors\": true,\n  \"message\": \"有工作簿无法读取，没有全部校验。\"\n}"), std::string::npos) << j.out;
  // Every file missing: nothing was checked, and the run says so.
  Result none = Run("check --keep-going --json --config " + Q(kConfig) + " " + Q(missing) + " " + Q(missing));
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.out.find("\"errors\": true,\n  \"message\": \"没有校验任何工作簿。\"\n}"), std::string::npos) << none.out;
  // Without it the run stops at the first; the rest are named as not reached.
  Result stop = Run("check --config " + Q(kConfig) + " " + files);
  EXPECT_EQ(stop.status, 2);
  EXPECT_EQ(stop.out, "");
  EXPECT_NE(stop.err.find("rostercheck: 0 checked (0 with faulty rows), 0 rejected for their rows, 1 unreadable, 2 not reached\n"
                          "rostercheck: not reached: " + kClean + "\nrostercheck: not reached: " + junk + "\n"),
            std::string::npos)
      << stop.err;
  EXPECT_EQ(stop.err.find("The file is not an Excel workbook"), std::string::npos);
}

// The command-line contract: exit status and what goes to stderr.
TEST_F(CliTest, CommandLinesAndTheirExitStatus) {
  struct Case {
    std::string args;
    int status;
    std::string errStart;  // stderr begins with this
  } cases[] = {
      {"", 64, "rostercheck: no command given\nusage: "},
      {"frob", 64, "rostercheck: unknown command \"frob\"\nusage: "},
      {"--config x check", 64, "rostercheck: a command comes first, not the option --config\n"},
      // No workbook is no success: `find ... | xargs rostercheck check` with no match.
      // A missing file is no mistake in the command's form: no synopsis.
      {"check --config " + Q(kConfig), 64, "rostercheck: no workbook given\n(rostercheck --help tells more)\n"},
      {"make --config " + Q(kConfig), 64, "rostercheck: no workbook given\n(rostercheck --help tells more)\n"},
      // A shortened option that two options begin with is ambiguous, not unknown.
      {"check --co x a.xls", 64, "rostercheck: option --co is ambiguous (--config, --color)\nusage: "},
      {"dump", 64, "rostercheck: no workbook given\n"},
      {"dump a b", 64, "rostercheck: dump takes exactly one FILE\n"},
      {"check --colour x a.xls", 64, "rostercheck: unknown option --colour for check\n"},
      {"check --color pink a.xls", 64, "rostercheck: option --color takes auto, always or never, not \"pink\"\n"},
      {"check a.xls --config", 64, "rostercheck: option --config needs a PATH\n"},
      {"check --json=yes a.xls", 64, "rostercheck: option --json takes no value\n"},
      {"check -q a.xls", 64, "rostercheck: unknown option -q for check\n"},
      {"check --password secret a.xls", 64, "rostercheck: a password is never taken as an argument"},
      {"check --password=secret a.xls", 64, "rostercheck: a password is never taken as an argument"},
      {"make --json a.xls", 64, "rostercheck: unknown option --json for make\n"},
      {"dump --no-title a.xls", 64, "rostercheck: unknown option --no-title for dump\n"},
      {"make --config " + Q(kConfig) + " -", 64, "rostercheck: make writes beside each workbook"},
      {"check --config " + Q(kConfig) + " - -", 64, "rostercheck: standard input (-) holds one workbook only\n"},
      {"check --password-file - -", 64, "rostercheck: the workbook and the password cannot both"},
      // Options after the files, and -- before a file that looks like one.
      {"check " + Q(kClean) + " --config " + Q(kConfig), 0, ""},
      {"check --config " + Q(kConfig) + " -- --no-title", 2, "rostercheck: --no-title: Cannot open file \"--no-title\""},
      {"check --bogus --help", 0, ""},
      {"dump x.xls -h", 0, ""},
      {"--version", 0, ""},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << c.args;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << c.args;
    if (c.status == 64) {
      EXPECT_EQ(r.out, "") << c.args;
    }
  }
}

TEST_F(CliTest, HelpVersionAndTheLanguageOfTheToolsOwnTexts) {
  Result h = Run("check --help");
  EXPECT_EQ(h.status, 0);
  // Every option is described, and the row-number contract is said.
  for (const char* o : {"--config PATH ", "--no-title ", "--json ", "--color WHEN ", "--keep-going ",
                        "--password-file PATH ", "--area CODE ", "-h, --help ", "--version ", "--  "})
    EXPECT_NE(h.out.find("\n  " + std::string(o)), std::string::npos) << o;
  // Users must know whether row numbers count from 0 or 1 and whether the title row counts, so the
  // help has to say it; these phrases are searched for in the text.
  EXPECT_NE(h.out.find("the first row (row 1) is data"), std::string::npos);
  EXPECT_NE(h.out.find("from 1"), std::string::npos);
  Result v = Run("--version");
  // Only the name and the blank after it are compared, 12 characters in all, so a new version
  // number does not break the test.
  EXPECT_EQ(v.out.substr(0, 12), "rostercheck ");
  // Chinese when the messages category says zh_*: LC_ALL over LC_MESSAGES over LANG.
  Result zh = Run("check", "LC_ALL= LC_MESSAGES=zh_CN.UTF-8 LANG=en_US.UTF-8");
  // An empty LC_ALL counts as not set, so LC_MESSAGES decides and wins over the English LANG.
  // Setting it empty also shields the test from the caller's own locale.
  EXPECT_EQ(zh.status, 64);
  EXPECT_EQ(zh.err.substr(0, zh.err.find('\n')), "rostercheck: 没有给出工作簿");
  Result en = Run("check", "LC_ALL=C LC_MESSAGES=zh_CN.UTF-8");
  // LC_ALL=C outranks the Chinese LC_MESSAGES, so the text is English again.
  EXPECT_EQ(en.err.substr(0, en.err.find('\n')), "rostercheck: no workbook given");
  Result zhHelp = Run("--help", "LANG=zh_TW.UTF-8 LC_ALL= LC_MESSAGES=");
  // With the two stronger variables empty LANG decides, and zh_TW gets the Chinese texts as well.
  EXPECT_NE(zhHelp.out.find("第一行（第 1 行）是数据"), std::string::npos);
  // The checker's own texts stay as they are in any language.
  Result ok = Run("check --config " + Q(kConfig) + " " + Q(kClean), "LC_ALL=C");
  EXPECT_EQ(ok.out, "恭喜您！所有数据校验完成正确！\n");
}

TEST_F(CliTest, WriteErrorsOnStandardOutputFailTheRun) {
  // The three commands would end with different statuses if their output could be written: 1 for
  // the faulty roster, 0 for the correct one and for the dump.
  for (const std::string& args : {"check --json --config " + Q(kConfig) + " " + Q(kCity),
                                 "check --config " + Q(kConfig) + " " + Q(kClean), "dump " + Q(kDev)}) {
    // Writing to /dev/full fails with "no space left". Output is usually buffered, so the error
    // may appear only at the final flush; a program that ignored it would report success for lost
    // output.
    Result r = Run(args + " >/dev/full");
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err, "rostercheck: cannot write to standard output: No space left on device\n") << args;
  }
}

TEST_F(CliTest, DumpPrintsSheetZero) {
  Result r = Run("dump " + Q(kDev));
  EXPECT_EQ(r.status, 0);
  // The header gives first and last rows and columns counting from 0, while the number before each
  // dumped row counts from 1: last_row=5 belongs to the line that starts with 6. The title row is
  // dumped like any other.
  EXPECT_EQ(r.out,
            "# sheets=1 sheet=花名册 version=xvExcel97 first_row=0 last_row=5 first_col=0 last_col=2\n"
            "1\t姓名\t身份证号码\t手机号码\n"
            "2\t陈一\t11010519491231002X\t13812345678\n"
            "3\t林二\t320102198808080082\t12812345678\n"
            "4\t黄 三\t320102197707070091\t13612345678\n"
            "5\t何四\t32010219660606\t13712345678\n"
            "6\t高五\t320102195505050018\t13612345678\n");
}

TEST_F(CliTest, EncryptedWorkbookWithPasswordFile) {
  const std::string pw = dir_ + "/pw";
  std::ofstream(pw) << "Roster-2026\r\n";
  Result ok = Run("dump --password-file " + Q(pw) + " " + Q(kRc4));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out.substr(0, ok.out.find('\n')),
            "# sheets=2 sheet=花名册 version=xvExcel97 first_row=0 last_row=20 first_col=0 last_col=2");
  EXPECT_EQ(ok.err.find("Roster-2026"), std::string::npos);

  Result fromStdin = Run("dump --password-file - " + Q(kRc4), "", "Roster-2026\n");
  EXPECT_EQ(fromStdin.out, ok.out);

  Result wrong = Run("check --password-file - --config " + Q(kConfig) + " " + Q(kRc4), "", "wrong\n");
  EXPECT_EQ(wrong.status, 2);
  // Every line of the engine's message carries the prefix.
  EXPECT_EQ(wrong.err, "rostercheck: " + kRc4 + ": Error on reading record # 1, 002F Offs: 0000004E\nrostercheck: " + kRc4 +
                           ": Invalid password\n");
  EXPECT_EQ(wrong.err.find("wrong"), std::string::npos);

  // Standard input is no terminal here: no prompt, the password is required.
  Result none = Run("dump " + Q(kRc4));
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err,
            "rostercheck: " + kRc4 + ": Error on reading record # 1, 002F Offs: 0000004E\nrostercheck: " + kRc4 +
                ": File is encrypted. Password required.\n");
}

// A password-protected package: the password file, the workbook from
// standard input, the messages of a missing and a wrong password.
TEST_F(CliTest, EncryptedPackageWithPasswordFile) {
  const std::string pkg = std::string(RC_FIXTURES_DIR) + "/real/pass_protected.xlsx";
  const std::string pw = dir_ + "/pw";
  std::ofstream(pw) << "123\n";
  Result ok = Run("dump --password-file " + Q(pw) + " " + Q(pkg));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("# sheets=", 0), 0u) << ok.out;
  // Its one sheet is empty.
  EXPECT_NE(ok.out.find("sheet=Sheet1 version=xvExcel2007"), std::string::npos) << ok.out;
  Result fromStdin = Run("dump --password-file " + Q(pw) + " -", "", rc::test::Slurp(pkg));
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, ok.out);
  Result none = Run("dump " + Q(pkg));
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "rostercheck: " + pkg + ": File is encrypted. Password required.\n");
  std::ofstream(pw) << "1234\n";
  Result wrong = Run("dump --password-file " + Q(pw) + " " + Q(pkg));
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "rostercheck: " + pkg + ": Invalid password\n");
}

TEST_F(CliTest, MakeWritesBesideTheWorkbook) {
  const std::string wb = dir_ + "/花名册-开发区.xls";
  (void)!std::system(("cp " + Q(kDev) + " " + Q(wb)).c_str());
  const std::string cfg = WriteConfig("AreaCode=999\n");
  Result bad = Run("make --config " + Q(cfg) + " --area 'a/b' " + Q(wb));
  EXPECT_EQ(bad.status, 64);
  EXPECT_EQ(bad.err, "rostercheck: 区县编码不能包含文件名中不允许的字符\n");
  Result shortCode = Run("make --config " + Q(cfg) + " --area 12 " + Q(wb));
  EXPECT_EQ(shortCode.status, 64);
  EXPECT_EQ(shortCode.err, "rostercheck: 区县编码必须是三位\n");
  EXPECT_EQ(Slurp(cfg).find("MakeDate"), std::string::npos);

  Result r = Run("make --config " + Q(cfg) + " --area 456 " + Q(wb) + " " + Q(wb));
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string first, second, done;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, done);
  EXPECT_EQ(done, "报送数据生成完毕。");
  ASSERT_EQ(first.size(), dir_.size() + 1 + 21);
  EXPECT_EQ(first.substr(dir_.size() + 9), "456000010.Txt");
  EXPECT_EQ(second.substr(dir_.size() + 9), "456000020.Txt");
  const std::string text = Slurp(first);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.substr(3, text.find("\r\n") - 3), "花名册-开发区");
  const std::string ini = Slurp(cfg);
  EXPECT_NE(ini.find("AreaCode=456"), std::string::npos);
  EXPECT_NE(ini.find("SerialNum=2"), std::string::npos);
}

// A one-sheet package whose worksheet part holds rows and the dimension
// ref given (inline texts).
std::string Package(const std::string& ref, const std::string& rows) {
  // The workbook part names the sheet by relationship id rId1, which the relationships part
  // resolves to the sheet's path; the id has to agree in both or the sheet cannot be found.
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return rc::testzip::Zip({
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main + "\"><dimension ref=\"" + ref + "\"/><sheetData>" +
                                       rows + "</sheetData></worksheet>"},
  });
}

// An inline string keeps the text in the sheet itself, so no shared string part is needed. The
// text goes in unescaped and must not contain < or &.
std::string Cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

TEST_F(CliTest, FileNamesAreUsedByteForByteAndShownAsGb18030) {
  // "花名册" in GBK, as a ZIP made on Windows leaves it.
  const std::string gbk = dir_ + "/\xBB\xA8\xC3\xFB\xB2\xE1-gbk.xls";
  (void)!std::system(("cp " + Q(kDev) + " " + Q(gbk)).c_str());
  const std::string shown = dir_ + "/花名册-gbk.xls";
  Result r = Run("check --config " + Q(kConfig) + " " + Q(gbk));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), shown);
  // JSON shows the name decoded and gives the bytes to open it by.
  Result j = Run("check --json --config " + Q(kConfig) + " " + Q(gbk));
  const std::string b64 = rc::test::Base64(gbk);
  EXPECT_NE(j.out.find("\"path\": \"" + shown + "\", \"path_bytes\": \"" + b64 + "\", \"name\": \"花名册-gbk.xls\""),
            std::string::npos)
      << j.out;
  // A UTF-8 name has no path_bytes.
  EXPECT_EQ(Run("check --json --config " + Q(kConfig) + " " + Q(kDev)).out.find("path_bytes"), std::string::npos);
  Result d = Run("dump " + Q(gbk));
  EXPECT_EQ(d.status, 0);
  // make writes beside it, into the same folder, the name decoded in its header line.
  const std::string cfg = WriteConfig("AreaCode=777\n");
  Result m = Run("make --config " + Q(cfg) + " " + Q(gbk));
  EXPECT_EQ(m.status, 0) << m.err;
  const std::string written = m.out.substr(0, m.out.find('\n'));
  EXPECT_EQ(written.substr(0, dir_.size() + 1), dir_ + "/");
  EXPECT_EQ(Slurp(written).substr(0, 3 + std::string("花名册-gbk\r\n").size()), "\xEF\xBB\xBF花名册-gbk\r\n");
  // A missing one is named decoded; bytes that are no GB18030 either show as U+FFFD.
  const std::string missing = dir_ + "/\xBB\xA8.xls", missingShown = dir_ + "/花.xls";
  Result e = Run("check --config " + Q(kConfig) + " " + Q(missing));
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.err, "rostercheck: " + missingShown + ": Cannot open file \"" + missingShown +
                       "\". No such file or directory\n");
  const std::string bad = dir_ + "/\xFF\xFF.xls", badShown = dir_ + "/\uFFFD\uFFFD.xls";
  EXPECT_EQ(Run("check --config " + Q(kConfig) + " " + Q(bad)).err,
            "rostercheck: " + badShown + ": Cannot open file \"" + badShown + "\". No such file or directory\n");
}

TEST_F(CliTest, StandardInputIsOneWorkbookOfEitherKind) {
  for (const std::string& wb : {kDev, kCity, kClean}) {
    Result file = Run("check --json --config " + Q(kConfig) + " " + Q(wb));
    // The workbook comes without a name, so its kind, the old binary format or a ZIP package, can
    // be told only from its content.
    Result in = Run("check --json --config " + Q(kConfig) + " -", "", Slurp(wb));
    EXPECT_EQ(in.status, file.status) << wb << in.err;
    // The same result, under the name "-".
    std::string expected = file.out;
    // Turns the expected output for the file into the one for standard input. The loop ends
    // because "-" does not contain the path it replaces.
    for (size_t p; (p = expected.find(wb)) != std::string::npos;) expected.replace(p, wb.size(), "-");
    const std::string name = wb.substr(wb.rfind('/') + 1);
    // The name has no folder, so it survives the loop above and is replaced by itself. The 10
    // added to its length are the characters around it: "name": with the blank after it, and both
    // quotes of the value.
    for (size_t p; (p = expected.find("\"name\": \"" + name + "\"")) != std::string::npos;)
      expected.replace(p, name.size() + 10, "\"name\": \"-\"");
    EXPECT_EQ(in.out, expected) << wb;
    Result dump = Run("dump -", "", Slurp(wb));
    // dump prints no path, so both outputs must be equal as they are.
    EXPECT_EQ(dump.out, Run("dump " + Q(wb)).out);
  }
  Result junk = Run("check --config " + Q(kConfig) + " -", "", "<html>not a workbook</html>");
  EXPECT_EQ(junk.status, 2);
  EXPECT_EQ(junk.err, "rostercheck: -: The file is not an Excel workbook\n");
  // Here standard input is empty: an error with status 2, not a workbook without rows. Only the
  // prefix is compared.
  Result none = Run("dump -");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.substr(0, 15), "rostercheck: -:");
}

TEST_F(CliTest, ColourFollowsTermAndMarksEmptyFields) {
  const std::string wb = dir_ + "/empty-mobile.xlsx";
  // Rows 3 and 4 have the same empty mobile number: the second is a repeat.
  std::ofstream(wb, std::ios::binary) << Package(
      "A1:C3", "<row r=\"1\">" + Cell("A1", "姓名") + "</row><row r=\"2\">" + Cell("A2", "张三") +
                   Cell("B2", "11010519491231002X") + "</row><row r=\"3\">" + Cell("A3", "李四") +
                   Cell("B3", "110105198001011231") + "</row>");
  Result plain = Run("check --config " + Q(kConfig) + " " + Q(wb));
  EXPECT_EQ(plain.out, wb + "\n3\t李四\t*110105198001011231*\t*(重复)*\n发现错误！请改正后重新校验。\n");
  const std::string noId = dir_ + "/no-id.xlsx";
  std::ofstream(noId, std::ios::binary)
      << Package("A1:C2", "<row r=\"1\">" + Cell("A1", "姓名") + "</row><row r=\"2\">" + Cell("A2", "张三") + "</row>");
  Result marked = Run("check --config " + Q(kConfig) + " " + Q(noId));
  EXPECT_NE(marked.out.find("\n2\t张三\t**\t\n"), std::string::npos) << marked.out;
  Result red = Run("check --color always --config " + Q(kConfig) + " " + Q(noId));
  EXPECT_NE(red.out.find("\n2\t张三\t\x1b[31m（空）\x1b[0m\t\n"), std::string::npos) << red.out;
  // auto under TERM=dumb, even on a terminal, is no colour; `script`
  // gives the program a terminal where it is installed.
  if (std::system("command -v script >/dev/null 2>&1") == 0) {
    const std::string cmd = "check --config " + Q(kConfig) + " " + Q(noId);
    auto onTerminal = [&](const std::string& term) {
      const std::string out = dir_ + "/tty";
      (void)!std::system(("TERM=" + term + " NO_COLOR= script -qec " + Q(kBin + " " + cmd) + " /dev/null >" + Q(out) + " 2>&1")
                      .c_str());
      return Slurp(out);
    };
    EXPECT_NE(onTerminal("xterm").find("\x1b[31m"), std::string::npos);
    const std::string dumb = onTerminal("dumb");
    EXPECT_EQ(dumb.find("\x1b["), std::string::npos) << dumb;
    EXPECT_NE(dumb.find("**"), std::string::npos) << dumb;
  }
}

TEST_F(CliTest, DumpEndsRowsAtTheirLastTextAndFoldsTheEmptyTail) {
  const std::string wb = dir_ + "/wide.xlsx";
  // The dimension says XFD1048576; three rows hold text, row 2 none.
  std::ofstream(wb, std::ios::binary) << Package(
      "A1:XFD1048576", "<row r=\"1\">" + Cell("A1", "a") + Cell("C1", "c") + "</row><row r=\"3\">" + Cell("B3", "b") +
                           "</row><row r=\"4\">" + Cell("A4", "x") + "</row>");
  Result r = Run("dump " + Q(wb));
  EXPECT_EQ(r.status, 0) << r.err;
  // B1 is empty but lies before the last text of its row, so it keeps its tab. Row 2 is printed
  // because data follows, while everything after row 4 becomes one line; otherwise the claimed
  // dimension would give over a million lines.
  EXPECT_EQ(r.out,
            "# sheets=1 sheet=S version=xvExcel2007 first_row=0 last_row=1048575 first_col=0 last_col=16383\n"
            "1\ta\t\tc\n"
            "2\n"
            "3\t\tb\n"
            "4\tx\n"
            "# rows 5-1048576 are empty\n");
  const std::string one = dir_ + "/one.xlsx";
  std::ofstream(one, std::ios::binary) << Package("A1:B5", "<row r=\"4\">" + Cell("B4", "y") + "</row>");
  // Empty rows before the first text are printed one by one, so line numbers stay in step with the
  // sheet. A tail of a single row still gets the range form, 5-5.
  EXPECT_EQ(Run("dump " + Q(one)).out,
            "# sheets=1 sheet=S version=xvExcel2007 first_row=0 last_row=4 first_col=0 last_col=1\n"
            "1\n2\n3\n4\t\ty\n# rows 5-5 are empty\n");
}

// More than 16 empty cells before a text are one field naming its column;
// up to 16 stay empty fields. A text that itself reads "\>B" is escaped.
TEST_F(CliTest, DumpNamesTheColumnOfAFarText) {
  const std::string wb = dir_ + "/far.xlsx";
  std::ofstream(wb, std::ios::binary) << Package(
      "A1:XFD3", "<row r=\"1\">" + Cell("Q1", "sixteen") + Cell("AI1", "seventeen") + Cell("XFD1", "last") +
                     "</row><row r=\"2\">" + Cell("B2", "\\>B") + Cell("AB2", "z") + "</row><row r=\"3\">" +
                     Cell("R3", "r") + "</row>");
  Result r = Run("dump " + Q(wb));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "# sheets=1 sheet=S version=xvExcel2007 first_row=0 last_row=2 first_col=0 last_col=16383\n"
            "1" + std::string(17, '\t') + "sixteen\t\\>AI\tseventeen\t\\>XFD\tlast\n"
            "2\t\t\\\\>B\t\\>AB\tz\n"
            "3\t\\>R\tr\n");
}

}  // namespace

namespace {

// Documents of every kind a run can give, read by a JSON parser and held
// to the schema of docs/json.md (tests/cli/check_json.py).
TEST_F(CliTest, JsonDocumentsParseAndFollowTheirSchema) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::string limit = WriteConfig("MaxRow=4\n");
  const std::string gbk = dir_ + "/\xBB\xA8\xC3\xFB.xls";
  (void)!std::system(("cp " + Q(kDev) + " " + Q(gbk)).c_str());
  const std::string quoteName = dir_ + "/a\"b\\c\td.xls";
  (void)!std::system(("cp " + Q(kDev) + " " + Q(quoteName)).c_str());
  const std::string owner = dir_ + "/~$\xBB\xA8\xC3\xFB.xlsx";
  std::ofstream(owner, std::ios::binary) << rc::test::OwnerFileBytes();
  const std::vector<std::string> runs = {
      "--config " + Q(kConfig) + " " + Q(kClean) + " " + Q(kCity) + " " + Q(kDev),
      "--config " + Q(limit) + " " + Q(kCity) + " " + Q(kClean),
      "--config " + Q(kConfig) + " " + Q(kDev) + " " + Q(dir_ + "/missing.xls") + " " + Q(kCity),
      "--keep-going --config " + Q(kConfig) + " " + Q(dir_ + "/missing.xls") + " " + Q(kCity) + " " +
          Q(dir_ + "/gone.xlsx"),
      "--config " + Q(kConfig) + " " + Q(gbk) + " " + Q(quoteName),
      "--no-title --config " + Q(kConfig) + " " + Q(kRc4),
      // An owner file skipped, a name not in UTF-8 unread and one never reached.
      "--config " + Q(kConfig) + " " + Q(owner) + " " + Q(kClean) + " " + Q(gbk + ".gone") + " " + Q(gbk),
      "--config " + Q(kConfig) + " " + Q(owner),
      "--strict --hints --config " + Q(kConfig) + " " + Q(kCity) + " " + Q(kDev) + " " + Q(kClean),
  };
  std::string files;
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string out = dir_ + "/doc" + std::to_string(i) + ".json";
    Run("check --json " + runs[i] + " >" + Q(out));
    files += " " + Q(out);
  }
  const std::string script = std::string(RC_SOURCE_DIR) + "/tests/cli/check_json.py";
  const std::string schema = std::string(RC_SOURCE_DIR) + "/docs/json.md";
  const std::string report = dir_ + "/report";
  const int st = std::system(("python3 " + Q(script) + " " + Q(schema) + files + " >" + Q(report) + " 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(st), 0) << Slurp(report);
}

// What a run ended by a signal leaves behind. The workbook of these tests is
// large enough (400,000 rows) that the signal comes while it is read.
class LeftoverTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(::mkdir(tmp_.c_str(), 0700), 0);
    copies_ = tmp_ + "/rostercheck-" + std::to_string(::geteuid());
    opts_.env = {"TMPDIR=" + tmp_};
  }
  static const std::string& LargeWorkbook() {
    static const std::string zip = rc::testzip::RepeatedRowsPackage(400000, "13800");
    return zip;
  }
  std::string WriteLargeWorkbook() {
    const std::string path = dir_ + "/large.xlsx";
    std::ofstream(path, std::ios::binary) << LargeWorkbook();
    return path;
  }
  std::vector<std::string> Names(const std::string& dir, const std::string& head) {
    std::vector<std::string> v;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name).rfind(head, 0) == 0) v.push_back(e->d_name);
      ::closedir(d);
    }
    return v;
  }
  // Waits for the package copy of the child's "check" of the large
  // workbook. False when the child ended first (or, as a guard against a
  // hang, after 120 s).
  bool AwaitCopy(rc::test::ChildProcess& child, std::string& copy) {
    const std::string tail = "-" + std::to_string(child.Pid()) + ".tmp";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      for (const std::string& n : Names(copies_, "XLS_"))
        if (n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0) {
          copy = n;
          return true;
        }
      siginfo_t ended{};
      if (::waitid(P_PID, child.Pid(), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::vector<std::string> CheckArgs(const std::string& book) {
    return {kBin, "check", "--config", WriteConfig(""), book};
  }

  std::string tmp_, copies_;
  rc::test::ChildOptions opts_;
};

TEST_F(LeftoverTest, SignalDuringTheReadRemovesTheCopy) {
  const std::string book = WriteLargeWorkbook();
  // All three signals can be caught, so the program has a chance to clean up. SIGKILL gives it
  // none and is covered by the next test.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // A run that ended before the signal came (a machine so loaded that
    // this process did not get to look for the copy, or to send the signal,
    // while the run read) is tried again.
    int st = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      rc::test::ChildProcess child(CheckArgs(book), opts_);
      std::string copy;
      // (Not yet reaped, an ended child keeps its id: the kill is harmless.)
      ASSERT_EQ(::kill(child.Pid(), AwaitCopy(child, copy) ? sig : SIGKILL), 0);
      st = child.Wait();
      // Being ended by a signal means that it arrived in time. Otherwise the run finished first,
      // must have removed its copy by itself, and another attempt is made.
      if (WIFSIGNALED(st)) break;
      EXPECT_TRUE(Names(copies_, "XLS_").empty()) << "a run that ended by itself left its copy";
    }
    ASSERT_TRUE(WIFSIGNALED(st)) << "no run was still reading when the signal came: " << st;
    // The program has to remove its copy and still die of the same signal, not exit with a status
    // of its own, so that a shell or script sees the interruption. The SIGKILL sent after a
    // timeout would also be noticed here.
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_TRUE(Names(copies_, "XLS_").empty());
  }
}

// A reader that goes away (`| head`) ends the run by SIGPIPE, or by EPIPE
// where SIGPIPE is ignored; either way no copy of the roster stays behind.
TEST_F(LeftoverTest, ClosedPipeRemovesTheCopy) {
  const std::string book = WriteLargeWorkbook();
  // Every row after the first repeats its ID: the listing runs long after
  // head has gone, and the second workbook is being read meanwhile.
  const std::string cfg = WriteConfig("MaxRow=500000\n");
  for (const std::string ignore : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(ignore);
    const std::string status = dir_ + "/status";
    const std::string cmd = ignore + "TMPDIR=" + Q(tmp_) + " " + Q(kBin) + " check --config " + Q(cfg) + " " + Q(book) +
                            " " + Q(book) + " " + Q(book) + " 2>/dev/null | head -c 10 >/dev/null; echo ${PIPESTATUS[0]} >" +
                            Q(status);
    (void)!std::system(("bash -c " + Q(cmd)).c_str());
    const int st = std::atoi(Slurp(status).c_str());
    EXPECT_TRUE(st == 128 + SIGPIPE || st == 2) << st;
    EXPECT_TRUE(Names(copies_, "XLS_").empty());
  }
}

TEST_F(LeftoverTest, CopyOfAKilledRunGoesAtTheNextStart) {
  const std::string book = WriteLargeWorkbook();
  std::string copy;
  // As above, a run that ended before it was killed is tried again.
  int status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    rc::test::ChildProcess child(CheckArgs(book), opts_);
    copy.clear();
    if (!AwaitCopy(child, copy)) copy.clear();
    // SIGKILL cannot be caught, so the copy stays behind, as it would after a crash.
    ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
    status = child.Wait();
    if (WIFSIGNALED(status) && !copy.empty()) break;
  }
  ASSERT_TRUE(WIFSIGNALED(status) && !copy.empty()) << "no run was still reading when it was killed: " << status;
  // Exactly this one file must be there, which also confirms that the name seen while waiting was
  // the final one.
  ASSERT_EQ(Names(copies_, "XLS_"), std::vector<std::string>{copy});
  struct stat st {};
  ASSERT_EQ(::stat((copies_ + "/" + copy).c_str(), &st), 0);
  // The copy holds personal data from the roster, so only its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A run over a legacy workbook makes no copy of its own, and still
  // removes the one left behind.
  Result r = Run("check --config " + Q(WriteConfig("")) + " " + Q(kDev), "TMPDIR=" + Q(tmp_));
  EXPECT_NE(r.status, -1);
  // The old binary workbook is read without a copy, so an empty folder proves that the sweep
  // happens at the start of any run and not only when a new copy is made.
  EXPECT_TRUE(Names(copies_, "XLS_").empty());
}

// make's temporary files hold the whole submission (and Config.ini): a run
// that dies while writing them (here at a file size limit, as SIGKILL could
// have hit it) leaves them readable by the user alone, and the next make in
// that folder removes them; those of running processes stay.
TEST_F(LeftoverTest, MakesTemporaryFilesAreOwnerOnlyAndSweptByTheNextMake) {
  const std::string wb = dir_ + "/花名册-开发区.xls";
  ASSERT_EQ(std::system(("cp " + Q(kDev) + " " + Q(wb)).c_str()), 0);
  // This configuration is 71 bytes long, so a limit of 40 stops the run while the new Config.ini
  // is being written, and 300 lets it pass and stops the run in the submission.
  const std::string cfg = WriteConfig("AreaCode=999\n");
  ::chmod(cfg.c_str(), 0644);
  const std::vector<std::string> args = {kBin, "make", "--config", cfg, "--area", "456", wb};
  struct Case {
    long limit;        // bytes: below Config.ini, or between it and the submission
    const char* head;  // the temporary file left behind
  };
  for (const Case& c : {Case{40, ".Config.ini.tmp"}, Case{300, ".rostercheck-"}}) {
    SCOPED_TRACE(c.head);
    rc::test::ChildOptions o = opts_;
    // A write beyond the limit makes the kernel send SIGXFSZ, which ends the process at a known
    // point without any chance to clean up.
    o.fileSizeLimit = c.limit;
    rc::test::ChildProcess child(args, o);
    const int st = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    ASSERT_EQ(WTERMSIG(st), SIGXFSZ);
    const std::vector<std::string> left = Names(dir_, c.head);
    ASSERT_EQ(left.size(), 1u);
    // The process id in the name is what lets a later run see whether the owner is still alive.
    EXPECT_NE(left[0].find(std::to_string(child.Pid())), std::string::npos) << left[0];
    struct stat fs {};
    ASSERT_EQ(::lstat((dir_ + "/" + left[0]).c_str(), &fs), 0);
    EXPECT_EQ(fs.st_mode & 0777, 0600u);
    // The part of the write that fits is carried out before the signal, so the file is exactly as
    // long as the limit.
    EXPECT_EQ(fs.st_size, c.limit);
  }
  const std::string live = std::to_string(::getpid());
  // Three names that the sweep must spare: two carry the id of this test, which is running, and
  // the last has the prefix and the ending but no process id.
  const std::vector<std::string> stay = {".rostercheck-" + live + "-0123456789abcdef.tmp", ".Config.ini.tmp" + live + "-0",
                                         ".rostercheck-notes.tmp"};
  for (const std::string& n : stay) std::ofstream(dir_ + "/" + n) << "x";
  Result r = Run("make --config " + Q(cfg) + " --area 456 " + Q(wb));
  ASSERT_EQ(r.status, 0) << r.err;
  {
    // The submission file itself has the mode of a new file of the user.
    const std::string written = r.out.substr(0, r.out.find('\n'));
    // The mask can be read only by setting it, so it is changed for a moment and put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat fs {};
    ASSERT_EQ(::stat(written.c_str(), &fs), 0) << written;
    // The temporary file was 0600, so the mode has to be widened for the finished one. With a mask
    // of 022 that gives 0644.
    EXPECT_EQ(fs.st_mode & 0777, 0666u & ~mask);
  }
  std::vector<std::string> left = Names(dir_, ".rostercheck-"), ini = Names(dir_, ".Config.ini.tmp");
  // Both kinds are put into one sorted list, since a folder is read in no fixed order. Equality
  // then shows that the two leftovers are gone and that nothing else was removed.
  left.insert(left.end(), ini.begin(), ini.end());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = stay;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  struct stat fs {};
  ASSERT_EQ(::stat(cfg.c_str(), &fs), 0);
  // The new Config.ini replaces the old one by way of an owner-only temporary file, so the old
  // mode has to be carried over or other users would lose access.
  EXPECT_EQ(fs.st_mode & 0777, 0644u) << "Config.ini keeps its mode";
}

// A roster of a title row and three data rows (row 3 has a faulty mobile)
// whose DIMENSIONS record claims rows 0..1999 and columns 0..9, written as
// the given version. BIFF2-4 writers often record far more than they wrote.
std::string OldRoster(int biff, uint16_t dimType) {
  using namespace rc::test;
  // Names are GBK bytes, two per character, because these versions store 8-bit text. The code page
  // record with 936 tells the reader how to decode them.
  const Bytes rows[4][3] = {
      {B().chars("Name"), B().chars("ID"), B().chars("Mobile")},
      {Bytes{0xD5, 0xC5, 0xC8, 0xFD}, B().chars("11010519491231002X"), B().chars("13812345678")},  // 张三
      {Bytes{0xC0, 0xEE, 0xCB, 0xC4}, B().chars("320102198808080082"), B().chars("12812345678")},  // 李四
      {Bytes{0xCD, 0xF5, 0xCE, 0xE5}, B().chars("320102197707070091"), B().chars("13612345678")},  // 王五
  };
  const Bytes codepage = Rec(0x0042, B().u16(936));
  // The end values are exclusive: 2000 and 10 mean last row 1999 and last column 9, although only
  // four rows and three columns follow.
  Bytes sheet = DimensionsOld(dimType, biff, 0, 2000, 0, 10);
  for (uint16_t r = 0; r < 4; ++r)
    for (uint16_t c = 0; c < 3; ++c) sheet = Cat({sheet, Label8(biff, r, c, rows[r][c])});
  Bytes file;
  if (biff == 5) {
    // Version 5 needs a compound file with a "Book" stream that holds a globals part, which lists
    // the sheet, followed by the sheet itself. The older versions are a bare stream with a single
    // sheet.
    file = InCompound(Cat({Bof5(0x0005), codepage, Boundsheet5("S"), Eof(), Bof5(0x0010), sheet, Eof()}), u"Book");
  } else {
    file = PlainSheet(biff, Cat({codepage, sheet}));
  }
  return std::string(file.begin(), file.end());
}

TEST_F(CliTest, OldVersionsIgnoreTheirDimensionRecord) {
  struct Case {
    const char* name;
    int biff;
    uint16_t dimType;
    const char* header;  // version and dimension fields of the dump's first line
    size_t lines;        // lines after the header: rows dumped, and one for an empty tail
    const char* file;    // the workbook's entry in check --json
  };
  // For versions 2 to 4 the last row comes from the cells, index 3, although the record claims
  // 1999. Had the record counted, the limit of 1000 would have rejected the workbook.
  const std::string checked =
      "\"status\": \"checked\", \"last_row\": 3, \"max_row\": 1000,\n      \"rows\": [\n"
      "        { \"row\": 3, \"name\": \"李四\", \"id\": \"320102198808080082\", \"mobile\": \"12812345678\", "
      "\"faults\": [\"mobile\"] }\n      ] }";
  // Stops at the opening of the message, because the text that follows starts with a path that
  // differs from case to case.
  const std::string rejected = "\"status\": \"too_many_rows\", \"last_row\": 1999, \"max_row\": 1000,\n      \"message\": \"";
  const Case cases[] = {
      {"biff2_0000", 2, 0x0000, "version=xvExcel21 first_row=0 last_row=0 first_col=0 last_col=0", 4, checked.c_str()},
      {"biff2_0200", 2, 0x0200, "version=xvExcel21 first_row=0 last_row=0 first_col=0 last_col=0", 4, checked.c_str()},
      {"biff3", 3, 0x0200, "version=xvExcel30 first_row=0 last_row=0 first_col=0 last_col=0", 4, checked.c_str()},
      {"biff4", 4, 0x0200, "version=xvExcel40 first_row=0 last_row=0 first_col=0 last_col=0", 4, checked.c_str()},
      // BIFF5 keeps the record (widened to the BIFF8 layout).
      {"biff5", 5, 0x0200, "version=xvExcel50 first_row=0 last_row=1999 first_col=0 last_col=9", 5, rejected.c_str()},
  };
  const std::string cfg = WriteConfig("MaxRow=1000\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name + ".xls";
    std::ofstream(path, std::ios::binary) << OldRoster(c.biff, c.dimType);

    Result d = Run("dump " + Q(path));
    EXPECT_EQ(d.status, 0) << d.err;
    const std::string head = d.out.substr(0, d.out.find('\n'));
    EXPECT_NE(head.find(c.header), std::string::npos) << head;
    const size_t lines = static_cast<size_t>(std::count(d.out.begin(), d.out.end(), '\n'));
    // One more than the case says, for the header line. Version 5 gives four rows and the line for
    // the empty tail, so 5 + 1 = 6.
    EXPECT_EQ(lines, c.lines + 1);
    // The last data row must be dumped even where the header says last_row=0.
    EXPECT_NE(d.out.find("\n4\t王五\t320102197707070091\t13612345678\n"), std::string::npos) << d.out;
    if (c.lines == 5) {
      EXPECT_NE(d.out.find("\n# rows 5-2000 are empty\n"), std::string::npos) << d.out;
    }

    Result j = Run("check --json --config " + Q(cfg) + " " + Q(path));
    EXPECT_NE(j.out.find(c.file), std::string::npos) << j.out;
  }
}

}  // namespace
