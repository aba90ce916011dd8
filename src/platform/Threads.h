// The process's one concurrency facility: every thread of rostercheck is
// started here (a TThread for work beside the caller, the worker threads
// behind RunOnThreads); docs/threads.md gives the rules.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <type_traits>

namespace rc {

// The cores this process may run on (its affinity mask; at least one).
unsigned Cores();

// How many threads work of this size is worth: one for every perThread
// units, at least one, at most sixteen and no more than the machine has.
inline unsigned WorkersFor(size_t work, size_t perThread) {
  const size_t cores = std::clamp(Cores(), 1u, 16u);
  return static_cast<unsigned>(std::clamp<size_t>(work / std::max<size_t>(perThread, 1), 1, cores));
}

// Asked before every thread is started: false stands for a system that has
// no thread to give, as when starting one fails. For tests of the paths
// that do without; nullptr (the default) lets every thread start.
using TThreadGate = bool (*)();
// Installs gate and returns the one it replaces.
TThreadGate SetThreadGate(TThreadGate gate);

// One piece of work on a thread of its own, beside the caller, until Join
// (or the destructor, which joins). Start tells whether the thread could be
// had; without one the work has not run and the caller does it another way.
class TThread {
 public:
  TThread() = default;
  ~TThread() { Join(); }
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // false: no thread to be had (or one is running already); work not run.
  bool Start(std::function<void()> work);
  bool Running() const { return thread_.joinable(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

namespace detail {
// Runs job(0) .. job(count - 1) with the process's worker threads; the
// calling thread takes part and runs whatever no worker has taken, so a
// call made from inside a job, or while every worker is busy, still ends.
void RunShares(unsigned count, void (*run)(void*, unsigned), void* context);
}  // namespace detail

// Runs job(0) .. job(workers - 1), each once: job(0) on the calling thread,
// the others on the process's worker threads as they are free (or on the
// calling thread too). The jobs must not wait for one another. Returns when
// all are done; the first error a job raised is raised then.
template <class F>
void RunOnThreads(unsigned workers, F&& job) {
  if (workers <= 1) {
    job(0u);
    return;
  }
  detail::RunShares(
      workers, [](void* c, unsigned w) { (*static_cast<std::remove_reference_t<F>*>(c))(w); },
      const_cast<void*>(static_cast<const void*>(&job)));
}

// The blocks 0 .. count - 1 of one RunOverBlocks call as one share takes
// them: iterating claims the next block no share has taken yet, so every
// block goes to exactly one share. A share iterates its claims once.
class TBlockClaims {
 public:
  class iterator {
   public:
    size_t operator*() const { return block_; }
    iterator& operator++() {
      block_ = claims_->Claim();
      return *this;
    }
    bool operator!=(const iterator& end) const { return block_ != end.block_; }

   private:
    friend class TBlockClaims;
    iterator(TBlockClaims* claims, size_t block) : claims_(claims), block_(block) {}
    TBlockClaims* claims_;
    size_t block_;
  };
  iterator begin() { return iterator(this, Claim()); }
  iterator end() { return iterator(this, count_); }

 private:
  template <class F>
  friend void RunOverBlocks(unsigned, size_t, F&&);
  TBlockClaims(std::atomic<size_t>& next, size_t count) : next_(next), count_(count) {}
  size_t Claim() {
    // One atomic step takes a block: between a read and a write of the
    // count, another share could take the same one.
    const size_t b = next_.fetch_add(1, std::memory_order_relaxed);
    return b < count_ ? b : count_;
  }
  std::atomic<size_t>& next_;
  size_t count_;
};

// A parallel-for over blocks: share(s, claims) runs for s = 0 .. shares - 1
// as RunOnThreads runs its jobs (at most one share per block), and each
// share does its blocks by iterating claims: `for (size_t b : claims)`.
// What a share sets up before its loop and settles after it is its own.
// With one share the caller takes every block in order; the code is the
// same.
template <class F>
void RunOverBlocks(unsigned shares, size_t count, F&& share) {
  std::atomic<size_t> next{0};
  const auto n = static_cast<unsigned>(std::clamp<size_t>(count, 1, std::max(shares, 1u)));
  RunOnThreads(n, [&](unsigned s) {
    TBlockClaims claims(next, count);
    share(s, claims);
  });
}

}  // namespace rc
