#include "platform/Threads.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

namespace rc {

namespace {
std::atomic<TThreadGate> g_gate{nullptr};

bool MayStart() {
  const TThreadGate gate = g_gate.load(std::memory_order_acquire);
  return !gate || gate();
}
}  // namespace

unsigned Cores() {
  // The processors this process may run on (taskset, a container's CPU
  // set), not all the machine has: threads beyond them only take turns.
  static const unsigned cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      const int n = CPU_COUNT(&set);
      if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
  }();
  return cores;
}

TThreadGate SetThreadGate(TThreadGate gate) { return g_gate.exchange(gate, std::memory_order_acq_rel); }

bool TThread::Start(std::function<void()> work) {
  if (thread_.joinable() || !MayStart()) return false;
  try {
    thread_ = std::thread(std::move(work));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace rc

namespace rc::detail {

namespace {

// One call's shares. Shares are claimed by counting next up; workers count
// the shares they took and finished under the pool's lock, so the caller
// knows when the last of them is done.
struct Batch {
  void (*run)(void*, unsigned);
  void* context;
  unsigned count;
  std::atomic<unsigned> next{1};  // share 0 is the caller's
  unsigned taken = 0, done = 0;   // by workers, under the pool's lock
  std::condition_variable finished;
  std::exception_ptr error;  // the first one raised, under the pool's lock
};

// Worker threads started when first needed and kept for the life of the
// process: starting and ending threads for every step of a check cost more
// than the step on a small workbook (stacks mapped and unmapped, every
// core's address cache flushed).
class Pool {
 public:
  static Pool& Instance() {
    static Pool pool;
    return pool;
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void Run(unsigned count, void (*run)(void*, unsigned), void* context) {
    Batch b;
    b.run = run;
    b.context = context;
    b.count = count;
    {
      std::lock_guard<std::mutex> g(m_);
      StartUpTo(count - 1);
      queue_.push_back(&b);
    }
    for (unsigned i = 1; i < count; ++i) work_.notify_one();
    auto share = [&](unsigned w) {
      try {
        run(context, w);
      } catch (...) {
        std::lock_guard<std::mutex> g(m_);
        if (!b.error) b.error = std::current_exception();
      }
    };
    share(0);
    for (unsigned w; (w = b.next.fetch_add(1)) < count;) share(w);
    std::unique_lock<std::mutex> lk(m_);
    // No worker takes a share of this batch from here on.
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (*it == &b) {
        queue_.erase(it);
        break;
      }
    b.finished.wait(lk, [&] { return b.done == b.taken; });
    std::exception_ptr error = b.error;
    lk.unlock();
    if (error) std::rethrow_exception(error);
  }

 private:
  Pool() = default;

  void StartUpTo(unsigned wanted) {
    const unsigned cap = std::clamp(Cores(), 1u, 16u) - 1;
    wanted = std::min(wanted, cap);
    while (threads_.size() < wanted) {
      try {
        if (!MayStart()) return;  // the callers do the shares no thread takes
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        return;
      }
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      work_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Batch* b = queue_.front();
      const unsigned w = b->next.fetch_add(1);
      if (w >= b->count) {
        queue_.pop_front();  // every share is taken
        continue;
      }
      ++b->taken;
      lk.unlock();
      std::exception_ptr error;
      try {
        b->run(b->context, w);
      } catch (...) {
        error = std::current_exception();
      }
      lk.lock();
      if (error && !b->error) b->error = error;
      if (++b->done == b->taken) b->finished.notify_one();
    }
  }

  std::mutex m_;
  std::condition_variable work_;
  std::deque<Batch*> queue_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace

void RunShares(unsigned count, void (*run)(void*, unsigned), void* context) {
  Pool::Instance().Run(count, run, context);
}

}  // namespace rc::detail
