#include "platform/Ahead.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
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

}  // namespace
}  // namespace rc
