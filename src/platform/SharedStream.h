// One stream read by several threads of a load, each through a view that
// keeps a position of its own: every read seeks the shared stream to the
// view's position under the share's lock. Part of the concurrency facility
// (Threads.h), as the lock is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/Stream.h"

namespace rc {

// What the views of one stream share: the lock of its position.
class TStreamShare {
 private:
  std::mutex m_;
  friend class TSharedView;
};

class TSharedView : public Stream {
 public:
  TSharedView(Stream& s, TStreamShare& share) : s_(s), share_(share), size_(s.Size()) {}
  size_t Read(void* buf, size_t count) override {
    std::lock_guard<std::mutex> g(share_.m_);
    s_.Seek(static_cast<int64_t>(pos_), 0);
    const size_t n = s_.Read(buf, count);
    pos_ += n;
    return n;
  }
  uint64_t Seek(int64_t offset, int origin) override {
    const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : static_cast<int64_t>(size_);
    int64_t p;
    if (__builtin_add_overflow(base, offset, &p)) p = offset < 0 ? 0 : static_cast<int64_t>(size_);
    pos_ = p < 0 ? 0 : static_cast<uint64_t>(p) > size_ ? size_ : static_cast<uint64_t>(p);
    return pos_;
  }
  uint64_t Size() const override { return size_; }

 private:
  Stream& s_;
  TStreamShare& share_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

}  // namespace rc
