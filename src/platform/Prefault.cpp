#include "platform/Prefault.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "platform/Threads.h"

namespace rc {

namespace {

class Prefaulter {
 public:
  static Prefaulter& Instance() {
    static Prefaulter p;
    return p;
  }

  ~Prefaulter() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    work_.notify_all();
    thread_.Join();
  }

  uint64_t Request(void* p, size_t n) {
    // With one core to run on, the thread would fault the same pages on
    // that core, with a hand-over more for each range: they fault in where
    // they are used instead.
    if (n == 0 || Cores() < 2) return 0;
    std::lock_guard<std::mutex> g(m_);
    if (!thread_.Running() && !thread_.Start([this] { Work(); })) return 0;
    queue_.push_back({static_cast<uint8_t*>(p), n, ++asked_});
    work_.notify_one();
    return asked_;
  }

  // Returns once the range of this ticket is done, or at once when the
  // thread has not started on it yet: the range is then left to fault in
  // where it is used (a prefaulting thread kept from running, as on a busy
  // machine, never holds up the owner).
  void Wait(uint64_t ticket) {
    if (ticket == 0) return;
    std::unique_lock<std::mutex> lk(m_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (it->ticket == ticket) {
        queue_.erase(it);
        return;
      }
    done_cv_.wait(lk, [&] { return done_ >= ticket; });
  }

 private:
  struct Range {
    uint8_t* start;
    size_t size;
    uint64_t ticket;
  };

  Prefaulter() : pageSize_(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096) {}

  void Work() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      work_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping with nothing asked
      const Range r = queue_.front();
      queue_.pop_front();
      lk.unlock();
      // A write makes the page present; the compiler must not drop it.
      const auto step = static_cast<size_t>(pageSize_);
      for (size_t off = 0; off < r.size; off += step) reinterpret_cast<volatile uint8_t*>(r.start)[off] = 0;
      reinterpret_cast<volatile uint8_t*>(r.start)[r.size - 1] = 0;
      lk.lock();
      done_ = r.ticket;
      done_cv_.notify_all();
    }
  }

  const long pageSize_;
  std::mutex m_;
  std::condition_variable work_, done_cv_;
  std::deque<Range> queue_;
  TThread thread_;
  uint64_t asked_ = 0, done_ = 0;
  bool stop_ = false;
};

// Hands [p, p + n) to the prefaulting thread; a ticket for WaitForPrefault,
// 0 when nothing was asked (no thread to be had).
uint64_t PrefaultAsync(void* p, size_t n) { return Prefaulter::Instance().Request(p, n); }

// Returns once the request of this ticket is done or dropped unstarted;
// each ticket is waited for once.
void WaitForPrefault(uint64_t ticket) { Prefaulter::Instance().Wait(ticket); }

}  // namespace

std::unique_ptr<uint8_t[]> TChunksAhead::Take(size_t size) {
  // On one core the pages would be made present by turns with their user,
  // at the same cost and a thread switch more: they fault in where used.
  if (Cores() < 2) return std::unique_ptr<uint8_t[]>(new uint8_t[size]);
  std::unique_ptr<uint8_t[]> chunk;
  if (next_ && size_ == size) {
    WaitForPrefault(ticket_);
    ticket_ = 0;  // a ticket is waited for once
    chunk = std::move(next_);
  } else {
    chunk.reset(new uint8_t[size]);
  }
  Drop();
  next_.reset(new uint8_t[size]);
  size_ = size;
  ticket_ = PrefaultAsync(next_.get(), size);
  return chunk;
}

void TChunksAhead::Drop() {
  WaitForPrefault(ticket_);
  ticket_ = 0;
  next_.reset();
}

}  // namespace rc
