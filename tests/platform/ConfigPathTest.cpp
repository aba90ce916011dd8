/*
 * Tests where the settings file is looked for, how a first copy is made from a default, and what
 * is reported about a file named explicitly. The choice of path runs against Fake, which replaces
 * the environment, the file check and the user database, so it does not depend on the machine. The
 * copying and reporting tests work on real files in a temporary folder that ConfigFileTest makes
 * and removes for each test. Several of them use the mode of a path both to check privacy and to
 * see whether it exists.
 */
#include "platform/ConfigPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/Utf.h"

namespace rc {
namespace {

// Stands in for the system in ResolveConfigPath. An absent variable and one set to an empty string
// stay distinct, because the cases below treat them separately.
struct Fake {
  std::map<std::string, std::string> env;
  std::set<std::u16string> files;
  std::optional<std::string> passwdHome;

  // The functions hold a pointer to this object and look at its members when called, so the Fake
  // must outlive the probe.
  TConfigPathProbe Probe() const {
    TConfigPathProbe p;
    p.getEnv = [this](const char* n) -> std::optional<std::string> {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    p.fileExists = [this](const std::u16string& f) { return files.count(f) > 0; };
    p.userHome = [this] { return passwdHome; };
    return p;
  }
};

// The cases fix the order of preference: an existing file beside the executable, XDG_CONFIG_HOME
// if it is an absolute path, HOME, the home from the user database, and last the executable's
// folder even without a file there.
TEST(ConfigPath, Choices) {
  const std::u16string exe = u"/opt/rc/bin/";
  struct Case {
    const char* what;
    bool fileBeside;
    std::map<std::string, std::string> env;
    std::optional<std::string> passwdHome;
    std::u16string want;
  };
  const Case cases[] = {
      {"existing file beside the executable", true, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}}, {},
       u"/opt/rc/bin/Config.ini"},
      // A program folder that could be written no longer decides.
      {"nothing beside the executable", false, {{"HOME", "/home/u"}}, {}, u"/home/u/.config/rostercheck/Config.ini"},
      {"XDG_CONFIG_HOME", false, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}}, {},
       u"/cfg/rostercheck/Config.ini"},
      {"XDG_CONFIG_HOME with slash", false, {{"XDG_CONFIG_HOME", "/cfg/"}}, {}, u"/cfg/rostercheck/Config.ini"},
      {"empty XDG_CONFIG_HOME", false, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}}, {},
       u"/home/u/.config/rostercheck/Config.ini"},
      {"relative XDG_CONFIG_HOME", false, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}}, {},
       u"/home/u/.config/rostercheck/Config.ini"},
      {"HOME unset: the user database", false, {}, "/var/lib/u", u"/var/lib/u/.config/rostercheck/Config.ini"},
      {"no home at all", false, {}, {}, u"/opt/rc/bin/Config.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fake f;
    f.env = c.env;
    f.passwdHome = c.passwdHome;
    // Only this exact path exists for the probe; with the flag off no file exists at all.
    if (c.fileBeside) f.files.insert(exe + u"Config.ini");
    EXPECT_EQ(ResolveConfigPath(exe, f.Probe()), c.want);
  }
}

TEST(ConfigPath, DefaultsLieBesideTheProgramsBinFolder) {
  const auto c = DefaultConfigCandidates(u"/opt/rc/bin/");
  ASSERT_EQ(c.size(), 2u);
  // The expected path keeps its ".." part, so the candidate is compared as composed and not in a
  // normalized form.
  EXPECT_EQ(c[0], u"/opt/rc/bin/../share/rostercheck/Config.ini");
  EXPECT_EQ(ExtractFileName(c[1]), u"Config.ini");
  // The build tree is laid out as an installation: the test program finds
  // the default that the build put there.
  struct stat st;
  // This part needs the real build tree: it takes the folder of the running test program, not the
  // invented one above.
  const auto built = DefaultConfigCandidates(ExecutableDir())[0];
  ASSERT_EQ(::stat(PathToNative(built).c_str(), &st), 0) << Utf16ToUtf8(built);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Gives each test its own folder with a valid default at share/Config.ini. Nothing else is
// prepared, so any other file or folder found was made by the test or by the code under test.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/rc_cfg_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    def_ = dir_ + "/share/Config.ini";
    ::mkdir((dir_ + "/share").c_str(), 0755);
    Put(def_, "[Settings]\nMaxRow=1000\n");
  }
  void TearDown() override { (void)!std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the next line runs. Existing content is replaced, and the folder must already exist.
  static void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  // A missing file gives an empty string, just as an empty file does.
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Returns 0 when the path cannot be examined, which the tests below take as "does not exist".
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::string dir_, def_;
};

