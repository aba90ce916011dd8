#include "platform/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace rc {
namespace {

// Known values of the ZIP/zlib CRC-32, and agreement with zlib over every
// length that the processor's fast path splits differently (short keys of
// the string table, unaligned starts, long members fed in pieces).
TEST(Crc32, KnownValuesAndAgreementWithZlib) {
  EXPECT_EQ(Crc32(0, "", 0), 0u);
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, "a", 1), 0xE8B7BE43u);

  std::vector<uint8_t> bytes(70000);
  uint32_t x = 12345;
  for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
  for (size_t start : {0u, 1u, 3u, 7u}) {
    for (size_t len = 0; len < 300; ++len) {
      const uint8_t* p = bytes.data() + start;
      ASSERT_EQ(Crc32(0, p, len), static_cast<uint32_t>(crc32_z(0, p, len))) << start << " " << len;
    }
  }
  uint32_t pieces = 0;
  for (size_t at = 0; at < bytes.size(); at += 4099) pieces = Crc32(pieces, bytes.data() + at, std::min<size_t>(4099, bytes.size() - at));
  EXPECT_EQ(pieces, static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size())));
}

}  // namespace
}  // namespace rc
