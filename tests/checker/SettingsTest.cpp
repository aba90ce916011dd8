#include "checker/Settings.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/Utf.h"

namespace rc {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rc_settings_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/Config.ini";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  TSettings Load(const std::string& content) {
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
  const TSettings s = Load("[Settings]\nAreaCode=\nisAnsi=True\nMaxRow=500 rows\nIdCardNumber=x\n");
  EXPECT_EQ(s.AreaCode, u"");  // present but empty: not the default
  EXPECT_FALSE(s.isAnsi);
  EXPECT_EQ(s.MaxRow, 0);
  EXPECT_EQ(s.IdCardCol, 0);
}

}  // namespace
}  // namespace rc
