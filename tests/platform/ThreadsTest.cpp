#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NoThreads.h"
#include "platform/LoadPlan.h"
#include "platform/Prefault.h"

namespace rc {
namespace {

// Every share runs exactly once, also when calls come from inside a share
// and from several threads at once (the pool's workers are then all busy,
// so the callers must do the rest themselves).
TEST(RunOnThreads, EveryShareOnceUnderNestingAndConcurrentCallers) {
  constexpr unsigned kOuter = 16, kInner = 16, kCallers = 4;
  std::vector<std::atomic<int>> runs(kCallers * kOuter * kInner);
  TThread callers[kCallers];
  for (unsigned c = 0; c < kCallers; ++c)
    ASSERT_TRUE(callers[c].Start([&, c] {
      for (int round = 0; round < 20; ++round)
        RunOnThreads(kOuter, [&](unsigned o) {
          RunOnThreads(kInner, [&](unsigned i) { runs[(c * kOuter + o) * kInner + i].fetch_add(1); });
        });
    }));
  for (auto& t : callers) t.Join();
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

// Every block of a parallel-for is done by exactly one share, however the
// shares race for them: the blocks here are a few instructions each, so
// shares claim them as fast as they can, and a claim that is not one step
// (a block read and then written as taken) lets two shares take one.
TEST(RunOverBlocks, EveryBlockClaimedOnceWhenSharesRace) {
  constexpr size_t kBlocks = 1 << 16;
  std::vector<std::atomic<uint8_t>> runs(kBlocks);
  std::vector<std::atomic<unsigned>> byShare(16);
  for (int round = 0; round < 40; ++round) {
    RunOverBlocks(16, kBlocks, [&](unsigned s, TBlockClaims& claims) {
      unsigned mine = 0;
      for (size_t b : claims) {
        runs[b].fetch_add(1, std::memory_order_relaxed);
        ++mine;
      }
      byShare[s].fetch_add(mine);
    });
    size_t twice = 0, never = 0;
    for (auto& r : runs) {
      const uint8_t n = r.exchange(0);
      twice += n > 1;
      never += n == 0;
    }
    ASSERT_EQ(twice, 0u) << "round " << round;
    ASSERT_EQ(never, 0u) << "round " << round;
  }
  unsigned total = 0;
  for (auto& n : byShare) total += n.load();
  EXPECT_EQ(total, 40 * kBlocks);
}

// One share is the same loop: the caller takes
// every block in order; no more shares run than there are blocks.
TEST(RunOverBlocks, OneShareTakesTheBlocksInOrder) {
  auto order = [](unsigned shares, size_t count) {
    std::vector<size_t> seen;
    std::atomic<unsigned> ran{0};
    RunOverBlocks(shares, count, [&](unsigned s, TBlockClaims& claims) {
      ran.fetch_add(1);
      if (s == 0)
        for (size_t b : claims) seen.push_back(b);
    });
    return std::pair(seen, ran.load());
  };
  const std::vector<size_t> five = {0, 1, 2, 3, 4};
  EXPECT_EQ(order(1, 5), std::pair(five, 1u));
  EXPECT_EQ(order(0, 5), std::pair(five, 1u));
  EXPECT_EQ(order(8, 0), std::pair(std::vector<size_t>{}, 1u));
  EXPECT_EQ(order(8, 2).second, 2u);
}

// Chunks taken faster than the prefaulting thread makes them present (some
// taken back before it starts on them) come out whole: the thread never
// writes into a chunk once it is handed out, and no taking waits for good.
TEST(ChunksAhead, ChunksTakenFastStayAsWritten) {
  constexpr size_t kSize = 64 * 1024;
  TChunksAhead ahead;
  std::vector<std::unique_ptr<uint8_t[]>> kept;
  for (int i = 0; i < 3000; ++i) {
    std::unique_ptr<uint8_t[]> c = ahead.Take(i % 500 == 499 ? kSize / 2 : kSize);
    std::memset(c.get(), 0xA5, kSize / 2);
    kept.push_back(std::move(c));
    if (kept.size() == 16) {
      for (const auto& k : kept)
        for (size_t off = 0; off < kSize / 2; off += 4096) ASSERT_EQ(k[off], 0xA5) << i;
      kept.clear();
    }
  }
}

// A thread of its own runs beside the caller until joined; one at a time
// per TThread; without a thread to be had the work is not run at all, so
// the caller can do it its own way.
TEST(TThread, RunsBesideUntilJoinedAndRefusesWithoutAThread) {
  TThread t;
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  ASSERT_TRUE(t.Start([&] {
    while (!release.load()) std::this_thread::yield();
    runs.fetch_add(1);
  }));
  EXPECT_TRUE(t.Running());
  EXPECT_FALSE(t.Start([&] { runs.fetch_add(10); }));  // one is running
  release = true;
  t.Join();
  EXPECT_FALSE(t.Running());
  EXPECT_EQ(runs.load(), 1);
  {
    test::NoThreads none;
    EXPECT_FALSE(t.Start([&] { runs.fetch_add(100); }));
    EXPECT_FALSE(t.Running());
    // The shares no worker can take are the caller's (a fresh process has
    // no workers yet), each still once.
    std::vector<std::atomic<int>> shares(8);
    RunOnThreads(8, [&](unsigned w) { shares[w].fetch_add(1); });
    for (const auto& n : shares) EXPECT_EQ(n.load(), 1);
    // Chunks are made without a prefaulting thread.
    TChunksAhead ahead;
    for (int i = 0; i < 4; ++i) {
      std::unique_ptr<uint8_t[]> c = ahead.Take(64 * 1024);
      c[0] = 1;
    }
  }
  EXPECT_EQ(runs.load(), 1);
  ASSERT_TRUE(t.Start([&] { runs.fetch_add(1); }));
  t.Join();
  EXPECT_EQ(runs.load(), 2);
}

// Whether text names word as a whole (TThread, not TThreadGate).
bool Names(const std::string& text, const std::string& word) {
  auto inWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    if ((at == 0 || !inWord(text[at - 1])) && (at + word.size() == text.size() || !inWord(text[at + word.size()])))
      return true;
  return false;
}

// Threads start in the platform layer only: no other source names the
// ways of starting one, the facility's own thread included (the work
// beside a caller outside it goes through the facility's tools).
TEST(TThread, OnlyThePlatformLayerStartsThreads) {
  EXPECT_TRUE(Names("x TThread copier;", "TThread"));
  EXPECT_FALSE(Names("TThreadGate gate", "TThread"));
  const std::filesystem::path src = std::filesystem::path(RC_SOURCE_DIR) / "src";
  const char* const starters[] = {"std::thread", "std::jthread", "std::async", "pthread_create", "TThread"};
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    ++files;
    if (e.path().parent_path().filename() == "platform") continue;
    std::ifstream f(e.path());
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (const char* s : starters) EXPECT_FALSE(Names(text, s)) << e.path() << " names " << s;
  }
  EXPECT_GT(files, 50);
}

// What a load runs beside what, by the cores the process may run on: on one
// core nothing, on two the shared strings and the worksheet's inflating,
// more from three and four on; the row readers at most four.
TEST(LoadPlan, ThreadsByCores) {
  struct Case {
    unsigned cores;
    bool strings, merge, stringsAhead, sheetAhead;
    unsigned rowWorkers;
    bool release;
  };
  const Case cases[] = {
      {0, false, false, false, false, 0, false}, {1, false, false, false, false, 0, false},
      {2, true, false, false, true, 0, true},    {3, true, false, true, true, 1, true},
      {4, true, true, true, true, 2, true},      {15, true, true, true, true, 4, true},
  };
  for (const Case& c : cases) {
    const TLoadPlan p = TLoadPlan::For(c.cores);
    EXPECT_EQ(p.Cores, std::max(c.cores, 1u));
    EXPECT_EQ(p.StringsBeside, c.strings) << c.cores;
    EXPECT_EQ(p.StringsMergeBeside, c.merge) << c.cores;
    EXPECT_EQ(p.StringsInflateAhead, c.stringsAhead) << c.cores;
    EXPECT_EQ(p.SheetInflateAhead, c.sheetAhead) << c.cores;
    EXPECT_EQ(p.RowWorkers, c.rowWorkers) << c.cores;
    EXPECT_EQ(p.ReleaseBeside, c.release) << c.cores;
  }
  EXPECT_EQ(LoadPlan().Cores, Cores());
}

// The cores are asked in the platform layer only: the readers, the model
// and the checker take what the load plan or the facility says.
TEST(LoadPlan, OnlyThePlatformLayerAsksTheCores) {
  const std::filesystem::path src = std::filesystem::path(RC_SOURCE_DIR) / "src";
  for (const char* layer : {"openxml", "legacy", "workbook", "checker"}) {
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(src / layer)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      ++files;
      std::ifstream f(e.path());
      const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text.find("Cores()"), std::string::npos) << e.path() << " asks the cores";
    }
    EXPECT_GT(files, 3) << layer;
  }
}

}  // namespace
}  // namespace rc
