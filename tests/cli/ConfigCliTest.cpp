// The settings file as the command line finds, makes and refuses it: a
// table of command lines with their exit status, and an installed layout
// (bin/ and share/rostercheck/ side by side) for the default location.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/ScratchDir.h"
#include "support/Shell.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(RC_BINARY_DIR) + "/bin/rostercheck";
const std::string kDefault = std::string(RC_BINARY_DIR) + "/share/rostercheck/Config.ini";
const std::string kExamples = std::string(RC_SOURCE_DIR) + "/examples/";
const std::string kConfig = kExamples + "Config.ini";
const std::string kCity = kExamples + "花名册-城区.xlsx";
const std::string kClean = kExamples + "花名册-正确.xlsx";
const std::string kRc4 = std::string(RC_FIXTURES_DIR) + "/producers/libreoffice_rc4.xls";

using rc::test::Q;
using rc::test::Result;
using rc::test::Slurp;

mode_t Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ConfigCliTest : public rc::test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    home_ = dir_ + "/home";
    fs::create_directories(home_);
  }

  // Runs bin with args (already quoted) under HOME=home_, without
  // XDG_CONFIG_HOME unless env sets it; standard input from /dev/null.
  Result Run(const std::string& args, const std::string& env = "", const std::string& bin = kBin) {
    const std::string errPath = dir_ + "/stderr";
    return rc::test::RunShell("env -u XDG_CONFIG_HOME LC_ALL=C.UTF-8 HOME=" + Q(home_) + " " + env + " timeout 60 " +
                                  Q(bin) + " " + args + " </dev/null",
                              errPath);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The program as installed under prefix: bin/rostercheck and
  // share/rostercheck/Config.ini, nothing beside the program.
  std::string Install(const std::string& prefix) {
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/share/rostercheck");
    fs::copy_file(kBin, prefix + "/bin/rostercheck");
    fs::copy_file(kDefault, prefix + "/share/rostercheck/Config.ini");
    return prefix + "/bin/rostercheck";
  }

  std::string home_;
};

std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string b;
  for (char c : ascii) b += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return b;
}

