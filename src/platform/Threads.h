// Work split over a few threads: the calling thread and up to fifteen more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <type_traits>

namespace rc {

// How many threads work of this size is worth: one for every perThread
// units, at least one, at most sixteen and no more than the machine has.
inline unsigned WorkersFor(size_t work, size_t perThread) {
  const size_t cores = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  return static_cast<unsigned>(std::clamp<size_t>(work / std::max<size_t>(perThread, 1), 1, cores));
}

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

}  // namespace rc
