// Room reserved ahead for a list whose final size is only bounded.
#pragma once

#include <cstddef>
#include <new>

namespace rc {

// Room for more elements in v, so that it is not copied as it grows to
// that (pages never written are never made present). Room that cannot be
// had is no error: v then grows as usual.
template <class V>
void TryReserve(V& v, size_t more) {
  try {
    v.reserve(v.size() + more);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace rc
