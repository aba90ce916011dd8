/*
 * Checks how an ini file is read and how a write changes its bytes. A fixture test works in a
 * temporary folder of its own, puts exact bytes into Config.ini, goes through a TIniFile on that
 * path, and compares the values returned or the raw bytes left behind. Comparing bytes is what
 * shows that line ends, the byte order mark and untouched lines survive a write. Failure cases
 * compare the whole message of the Error thrown. One table test needs no file and covers the
 * conversion of text to integers.
 */
#include "platform/IniFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/Utf.h"

namespace rc {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so this must be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/rc_ini_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/Config.ini";
  }
  // A test that ends early can leave the folder without write permission, and rm could then not
  // remove what lies in it; hence the chmod first.
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!std::system(cmd.c_str());
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
  // a read right afterwards sees every byte. Opening truncates, so nothing of an earlier Put
  // remains.
  void Put(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // Nothing is decoded here, so marks and line ends can be compared; a missing file gives an empty
  // string.
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Names in the folder other than Config.ini (leftover temporaries).
  std::vector<std::string> Others() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n != "Config.ini") out.push_back(n);
    }
    ::closedir(d);
    return out;
  }
  // A new object for each call, so a test that calls this twice goes back to the file and not to
  // the first object.
  TIniFile Ini() const { return TIniFile(Utf8ToUtf16(path_)); }

  std::string dir_, path_;
};

