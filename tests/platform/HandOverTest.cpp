#include "platform/HandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NoThreads.h"

namespace rc {
namespace {

struct TItem {
  std::vector<int> values;
  void Clear() { values.clear(); }
};

// Items are consumed whole and in the order handed, beside or at once, by
// one thread at a time, never more than the bound waiting; an error of
// consume ends the consuming there and is raised by Finish, once.
TEST(THandOver, InOrderBoundedAndEndedByAnError) {
  for (bool noThreads : {false, true})
    for (bool beside : {false, true})
      for (int failAt : {-1, 0, 37}) {
        std::unique_ptr<test::NoThreads> none;
        if (noThreads) none = std::make_unique<test::NoThreads>();
        std::vector<int> seen;
        std::atomic<int> inside{0}, handed{0}, consumed{0};
        int most = 0;
        THandOver<TItem> h(beside, 3, [&](TItem& item) {
          EXPECT_EQ(inside.fetch_add(1), 0);
          if (item.values.front() == failAt) {
            inside.fetch_sub(1);
            throw std::runtime_error("item " + std::to_string(failAt));
          }
          for (int v : item.values) seen.push_back(v);
          most = std::max(most, handed.load() - consumed.fetch_add(1) - 1);
          inside.fetch_sub(1);
        });
        TItem item;
        for (int i = 0; i < 100; ++i) {
          EXPECT_TRUE(item.values.empty());
          item.values = {i, i + 1000};
          handed.fetch_add(1);
          h.Hand(item);
        }
        std::string error;
        try {
          h.Finish();
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
        EXPECT_NO_THROW(h.Finish());
        std::vector<int> want;
        for (int i = 0; i < (failAt < 0 ? 100 : failAt); ++i) want.insert(want.end(), {i, i + 1000});
        EXPECT_EQ(seen, want) << beside << noThreads << failAt;
        EXPECT_EQ(error, failAt < 0 ? "" : "item " + std::to_string(failAt));
        // Behind the one consumed: the three waiting and the one being handed.
        EXPECT_LE(most, 4);
      }
}

// Work beside the caller keeps its error for Join; asked for no thread, or
// with none to be had, it has run when Start returns.
TEST(TBeside, BesideOrAtOnceWithTheErrorAtTheJoin) {
  for (bool noThreads : {false, true})
    for (bool beside : {false, true}) {
      std::unique_ptr<test::NoThreads> none;
      if (noThreads) none = std::make_unique<test::NoThreads>();
      TBeside b;
      std::atomic<bool> ran{false};
      const bool started = b.Start(beside, [&] {
        ran = true;
        throw std::runtime_error("stage");
      });
      EXPECT_EQ(started, beside && !noThreads);
      if (!started) {
        EXPECT_TRUE(ran.load());
      }
      std::exception_ptr e = b.Join();
      EXPECT_TRUE(ran.load());
      ASSERT_TRUE(e);
      EXPECT_THROW(std::rethrow_exception(e), std::runtime_error);
    }
}

// Work the caller may stop: beside, it sees the stop while it runs and ends
// there; without a thread it waits for Join, runs there on the caller's
// thread, and not at all once stopped (nor when its owner goes without a
// Join). Its error is kept for Join either way.
TEST(TStoppableBeside, StopsWorkBesideAndDropsWorkLeftForJoin) {
  struct Case {
    bool beside, noThreads, stop;
    bool runs;
  };
  const Case cases[] = {
      {true, false, false, true},  {true, false, true, true},  {true, true, false, true},
      {true, true, true, false},   {false, false, false, true}, {false, false, true, false},
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    std::unique_ptr<test::NoThreads> none;
    if (c.noThreads) none = std::make_unique<test::NoThreads>();
    const bool besideExpected = c.beside && !c.noThreads;
    std::atomic<bool> started{false}, sawStop{false};
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    TStoppableBeside b;
    EXPECT_EQ(b.Start(c.beside,
                      [&](std::stop_token stop) {
                        runs.fetch_add(1);
                        ranOn = std::this_thread::get_id();
                        started = true;
                        // Beside and stopped: run until the stop arrives (the
                        // bound only keeps a lost stop from hanging the test).
                        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                        while (c.stop && besideExpected && !stop.stop_requested() &&
                               std::chrono::steady_clock::now() < until)
                          std::this_thread::yield();
                        sawStop = stop.stop_requested();
                        throw std::runtime_error("copy");
                      }),
              besideExpected);
    if (!besideExpected) {
      EXPECT_EQ(runs.load(), 0) << "work left for Join ran at Start";
    }
    if (c.stop) {
      while (besideExpected && !started.load()) std::this_thread::yield();
      b.Stop();
    }
    std::exception_ptr e = b.Join();
    EXPECT_EQ(runs.load(), c.runs ? 1 : 0) << c.beside << c.noThreads << c.stop;
    EXPECT_EQ(e != nullptr, c.runs) << c.beside << c.noThreads << c.stop;
    if (c.runs) {
      EXPECT_EQ(sawStop.load(), c.stop);
      EXPECT_EQ(ranOn == caller, !besideExpected);
    }
    EXPECT_EQ(b.Join() != nullptr, c.runs) << "the error is kept";
  }
  // Left for a Join that never comes: not run.
  std::atomic<int> runs{0};
  {
    TStoppableBeside b;
    EXPECT_FALSE(b.Start(false, [&](std::stop_token) { runs.fetch_add(1); }));
  }
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace rc
