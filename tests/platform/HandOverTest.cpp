#include "platform/HandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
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

}  // namespace
}  // namespace rc