TEST(IniStrToInt, Conversions) {
  struct Case { const char16_t* text; std::optional<int> want; };
  // A prefix 0x, $ or x makes the number hexadecimal, and the sign stands before it: -$10 is -16.
  // What does not fit an int is refused and never wrapped: 0xFFFFFFFF is 4294967295, not -1. The
  // smallest int is spelled -2147483647 - 1 because the literal 2147483648 does not fit an int.
  const Case cases[] = {
      {u"500", 500},        {u" 500", 500},         {u"500 word", std::nullopt},
      {u"0x1F", 31},        {u"0X1f", 31},          {u"$1F", 31},
      {u"x1F", 31},         {u"X10", 16},           {u"-1", -1},
      {u"+7", 7},           {u"-$10", -16},         {u"-0x10", -16},
      {u"", std::nullopt},  {u"0x", std::nullopt},  {u"$", std::nullopt},
      {u"-", std::nullopt}, {u"True", std::nullopt}, {u"1.5", std::nullopt},
      {u"2147483647", 2147483647},  {u"2147483648", std::nullopt},
      {u"-2147483648", -2147483647 - 1}, {u"-2147483649", std::nullopt},
      {u"0x7FFFFFFF", 2147483647},  {u"0xFFFFFFFF", std::nullopt},
      {u"99999999999999999999999", std::nullopt},
      {u"\uff15", std::nullopt},  // full-width digit
      {u"\t5", std::nullopt},      // only spaces are skipped
      {u"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(IniStrToInt(c.text), c.want) << Utf16ToUtf8(c.text);
}

TEST_F(IniFileTest, ReadsValuesWithTheirRules) {
  // MaxRow stands in [Other] first, so a search that ignored sections would return 7 where 31 is
  // wanted.
  Put("[Other]\r\nMaxRow=7\r\n"
      "[settings]\r\n"
      "  MAXROW =  0x1F  \r\n"
      "Spaced= 500\r\n"
      "Word=500 rows\r\n"
      "AreaCode=\r\n"
      "Quoted=\"  a=b \"\r\n"
      "Single='x'\r\n"
      "Mixed=\"x'\r\n"
      "Inner=a\"b\"\r\n"
      "isAnsi=True\r\n"
      "Minus=-1\r\n"
      "Dup=first\r\n"
      "Dup=second\r\n");
  const TIniFile ini = Ini();
  EXPECT_EQ(ini.ReadInteger(u"Settings", u"MaxRow", 0), 31);
  EXPECT_EQ(ini.ReadInteger(u"Other", u"maxrow", 0), 7);
  EXPECT_EQ(ini.ReadInteger(u"Settings", u"Spaced", 0), 500);
  // Trailing text spoils the whole number: the default comes back, not the leading 500.
  EXPECT_EQ(ini.ReadInteger(u"Settings", u"Word", 0), 0);
  // An empty value is a value; only a missing key gives the default.
  EXPECT_EQ(ini.ReadString(u"Settings", u"AreaCode", u"000"), u"");
  EXPECT_EQ(ini.ReadString(u"Settings", u"NoSuchKey", u"000"), u"000");
  EXPECT_EQ(ini.ReadString(u"NoSuchSection", u"AreaCode", u"000"), u"000");
  // Matching quotes are taken off after the outer spaces, so the spaces inside them survive.
  EXPECT_EQ(ini.ReadString(u"Settings", u"Quoted", u""), u"  a=b ");
  EXPECT_EQ(ini.ReadString(u"Settings", u"Single", u""), u"x");
  // Quotes go only as a matching pair around the whole value; here the two ends differ, and in the
  // next case the value does not begin with one.
  EXPECT_EQ(ini.ReadString(u"Settings", u"Mixed", u""), u"\"x'");
  EXPECT_EQ(ini.ReadString(u"Settings", u"Inner", u""), u"a\"b\"");
  // The word True is no number, so the default false comes back, while -1 below counts as true.
  EXPECT_FALSE(ini.ReadBool(u"Settings", u"isAnsi", false));
  EXPECT_TRUE(ini.ReadBool(u"Settings", u"Minus", false));
  EXPECT_TRUE(ini.ReadBool(u"Settings", u"Missing", true));
  EXPECT_EQ(ini.ReadString(u"Settings", u"Dup", u""), u"first");
}

// Without a Put the path does not exist; reading it raises nothing and each call returns the
// default it was given.
TEST_F(IniFileTest, MissingFileGivesDefaults) {
  const TIniFile ini = Ini();
  EXPECT_EQ(ini.ReadString(u"Settings", u"AreaCode", u"000"), u"000");
  EXPECT_EQ(ini.ReadInteger(u"Settings", u"MaxRow", 3), 3);
  EXPECT_FALSE(ini.ReadBool(u"Settings", u"isAnsi", false));
}

TEST_F(IniFileTest, LongValuesAreCutAt2047) {
  // A loses 953 of its 3000 characters. B has 2049 with its quotes, yet all 2047 inside come back,
  // so the limit applies to the text without quotes.
  Put("[S]\nA=" + std::string(3000, 'v') + "\nB=\"" + std::string(2047, 'q') + "\"\n");
  EXPECT_EQ(Ini().ReadString(u"S", u"A", u""), std::u16string(2047, u'v'));
  EXPECT_EQ(Ini().ReadString(u"S", u"B", u""), std::u16string(2047, u'q'));
}

// The UTF-16 code units of text as bytes, in either byte order.
std::string Utf16Bytes(const std::u16string& text, bool bigEndian) {
  // No byte order mark is added; cases that want one prepend it. U+5F20 gives 20 5F in
  // little-endian order and 5F 20 in big-endian order.
  std::string b;
  for (char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    // The braces make a string of these two bytes; parentheses would mean a count and a fill
    // character.
    b += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return b;
}

TEST_F(IniFileTest, EncodingsAndLineEndsAreRecognised) {
  // Each form gives the same two values; none falls back to the defaults.
  const std::u16string text = u"[Settings]\r\nName=\u5f20\u4e09\r\nMaxRow=1000\r\n";
  // Without a mark only the content can tell the form: "[" is 5B 00 in one UTF-16 order and 00 5B
  // in the other, and the GBK bytes D5 C5 are not valid UTF-8, since C5 cannot follow a lead byte.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8", "[Settings]\r\nName=\xE5\xBC\xA0\xE4\xB8\x89\r\nMaxRow=1000\r\n"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[Settings]\nName=\xE5\xBC\xA0\xE4\xB8\x89\nMaxRow=1000\n"},
      {"GBK", "[Settings]\r\nName=\xD5\xC5\xC8\xFD\r\nMaxRow=1000\r\n"},
      {"UTF-16LE with BOM", "\xFF\xFE" + Utf16Bytes(text, false)},
      {"UTF-16LE without BOM", Utf16Bytes(text, false)},
      {"UTF-16BE with BOM", "\xFE\xFF" + Utf16Bytes(text, true)},
      {"UTF-16BE without BOM", Utf16Bytes(text, true)},
      {"UTF-16LE, odd last byte", Utf16Bytes(text, false) + "x"},
      {"CR line ends", "[Settings]\rName=\xE5\xBC\xA0\xE4\xB8\x89\rMaxRow=1000\r"},
      {"UTF-16BE with CR line ends", Utf16Bytes(u"[Settings]\rName=\u5f20\u4e09\rMaxRow=1000", true)},
      {"mixed line ends", "[Settings]\rName=\xE5\xBC\xA0\xE4\xB8\x89\nMaxRow=1000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(c.bytes);
    // Both values are taken from the contents of a single Read.
    const TIniContents ini = Ini().Read();
    EXPECT_EQ(ini.ReadString(u"Settings", u"Name", u""), u"\u5f20\u4e09");
    EXPECT_EQ(ini.ReadInteger(u"Settings", u"MaxRow", 0), 1000);
  }
}

TEST_F(IniFileTest, WriteKeepsLoneCrLineEnds) {
  // The added line must end in the file's own lone CR, not in the CR LF that a new file gets.
  Put("[Settings]\rA=1\r");
  Ini().WriteString(u"Settings", u"B", u"2");
  EXPECT_EQ(Get(), "[Settings]\rA=1\rB=2\r");
}

TEST_F(IniFileTest, OnlyTheFirstSectionOfANameCounts) {
  // [SETTINGS] is the same name in another case. The two are not merged: C stands only in the
  // second, so it counts as missing.
  Put("[Settings]\nA=1\n[Other]\nB=2\n[SETTINGS]\nA=3\nC=4\n");
  const TIniContents ini = Ini().Read();
  EXPECT_EQ(ini.ReadInteger(u"Settings", u"A", 0), 1);
  EXPECT_EQ(ini.ReadInteger(u"Settings", u"C", 0), 0);
  // A write finds the same line.
  Ini().WriteInteger(u"Settings", u"A", 5);
  EXPECT_EQ(Get(), "[Settings]\nA=5\n[Other]\nB=2\n[SETTINGS]\nA=3\nC=4\n");
}

TEST_F(IniFileTest, FilesThatAreNoSettingsFileAreRefused) {
  const std::string fifo = dir_ + "/fifo", folder = dir_ + "/folder", big = dir_ + "/big.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::ofstream(big) << "[Settings]\nMaxRow=5\n";
  // truncate extends the file with zero bytes to one byte over 1 MiB. The valid start shows that
  // the size alone is the reason for the refusal.
  ASSERT_EQ(::truncate(big.c_str(), (1 << 20) + 1), 0);
  // Read as ordinary files, a FIFO could block and /dev/zero would never end, so their kind has to
  // be found out before their content is read.
  struct Case {
    std::string path, text;
  } cases[] = {
      {fifo, "The settings file is not a regular file:"},  // never waits for a writer
      {folder, "The settings file is not a regular file:"},
      {"/dev/zero", "The settings file is not a regular file:"},
      {big, "The settings file is larger than 1 MiB:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::u16string expected = Utf8ToUtf16(c.text) + u"\r\n" + Utf8ToUtf16(c.path);
    TIniFile ini(Utf8ToUtf16(c.path));
    try {
      (void)ini.Read();
      // ADD_FAILURE does not throw, so the write and the remaining cases still run.
      ADD_FAILURE() << "read: no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), expected);
    }
    try {
      // A write is refused with the same text as a read, not with "Unable to write to".
      ini.WriteInteger(u"Settings", u"SerialNum", 1);
      ADD_FAILURE() << "write: no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), expected);
    }
  }
  // A file of exactly the limit is read.
  std::string full = "[Settings]\nMaxRow=5\n";
  // Spaces fill the 20 bytes of text up to the limit; they form a blank last line that changes no
  // value.
  full += std::string(kMaxIniFileSize - full.size(), ' ');
  Put(full);
  EXPECT_EQ(Ini().Read().ReadInteger(u"Settings", u"MaxRow", 0), 5);
}

TEST_F(IniFileTest, WriteCreatesFileAndSection) {
  TIniFile ini = Ini();
  // The first write makes both the file and the section header; the later ones append below it,
  // with CR LF throughout.
  ini.WriteString(u"Settings", u"AreaCode", u"123");
  ini.WriteString(u"Settings", u"MakeDate", u"20150303");
  ini.WriteInteger(u"Settings", u"SerialNum", 1);
  EXPECT_EQ(Get(), "[Settings]\r\nAreaCode=123\r\nMakeDate=20150303\r\nSerialNum=1\r\n");
  EXPECT_EQ(ini.ReadInteger(u"Settings", u"SerialNum", 0), 1);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The umask can only be read by setting it, so the lambda sets 0 and puts the old value back at
  // once. With a umask of 022 the mode wanted is 0644, with 077 it is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  EXPECT_TRUE(Others().empty());
}

TEST_F(IniFileTest, WriteReplacesTheLineAndKeepsTheRest) {
  Put("\xEF\xBB\xBF; roster settings\n"
      "[Settings]\n"
      "IdCardNumber=1\n"
      "serialnum = 41\n"
      "AreaCode=\xE5\xBC\xA0\n"
      "\n"
      "[Later]\n"
      "SerialNum=9\n");
  TIniFile ini = Ini();
  // The new line takes the key as the caller spells it and drops the spaces around "=", while the
  // header keeps the file's spelling.
  ini.WriteInteger(u"SETTINGS", u"SerialNum", 42);
  // A new key goes below the last filled line of its section, so the blank line before [Later]
  // stays a separator. A section not found, as in the next call, is appended at the end.
  ini.WriteString(u"Settings", u"MakeDate", u"20150303");
  ini.WriteString(u"Other", u"K", u"v");
  EXPECT_EQ(Get(),
            "\xEF\xBB\xBF; roster settings\n"
            "[Settings]\n"
            "IdCardNumber=1\n"
            "SerialNum=42\n"
            "AreaCode=\xE5\xBC\xA0\n"
            "MakeDate=20150303\n"
            "\n"
            "[Later]\n"
            "SerialNum=9\n"
            "[Other]\n"
            "K=v\n");
}

TEST_F(IniFileTest, WriteToFileWithoutFinalLineEnd) {
  // The last line must first get its missing line end, or the result would read A=1B=2.
  Put("[Settings]\r\nA=1");
  Ini().WriteString(u"Settings", u"B", u"2");
  EXPECT_EQ(Get(), "[Settings]\r\nA=1\r\nB=2\r\n");
}

TEST_F(IniFileTest, WriteRewritesGbkFileAsUtf8) {
  // The whole text is converted, not just the new line, as one file cannot mix two encodings: D5
  // C5 becomes E5 BC A0, both U+5F20.
  Put("[Settings]\r\nName=\xD5\xC5\r\n");
  Ini().WriteInteger(u"Settings", u"SerialNum", 2);
  EXPECT_EQ(Get(), "[Settings]\r\nName=\xE5\xBC\xA0\r\nSerialNum=2\r\n");
}

TEST_F(IniFileTest, WriteKeepsTheFileMode) {
  Put("[Settings]\nA=1\n");
  // 0600 differs from what a new file gets under the usual umask of 022, so a replacement that
  // lost the old mode would show.
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  Ini().WriteString(u"Settings", u"A", u"2");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, WriteThroughALinkUpdatesItsTarget) {
  Put("[Settings]\nA=1\n");
  const std::string link = dir_ + "/link.ini";
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  TIniFile(Utf8ToUtf16(link)).WriteString(u"Settings", u"A", u"2");
  struct stat st;
  // lstat looks at the link itself; a rename onto the link's own path would have left a regular
  // file there.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Get(), "[Settings]\nA=2\n");
}

TEST_F(IniFileTest, ReadOnlyFileOrFolderFailsAndKeepsTheOldFile) {
  const std::string old = "[Settings]\r\nSerialNum=5\r\n";
  const std::u16string expected = u"Unable to write to " + Utf8ToUtf16(path_) + u": Permission denied";
  // The cases differ: replacing a read-only file by a rename needs only a writable folder, so the
  // file's own mode must count too; in a read-only folder no new file can be made beside the old
  // one.
  for (const char* what : {"file", "folder"}) {
    SCOPED_TRACE(what);
    Put(old);
    const std::string target = std::string(what) == "file" ? path_ : dir_;
    // Write permission is missing only during the one write. It is given back before the next
    // round's Put, which needs it.
    ASSERT_EQ(::chmod(target.c_str(), 0555), 0);
    TIniFile ini = Ini();
    try {
      ini.WriteInteger(u"Settings", u"SerialNum", 6);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), expected);
    }
    ::chmod(target.c_str(), target == dir_ ? 0755 : 0644);
    EXPECT_EQ(Get(), old);
    EXPECT_TRUE(Others().empty());
  }
}

TEST_F(IniFileTest, UnwritablePathFails) {
  // The folder cannot be made: a file stands in its place.
  Put("x");
  // Config.ini is a plain file used as a folder here, so the system's reason is "Not a directory",
  // and the message must carry it.
  const std::u16string bad = Utf8ToUtf16(path_ + "/sub/Config.ini");
  TIniFile ini(bad);
  try {
    ini.WriteString(u"Settings", u"A", u"1");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), u"Unable to write to " + bad + u": Not a directory");
  }
  EXPECT_EQ(Get(), "x");
}

TEST_F(IniFileTest, WriteNeverMakesFolders) {
  const std::string nested = dir_ + "/a/rostercheck/Config.ini";
  try {
    TIniFile(Utf8ToUtf16(nested)).WriteString(u"Settings", u"A", u"1");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), u"Unable to write to " + Utf8ToUtf16(nested) + u": No such file or directory");
  }
  struct stat st;
  // Not even the first missing folder of the path may have appeared.
  EXPECT_NE(::stat((dir_ + "/a").c_str(), &st), 0);
}

}  // namespace
}  // namespace rc
