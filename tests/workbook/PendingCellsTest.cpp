// Reference counts raised from the write order by several threads come out
// as one thread counts them, also where two positions share an entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "workbook/PendingCells.h"
#include "workbook/SST4.h"

namespace rc {
namespace {

TEST(PendingCells, CountsFromTheWriteOrderAgreeOnThreads) {
  constexpr size_t kEntries = 5000;
  // Entries stand on 8-byte boundaries, as the table cuts them.
  struct alignas(8) TPlace {
    TXLSString e;
  };
  std::vector<TPlace> places(kEntries);
  std::vector<TXLSString*> pool(kEntries);
  for (size_t i = 0; i < kEntries; ++i) {
    places[i].e.RefCount = 0;
    pool[i] = &places[i].e;
  }
  std::vector<TXLSString*> entries = pool;
  auto number = [&](const TXLSString* e) {
    return static_cast<size_t>(reinterpret_cast<const TPlace*>(e) - places.data());
  };
  // Positions at both ends of the list share entries, so two threads (each
  // taking a range of positions) raise one count.
  for (size_t i = 0; i < 50; ++i) entries[kEntries - 1 - i] = pool[i];
  std::vector<int32_t> positions;
  for (size_t k = 0; k < 600000; ++k) positions.push_back(static_cast<int32_t>((k * 7919 + k / 3) % kEntries));
  std::vector<int32_t> expected(kEntries, 0);
  for (int32_t p : positions) ++expected[number(entries[static_cast<size_t>(p)])];
  // Positions outside the list count nothing, wherever they stand.
  for (size_t k = 0; k < positions.size(); k += 99991) positions[k] = k % 2 ? -1 : static_cast<int32_t>(kEntries);
  for (size_t k = 0; k < positions.size(); k += 99991)
    --expected[number(entries[(k * 7919 + k / 3) % kEntries])];

  CountReferences(entries, positions.data(), positions.size());
  for (size_t i = 0; i < kEntries; ++i) ASSERT_EQ(pool[i]->RefCount, expected[i]) << i;
  // The first n positions only (of a list of valid ones: the call above
  // left its list in an order of its own, which depends on the threads).
  for (TXLSString* e : pool) e->RefCount = 0;
  std::vector<int32_t> some;
  for (int32_t k = 0; k < 20; ++k) some.push_back(k * 13);
  CountReferences(entries, some.data(), 10);
  int32_t total = 0;
  for (const TXLSString* e : pool) total += e->RefCount;
  EXPECT_EQ(total, 10);
}

}  // namespace
}  // namespace rc
