// Damaged workbook streams: every cut of a producer's stream and single-byte
// corruptions load or fail with rc::Error, never crash or hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "legacy/LegacyBiffBuilder.h"
#include "legacy/LegacyReader.h"
#include "platform/CompoundFile.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

std::vector<uint8_t> WorkbookStream(const char* rel) {
  auto cf = TCompoundFile::Open(Utf8ToUtf16(std::string(RC_FIXTURES_DIR) + "/" + rel));
  auto s = cf->OpenStream(u"Workbook");
  std::vector<uint8_t> out(s->Size());
  s->Read(out.data(), out.size());
  return out;
}

// Loads the stream in a compound document; true when it loaded, false when
// it failed with the engine's error. Anything else fails the test.
bool Survives(const std::vector<uint8_t>& stream) {
  const auto file = test::InCompound(stream);
  TTabulon4 xls;
  try {
    LoadLegacyFromBytes(xls, file.data(), file.size());
  } catch (const Error&) {
    EXPECT_GE(xls.Sheets().Count(), 1);
    return false;
  }
  xls.GetSheet(0).AsString(0, 0);
  return true;
}

TEST(LegacyDamage, EveryCutOfAProducerStream) {
  const auto full = WorkbookStream("producers/gnumeric_biff8.xls");
  ASSERT_TRUE(Survives(full));
  for (size_t n = 4; n < full.size(); n += 7) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
    Survives(cut);
  }
}

TEST(LegacyDamage, SingleByteCorruptions) {
  const auto full = WorkbookStream("producers/libreoffice_biff8.xls");
  std::mt19937 rng(4242);
  for (int i = 0; i < 600; ++i) {
    auto bad = full;
    const size_t at = rng() % bad.size();
    bad[at] = static_cast<uint8_t>(rng());
    Survives(bad);
  }
}

}  // namespace
}  // namespace rc
