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
constexpr size_t kParallelResolveCells = 131072;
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
          __builtin_prefetch(entries[static_cast<size_t>(idx)]);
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

void CountReferences(const std::vector<TXLSString*>& entries, const int32_t* positions, size_t n) {
  const size_t count = entries.size();
  const unsigned workers = WorkersFor(n, kParallelResolveCells);
  if (workers < 2) {
    for (size_t k = 0; k < n; ++k) {
      if (k + 16 < n) __builtin_prefetch(entries[static_cast<size_t>(positions[k + 16])]);
      ++entries[static_cast<size_t>(positions[k])]->RefCount;
    }
    return;
  }
  RunOnThreads(workers, [&](unsigned w) {
    const size_t lo = count * w / workers, width = count * (w + 1) / workers - lo;
    for (size_t k = 0; k < n; ++k) {
      const size_t p = static_cast<size_t>(positions[k]);
      if (p - lo >= width) continue;
      // Two positions may share an entry (a table that repeats a text).
      std::atomic_ref<int32_t>(entries[p]->RefCount).fetch_add(1, std::memory_order_relaxed);
    }
  });
}

}  // namespace rc
