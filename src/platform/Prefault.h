// Fresh memory made present ahead of its first use by a thread of its own.
// Zeroing and mapping the pages of a large sheet's store is about a third
// of the work of storing its cells; asked for early, it is done beside the
// reading instead of in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rc {

// Chunks for a pool that grows chunk by chunk: each one taken comes with
// the next made ready, so that the pool's next chunk is already present.
// The chunk made ready is handed to the prefaulting thread, which writes a
// byte into each of its pages; it is touched here only once that is done,
// or once it has been taken back before the thread started on it (then its
// pages fault in where they are used).
class TChunksAhead {
 public:
  TChunksAhead() = default;
  ~TChunksAhead() { Drop(); }
  TChunksAhead(const TChunksAhead&) = delete;
  TChunksAhead& operator=(const TChunksAhead&) = delete;

  // A chunk of size bytes (not zeroed): the one made ready when it has that
  // size, otherwise a new one; the next is asked for (on more than one
  // core: on one, nothing is made ready).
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