TEST_F(ConfigCliTest, SettingsFilesGivenWithConfig) {
  const std::string fifo = dir_ + "/fifo", folder = dir_ + "/folder";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder);
  const std::string empty = Write("empty.ini", "");
  const std::string big = Write("big.ini", "[Settings]\n");
  ASSERT_EQ(::truncate(big.c_str(), (1 << 20) + 1), 0);
  const std::string columns = "UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\n";
  const std::string negative = Write("negative.ini", "[Settings]\r\nIdCardNumber=-1\r\nMaxRow=1000\r\n");
  const std::string wide = Write("wide.ini", "[Settings]\r\nMobileNumber=16384\r\nMaxRow=1000\r\n");
  const std::string be = Write("be.ini", Utf16("[Settings]\r\n" + columns + "MaxRow=4\r\n", true));
  const std::string le = Write("le.ini", Utf16("[Settings]\r" + std::string("UserNameNumber=0\rIdCardNumber=1\rMobileNumber=2\r") + "MaxRow=4\r", false));
  const std::string cr = Write("cr.ini", "[Settings]\rUserNameNumber=0\rIdCardNumber=1\rMobileNumber=2\rMaxRow=4\r");
  const std::string missing = dir_ + "/missing.ini", noFolder = dir_ + "/nofolder/Config.ini";
  const std::string limit4 = kCity + "\n此文件数据超过规定行数，请改正后再校验。\n规定行数为：4\n";
  const std::string noLineEnd = Write("noline.txt", std::string(8192, '\0'));

  struct Case {
    std::string args;
    int status;
    std::string err;  // the start of stderr
    std::string out;  // the start of stdout
  } cases[] = {
      {"check --config " + Q(missing) + " " + Q(kClean), 64,
       "rostercheck: --config: The settings file does not exist:\n" + missing + "\n(rostercheck --help tells more)\n", ""},
      {"make --config " + Q(noFolder) + " " + Q(kClean), 64,
       "rostercheck: --config: The settings file does not exist:\n" + noFolder + "\n", ""},
      {"config --config " + Q(missing), 64, "rostercheck: --config: The settings file does not exist:\n", ""},
      {"check --config " + Q(folder) + " " + Q(kClean), 64,
       "rostercheck: --config: The settings file is not a regular file:\n" + folder + "\n", ""},
      {"check --config " + Q(fifo) + " " + Q(kClean), 64,
       "rostercheck: --config: The settings file is not a regular file:\n" + fifo + "\n", ""},
      {"make --config " + Q(empty) + " " + Q(kClean), 64,
       "rostercheck: --config: The settings file is empty:\n" + empty + "\n", ""},
      {"check --config " + Q(big) + " " + Q(kClean), 64,
       "rostercheck: --config: The settings file is larger than 1 MiB:\n" + big + "\n", ""},
      // Columns no sheet can hold stop the run before any workbook is read.
      {"check --config " + Q(negative) + " " + Q(dir_ + "/no-such.xlsx"), 64,
       "rostercheck: 设置文件中的列号超出范围：IdCardNumber=-1（列号从 0 数起，最大为 16383）\n" + negative + "\n", ""},
      {"check --config " + Q(wide) + " " + Q(kClean), 64,
       "rostercheck: 设置文件中的列号超出范围：MobileNumber=16384（列号从 0 数起，最大为 16383）\n" + wide + "\n", ""},
      // Encodings and line ends that once gave all defaults (limit 0): the
      // limit of 4 is read, and the row-limit message names the file.
      {"check --config " + Q(be) + " " + Q(kCity), 1, "", limit4 + be + "\n"},
      {"check --config " + Q(le) + " " + Q(kCity), 1, "", limit4 + le + "\n"},
      {"check --config " + Q(cr) + " " + Q(kCity), 1, "", limit4 + cr + "\n"},
      // At most 4 KiB of a password file are read.
      {"check --password-file " + Q(noLineEnd) + " --config " + Q(kConfig) + " " + Q(kRc4), 2,
       "rostercheck: The password file \"" + noLineEnd + "\" has no line end in its first 4096 bytes\n", ""},
      // A device or a FIFO (whose open would wait for a writer) is refused
      // unread, as a password file and as a workbook.
      {"check --password-file /dev/zero --config " + Q(kConfig) + " " + Q(kRc4), 2,
       "rostercheck: Cannot open file \"/dev/zero\". It is not a regular file (a FIFO, socket or device)\n", ""},
      {"check --password-file " + Q(fifo) + " --config " + Q(kConfig) + " " + Q(kRc4), 2,
       "rostercheck: Cannot open file \"" + fifo + "\". It is not a regular file (a FIFO, socket or device)\n", ""},
      {"check --config " + Q(kConfig) + " " + Q(fifo), 2,
       "rostercheck: " + fifo + ": Cannot open file \"" + fifo + "\". It is not a regular file (a FIFO, socket or device)\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/nofolder"));  // make never creates folders for --config
}

