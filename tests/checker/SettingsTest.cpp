/*
 * Loads settings from small ini files in a temporary directory and compares the resulting fields,
 * from a missing file to column numbers out of range. Load writes the text and reads it back
 * through LoadSettings, while the tests for a missing file and for a directory in its place call
 * LoadSettings on path_ directly. Range checking is a separate step: ColumnSettingsProblem judges
 * settings that are already loaded.
 */
#include "checker/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/Utf.h"

namespace rc {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rc_settings_XXXXXX";
    // mkdtemp fills in the X's in place, so the template must be a writable array and dir_ is set
    // only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/Config.ini";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  TSettings Load(const std::string& content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path_, std::ios::binary) << content;
    return LoadSettings(Utf8ToUtf16(path_));
  }
  std::string dir_, path_;
};

TEST_F(SettingsTest, MissingFileGivesDefaults) {
  const TSettings s = LoadSettings(Utf8ToUtf16(path_));
  EXPECT_EQ(s.IdCardCol, 0);
  EXPECT_EQ(s.MobileCol, 0);
  EXPECT_EQ(s.UserNameCol, 0);
  EXPECT_EQ(s.AreaCode, u"000");
  EXPECT_FALSE(s.isAnsi);
  EXPECT_EQ(s.MaxRow, 0);
}

TEST_F(SettingsTest, ReadsEveryKey) {
  // Key names ignore case, 0x3 is read as hexadecimal, the blank before 1 is skipped, the quotes
  // around 123 are dropped and -1 counts as true.
  const TSettings s = Load(
      "[Settings]\r\nIdCardNumber=2\r\nmobilenumber=0x3\r\nUserNameNumber= 1\r\n"
      "AreaCode='123'\r\nisAnsi=-1\r\nMaxRow=500\r\n");
  EXPECT_EQ(s.IdCardCol, 2);
  EXPECT_EQ(s.MobileCol, 3);
  EXPECT_EQ(s.UserNameCol, 1);
  EXPECT_EQ(s.AreaCode, u"123");
  EXPECT_TRUE(s.isAnsi);
  EXPECT_EQ(s.MaxRow, 500);
}

TEST_F(SettingsTest, UnreadableValuesFallBack) {
  // Text after the digits spoils the whole number: "500 rows" gives 0, not 500.
  const TSettings s = Load("[Settings]\nAreaCode=\nisAnsi=True\nMaxRow=500 rows\nIdCardNumber=x\n");
  EXPECT_EQ(s.AreaCode, u"");  // present but empty: not the default
  EXPECT_FALSE(s.isAnsi);
  EXPECT_EQ(s.MaxRow, 0);
  EXPECT_EQ(s.IdCardCol, 0);
}

TEST_F(SettingsTest, RefusedFileIsAnError) {
  // The path exists but is no readable file, unlike a missing one. TearDown's unlink cannot remove
  // a directory, hence the rmdir below.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  EXPECT_THROW(LoadSettings(Utf8ToUtf16(path_)), Error);
  ::rmdir(path_.c_str());
}

TEST_F(SettingsTest, ColumnsNoSheetCanHoldAreASettingsError) {
  struct Case {
    const char* body;
    const char16_t* want;  // the message's first line; nullptr: no problem
  } cases[] = {
      {"UserNameNumber=0\nIdCardNumber=16383\nMobileNumber=2\n", nullptr},
      {"IdCardNumber=-1\n", u"设置文件中的列号超出范围：IdCardNumber=-1（列号从 0 数起，最大为 16383）"},
      {"MobileNumber=16384\n", u"设置文件中的列号超出范围：MobileNumber=16384（列号从 0 数起，最大为 16383）"},
      {"UserNameNumber=0x7FFFFFFF\n", u"设置文件中的列号超出范围：UserNameNumber=2147483647（列号从 0 数起，最大为 16383）"},
      // A value that is no number is the default column 0, as ever.
      {"IdCardNumber=-1 x\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const TSettings s = Load(std::string("[Settings]\n") + c.body);
    EXPECT_EQ(s.FileName, Utf8ToUtf16(path_));
    const auto problem = ColumnSettingsProblem(s);
    if (!c.want) {
      EXPECT_FALSE(problem);
    } else {
      ASSERT_TRUE(problem);
      // The file is named on a line of its own.
      EXPECT_EQ(*problem, std::u16string(c.want) + u"\r\n" + Utf8ToUtf16(path_));
    }
  }
}

}  // namespace
}  // namespace rc

namespace rc {
namespace {

class StrictSettingsTest : public SettingsTest {};

TEST_F(StrictSettingsTest, StricterChecksOffUnlessTurnedOn) {
  TSettings s = Load("[Settings]\r\nIdCardNumber=2\r\n");
  EXPECT_FALSE(s.AnyStrict());
  // Column 0 is a real column, so -1 stands for no gender column.
  EXPECT_EQ(s.GenderCol, -1);
  s = Load("[Settings]\r\nStrictBirthDate=1\r\nStrictProvince=1\r\nStrictGender=1\r\nStrictRepeats=1\r\nGenderNumber=4\r\n");
  EXPECT_TRUE(s.StrictBirthDate && s.StrictProvince && s.StrictGender && s.StrictRepeats);
  EXPECT_EQ(s.GenderCol, 4);
  // Load truncates the file, so the keys of the previous text are gone.
  s = Load("[Settings]\r\nStrictBirthDate=0\r\nStrictRepeats=1\r\n");
  EXPECT_FALSE(s.StrictBirthDate);
  EXPECT_TRUE(s.StrictRepeats);
}

}  // namespace
}  // namespace rc
