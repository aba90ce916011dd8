// Work split over a few threads: the calling thread and up to fifteen more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace rc {

// How many threads work of this size is worth: one for every perThread
// units, at least one, at most sixteen and no more than the machine has.
inline unsigned WorkersFor(size_t work, size_t perThread) {
  const size_t cores = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  return static_cast<unsigned>(std::clamp<size_t>(work / std::max<size_t>(perThread, 1), 1, cores));
}

// Runs job(0) .. job(workers - 1), each once: job(0) on the calling thread,
// the others on threads of their own (when no thread is to be had, on the
// calling thread too). Returns when all are done; the first error a job
// raised is raised then.
template <class F>
void RunOnThreads(unsigned workers, F&& job) {
  std::exception_ptr error;
  std::mutex lock;
  auto guarded = [&](unsigned w) {
    try {
      job(w);
    } catch (...) {
      std::lock_guard<std::mutex> g(lock);
      if (!error) error = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(guarded, w);
    } catch (const std::system_error&) {
      for (unsigned k = w; k < workers; ++k) guarded(k);
      break;
    }
  }
  guarded(0);
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace rc
