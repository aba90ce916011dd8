// Faults the fuzzers found, each pinned by the smallest input that shows it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "openxml/XLSReadXML4.h"
#include "platform/CfbBuilder.h"
#include "platform/CompoundFile.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "workbook/Tabulon4.h"

namespace {

class TEventLog : public rc::TXLSReadXML {
 public:
  std::string Log;

 protected:
  void StoreAttribute(std::string_view name, std::string_view value) override {
    Log.append("A ").append(name).append("=").append(value).append("\n");
  }
  void StartElement(std::string_view name, std::string_view, std::string_view text, bool single) override {
    Log.append(single ? "E " : "S ").append(name).append(" [").append(text).append("]\n");
  }
  void EndElement(std::string_view name, bool single) override {
    Log.append(single ? "e " : "s ").append(name).append("\n");
  }
};

std::string Events(const std::vector<std::string_view>& chunks) {
  TEventLog log;
  log.ResetTokens();
  for (auto c : chunks) log.FeedBytes(reinterpret_cast<const uint8_t*>(c.data()), c.size());
  log.FinishBytes();
  return log.Log;
}

// An end tag read piece by piece leaves the tag name pointing into the tag
// buffer; the next tag, also split, grows that buffer. The name must not be
// read from the old buffer (use after free) when the chunk ends. Every way
// of cutting the document in three gives the events of the whole.
TEST(FoundFaults, TagNameSurvivesTheTagBufferGrowing) {
  const std::string mid(20, 'm'), longName(60, 'b');
  const std::string doc = "<" + mid + ">x</" + mid + "><" + longName + " v=\"1\">y</" + longName + ">";
  const std::string whole = Events({doc});
  ASSERT_EQ(whole, "S " + mid + " [x]\ns " + mid + "\nA v=1\nS " + longName + " [y]\ns " + longName + "\n");
  const std::string_view d(doc);
  for (size_t i = 0; i <= d.size(); ++i)
    for (size_t j = i; j <= d.size(); ++j)
      ASSERT_EQ(Events({d.substr(0, i), d.substr(i, j - i), d.substr(j)}), whole) << "cuts at " << i << ", " << j;
}

// Two empty texts written to the shared strings: the empty text has no
// bytes to compare, and comparing none from a null pointer is undefined.
TEST(FoundFaults, EmptySharedTextsCompareWithoutBytes) {
  rc::TTabulon4 xls;
  rc::TSheet& sh = xls.GetSheet(0);
  sh.IntWriteSSTString(0, 0, 15, std::u16string_view());
  sh.IntWriteSSTString(1, 0, 15, std::u16string_view());
  EXPECT_EQ(sh.AsString(0, 0), u"");
  EXPECT_EQ(sh.AsString(1, 0), u"");
}

// A version 4 document may give a stream a 64-bit size. Rounding a size
// near 2^64 up to whole sectors wrapped around to a chain of no sectors,
// and reading the stream then indexed past its (empty) sector list.
TEST(FoundFaults, StreamSizeNear64BitsIsRefusedNotWrapped) {
  for (uint32_t low : {0xFFFFFF00u, 0xFFFFFFFFu, 0xFFFFF001u}) {
    auto img = rc::test::BuildCfb({{u"Workbook", rc::test::Pattern(5000)}}, 12);
    img.SetDir(1, 120, low);
    img.SetDir(1, 124, 0xFFFFFFFF);
    rc::MemoryStream src(img.Bytes.data(), img.Bytes.size());
    rc::TCompoundFile cf(src);
    EXPECT_THROW(cf.OpenStream(u"Workbook"), rc::Error) << std::hex << low;
  }
}

}  // namespace