TEST_F(ConfigFileTest, FirstUseMakesAPrivateCopyOfTheDefaultOnce) {
  const std::string user = dir_ + "/home/.config/rostercheck/Config.ini";
  // The first candidate does not exist, so the copy has to come from the second.
  const std::vector<std::u16string> defaults = {Utf8ToUtf16(dir_ + "/nowhere/Config.ini"), Utf8ToUtf16(def_)};
  const TPreparedConfig first = PrepareConfigFile(Utf8ToUtf16(user), defaults);
  EXPECT_EQ(first.Path, Utf8ToUtf16(user));
  EXPECT_EQ(first.CreatedFrom, Utf8ToUtf16(def_));
  EXPECT_EQ(Get(user), "[Settings]\nMaxRow=1000\n");
  // Only the owner has access, to the file and to the folders made on the way, whatever the
  // permissions of the default.
  EXPECT_EQ(Mode(user), 0600u);
  EXPECT_EQ(Mode(dir_ + "/home/.config/rostercheck"), 0700u);
  EXPECT_EQ(Mode(dir_ + "/home/.config"), 0700u);
  // The user's own changes are never replaced.
  Put(user, "[Settings]\nMaxRow=5\n");
  // The file exists by now, so nothing is copied and CreatedFrom stays empty.
  const TPreparedConfig second = PrepareConfigFile(Utf8ToUtf16(user), defaults);
  EXPECT_EQ(second.CreatedFrom, u"");
  EXPECT_EQ(Get(user), "[Settings]\nMaxRow=5\n");
  // No temporary file is left behind.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir_ + "/home/.config/rostercheck')\" = Config.ini").c_str()), 0);
}

TEST_F(ConfigFileTest, WhatIsNotMadeFromTheDefault) {
  // Something else of that name stays as it is (reading it is refused).
  const std::string folder = dir_ + "/Config.ini";
  ::mkdir(folder.c_str(), 0755);
  EXPECT_EQ(PrepareConfigFile(Utf8ToUtf16(folder), {Utf8ToUtf16(def_)}).CreatedFrom, u"");
  // A default that is no regular file is no default: the folder is made,
  // the file is left to the first write.
  const std::string user = dir_ + "/cfg/Config.ini";
  // The only candidate is a folder. Preparing for writing still makes the private folder, but no
  // file.
  const TPreparedConfig p = PrepareConfigFile(Utf8ToUtf16(user), {Utf8ToUtf16(dir_ + "/share")});
  EXPECT_EQ(p.CreatedFrom, u"");
  EXPECT_EQ(Mode(dir_ + "/cfg"), 0700u);
  EXPECT_EQ(Mode(user), 0u);
  // Only reading it, no folder is made without the file; with a default,
  // both are.
  const std::string reader = dir_ + "/ro/rostercheck/Config.ini";
  EXPECT_EQ(PrepareConfigFile(Utf8ToUtf16(reader), {Utf8ToUtf16(dir_ + "/share")}, TConfigUse::ReadOnly).CreatedFrom, u"");
  // Has to come before the next call, which does make this folder.
  EXPECT_EQ(Mode(dir_ + "/ro"), 0u);
  // The same path and the same read-only use, now with a usable default: the folders and the file
  // appear with the private modes.
  EXPECT_NE(PrepareConfigFile(Utf8ToUtf16(reader), {Utf8ToUtf16(def_)}, TConfigUse::ReadOnly).CreatedFrom, u"");
  EXPECT_EQ(Mode(dir_ + "/ro/rostercheck"), 0700u);
  EXPECT_EQ(Mode(reader), 0600u);
}

TEST_F(ConfigFileTest, AFolderThatCannotBeMadeIsAnErrorWithItsReason) {
  // A regular file where a folder is needed makes creating anything below it fail. The message
  // names the full settings path, followed by the system's reason.
  Put(dir_ + "/file", "x");
  const std::u16string user = Utf8ToUtf16(dir_ + "/file/rostercheck/Config.ini");
  try {
    PrepareConfigFile(user, {Utf8ToUtf16(def_)});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), u"Unable to write to " + user + u": Not a directory");
  }
}

TEST_F(ConfigFileTest, ExplicitFileProblems) {
  const std::string fifo = dir_ + "/fifo", empty = dir_ + "/empty", big = dir_ + "/big", good = dir_ + "/good";
  // Opening a FIFO for reading normally waits for a writer, so the check must recognize it without
  // such an open, or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Put(empty, "");
  Put(good, "[Settings]\n");
  Put(big, "");
  // Extends the empty file to 1048577 bytes, one more than 1 MiB, without writing them. truncate
  // needs an existing file, hence the Put before it.
  ASSERT_EQ(::truncate(big.c_str(), (1 << 20) + 1), 0);
  // A path that leads through a regular file, as in the third case, counts as missing just like
  // one in a folder that does not exist.
  struct Case {
    std::string path;
    std::u16string text;  // the first line of the problem; empty: none
  } cases[] = {
      {dir_ + "/missing.ini", u"The settings file does not exist:"},
      {dir_ + "/nofolder/Config.ini", u"The settings file does not exist:"},
      {good + "/Config.ini", u"The settings file does not exist:"},
      {dir_ + "/share", u"The settings file is not a regular file:"},
      {fifo, u"The settings file is not a regular file:"},
      {"/dev/zero", u"The settings file is not a regular file:"},
      {empty, u"The settings file is empty:"},
      {big, u"The settings file is larger than 1 MiB:"},
      {good, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto p = ExplicitConfigProblem(Utf8ToUtf16(c.path));
    // An empty text stands for a usable file, for which no problem may be returned.
    if (c.text.empty()) {
      EXPECT_FALSE(p);
    } else {
      // The file is named on a line of its own.
      ASSERT_TRUE(p);
      EXPECT_EQ(*p, c.text + u"\r\n" + Utf8ToUtf16(c.path));
    }
  }
}

}  // namespace
}  // namespace rc