TEST_F(ConfigCliTest, FirstUseMakesTheUsersFileFromTheInstalledDefault) {
  const std::string bin = Install(dir_ + "/usr");
  const std::string user = home_ + "/.config/rostercheck/Config.ini";
  Result first = Run("config", "", bin);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "rostercheck: created the settings file from " + dir_ + "/usr/share/rostercheck/Config.ini:\n" +
                           user + "\n");
  EXPECT_EQ(first.out, user +
                           "\nIdCardNumber=1\nMobileNumber=2\nUserNameNumber=0\nAreaCode=000\nisAnsi=0\nMaxRow=1000\n"
                           "MakeDate= (default)\nSerialNum=0 (default)\n");
  EXPECT_EQ(Mode(user), 0600u);
  EXPECT_EQ(Mode(home_ + "/.config/rostercheck"), 0700u);

  // Said once: later runs use the file quietly, with the example's columns
  // and row limit.
  Result check = Run("check " + Q(kClean), "", bin);
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.out, "恭喜您！所有数据校验完成正确！\n");

  // make keeps its serial number there, never beside the program (whose
  // folder is writable here).
  fs::copy_file(kClean, dir_ + "/roster.xlsx");
  Result make = Run("make " + Q(dir_ + "/roster.xlsx"), "", bin);
  EXPECT_EQ(make.status, 0) << make.err;
  EXPECT_NE(Slurp(user).find("SerialNum=1"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/usr/bin/Config.ini"));
  Result show = Run("--show-config", "", bin);
  EXPECT_NE(show.out.find("\nSerialNum=1\n"), std::string::npos) << show.out;

  // The tool's own words follow the locale; the file's values do not.
  fs::remove(user);
  Result zh = Run("config", "LC_ALL=zh_CN.UTF-8", bin);
  EXPECT_EQ(zh.err, "rostercheck: 已从 " + dir_ + "/usr/share/rostercheck/Config.ini 建立设置文件：\n" + user + "\n");
  EXPECT_NE(zh.out.find("\nMaxRow=1000\nMakeDate=（默认值）\n"), std::string::npos) << zh.out;
}

TEST_F(ConfigCliTest, DefaultLocationChoices) {
  const std::string bin = Install(dir_ + "/usr");
  // XDG_CONFIG_HOME decides where the user's file is.
  Result xdg = Run("config", "XDG_CONFIG_HOME=" + Q(dir_ + "/xdg"), bin);
  EXPECT_EQ(xdg.status, 0);
  EXPECT_EQ(xdg.out.substr(0, xdg.out.find('\n')), dir_ + "/xdg/rostercheck/Config.ini");
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/xdg/rostercheck/Config.ini"));

  // Something at the default location that is no regular file is an error.
  fs::create_directories(home_ + "/.config/rostercheck/Config.ini");
  Result folder = Run("check " + Q(kClean), "", bin);
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err, "rostercheck: The settings file is not a regular file:\n" + home_ + "/.config/rostercheck/Config.ini\n");
  EXPECT_EQ(folder.out, "");

  // A Config.ini beside the program wins (a portable copy); nothing is made.
  const std::string beside = dir_ + "/usr/bin/Config.ini";
  fs::copy_file(kConfig, beside);
  Result portable = Run("config", "XDG_CONFIG_HOME=" + Q(dir_ + "/other"), bin);
  EXPECT_EQ(portable.status, 0);
  EXPECT_EQ(portable.err, "");
  EXPECT_EQ(portable.out.substr(0, portable.out.find('\n')), beside);
  EXPECT_NE(portable.out.find("\nAreaCode=123\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/other"));

  // A home folder that cannot hold the file is an error naming it.
  fs::remove(beside);
  std::ofstream(dir_ + "/plain") << "x";
  Result blocked = Run("check " + Q(kClean), "XDG_CONFIG_HOME=" + Q(dir_ + "/plain"), bin);
  EXPECT_EQ(blocked.status, 2);
  EXPECT_EQ(blocked.err, "rostercheck: Unable to write to " + dir_ + "/plain/rostercheck/Config.ini: Not a directory\n");
}

TEST_F(ConfigCliTest, ConfigWithoutAnInstalledDefaultMakesNoFolder) {
  // The program alone, no share/rostercheck/ beside its bin/ folder.
  fs::create_directories(dir_ + "/bare/bin");
  const std::string bin = dir_ + "/bare/bin/rostercheck";
  fs::copy_file(kBin, bin);
  for (const std::string& env : {std::string(), "XDG_CONFIG_HOME=" + Q(dir_ + "/xdg")}) {
    SCOPED_TRACE(env);
    const std::string folder = env.empty() ? home_ + "/.config/rostercheck" : dir_ + "/xdg/rostercheck";
    Result r = Run("config", env, bin);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), folder + "/Config.ini");
    // The default of the configured installation prefix may exist on this
    // machine; a folder is there only with the file made from it.
    EXPECT_EQ(fs::exists(folder), fs::is_regular_file(folder + "/Config.ini"));
    if (!fs::exists(folder)) {
      EXPECT_FALSE(fs::exists(env.empty() ? home_ + "/.config" : dir_ + "/xdg"));
    }
  }
}

TEST_F(ConfigCliTest, ConfigShowsValuesAsTheProgramsTakeThem) {
  const std::string cfg = Write("c.ini", "[Settings]\nMaxRow=0x1F\nisAnsi=True\nIdCardNumber= 3\nAreaCode='12 '\n");
  Result r = Run("config --config " + Q(cfg));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, cfg +
                       "\nIdCardNumber=3\nMobileNumber=0 (default)\nUserNameNumber=0 (default)\nAreaCode=12 \n"
                       "isAnsi=0 (default: \"True\" is no number)\nMaxRow=31\nMakeDate= (default)\nSerialNum=0 (default)\n");
  EXPECT_EQ(Run("config --config " + Q(cfg) + " " + Q(kClean)).status, 64);
}

}  // namespace
