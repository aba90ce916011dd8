// Fresh memory made present ahead of its first use by a thread of its own.
// Zeroing and mapping the pages of a large sheet's store is about a third
// of the work of storing its cells; asked for early, it is done beside the
// reading instead of in it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rc {

// Hands the memory [p, p + n) to the prefaulting thread, which writes a
// byte into each of its pages. Returns a ticket for WaitForPrefault; 0 when
// nothing was asked (no thread to be had). The memory is the thread's until
// the ticket is waited for: touch it only after that.
uint64_t PrefaultAsync(void* p, size_t n);

// Returns once the request of this ticket and every earlier one are done.
// Ticket 0 returns at once.
void WaitForPrefault(uint64_t ticket);

}  // namespace rc
