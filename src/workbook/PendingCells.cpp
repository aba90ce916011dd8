#include "workbook/PendingCells.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/Threads.h"
#include "workbook/Cell4.h"
#include "workbook/SST4.h"
#include "workbook/SheetData4.h"

namespace rc {

namespace {
// Waiting cells a thread takes at the least.
constexpr size_t kParallelResolveCells = 32768;

// A short window of items whose memory is prefetched as they come in: each
// is acted on a few items later (or at Finish), its memory by then at hand.
template <class T, class Act>
class TPrefetchWindow {
 public:
  explicit TPrefetchWindow(Act act) : act_(act) {}
  void Add(T item, const void* memory) {
    __builtin_prefetch(memory);
    if (filled_ == kWindow)
      act_(items_[head_]);
    else
      ++filled_;
    items_[head_] = item;
    head_ = (head_ + 1) % kWindow;
  }
  void Finish() {
    for (size_t k = 0; k < filled_; ++k) act_(items_[(head_ + kWindow - filled_ + k) % kWindow]);
    filled_ = 0;
  }

 private:
  static constexpr size_t kWindow = 16;
  Act act_;
  T items_[kWindow];
  size_t head_ = 0, filled_ = 0;
};
// One more cell of entry e; shared: other shares may count it meanwhile.
inline void RaiseCount(TXLSString* e, bool shared) {
  if (shared)
    std::atomic_ref<int32_t>(e->CountWord()).fetch_add(1, std::memory_order_relaxed);
  else
    ++e->RefCount;
}
}  // namespace

void NotePendingSheet(std::vector<TSheet*>& sheets, TSheet& sheet) {
  if ((sheets.empty() || sheets.back() != &sheet) && std::find(sheets.begin(), sheets.end(), &sheet) == sheets.end())
    sheets.push_back(&sheet);
}

void SettlePendingCells(const std::vector<TSheet*>& sheets, const std::vector<TXLSString*>& entries,
                        const int32_t* positions, size_t good, const std::vector<TXLSString*>& texts, size_t cells) {
  // Many cells are settled by several threads, each taking blocks of rows in
  // turn.
  const unsigned workers = WorkersFor(cells, kParallelResolveCells);
  for (TSheet* sh : sheets) {
    std::vector<std::vector<std::pair<int32_t, int32_t>>> drops(workers);
    auto work = [&](unsigned w, TBlockClaims& blocks) {
      std::vector<std::pair<int32_t, int32_t>>& drop = drops[w];
      // Each cell's place in its list is prefetched before it is read.
      auto settle = [&](std::pair<TStringCell*, TXLSString* const*> s) { s.first->FValue = *s.second; };
      TPrefetchWindow<std::pair<TStringCell*, TXLSString* const*>, decltype(settle)> window(settle);
      for (const size_t b : blocks) {
        const auto blk = static_cast<uint32_t>(b);
        sh->FCells.ForEachInBlocks(blk, blk + 1, [&](TCell* c) {
          if (c->CellType() != ctString) return;
          auto* sc = static_cast<TStringCell*>(c);
          if (!IsTaggedPosition(sc->FValue)) return;
          const uint32_t n = static_cast<uint32_t>(TaggedIndex(sc->FValue));
          TXLSString* const* place = nullptr;
          if (IsTaggedText(sc->FValue)) {
            if (n < texts.size()) place = &texts[n];
          } else if (n < good) {
            place = &entries[static_cast<uint32_t>(positions[n])];
          }
          if (!place) {
            sc->FValue = nullptr;
            drop.emplace_back(c->FCol, c->FRow);
            return;
          }
          window.Add({sc, place}, place);
        });
      }
      window.Finish();
    };
    RunOverBlocks(workers, TCellStorage::kRowBlocks, work);
    // Cells whose entry is not known are not kept.
    for (const auto& drop : drops)
      for (const auto& [col, row] : drop) sh->FCells.Delete(col, row);
  }
}

void SettleLoadPositions(const std::vector<TSheet*>& sheets, const std::vector<TXLSString*>& entries, size_t cells) {
  // Many cells are settled by several threads, each taking blocks of rows in
  // turn; two cells of one entry may then be counted by two threads at once.
  const unsigned workers = WorkersFor(cells, kParallelResolveCells);
  auto count = [workers](TXLSString* e) { RaiseCount(e, workers > 1); };
  for (TSheet* sh : sheets) {
    for (const int32_t p : sh->FCells.TakeLeftLoadPositions()) count(entries[static_cast<size_t>(p)]);
    RunOverBlocks(workers, TCellStorage::kRowBlocks, [&](unsigned, TBlockClaims& blocks) {
      // Two steps a few cells ahead: the cell's place in the entry list,
      // then the entry, whose count is raised.
      auto raise = [&](TStringCell* sc) { count(sc->FValue); };
      TPrefetchWindow<TStringCell*, decltype(raise)> entriesNear(raise);
      auto look = [&](TStringCell* sc) {
        TXLSString* e = entries[static_cast<size_t>(LoadPositionIndex(sc->FValue))];
        sc->FValue = e;
        entriesNear.Add(sc, e);
      };
      TPrefetchWindow<TStringCell*, decltype(look)> placesNear(look);
      for (const size_t b : blocks) {
        const auto blk = static_cast<uint32_t>(b);
        sh->FCells.ForEachInBlocks(blk, blk + 1, [&](TCell* c) {
          if (c->CellType() != ctString) return;
          auto* sc = static_cast<TStringCell*>(c);
          if (IsLoadPosition(sc->FValue)) placesNear.Add(sc, &entries[static_cast<size_t>(LoadPositionIndex(sc->FValue))]);
        });
      }
      placesNear.Finish();
      entriesNear.Finish();
    });
  }
}

void CountReferences(const std::vector<TXLSString*>& entries, int32_t* positions, size_t n) {
  const size_t count = entries.size();
  const unsigned workers = std::min(WorkersFor(n, kParallelResolveCells), 16u);
  // Each share raises the counts of a range of positions of its own. First
  // every share groups a part of the list by those ranges, in place; then
  // each takes its range's group from every part. (Each share scanning the
  // whole list for its positions read it once per share.) One share has one
  // range: its grouping moves nothing.
  const uint64_t scale = (uint64_t{workers} << 32) / std::max<size_t>(count, 1);
  auto owner = [scale, last = workers - 1](int32_t p) {
    return std::min(static_cast<unsigned>((uint64_t{static_cast<uint32_t>(p)} * scale) >> 32), last);
  };
  std::vector<size_t> start(size_t{workers} * (workers + 1));  // part t, owner w: [start[t][w], start[t][w + 1])
  RunOnThreads(workers, [&](unsigned t) {
    const size_t from = n * t / workers, to = n * (t + 1) / workers;
    size_t* at = &start[size_t{t} * (workers + 1)];
    size_t next[16];
    for (size_t k = from; k < to; ++k) ++at[owner(positions[k]) + 1];
    at[0] = from;
    for (unsigned w = 0; w < workers; ++w) at[w + 1] += at[w];
    for (unsigned w = 0; w < workers; ++w) next[w] = at[w];
    for (unsigned w = 0; w < workers; ++w) {
      // Each position met goes to the next free place of its group.
      for (size_t k = next[w]; k < at[w + 1]; k = ++next[w])
        for (unsigned o; (o = owner(positions[k])) != w;) std::swap(positions[k], positions[next[o]++]);
    }
  });
  RunOnThreads(workers, [&](unsigned w) {
    // Two positions may share an entry (a table that repeats a text), whose
    // count two shares may then raise: atomically when there are two.
    auto raise = [workers](TXLSString* e) { RaiseCount(e, workers > 1); };
    TPrefetchWindow<TXLSString*, decltype(raise)> window(raise);
    // Two steps ahead: the entry's place in the list, then the entry;
    // positions outside the list count nothing.
    constexpr size_t kAhead = 16;
    for (unsigned t = 0; t < workers; ++t) {
      const size_t* at = &start[size_t{t} * (workers + 1)];
      const size_t from = at[w], to = at[w + 1];
      for (size_t k = from; k < to && k < from + kAhead; ++k)
        if (static_cast<uint32_t>(positions[k]) < count) __builtin_prefetch(&entries[static_cast<uint32_t>(positions[k])]);
      for (size_t k = from; k < to; ++k) {
        if (k + kAhead < to && static_cast<uint32_t>(positions[k + kAhead]) < count)
          __builtin_prefetch(&entries[static_cast<uint32_t>(positions[k + kAhead])]);
        const int32_t p = positions[k];
        if (static_cast<uint32_t>(p) >= count) continue;
        TXLSString* e = entries[static_cast<uint32_t>(p)];
        window.Add(e, e);
      }
    }
    window.Finish();
  });
}

}  // namespace rc
