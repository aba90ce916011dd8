/*
 * Follows a workbook on its way to a submission text file: choosing the file name, building the
 * fixed-width lines and writing the result. Workbooks are rosters held in memory under their path,
 * while the ini file and the output live in a real temporary folder, so the tests can look at
 * names, bytes and leftovers on disk. The serial number passes from one call to the next through
 * the ini file, which makes the order of calls within a test matter. Tests vary opts_ and then
 * call either one stage or the whole run.
 */
#include "checker/Submission.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "MemoryRoster.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/Utf.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

using test::Roster;
using test::Rosters;

class SubmissionTest : public ::testing::Test {
 protected:
  // The rosters outlive a single test, so they are cleared first. The ini path lies in the new
  // folder, so numbering starts without a stored date or serial.
  void SetUp() override {
    Rosters().clear();
    test::InstallMemoryRosters();
    char tmpl[] = "/tmp/rc-submission-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    folder_ = Utf8ToUtf16(dir_) + u"/";
    opts_.IniPath = folder_ + u"Config.ini";
    opts_.AreaCode = u"123";
    opts_.Today = u"20150303";
  }
  void TearDown() override { (void)!std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Names starting with a dot count only when longer than two characters, which drops "." and ".."
  // but keeps the lock file. readdir promises no order, so the names are sorted for comparison.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Slurp(const std::u16string& path) {
    std::ifstream f(PathToNative(path), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The data lines of a roster registered under name.
  std::vector<std::u16string> Lines(const std::u16string& name, Roster r) {
    // The roster must be registered under the very path that is read afterwards. Element 0 of the
    // result is the header line, so data starts at index 1.
    const std::u16string path = folder_ + name;
    Rosters()[path] = std::move(r);
    TTabulon4 xls;
    xls.SetFilename(path);
    xls.Read();
    return SubmissionLines(xls, path, opts_);
  }

  std::string dir_;
  std::u16string folder_;
  TSubmissionOptions opts_;
};

// The name is the date 20150303, the area code 123 and then 000010 for serial 1 or 000020 for
// serial 2. A new date sets the serial back to 1.
TEST_F(SubmissionTest, SerialNumbersOneTwoThenOneOnTheNextDay) {
  EXPECT_EQ(MakeFileName(opts_, folder_), u"20150303123000010.Txt");
  EXPECT_EQ(MakeFileName(opts_, folder_), u"20150303123000020.Txt");
  opts_.Today = u"20150304";
  EXPECT_EQ(MakeFileName(opts_, folder_), u"20150304123000010.Txt");
  TIniFile ini(opts_.IniPath);
  EXPECT_EQ(ini.ReadString(u"Settings", u"MakeDate", u""), u"20150304");
  EXPECT_EQ(ini.ReadInteger(u"Settings", u"SerialNum", 0), 1);
  EXPECT_EQ(ini.ReadString(u"Settings", u"AreaCode", u""), u"123");
}

TEST_F(SubmissionTest, TakenNameMovesToTheNextFreeSerial) {
  std::ofstream(dir_ + "/20150303123000010.Txt") << "earlier";
  std::ofstream(dir_ + "/20150303123000020.Txt") << "earlier";
  EXPECT_EQ(MakeFileName(opts_, folder_), u"20150303123000030.Txt");
  // The serial actually used is stored, not the first one tried, so the next call goes on from 3.
  EXPECT_EQ(TIniFile(opts_.IniPath).ReadInteger(u"Settings", u"SerialNum", 0), 3);
}

// The name field is 60 wide. Four characters leave 56 spaces when characters are counted; in code
// page 936 they take 8 bytes and leave 52.
TEST_F(SubmissionTest, NameWidthInCharactersOrAnsiBytes) {
  Roster r{{{u"h"}, {u"欧阳娜娜", u"", u""}}};
  auto utf8 = Lines(u"w.xls", r);
  ASSERT_EQ(utf8.size(), 2u);
  // Only column 0 is used, so the line holds the name field alone.
  EXPECT_EQ(utf8[1], u"欧阳娜娜" + std::u16string(56, u' '));
  if (!CodePageAvailable(936)) GTEST_SKIP() << "code page 936 not available";
  opts_.IsAnsi = true;
  opts_.AnsiCodePage = 936;
  auto ansi = Lines(u"w.xls", r);
  ASSERT_EQ(ansi.size(), 2u);
  EXPECT_EQ(ansi[1], u"欧阳娜娜" + std::u16string(52, u' '));
}

// The fields are 60, 18 and 11 wide. Names are padded on the right and IDs on the left, so a
// 15-character ID gets three leading spaces; a lower-case x comes out as X.
TEST_F(SubmissionTest, BlanksStrippedAndFifteenCharacterIdRightAligned) {
  auto lines = Lines(u"s.xls", Roster{{{u"h"},
                                       {u"张 三", u"110105 19491231 002x", u" 138 1234 5678"},
                                       {u"李四\n", u"110105491231002", u"13812345678"}}});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], u"张三" + std::u16string(58, u' ') + u"11010519491231002X" + u"13812345678");
  EXPECT_EQ(lines[2].substr(60), u"   110105491231002" + std::u16string(u"13812345678"));
  // Just the space and the line feed are removed; the tab, the carriage return and the ideographic
  // space U+3000 stay.
  EXPECT_EQ(StripBlanks(u" a\tb\nc\r\u3000 "), u"a\tbc\r\u3000");
}

