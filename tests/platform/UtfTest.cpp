#include "platform/Utf.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/Stream.h"
#include "platform/Text.h"

namespace rc {
namespace {

// Names as the system hands them over: each must come back byte for byte,
// and show its bad bytes as U+FFFD.
TEST(Utf, SystemBytesRoundTripThroughUtf16) {
  struct Case {
    std::string bytes;
    std::u16string utf16;
    std::string shown;
  } cases[] = {
      {"plain.xls", u"plain.xls", "plain.xls"},
      {"\xE8\x8A\xB1.xlsx", u"\u82b1.xlsx", "\xE8\x8A\xB1.xlsx"},
      // GBK "花名册" from a ZIP made on Windows.
      {"\xBB\xA8\xC3\xFB\xB2\xE1.xlsx", u"\xDCBB\xDCA8\xDCC3\xDCFB\xDCB2\xDCE1.xlsx",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.xlsx"},
      // A truncated sequence keeps its bytes; the next character is intact.
      {"\xE8\x8A" "a", u"\xDCE8\xDC8A" u"a", "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},
      // Encoded surrogates and overlong forms are not UTF-8 either.
      {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", u"\xDCC0\xDCAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::u16string u = NativeToUtf16(c.bytes);
    EXPECT_EQ(u, c.utf16);
    EXPECT_EQ(Utf16ToNative(u), c.bytes);
    EXPECT_EQ(Utf16ToUtf8(u), c.shown);
  }
  // Every single byte survives.
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf16ToNative(NativeToUtf16(one)), one) << b;
  }
  // Other lone surrogates are no bytes of a name: U+FFFD.
  EXPECT_EQ(Utf16ToNative(u"\xD800x\xDC10"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(Utf, FileWithNonUtf8NameOpens) {
  char tmpl[] = "/tmp/rc-utf-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string name = dir + "/\xBB\xA8\xC3\xFB.xls";
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  const std::u16string path = NativeToUtf16(name);
  EXPECT_EQ(ReadWholeFile(path).size(), 3u);
  EXPECT_EQ(PathToNative(path), name);
  ::unlink(name.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace rc
