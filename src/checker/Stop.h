// A request to stop a verification run early. A front end makes it (a
// button, a window's close request) and the run honours it at its next
// look: before each workbook, at each new percentage of a workbook's read
// and between reading a workbook and checking it. Free of any toolkit.
#pragma once

#include <atomic>

namespace rc {

class TStopRequest {
 public:
  void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool Requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
  void Reset() noexcept { requested_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

// Raised inside a run once a stop is requested; the run itself catches it
// (it is no Error, so no reader takes it for a fault of the file).
struct TRunStopped {};

}  // namespace rc
