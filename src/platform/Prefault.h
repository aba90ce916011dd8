// Fresh memory made present ahead of its first use by a thread of its own.
// Zeroing and mapping the pages of a large sheet's store is about a third
// of the work of storing its cells; asked for early, it is done beside the
// reading instead of in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rc {

// Hands the memory [p, p + n) to the prefaulting thread, which writes a
// byte into each of its pages. Returns a ticket for WaitForPrefault; 0 when
// nothing was asked (no thread to be had). The memory is the thread's until
// the ticket is waited for: touch it only after that.
uint64_t PrefaultAsync(void* p, size_t n);

// Returns once the request of this ticket and every earlier one are done.
// Ticket 0 returns at once.
void WaitForPrefault(uint64_t ticket);

// Chunks for a pool that grows chunk by chunk: each one taken comes with
// the next made ready, so that the pool's next chunk is already present.
class TChunksAhead {
 public:
  TChunksAhead() = default;
  ~TChunksAhead() { Drop(); }
  TChunksAhead(const TChunksAhead&) = delete;
  TChunksAhead& operator=(const TChunksAhead&) = delete;

  // A chunk of size bytes (not zeroed): the one made ready when it has that
  // size, otherwise a new one; the next is asked for.
  std::unique_ptr<uint8_t[]> Take(size_t size);
  // Frees the chunk made ready (once the prefaulting thread is done).
  void Drop();
  // Bytes held by the chunk made ready.
  size_t Held() const { return next_ ? size_ : 0; }

 private:
  std::unique_ptr<uint8_t[]> next_;
  size_t size_ = 0;
  uint64_t ticket_ = 0;
};

}  // namespace rc
