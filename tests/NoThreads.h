// While one lives, no thread can be had: every threaded path takes the way
// it has for a system that gives none (threads started before go on).
#pragma once

#include <atomic>

#include "platform/Threads.h"

namespace rc::test {

class NoThreads {
 public:
  NoThreads() : saved_(SetThreadGate(Refuse)) { Refusals().store(0); }
  ~NoThreads() { SetThreadGate(saved_); }
  NoThreads(const NoThreads&) = delete;
  NoThreads& operator=(const NoThreads&) = delete;

  // Threads asked for and refused so far.
  int Refused() const { return Refusals().load(); }

 private:
  static std::atomic<int>& Refusals() {
    static std::atomic<int> n{0};
    return n;
  }
  static bool Refuse() {
    Refusals().fetch_add(1);
    return false;
  }
  TThreadGate saved_;
};

}  // namespace rc::test