TEST_F(SubmissionTest, ColumnThreeAloneGivesNoLine) {
  auto lines = Lines(u"c.xls", Roster{{{u"h"}, {u"", u"", u"", u"only here"}, {u"王五"}}});
  ASSERT_EQ(lines.size(), 2u);
  // This row fills column 0 alone, yet gets 18 + 11 = 29 blanks for ID and mobile, because another
  // row of the sheet reaches further right.
  EXPECT_EQ(lines[1], u"王五" + std::u16string(58, u' ') + std::u16string(29, u' '));
}

TEST_F(SubmissionTest, ColumnsAndRowsBeyondTheStoredDimensionAreWritten) {
  Roster r{{{u"h"}, {u"王五", u"1", u"2"}}};
  // The stored dimension now claims a single cell, although the roster has two rows and three
  // columns.
  r.lastRow = 0;
  r.lastCol = 0;
  auto lines = Lines(u"d.xls", r);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], u"王五" + std::u16string(58, u' ') + std::u16string(17, u' ') + u"1" +
                          std::u16string(10, u' ') + u"2");
}

// The header line comes on top of the data: with a title row there are two lines, without one row
// 0 is written too, making three.
TEST_F(SubmissionTest, TitleRowDecidesWhetherRowZeroIsData) {
  Roster r{{{u"姓名", u"身份证号码", u"手机号码"}, {u"王五"}}};
  EXPECT_EQ(Lines(u"t.xls", r).size(), 2u);
  opts_.HasTitle = false;
  auto lines = Lines(u"t.xls", r);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 2), u"姓名");
}

TEST_F(SubmissionTest, HeaderLineIsTheFileNameWithoutExtension) {
  std::ofstream(dir_ + "/" + Utf16ToUtf8(u"名单.xlsx")) << "package";
  auto lines = Lines(u"名单.xlsx", Roster{{{u"h"}}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"名单");
  // Just the last extension is cut off, so a dot inside the name survives.
  EXPECT_EQ(Lines(u"a.b.xls", Roster{{{u"h"}}})[0], u"a.b");
}

TEST_F(SubmissionTest, WritesFileWithBomAndCrLfNextToTheWorkbook) {
  const std::u16string wb = folder_ + u"名单.xls";
  Rosters()[wb] = Roster{{{u"h"}, {u"王五", u"1", u"2"}}};
  std::vector<std::u16string> written;
  // The same workbook given twice is written twice, under consecutive serials, and the callback
  // receives the paths in that order.
  auto problem = MakeSubmissionFiles({wb, wb}, opts_, [&](const std::u16string& p) { written.push_back(p); });
  EXPECT_FALSE(problem);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], folder_ + u"20150303123000010.Txt");
  EXPECT_EQ(written[1], folder_ + u"20150303123000020.Txt");
  const std::string expected = "\xEF\xBB\xBF" + Utf16ToUtf8(u"名单") + "\r\n" + Utf16ToUtf8(u"王五") +
                               std::string(58 + 17, ' ') + "1" + std::string(10, ' ') + "2\r\n";
  EXPECT_EQ(Slurp(written[0]), expected);
  // No temporary file stays behind.
  // The serial number's lock file stays beside the settings (see FileLock.h).
  EXPECT_EQ(Listing(), (std::vector<std::string>{".Config.ini.lock", "20150303123000010.Txt", "20150303123000020.Txt",
                                                 "Config.ini"}));
}

