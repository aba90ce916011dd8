// Work handed on in order: a side that makes items hands each to a consumer
// beside it (THandOver), and a piece of work beside the caller whose error
// waits for the join (TBeside, or TStoppableBeside for work the caller may
// stop). Part of the concurrency facility (Threads.h): the threads, the
// queue and its lock are all here.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/Threads.h"

namespace rc {

// Items of type T (movable, with Clear()) made by one side and consumed in
// the order handed: on a thread of their own, at most `bound` waiting (a
// side that hands more waits), or, asked for no thread or with none to be
// had, by Hand itself, at once. Either way one thread consumes, in order.
// An error of consume ends the consuming: the items after it are emptied
// unconsumed, and Finish raises it. An item's own error travels inside it,
// for consume to raise at its place.
template <class T>
class THandOver {
 public:
  THandOver(bool beside, size_t bound, std::function<void(T&)> consume)
      : consume_(std::move(consume)), bound_(std::max<size_t>(bound, 1)) {
    if (beside) beside_ = thread_.Start([this] { Consume(); });
  }
  ~THandOver() {
    try {
      Finish();
    } catch (...) {
    }
  }
  THandOver(const THandOver&) = delete;
  THandOver& operator=(const THandOver&) = delete;

  // Hands item on; item is then an empty one to fill next.
  void Hand(T& item) {
    if (!beside_) {
      ConsumeOne(item);
      return;
    }
    std::unique_lock<std::mutex> lk(m_);
    free_.wait(lk, [&] { return queued_.size() < bound_; });
    queued_.push_back(std::move(item));
    if (!spare_.empty()) {
      item = std::move(spare_.back());
      spare_.pop_back();
    } else {
      item = T();
    }
    lk.unlock();
    queued_cv_.notify_one();
  }

  // Waits until every item handed is consumed; the error that ended the
  // consuming, if any, is raised (once).
  void Finish() {
    if (beside_) {
      {
        std::lock_guard<std::mutex> g(m_);
        ended_ = true;
      }
      queued_cv_.notify_one();
      thread_.Join();
      beside_ = false;
    }
    if (std::exception_ptr e = std::exchange(error_, nullptr)) std::rethrow_exception(e);
  }

 private:
  // error_ is the consuming thread's while it runs, the caller's otherwise.
  void ConsumeOne(T& item) {
    if (!error_) {
      try {
        consume_(item);
      } catch (...) {
        error_ = std::current_exception();
      }
    }
    item.Clear();
  }
  void Consume() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      queued_cv_.wait(lk, [&] { return ended_ || !queued_.empty(); });
      if (queued_.empty()) return;
      T item = std::move(queued_.front());
      queued_.pop_front();
      lk.unlock();
      free_.notify_one();
      ConsumeOne(item);
      lk.lock();
      spare_.push_back(std::move(item));
    }
  }

  std::function<void(T&)> consume_;
  size_t bound_;
  bool beside_ = false;
  TThread thread_;
  std::mutex m_;
  std::condition_variable queued_cv_, free_;
  std::deque<T> queued_;
  std::vector<T> spare_;
  bool ended_ = false;
  std::exception_ptr error_;
};

// One piece of work beside the caller until Join, or, asked for no thread
// or with none to be had, done at once by Start. What it raised is kept
// for Join.
class TBeside {
 public:
  TBeside() = default;
  ~TBeside() { thread_.Join(); }
  TBeside(const TBeside&) = delete;
  TBeside& operator=(const TBeside&) = delete;

  // true: the work runs beside; false: it has run here. Work started
  // before is waited for first.
  bool Start(bool beside, std::function<void()> work) {
    thread_.Join();
    error_ = nullptr;
    work_ = std::move(work);
    if (beside && thread_.Start([this] { Run(); })) return true;
    Run();
    return false;
  }
  // Waits for the work; what it raised, or null.
  std::exception_ptr Join() {
    thread_.Join();
    return error_;
  }

 private:
  void Run() {
    try {
      work_();
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  std::function<void()> work_;
  TThread thread_;
  std::exception_ptr error_;
};

// One piece of work beside the caller that the caller may stop: the work is
// given a stop token and looks at it between its steps, ending early once
// Stop is asked. Asked for no thread, or with none to be had, the work is
// left for Join and done there, after what the caller did meanwhile; work
// stopped before it began is not done at all. What it raised is kept for
// Join. The destructor stops the work and waits for it.
class TStoppableBeside {
 public:
  TStoppableBeside() = default;
  ~TStoppableBeside() {
    Stop();
    thread_.Join();
  }
  TStoppableBeside(const TStoppableBeside&) = delete;
  TStoppableBeside& operator=(const TStoppableBeside&) = delete;

  // true: the work runs beside; false: it waits for Join. Work started
  // before is waited for (or done) first.
  bool Start(bool beside, std::function<void(std::stop_token)> work) {
    Join();
    stop_ = std::stop_source();
    error_ = nullptr;
    work_ = std::move(work);
    if (beside && thread_.Start([this, token = stop_.get_token()] { Run(token); })) return true;
    left_ = true;
    return false;
  }
  // Asks the work to end; it may be in the middle of a step.
  void Stop() { stop_.request_stop(); }
  // Waits for the work, or does it now if it was left for here and not
  // stopped; what it raised, or null.
  std::exception_ptr Join() {
    thread_.Join();
    if (std::exchange(left_, false) && !stop_.stop_requested()) Run(stop_.get_token());
    return error_;
  }

 private:
  void Run(std::stop_token stop) {
    try {
      work_(std::move(stop));
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  std::function<void(std::stop_token)> work_;
  std::stop_source stop_;
  bool left_ = false;
  TThread thread_;
  std::exception_ptr error_;
};

}  // namespace rc
