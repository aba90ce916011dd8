// Password-protected packages through the component's Read: known by their
// content whatever the extension, the password found the way .xls finds
// it, nothing decrypted written to disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "checker/Engine.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "support/OfficeEncryptor.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;

// Loads password-protected packages through the component's Read and checks which password opens
// them, what is raised when none does, and that no plain copy reaches the disk. The fixture gives
// each test a folder: Write puts bytes there and returns the path for SetFilename, and TearDown
// removes the folder. InstallReaders has to come before a Read, because the component reaches its
// readers only through the registered loaders. The Unlock test needs no package: its accept
// callback plays the file's part and records the candidates.
class EncryptedWorkbook : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallReaders();
    dir_ = fs::temp_directory_path() / ("rc-encwb-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::u16string Write(const std::string& name, const ByteVec& b) {
    const fs::path p = dir_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return Utf8ToUtf16(p.string());
  }
  static ByteVec Fixture(const std::string& rel) {
    std::ifstream f(std::string(RC_FIXTURES_DIR) + "/" + rel, std::ios::binary);
    return ByteVec(std::istreambuf_iterator<char>(f), {});
  }
  fs::path dir_;
};

TEST_F(EncryptedWorkbook, RealAgileFileReadsUnderAnyExtensionWithoutADiskCopy) {
  const ByteVec file = Fixture("real/pass_protected.xlsx");
  // By extension "a.xls" and "a" would go to the legacy reader; the same bytes loading under all
  // three names shows that the content is looked at first.
  for (const char* name : {"a.xlsx", "a.xls", "a"}) {
    SCOPED_TRACE(name);
    TTabulon4 xls;
    // In this mode a plain package gets a copy on disk, so the empty TempCopyPath below shows that
    // an encrypted one ignores the mode.
    xls.SetTempFileMode(tfmOnDisk);
    xls.SetFilename(Write(name, file));
    xls.SetPassword(u"123");
    ASSERT_NO_THROW(xls.Read());
    EXPECT_EQ(xls.Version(), xvExcel2007);
    EXPECT_GE(xls.Sheets().Count(), 1);
    EXPECT_TRUE(xls.TempCopyPath().empty()) << "a decrypted copy was written to disk";
  }
}

TEST_F(EncryptedWorkbook, PasswordsAreFoundAsForLegacyWorkbooks) {
  const ByteVec package = Fixture("producers/xlsxwriter.xlsx");
  const std::u16string path = Write("r.xlsx", test::AgileEncrypt(package, {.Spins = 100, .Password = u"pw-1"}));
  // Gives the reason and message of a failed Read, or None and the text of one cell, so a right
  // password is proved by decrypted content and not just by the absence of an error.
  const auto errorOf = [&](TTabulon4& xls) -> std::pair<ErrorReason, std::string> {
    xls.SetFilename(path);
    try {
      xls.Read();
    } catch (const Error& e) {
      return {e.reason(), e.what()};
    }
    return {ErrorReason::None, Utf16ToUtf8(xls.GetSheet(0).AsString(0, 1))};
  };
  {
    TTabulon4 xls;
    // With no password set and no OnPassword there is nothing left to try after the default one,
    // hence PasswordRequired; a password that is set but wrong gives InvalidPassword.
    EXPECT_EQ(errorOf(xls),
              std::make_pair(ErrorReason::PasswordRequired, std::string("File is encrypted. Password required.")));
    xls.SetPassword(u"pw-2");
    EXPECT_EQ(errorOf(xls), std::make_pair(ErrorReason::InvalidPassword, std::string("Invalid password")));
    xls.SetPassword(u"pw-1");
    EXPECT_EQ(errorOf(xls).second, "张伟");
  }
  {
    // Asked for, accepted, remembered: the next workbook takes it unasked.
    std::vector<std::u16string> known = {u"other"};
    TTabulon4 xls;
    xls.SetKnownPasswords(&known);
    int asked = 0;
    xls.OnPassword = [&](TTabulon4&, std::u16string& p) {
      ++asked;
      p = u"pw-1";
    };
    EXPECT_EQ(errorOf(xls).second, "张伟");
    EXPECT_EQ(known, (std::vector<std::u16string>{u"other", u"pw-1"}));
    TTabulon4 next;
    next.SetKnownPasswords(&known);
    // The copied handler still counts in the same variable, so asked staying at 1 shows that the
    // second workbook took pw-1 from the known list.
    next.OnPassword = xls.OnPassword;
    EXPECT_EQ(errorOf(next).second, "张伟");
    EXPECT_EQ(asked, 1);
    WipePasswords(known);
    EXPECT_TRUE(known.empty());
  }
  {
    // The default password opens without asking, and an aborted ask is no error.
    TTabulon4 xls;
    xls.SetFilename(Write("v.xls", test::StandardEncrypt(package, 32, u"VelvetSweatshop")));
    xls.OnPassword = [](TTabulon4&, std::u16string&) { ADD_FAILURE() << "asked"; };
    ASSERT_NO_THROW(xls.Read());
    EXPECT_EQ(Utf16ToUtf8(xls.GetSheet(0).AsString(0, 1)), "张伟");
    TTabulon4 aborted;
    aborted.OnPassword = [](TTabulon4& x, std::u16string&) { x.Abort(); };
    // An aborted Unlock returns false and Read raises nothing; errorOf then calls GetSheet(0), so
    // a sheet must exist even after an aborted load.
    EXPECT_EQ(errorOf(aborted).first, ErrorReason::None);
    EXPECT_TRUE(aborted.Aborted());
  }
}

// Each password tried costs one check; asked again after a wrong one, the
// default and the known passwords, refused already, are not tried again.
TEST(Unlock, AWrongPasswordCostsOneCheckPerTry) {
  std::vector<std::u16string> known = {u"k1", u"k2"};
  TTabulon4 xls;
  xls.SetFilename(u"f.xlsx");
  xls.SetKnownPasswords(&known);
  std::vector<std::u16string> tried;
  std::u16string answer = u"wrong";
  xls.OnPassword = [&](TTabulon4&, std::u16string& p) { p = answer; };
  const auto accept = [&](std::u16string_view p) {
    tried.emplace_back(p);
    return p == u"right";
  };
  try {
    xls.Unlock(accept);
    ADD_FAILURE() << "unlocked";
  } catch (const Error& e) {
    EXPECT_EQ(e.reason(), ErrorReason::InvalidPassword);
  }
  EXPECT_EQ(tried, (std::vector<std::u16string>{u"VelvetSweatshop", u"k1", u"k2", u"wrong"}));
  tried.clear();
  // The handler holds answer by reference, so this changes its next reply.
  answer = u"right";
  EXPECT_TRUE(xls.Unlock(accept));
  // One check instead of four: the default, k1 and k2 are remembered as refused for f.xlsx.
  EXPECT_EQ(tried, (std::vector<std::u16string>{u"right"}));
  EXPECT_EQ(known, (std::vector<std::u16string>{u"k1", u"k2", u"right"}));
  // Another file starts afresh, and takes the known password unasked.
  tried.clear();
  xls.SetFilename(u"g.xlsx");
  xls.OnPassword = [](TTabulon4&, std::u16string&) { ADD_FAILURE() << "asked"; };
  EXPECT_TRUE(xls.Unlock(accept));
  EXPECT_EQ(tried, (std::vector<std::u16string>{u"VelvetSweatshop", u"k1", u"k2", u"right"}));
}

}  // namespace
}  // namespace rc
