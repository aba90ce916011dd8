#include "platform/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace rc {

namespace {

// A slot is free, being filled by its new owner, armed (the handler acts on
// it) or taken by the handler (the process is ending; the slot is never
// reused).
enum : int { kFree = 0, kFilling = 1, kArmed = 2, kTaken = 3 };
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kPathSlots = 64;
constexpr size_t kPathMax = 4096;
constexpr int kCleanupSlots = 16;

struct PathSlot {
  std::atomic<int> state{kFree};
  char path[kPathMax] = {};
};
struct CleanupSlot {
  std::atomic<int> state{kFree};
  void (*fn)(void*) = nullptr;
  void* context = nullptr;
};

// Zero before the program starts (no initialiser writes the quarter MiB of
// paths at start-up, so their pages stay untouched until a slot is used).
constinit PathSlot g_paths[kPathSlots];
constinit CleanupSlot g_cleanups[kCleanupSlots];
std::atomic<bool> g_handling{false};

// SIGPIPE too: a reader that goes away (a listing piped into head) ends the
// process as SIGTERM would, and its temporary copies go with it.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void OnSignal(int sig) {
  if (g_handling.exchange(true)) {
    // Another thread is cleaning up and ends the process when done.
    for (;;) ::pause();
  }
  for (PathSlot& s : g_paths) {
    int armed = kArmed;
    if (s.state.compare_exchange_strong(armed, kTaken)) ::unlink(s.path);
  }
  for (CleanupSlot& s : g_cleanups) {
    int armed = kArmed;
    if (s.state.compare_exchange_strong(armed, kTaken)) s.fn(s.context);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // Still blocked here: delivered, with the default action, on return.
  ::raise(sig);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) {
      struct sigaction old {};
      if (::sigaction(s, nullptr, &old) != 0) continue;
      const bool isDefault = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
      if (isDefault) ::sigaction(s, &sa, nullptr);
    }
  });
}

template <class Slot>
int Claim(Slot* slots, int count) {
  for (int i = 0; i < count; ++i) {
    int free = kFree;
    if (slots[i].state.compare_exchange_strong(free, kFilling)) return i;
  }
  return -1;
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.empty() || path.size() >= kPathMax || path.find('\0') != std::string::npos) return;
  InstallOnce();
  const int i = Claim(g_paths, kPathSlots);
  if (i < 0) return;
  std::memcpy(g_paths[i].path, path.c_str(), path.size() + 1);
  g_paths[i].state.store(kArmed);
  slot_ = i;
}

RemoveOnSignal& RemoveOnSignal::operator=(RemoveOnSignal&& o) noexcept {
  if (this != &o) {
    Forget();
    slot_ = o.slot_;
    o.slot_ = -1;
  }
  return *this;
}

void RemoveOnSignal::Forget() {
  if (slot_ < 0) return;
  int armed = kArmed;
  // Taken: the handler removes the file and ends the process; the slot
  // stays taken.
  g_paths[slot_].state.compare_exchange_strong(armed, kFree);
  slot_ = -1;
}

int AddSignalCleanup(void (*fn)(void*), void* context) {
  if (!fn) return -1;
  InstallOnce();
  const int i = Claim(g_cleanups, kCleanupSlots);
  if (i < 0) return -1;
  g_cleanups[i].fn = fn;
  g_cleanups[i].context = context;
  g_cleanups[i].state.store(kArmed);
  return i;
}

void RemoveSignalCleanup(int ticket) {
  if (ticket < 0 || ticket >= kCleanupSlots) return;
  int armed = kArmed;
  if (g_cleanups[ticket].state.compare_exchange_strong(armed, kFree)) return;
  if (armed == kTaken) {
    // The handler is at work on another thread and ends the process; fn
    // may still be using context.
    for (;;) ::pause();
  }
}

}  // namespace rc
