// Work ahead of the caller: the pieces of one stream made in order on a
// thread of their own, each mapped (by that thread or by a few more), and
// handed to the caller in order. Part of the concurrency facility
// (Threads.h): the buffers, their hand-over and the threads are all here.
#pragma once

#include <cstddef>
#include <functional>

namespace rc {

// The steps of one stream of pieces, each working on a slot of a ring the
// caller owns (slot < Ring()):
//   fill(slot):  makes the next piece in slot; false when there is none.
//                Pieces are filled in order, one at a time.
//   map(slot):   what is worked out of a filled piece (may be empty): by
//                the filling thread itself with no mappers, else piece k by
//                mapper k % mappers.
//   drain(slot): the caller's, in order, once the piece is filled and mapped.
// A slot is one side's at a time: the filler's until filled, the mapper's
// until mapped, the caller's until drained; each side sees what the side
// before it wrote.
//
// An error stays at its place: what map raised for a piece is raised when
// the caller comes to that piece, what fill raised after every piece filled
// before it is drained. The caller waits for every thread before an error
// leaves RunAhead.
//
// ahead false, or no thread to be had: the caller fills, maps and drains
// each piece in turn, with the same steps (every slot is then slot 0).
struct TAheadSteps {
  bool ahead = true;
  unsigned mappers = 0;
  size_t ring = 4;  // at least 2 and mappers + 1
  std::function<bool(size_t)> fill;
  std::function<void(size_t)> map;
  std::function<void(size_t)> drain;

  size_t Ring() const;
};

void RunAhead(const TAheadSteps& steps);

}  // namespace rc
