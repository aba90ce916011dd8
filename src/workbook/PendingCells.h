// String cells written before their table entries are known: while the
// table is still being filled (TSST2::BeginFilling; a large shared-strings
// part read on a stage of its own), such a cell holds the
// number of its position in write order, tagged in the low bit, and takes
// its entry once the table is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rc {

class TSheet;
struct TXLSString;

inline TXLSString* TaggedPosition(int32_t index) {
  return reinterpret_cast<TXLSString*>((static_cast<uintptr_t>(static_cast<uint32_t>(index)) << 2) | 1);
}
// A cell whose text waits to go into the table: number n of the waiting
// texts, tagged in the two low bits.
inline TXLSString* TaggedText(uint32_t n) { return reinterpret_cast<TXLSString*>((static_cast<uintptr_t>(n) << 2) | 3); }
// A cell whose text waits in the load's batch of texts (TSheets), number k
// of the batch: a waiting text whose number lies above every text held
// while the table is filled, so the two are never taken for each other.
static_assert(sizeof(uintptr_t) == 8);
inline TXLSString* BatchedText(uint32_t k) {
  return reinterpret_cast<TXLSString*>((((uintptr_t{1} << 32) | k) << 2) | 3);
}
// Either kind of waiting cell.
inline bool IsTaggedPosition(const TXLSString* v) { return (reinterpret_cast<uintptr_t>(v) & 1) != 0; }
inline bool IsTaggedText(const TXLSString* v) { return (reinterpret_cast<uintptr_t>(v) & 3) == 3; }
inline int32_t TaggedIndex(const TXLSString* v) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v) >> 2));
}

// String cells written by position while a load is under way, into a table
// that is complete by then: the sheets take their entries and raise the
// counts once at the end of the load (TSheets::EndLoad), many at a
// time, instead of one miss of the table's memory for every cell written.
// Such a cell holds its position tagged in the second-lowest bit, never
// taken for a tagged position above.
inline TXLSString* LoadPosition(int32_t index) {
  return reinterpret_cast<TXLSString*>((static_cast<uintptr_t>(static_cast<uint32_t>(index)) << 2) | 2);
}
inline bool IsLoadPosition(const TXLSString* v) { return (reinterpret_cast<uintptr_t>(v) & 3) == 2; }
inline int32_t LoadPositionIndex(const TXLSString* v) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v) >> 2));
}

// Cells of sheets holding a load position take entries[position] and raise
// its count, and so do the positions of such cells that left their sheets
// (TCellStorage::TakeLeftLoadPositions); every position lies within
// entries. cells: about how many cells wait.
void SettleLoadPositions(const std::vector<TSheet*>& sheets, const std::vector<TXLSString*>& entries, size_t cells);

// Adds sheet to the sheets holding waiting cells, once.
void NotePendingSheet(std::vector<TSheet*>& sheets, TSheet& sheet);

// Cells of sheets holding a tagged position, the number w of a position
// written while the table was being filled (TSST2::BeginFilling), take
// entries[positions[w]] when w < good (every such position lies within
// entries), those holding a tagged text texts[n]; the others are dropped
// from their sheet. Counts are not raised: CountReferences does that for
// the positions, adding a text counts it. cells: about how many cells wait
// (many are settled by several threads).
void SettlePendingCells(const std::vector<TSheet*>& sheets, const std::vector<TXLSString*>& entries,
                        const int32_t* positions, size_t good, const std::vector<TXLSString*>& texts, size_t cells);

// Raises the count of entries[p] once for each of the n positions p (all
// within entries; others are passed over), on several threads when there are many: each takes the
// positions of a range of its own, so the counts of one position are never
// raised by two threads at once. The positions are left in another order.
void CountReferences(const std::vector<TXLSString*>& entries, int32_t* positions, size_t n);

}  // namespace rc
