#include "platform/SharedStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/Threads.h"

namespace rc {
namespace {

// The byte at an offset: neighbours differ, so bytes read from the wrong
// place do not pass for the right ones.
uint8_t ByteAt(uint64_t off) { return static_cast<uint8_t>(((off * 0x9E3779B1u) >> 24) ^ off); }

// A stream whose every Seek and Read lingers before it goes on, until
// another thread comes into the stream or a bound has passed: a thread
// that seeks the stream and then reads it, with anyone else's Seek between
// the two, reads from that other place. Its state is atomic, so that a
// view that lets two threads in at once gives wrong bytes, not a race of
// this stream's own.
class TLingeringStream : public Stream {
 public:
  explicit TLingeringStream(uint64_t size) : size_(size) {}
  size_t Read(void* buf, size_t count) override {
    const uint64_t at = pos_.load(std::memory_order_relaxed);
    Linger();
    const auto n = static_cast<size_t>(std::min<uint64_t>(count, size_ - std::min(at, size_)));
    auto* out = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i < n; ++i) out[i] = ByteAt(at + i);
    pos_.store(at + n, std::memory_order_relaxed);
    return n;
  }
  uint64_t Seek(int64_t offset, int origin) override {
    EXPECT_EQ(origin, 0);  // a view seeks the shared stream to its own position
    pos_.store(static_cast<uint64_t>(std::max<int64_t>(offset, 0)), std::memory_order_relaxed);
    Linger();
    return pos_.load(std::memory_order_relaxed);
  }
  uint64_t Size() const override { return size_; }

 private:
  void Linger() {
    const unsigned mine = entries_.fetch_add(1, std::memory_order_relaxed) + 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (entries_.load(std::memory_order_relaxed) == mine && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }
  const uint64_t size_;
  std::atomic<uint64_t> pos_{0};
  std::atomic<unsigned> entries_{0};
};

// Several threads read one stream at once, each through a view of its own
// from a place of its own, in reads of every size: each gets exactly the
// bytes of its part, however the shared stream's seeks and reads of the
// others fall between its own.
TEST(TSharedView, EveryThreadReadsItsOwnBytes) {
  constexpr unsigned kThreads = 4;
  constexpr uint64_t kPart = 3000;
  TLingeringStream stream(kThreads * kPart + 7);
  TStreamShare share;
  std::atomic<unsigned> ready{0};
  std::vector<std::string> wrong(kThreads);
  std::vector<uint64_t> got(kThreads);
  TThread threads[kThreads];
  for (unsigned t = 0; t < kThreads; ++t)
    ASSERT_TRUE(threads[t].Start([&, t] {
      TSharedView view(stream, share);
      const uint64_t from = t * kPart;
      EXPECT_EQ(view.Seek(static_cast<int64_t>(from), 0), from);
      // All start together, so that their reads overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      uint8_t buf[64];
      uint64_t pos = from;
      for (size_t want = 1; pos < from + kPart; want = want % 61 + 1) {
        const size_t n = view.Read(buf, std::min<uint64_t>(want, from + kPart - pos));
        if (n == 0) break;
        for (size_t i = 0; i < n && wrong[t].empty(); ++i)
          if (buf[i] != ByteAt(pos + i)) wrong[t] = "wrong byte at " + std::to_string(pos + i);
        pos += n;
      }
      got[t] = pos - from;
      EXPECT_EQ(view.Seek(0, 1), pos);
    }));
  for (auto& t : threads) t.Join();
  for (unsigned t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t], "") << "thread " << t;
    EXPECT_EQ(got[t], kPart) << "thread " << t;
  }
}

}  // namespace
}  // namespace rc