TEST_F(SubmissionTest, AnsiFileHasNoBom) {
  if (!CodePageAvailable(936)) GTEST_SKIP() << "code page 936 not available";
  const std::u16string wb = folder_ + u"a.xls";
  Rosters()[wb] = Roster{{{u"h"}, {u"王五", u"1", u"2"}}};
  opts_.IsAnsi = true;
  opts_.AnsiCodePage = 936;
  const std::u16string out = MakeSubmissionFile(wb, opts_);
  const std::string bytes = Slurp(out);
  EXPECT_EQ(bytes.substr(0, 3), "a\r\n");
  EXPECT_EQ(bytes.substr(3, 4), "\xCD\xF5\xCE\xE5");  // 王五 in code page 936
  // Header "a" with CR LF is 3 bytes, then come name 60, ID 18, mobile 11 and the closing CR LF 2:
  // 94 in all.
  EXPECT_EQ(bytes.size(), 3u + 60 + 18 + 11 + 2);
}

TEST_F(SubmissionTest, UnwritableFolderIsNamedWithTheReason) {
  // A folder that cannot take the file (gone, or a file in its place);
  // the message names the folder, never the temporary file.
  std::ofstream(dir_ + "/plain") << "x";
  struct Case {
    std::u16string folder;
    std::u16string message;
  } cases[] = {
      {folder_ + u"gone/", u"Cannot write into the folder \"" + folder_ + u"gone\". No such file or directory"},
      {folder_ + u"plain/", u"Cannot write into the folder \"" + folder_ + u"plain\". Not a directory"},
  };
  for (const Case& c : cases) {
    const std::u16string wb = c.folder + u"名单.xls";
    // The workbook is read from memory even though its folder cannot be used, so the failure comes
    // from writing the output.
    Rosters()[wb] = Roster{{{u"h"}, {u"王五", u"1", u"2"}}};
    try {
      MakeSubmissionFile(wb, opts_);
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// The link's target does not exist, so a test that follows links would take the name for free. It
// must count as taken, and lstat confirms that the link itself is still there.
TEST_F(SubmissionTest, ExistingFileIsNeverReplaced) {
  const std::u16string wb = folder_ + u"a.xls";
  Rosters()[wb] = Roster{{{u"h"}, {u"王五"}}};
  (void)!::symlink("/nonexistent-target", (dir_ + "/20150303123000010.Txt").c_str());
  const std::u16string out = MakeSubmissionFile(wb, opts_);
  EXPECT_EQ(out, folder_ + u"20150303123000020.Txt");
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ + "/20150303123000010.Txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(SubmissionTest, NoFileSelectedWritesNothing) {
  EXPECT_FALSE(MakeSubmissionFiles({}, opts_));
  // Not even the ini file appears, so an empty selection uses up no serial.
  EXPECT_TRUE(Listing().empty());
}

TEST_F(SubmissionTest, AreaCodeProblemsWriteNothing) {
  const std::u16string wb = folder_ + u"a.xls";
  Rosters()[wb] = Roster{{{u"h"}, {u"王五"}}};
  struct Case {
    std::u16string code;
    std::u16string_view message;
  };
  // The codes with forbidden characters are three characters long, so they pass the length test
  // and reach the character test.
  const Case cases[] = {{u"12", MsgAreaCodeLength}, {u"1234", MsgAreaCodeLength}, {u"", MsgAreaCodeLength},
                        {u"1/2", MsgAreaCodeChars}, {u"..\\", MsgAreaCodeChars},  {u"a:b", MsgAreaCodeChars},
                        {u"a*b", MsgAreaCodeChars}, {u"a?b", MsgAreaCodeChars},   {u"a\"b", MsgAreaCodeChars},
                        {u"<b>", MsgAreaCodeChars}, {u"a|b", MsgAreaCodeChars},   {u"a\nb", MsgAreaCodeChars}};
  for (const auto& c : cases) {
    opts_.AreaCode = c.code;
    auto problem = MakeSubmissionFiles({wb}, opts_);
    ASSERT_TRUE(problem) << Utf16ToUtf8(c.code);
    EXPECT_EQ(*problem, c.message) << Utf16ToUtf8(c.code);
  }
  EXPECT_TRUE(Listing().empty());
  EXPECT_FALSE(AreaCodeProblem(u"区县A"));  // any three other characters pass
}

// No roster is registered for the second path, so reading it throws. The file written before it
// stays reported, and the third entry is not reached.
TEST_F(SubmissionTest, UnreadableWorkbookStopsAfterEarlierFiles) {
  const std::u16string wb = folder_ + u"a.xls";
  Rosters()[wb] = Roster{{{u"h"}, {u"王五"}}};
  std::vector<std::u16string> written;
  EXPECT_THROW(MakeSubmissionFiles({wb, folder_ + u"missing.xls", wb}, opts_,
                                   [&](const std::u16string& p) { written.push_back(p); }),
               Error);
  EXPECT_EQ(written.size(), 1u);
}

}  // namespace
}  // namespace rc
