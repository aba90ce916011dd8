// A short queue of batches from one producing thread to one consuming
// thread, in order: the producer fills batches taken from a free list and
// hands them over; the consumer takes them in the order handed and gives
// them back. At most a few batches wait at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace rc {

// Thrown into the producing thread when the consuming side has stopped.
struct TPipelineStopped {};

template <class B>
class TBatchQueue {
 public:
  static constexpr size_t kWaiting = 8;

  // A batch to fill: a given-back one (as the consumer left it), else a new one.
  B* TakeFree() {
    std::lock_guard<std::mutex> g(lock_);
    if (!free_.empty()) {
      B* b = free_.back();
      free_.pop_back();
      return b;
    }
    all_.push_back(std::make_unique<B>());
    return all_.back().get();
  }
  // Hands b over, waiting while the queue is full. Once stopped, b goes
  // back to the free list and TPipelineStopped is thrown.
  void Hand(B* b) {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [&] { return stopped_ || full_.size() < kWaiting; });
    if (stopped_) {
      free_.push_back(b);
      throw TPipelineStopped{};
    }
    full_.push_back(b);
    cv_.notify_all();
  }
  // The producer is done; last (if any) is handed first, whatever the queue holds.
  void Close(B* last = nullptr) {
    std::lock_guard<std::mutex> g(lock_);
    if (last) full_.push_back(last);
    closed_ = true;
    cv_.notify_all();
  }
  // The consumer gives up: producers waiting in Hand get TPipelineStopped.
  void Stop() {
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
    cv_.notify_all();
  }
  // The next batch in order; nullptr once the queue is closed and empty, or stopped.
  B* Next() {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [&] { return closed_ || stopped_ || !full_.empty(); });
    if (stopped_ || full_.empty()) return nullptr;
    B* b = full_.front();
    full_.pop_front();
    cv_.notify_all();
    return b;
  }
  void Recycle(B* b) {
    std::lock_guard<std::mutex> g(lock_);
    free_.push_back(b);
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<B*> full_;
  std::vector<B*> free_;
  std::vector<std::unique_ptr<B>> all_;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace rc
