#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rc {
namespace {

// Every share runs exactly once, also when calls come from inside a share
// and from several threads at once (the pool's workers are then all busy,
// so the callers must do the rest themselves).
TEST(RunOnThreads, EveryShareOnceUnderNestingAndConcurrentCallers) {
  constexpr unsigned kOuter = 16, kInner = 16, kCallers = 4;
  std::vector<std::atomic<int>> runs(kCallers * kOuter * kInner);
  std::vector<std::thread> callers;
  for (unsigned c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round)
        RunOnThreads(kOuter, [&](unsigned o) {
          RunOnThreads(kInner, [&](unsigned i) { runs[(c * kOuter + o) * kInner + i].fetch_add(1); });
        });
    });
  for (auto& t : callers) t.join();
  for (auto& r : runs) EXPECT_EQ(r.load(), 20);
}

TEST(RunOnThreads, RaisesAnErrorOfAShareAfterAllAreDone) {
  for (unsigned failing : {0u, 5u}) {
    std::atomic<int> done{0};
    EXPECT_THROW(RunOnThreads(8,
                              [&](unsigned w) {
                                if (w == failing) throw std::runtime_error("share failed");
                                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                done.fetch_add(1);
                              }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 7);
  }
  // The workers are still there for the next call.
  std::atomic<int> n{0};
  RunOnThreads(8, [&](unsigned) { n.fetch_add(1); });
  EXPECT_EQ(n.load(), 8);
}

}  // namespace
}  // namespace rc
