#include "platform/Ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NoThreads.h"

namespace rc {
namespace {

// One stream of numbered pieces through RunAhead: the pieces drained, in
// order, with what each was mapped to, and the error that ended it.
struct TRun {
  std::vector<int> drained;
  std::string error;
};

TRun Stream(bool ahead, unsigned mappers, int pieces, int fillFails, int mapFails) {
  TAheadSteps s;
  s.ahead = ahead;
  s.mappers = mappers;
  s.ring = 3;
  std::vector<int> slot(s.Ring()), mapped(s.Ring());
  int next = 0;
  TRun r;
  s.fill = [&](size_t k) {
    if (next == fillFails) throw std::runtime_error("fill " + std::to_string(next));
    if (next == pieces) return false;
    slot[k] = next++;
    return true;
  };
  s.map = [&](size_t k) {
    if (slot[k] == mapFails) throw std::runtime_error("map " + std::to_string(slot[k]));
    mapped[k] = slot[k] * 10;
  };
  s.drain = [&](size_t k) {
    EXPECT_EQ(mapped[k], slot[k] * 10);
    r.drained.push_back(slot[k]);
  };
  try {
    RunAhead(s);
  } catch (const std::runtime_error& e) {
    r.error = e.what();
  }
  return r;
}

std::vector<int> Upto(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// Every piece is drained in order, mapped, whether filled ahead, mapped by
// the filling thread or by mappers of their own, or all in turn on the
// caller (also when no thread is to be had); an error of a piece comes
// after the pieces before it and ends the stream there.
TEST(RunAhead, PiecesInOrderAndErrorsAtTheirPlace) {
  struct Case {
    int pieces, fillFails, mapFails;
    std::vector<int> drained;
    std::string error;
  };
  const Case cases[] = {
      {0, -1, -1, {}, ""},
      {1, -1, -1, {0}, ""},
      {40, -1, -1, Upto(40), ""},
      {40, 17, -1, Upto(17), "fill 17"},
      {40, -1, 17, Upto(17), "map 17"},
      {40, 30, 17, Upto(17), "map 17"},
      {40, 0, -1, {}, "fill 0"},
  };
  for (bool noThreads : {false, true}) {
    std::unique_ptr<test::NoThreads> none;
    if (noThreads) none = std::make_unique<test::NoThreads>();
    for (const Case& c : cases)
      for (bool ahead : {false, true})
        for (unsigned mappers : {0u, 1u, 3u}) {
          const TRun r = Stream(ahead, mappers, c.pieces, c.fillFails, c.mapFails);
          EXPECT_EQ(r.drained, c.drained) << c.pieces << " " << ahead << " " << mappers << " " << noThreads;
          EXPECT_EQ(r.error, c.error) << c.pieces << " " << ahead << " " << mappers << " " << noThreads;
        }
  }
}

// A slot is one side's at a time, handed on whole: every step finds its
// slot as the step before left it, no slot is refilled before the caller
// has drained it, and the pieces come out in order with their content.
// The ring is the smallest there is and the caller lingers in each drain
// until the filling thread has got further than it may (or a bound has
// passed): a slot given back to the filler before its drain is done is
// then filled again under the caller's hands.
TEST(RunAhead, NoSlotIsRefilledBeforeItIsDrained) {
  enum : int { kFree, kFilling, kFilled, kMapping, kMapped, kDraining };
  constexpr uint64_t kPieces = 200;
  for (unsigned mappers : {0u, 1u, 3u}) {
    TAheadSteps s;
    s.mappers = mappers;
    s.ring = 2;
    const size_t ring = s.Ring();
    // The state and content of each slot are atomics, so that a slot in two
    // hands shows as a wrong state or content, not as a race of the test's.
    std::vector<std::atomic<int>> state(ring);
    std::vector<std::atomic<uint64_t>> piece(ring), mapped(ring);
    for (auto& st : state) st = kFree;
    std::atomic<uint64_t> filled{0};
    std::atomic<int> wrongState{0};
    auto take = [&](size_t k, int from, int to) {
      if (state[k].exchange(to) != from) wrongState.fetch_add(1);
    };
    uint64_t nextDrain = 0, wrongOrder = 0, wrongContent = 0, changed = 0;
    s.fill = [&](size_t k) {
      const uint64_t n = filled.load();
      if (n == kPieces) return false;
      take(k, kFree, kFilling);
      piece[k] = n;
      take(k, kFilling, kFilled);
      filled.store(n + 1);
      return true;
    };
    s.map = [&](size_t k) {
      take(k, kFilled, kMapping);
      mapped[k] = piece[k] * 7 + 1;
      take(k, kMapping, kMapped);
    };
    s.drain = [&](size_t k) {
      take(k, kMapped, kDraining);
      const uint64_t n = piece[k];
      wrongOrder += n != nextDrain;
      wrongContent += mapped[k] != n * 7 + 1;
      // While this piece is drained the filler may be ring - 1 pieces ahead
      // of it, no more.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      while (filled.load() <= nextDrain + ring && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      changed += piece[k] != n || mapped[k] != n * 7 + 1;
      ++nextDrain;
      take(k, kDraining, kFree);
    };
    RunAhead(s);
    EXPECT_EQ(nextDrain, kPieces) << mappers << " mappers";
    EXPECT_EQ(wrongState.load(), 0) << mappers << " mappers";
    EXPECT_EQ(wrongOrder, 0u) << mappers << " mappers";
    EXPECT_EQ(wrongContent, 0u) << mappers << " mappers";
    EXPECT_EQ(changed, 0u) << mappers << " mappers: slots refilled while drained";
  }
}

}  // namespace
}  // namespace rc
