/*
 * Maps private anonymous memory whose start and length are both multiples of 2 MiB, and unmaps it
 * by recomputing the rounded length, so both calls need the same byte count.
 */
#include "platform/LargeArray.h"

#include <sys/mman.h>

#include <cstdint>

namespace rc {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
size_t Rounded(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* MapLargeArray(size_t bytes) {
  const size_t size = Rounded(bytes);
  // A count near SIZE_MAX wraps to a small number when rounded up.
  if (size < bytes) throw std::bad_alloc();
  // Mapped with a huge page's worth to spare, then trimmed to a huge-page
  // boundary at both ends.
  void* m = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(m);
  // A base at 5 MiB gives 6 MiB, so 1 MiB is trimmed in front and 1 MiB behind.
  const uintptr_t aligned = (base + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > base) ::munmap(m, aligned - base);
  const uintptr_t end = base + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void UnmapLargeArray(void* p, size_t bytes) { ::munmap(p, Rounded(bytes)); }

}  // namespace rc
