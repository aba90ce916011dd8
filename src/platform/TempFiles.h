// Temporary files that may hold personal data: made readable by their owner
// only, named with the id of the process that made them, and removed by a
// later run once that process is gone (after SIGKILL, a crash or a power
// cut, where no handler can run; see Signals.h for the signals that can be
// caught). WriteAll writes their bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace rc {

// Whether the process of id pid is gone: kill(pid, 0) says ESRCH. Ids
// below 1 are never gone (they name no single process).
bool ProcessGone(long pid);

// The digits of text as a process id (1 .. INT_MAX), 0 when text is empty,
// holds anything but digits or is out of that range.
long ParseProcessId(std::string_view text);

// What a leftover's name tells the sweep: not a leftover of this kind (-1),
// a leftover naming no process (0, removed once it is over a day old), or
// the id of the process that made it.
using LeftoverPidOf = std::function<long(std::string_view name)>;

// Removes leftovers in dir: regular files (never links or folders) owned by
// the effective user, whose name pidOf accepts, when the process named is
// gone, or, naming none, when the file is over a day old. Returns how many
// were removed; failures are ignored.
int RemoveLeftovers(const std::string& dir, const LeftoverPidOf& pidOf);

// Writes all of bytes to fd, again after an interrupted write. False with
// errno set when a write fails.
bool WriteAll(int fd, std::string_view bytes);

// The process's file mode creation mask, read without changing it (other
// threads may be creating files).
mode_t CurrentUmask();

// Random numbers for the names of temporary files, seeded from the
// system's random source and the process id, so that two processes (or two
// calls in one) rarely try the same name.
class TempNameRandom {
 public:
  TempNameRandom();
  uint64_t Next() { return gen_(); }

 private:
  std::mt19937_64 gen_;
};

}  // namespace rc
