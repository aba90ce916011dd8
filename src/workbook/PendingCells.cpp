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

// Entries are prefetched a few positions ahead of their counts.
constexpr size_t kWindow = 16;
// Two positions may share an entry (a table that repeats a text), whose
// count two threads may then raise: atomically, when there are threads.
template <bool kAtomic>
struct CountWindow {
  TXLSString* e[kWindow];
  size_t head = 0, filled = 0;
  static void Raise(TXLSString* x) {
    if constexpr (kAtomic)
      std::atomic_ref<int32_t>(x->RefCount).fetch_add(1, std::memory_order_relaxed);
    else
      ++x->RefCount;
  }
  void Add(TXLSString* x) {
    __builtin_prefetch(x, 1);
    if (filled == kWindow)
      Raise(e[head]);
    else
      ++filled;
    e[head] = x;
    head = (head + 1) % kWindow;
  }
  void Finish() {
    for (size_t k = 0; k < filled; ++k) Raise(e[(head + kWindow - filled + k) % kWindow]);
  }
};
}  // namespace

void NotePendingSheet(std::vector<TSheet*>& sheets, TSheet& sheet) {
  if ((sheets.empty() || sheets.back() != &sheet) && std::find(sheets.begin(), sheets.end(), &sheet) == sheets.end())
    sheets.push_back(&sheet);
}

void SettlePendingCells(const std::vector<TSheet*>& sheets, const std::vector<TXLSString*>& entries, bool failed,
                        size_t cells) {
  const size_t count = entries.size();
  auto valid = [count](int32_t i) { return i >= 0 && static_cast<size_t>(i) < count; };
  // Many cells are settled by several threads, each taking blocks of rows in
  // turn.
  const unsigned workers = WorkersFor(cells, kParallelResolveCells);
  for (TSheet* sh : sheets) {
    std::vector<std::vector<std::pair<int32_t, int32_t>>> drops(workers);
    std::atomic<uint32_t> nextBlock{0};
    auto work = [&](unsigned w) {
      std::vector<std::pair<int32_t, int32_t>>& drop = drops[w];
      // A short window of cells whose entries are prefetched before use.
      constexpr size_t kWindow = 16;
      TStringCell* window[kWindow];
      size_t head = 0, filled = 0;
      auto settle = [&](TStringCell* sc) { sc->FValue = entries[static_cast<size_t>(TaggedIndex(sc->FValue))]; };
      for (uint32_t blk; (blk = nextBlock.fetch_add(1)) < TCellStorage::kRowBlocks;) {
        sh->FCells.ForEachInBlocks(blk, blk + 1, [&](TCell* c) {
          if (c->CellType() != ctString) return;
          auto* sc = static_cast<TStringCell*>(c);
          if (!IsTaggedPosition(sc->FValue)) return;
          const int32_t idx = TaggedIndex(sc->FValue);
          if (failed || !valid(idx)) {
            sc->FValue = nullptr;
            drop.emplace_back(c->FCol, c->FRow);
            return;
          }
          __builtin_prefetch(&entries[static_cast<size_t>(idx)]);
          if (filled == kWindow) settle(window[head]);
          else ++filled;
          window[head] = sc;
          head = (head + 1) % kWindow;
        });
      }
      for (size_t k = 0; k < filled; ++k) settle(window[(head + kWindow - filled + k) % kWindow]);
    };
    RunOnThreads(workers, work);
    // Cells whose entry is not known are not kept.
    for (const auto& drop : drops)
      for (const auto& [col, row] : drop) sh->FCells.Delete(col, row);
  }
}

void CountReferences(const std::vector<TXLSString*>& entries, int32_t* positions, size_t n) {
  const size_t count = entries.size();
  const unsigned workers = WorkersFor(n, kParallelResolveCells);
  if (workers < 2) {
    CountWindow<false> win;
    for (size_t k = 0; k < n; ++k)
      if (static_cast<uint32_t>(positions[k]) < count) win.Add(entries[static_cast<uint32_t>(positions[k])]);
    win.Finish();
    return;
  }
  // Each thread raises the counts of a range of positions of its own. First
  // every thread groups a share of the list by those ranges, in place; then
  // each takes its range's group from every share. (Each thread scanning
  // the whole list for its positions read it once per thread.)
  const uint64_t scale = (uint64_t{workers} << 32) / std::max<size_t>(count, 1);
  auto owner = [scale, last = workers - 1](int32_t p) {
    return std::min(static_cast<unsigned>((uint64_t{static_cast<uint32_t>(p)} * scale) >> 32), last);
  };
  std::vector<size_t> start(size_t{workers} * (workers + 1));  // share t, owner w: [start[t][w], start[t][w + 1])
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
    CountWindow<true> win;
    for (unsigned t = 0; t < workers; ++t) {
      const size_t* at = &start[size_t{t} * (workers + 1)];
      for (size_t k = at[w]; k < at[w + 1]; ++k)
        if (static_cast<uint32_t>(positions[k]) < count) win.Add(entries[static_cast<uint32_t>(positions[k])]);
    }
    win.Finish();
  });
}

}  // namespace rc
