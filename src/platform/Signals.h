// What is undone when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the process: files to
// remove (temporary copies that hold personal data) and clean-up functions
// (the terminal's echo after a prompt, say).
//
// The handler is installed for the four signals the first time anything is
// registered, and only where the signal is still at its default (a signal
// ignored from the start, as under nohup, stays ignored; a handler someone
// else installed stays). It runs on whichever thread the signal reaches,
// with the four signals blocked: it removes every registered file, then calls
// every registered function, then restores the default
// action and raises the signal again, so the process ends as the signal
// asked (a shell sees 128 + signal). A second signal on another thread
// while it works waits for the first to end the process.
//
// The registry is a fixed table of slots taken with atomic operations, no
// lock and no allocation, so registering and forgetting are safe from any
// thread and the handler reads it without waiting. SIGKILL cannot be
// caught: what it leaves behind is removed by the next run's sweep, see
// TempFiles.h.
#pragma once

#include <string>

namespace rc {

// Removes path (a file this process created) if one of the signals ends the
// process, until Forget or destruction. Remove the file first and forget it
// after: a signal in between finds the name gone, which is harmless, while
// a signal after an early Forget would leave the file behind. A full table
// (64 paths) or a path over 4095 bytes registers nothing (the sweep still
// finds the file).
class RemoveOnSignal {
 public:
  RemoveOnSignal() = default;
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal() { Forget(); }
  RemoveOnSignal(RemoveOnSignal&& o) noexcept : slot_(o.slot_) { o.slot_ = -1; }
  RemoveOnSignal& operator=(RemoveOnSignal&& o) noexcept;
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  bool Armed() const { return slot_ >= 0; }
  void Forget();

 private:
  int slot_ = -1;
};

// Calls fn(context) from the handler if one of the signals ends the
// process, until RemoveSignalCleanup(ticket). fn runs in a signal handler:
// only async-signal-safe calls (write, tcsetattr, unlink, ...), no
// allocation, no locks, no exceptions; context must stay valid until the
// ticket is removed. For the terminal after a password prompt, say:
//
//   static termios saved;  // the settings before echo was switched off
//   const int t = AddSignalCleanup(
//       [](void* c) { ::tcsetattr(STDIN_FILENO, TCSANOW, static_cast<termios*>(c)); }, &saved);
//   ... read the password ...
//   RemoveSignalCleanup(t);
//
// Returns a ticket, or -1 when the table (16 functions) is full.
// RemoveSignalCleanup returns once the handler can no longer call fn; if
// the handler has already begun on another thread, it does not return (the
// process is ending), so context is never released under it.
int AddSignalCleanup(void (*fn)(void*), void* context);
void RemoveSignalCleanup(int ticket);

}  // namespace rc
