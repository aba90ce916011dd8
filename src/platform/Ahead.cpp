#include "platform/Ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/Threads.h"

namespace rc {

size_t TAheadSteps::Ring() const { return std::max<size_t>({ring, 2, static_cast<size_t>(mappers) + 1}); }

namespace {
void InTurn(const TAheadSteps& s) {
  while (s.fill(0)) {
    if (s.map) s.map(0);
    s.drain(0);
  }
}
}  // namespace

void RunAhead(const TAheadSteps& steps) {
  if (!steps.ahead) return InTurn(steps);
  // The filling thread fills the slots in order, the mappers take every
  // piece once it is filled, the caller drains them in order once mapped.
  // Each side waits on a condition of its own and is woken only by the
  // side it waits for, so a hand-over wakes one thread. Without mappers the
  // filling thread maps each piece itself before it hands it on.
  const bool mapped = static_cast<bool>(steps.map);
  const unsigned workers = mapped ? steps.mappers : 0;
  const bool mapFilled = mapped && workers == 0;
  const size_t ring = steps.Ring();
  struct Shared {
    std::mutex m;
    std::condition_variable space;              // the filling thread waits for a free slot
    std::vector<std::condition_variable> work;  // mapper w waits for its next piece
    std::condition_variable ready;              // the caller waits for the next piece
    std::vector<std::exception_ptr> pieceError;  // what map raised for the piece in the slot
    uint64_t filled = 0, drained = 0;
    std::vector<uint64_t> mappedUpTo;  // per mapper: the pieces below are mapped
    bool done = false, stop = false;
    std::exception_ptr error;
    explicit Shared(unsigned workers) : work(workers) {}
  } sh(workers);
  sh.pieceError.resize(ring);
  sh.mappedUpTo.assign(workers, 0);
  auto wakeAll = [&] {  // under the lock
    sh.space.notify_all();
    for (auto& c : sh.work) c.notify_all();
    sh.ready.notify_all();
  };
  auto produce = [&] {
    try {
      for (;;) {
        size_t slot;
        {
          std::unique_lock<std::mutex> g(sh.m);
          sh.space.wait(g, [&] { return sh.stop || sh.filled - sh.drained < ring; });
          if (sh.stop) return;
          slot = static_cast<size_t>(sh.filled % ring);
        }
        if (!steps.fill(slot)) break;
        std::exception_ptr e;
        if (mapFilled) {
          try {
            steps.map(slot);
          } catch (...) {
            e = std::current_exception();
          }
        }
        std::lock_guard<std::mutex> g(sh.m);
        if (mapFilled) sh.pieceError[slot] = e;
        const uint64_t k = sh.filled++;
        if (workers)
          sh.work[k % workers].notify_one();
        else
          sh.ready.notify_one();
      }
    } catch (...) {
      std::lock_guard<std::mutex> g(sh.m);
      sh.error = std::current_exception();
    }
    std::lock_guard<std::mutex> g(sh.m);
    sh.done = true;
    wakeAll();
  };
  auto map = [&](unsigned w) {
    for (uint64_t k = w;; k += workers) {
      {
        std::unique_lock<std::mutex> g(sh.m);
        sh.work[w].wait(g, [&] { return sh.stop || sh.filled > k || sh.done; });
        if (sh.stop || sh.filled <= k) {
          sh.mappedUpTo[w] = UINT64_MAX;  // nothing more to map
          sh.ready.notify_one();
          return;
        }
      }
      const size_t slot = static_cast<size_t>(k % ring);
      std::exception_ptr e;
      try {
        steps.map(slot);
      } catch (...) {
        e = std::current_exception();
      }
      std::lock_guard<std::mutex> g(sh.m);
      sh.pieceError[slot] = e;
      // The next piece of this mapper is k + workers: everything of its
      // own below that is done.
      sh.mappedUpTo[w] = k + workers;
      if (sh.drained == k) sh.ready.notify_one();
    }
  };
  std::vector<TThread> threads(size_t{workers} + 1);
  auto stopAll = [&] {
    {
      std::lock_guard<std::mutex> g(sh.m);
      sh.stop = true;
      wakeAll();
    }
    for (auto& t : threads) t.Join();
  };
  // The mappers first: until the filling thread runs they have nothing to
  // do, so with fewer threads than asked for nothing has been filled yet
  // and the caller does it all.
  bool started = true;
  for (unsigned w = 0; started && w < workers; ++w) started = threads[w + 1].Start([&map, w] { map(w); });
  if (started) started = threads[0].Start(produce);
  if (!started) {
    stopAll();
    return InTurn(steps);
  }
  try {
    for (;;) {
      size_t slot;
      {
        std::unique_lock<std::mutex> g(sh.m);
        // Piece `drained` is ready once filled and mapped by its mapper.
        sh.ready.wait(g, [&] {
          if (sh.filled == sh.drained) return sh.done;
          return !workers || sh.mappedUpTo[sh.drained % workers] > sh.drained;
        });
        if (sh.filled == sh.drained) break;  // done, every piece handed over
        slot = static_cast<size_t>(sh.drained % ring);
        if (sh.pieceError[slot]) std::rethrow_exception(sh.pieceError[slot]);
      }
      steps.drain(slot);
      std::lock_guard<std::mutex> g(sh.m);
      ++sh.drained;
      sh.space.notify_one();
    }
  } catch (...) {
    stopAll();
    throw;
  }
  for (auto& t : threads) t.Join();
  if (sh.error) std::rethrow_exception(sh.error);
}

}  // namespace rc
