#include "checker/Repeats.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace rc {
namespace {

// Rows of values with repeats near and far, judged with hashes that meet
// for values that differ: whatever the hashes, a row is a repeat exactly
// when an earlier row has its value, and the partitions may be judged in
// any order.
TEST(RepeatFinder, RepeatsAreTheEarlierRowsValuesWhateverTheHashes) {
  const size_t n = 3 * TRepeatFinder::kBlockRows + 123;  // blocks of rows, the last one short
  std::vector<std::string> value(n);
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (size_t i = 0; i < n; ++i) {
    value[i] = std::to_string(next() % 100000);
    if (i % 7 == 3) value[i] = value[i - 1];                         // the row before
    if (i % 29 == 5 && i > 4000) value[i] = value[next() % (i - 1)];  // a row far back
  }
  std::vector<uint8_t> want(n);
  std::set<std::string> seen;
  for (size_t i = 0; i < n; ++i) want[i] = !seen.insert(value[i]).second;

  const std::hash<std::string> good;
  const std::vector<std::pair<const char*, std::function<uint64_t(const std::string&)>>> hashes = {
      {"a usual hash", [&](const std::string& v) { return uint64_t{good(v)} * 0x9E3779B97F4A7C15ull; }},
      {"one hash for every value", [](const std::string&) { return uint64_t{0x0123456789ABCDEFull}; }},
      // Partitions and keys meet for many values that differ.
      {"a few hashes", [&](const std::string& v) { return (uint64_t{good(v)} % 5) * 0x1000010000100001ull; }},
  };
  for (const auto& [what, hash] : hashes) {
    SCOPED_TRACE(what);
    TRepeatFinder finder(n);
    ASSERT_EQ(finder.Blocks(), 4u);
    std::vector<uint64_t> h(TRepeatFinder::kBlockRows);
    for (size_t b = finder.Blocks(); b-- > 0;) {  // blocks in any order
      for (size_t k = 0; k < TRepeatFinder::kBlockRows && b * TRepeatFinder::kBlockRows + k < n; ++k)
        h[k] = hash(value[b * TRepeatFinder::kBlockRows + k]);
      finder.AddBlock(b, h.data());
    }
    std::vector<uint8_t> repeat(n);
    TRepeatFinder::TScratch scratch;
    size_t asked = 0;
    auto same = [&](uint32_t earlier, uint32_t later) {
      EXPECT_LT(earlier, later);
      ++asked;
      return value[earlier] == value[later];
    };
    auto verify = [&](const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
      for (size_t k = 0; k < pairs.size(); ++k) {
        if (k > 0) {
          EXPECT_LT(pairs[k - 1].second, pairs[k].second);
        }
        if (!same(pairs[k].first, pairs[k].second)) return false;
      }
      return true;
    };
    for (size_t p = finder.Partitions(); p-- > 0;) finder.JudgePartition(p, verify, same, repeat.data(), scratch);
    EXPECT_EQ(repeat, want);
    EXPECT_GT(asked, 0u);
  }
}

}  // namespace
}  // namespace rc
