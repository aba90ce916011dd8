// The sparse store of one sheet's cells. Rows are found in constant time
// through a 1024 x 1024 directory. A used row keeps its cell references in
// one of three forms, each costing about what the row holds:
// - direct: an array indexed by column, growing with the highest column
//   used, while every column is below 128 (the usual roster row);
// - listed: the cells in column order with their columns beside them,
//   found by binary search, for a row with a column from 128 on and few
//   cells (one cell at the last column costs 64 bytes, not a directory);
// - directory: 128 blocks of 128 columns, for a row whose cells fill
//   enough blocks that a list would cost as much.
// A row only moves forward through these forms. Blocks are released only
// by Clear. Cells and arrays come from pools of the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Prefault.h"
#include "workbook/Cell4.h"
#include "workbook/Formats.h"

namespace rc {

class TCellStorage {
 public:
  explicit TCellStorage(TCellFormats* formats = nullptr);
  virtual ~TCellStorage();
  TCellStorage(const TCellStorage&) = delete;
  TCellStorage& operator=(const TCellStorage&) = delete;

  static bool InRange(int32_t c, int32_t r) { return c >= 0 && c <= kStoreMaxCol && r >= 0 && r <= kStoreMaxRow; }

  // The cell at (c, r) or nullptr; positions outside the store give nullptr.
  TCell* GetCells(int32_t c, int32_t r);
  // The same without the lookup cache: safe for several threads reading a
  // store that nobody changes meanwhile.
  const TCell* Find(int32_t c, int32_t r) const {
    if (!InRange(c, r)) return nullptr;
    const RowBlock* b = FCells[static_cast<uint32_t>(r) >> 10].get();
    if (!b) return nullptr;
    const Row& row = b->rows[static_cast<uint32_t>(r) & 1023];
    if (!row.cells) return nullptr;
    const auto uc = static_cast<uint32_t>(c);
    if (row.cap) return uc < row.cap ? row.cells[uc] : nullptr;
    if (row.listed) {
      const int32_t i = ListedIndex(row, uc);
      return i >= 0 ? row.cells[i] : nullptr;
    }
    const TCell* const* blk = reinterpret_cast<const TCell* const*>(row.cells[uc >> 7]);
    return blk ? blk[uc & 127] : nullptr;
  }
  // Hints for a walk that knows the positions it looks up some steps
  // ahead: PrefetchRow asks for row r's entry, PrefetchRefs (once that is
  // near) for the reference to the cell at (c, r), PrefetchCell (once that
  // is near) for the cell. They change nothing and never fault.
  void PrefetchRow(int32_t r) const {
    if (static_cast<uint32_t>(r) > static_cast<uint32_t>(kStoreMaxRow)) return;
    if (const RowBlock* b = FCells[static_cast<uint32_t>(r) >> 10].get())
      __builtin_prefetch(&b->rows[static_cast<uint32_t>(r) & 1023]);
  }
  void PrefetchRefs(int32_t c, int32_t r) const {
    if (!InRange(c, r)) return;
    const RowBlock* b = FCells[static_cast<uint32_t>(r) >> 10].get();
    if (!b) return;
    const Row& row = b->rows[static_cast<uint32_t>(r) & 1023];
    const auto uc = static_cast<uint32_t>(c);
    if (!row.cells) return;
    if (row.listed)
      __builtin_prefetch(ListedKeys(row));
    else if (!row.cap)
      __builtin_prefetch(&row.cells[uc >> 7]);
    else if (uc < row.cap)
      __builtin_prefetch(&row.cells[uc]);
  }
  void PrefetchCell(int32_t c, int32_t r) const {
    if (const TCell* cell = Find(c, r)) __builtin_prefetch(cell);
  }
  // Stores value (may be nullptr) at its position, replacing and freeing an
  // earlier cell there; the new cell takes the earlier cell's format.
  void SetCells(int32_t c, int32_t r, TCell* value);
  // As SetCells, but the new cell keeps its own format.
  void SetCellsNotChangeFmt(int32_t c, int32_t r, TCell* value);
  void Delete(int32_t c, int32_t r);
  // Empties the slot without freeing the cell (for moves).
  void SetNil(int32_t c, int32_t r);

  // Creates a cell of class T from the store's pools; the format index is
  // resolved against the format table and its usage counted.
  template <class T, class... A>
  T* NewCell(uint16_t col, uint32_t row, uint16_t format, A&&... args) {
    static_assert(std::is_base_of_v<TCell, T> && alignof(T) <= kCellGrain);
    void* mem = AllocCell(sizeof(T));
    T* c;
    try {
      c = new (mem) T(col, row, ResolveFormat(format), std::forward<A>(args)...);
    } catch (...) {
      ReleaseCellMemory(mem, sizeof(T));
      throw;
    }
    UseFormat(c->FFormatIndex, +1);
    if constexpr (std::is_base_of_v<TFormulaCell, T>) ++formulaCells_;
    return c;
  }
  void FreeCell(TCell* c);

  void BeginIterate();
  TCell* GetNext();
  // Calls f(cell) for every cell in ascending row, then column order.
  template <class F>
  void ForEach(F&& f) const;
  // The same for the rows of blocks [first, last) of kRowBlockRows rows
  // each; several threads may walk distinct blocks of a store nobody
  // changes meanwhile.
  static constexpr uint32_t kRowBlocks = 1024;
  static constexpr uint32_t kRowBlockRows = 1024;
  template <class F>
  void ForEachInBlocks(uint32_t first, uint32_t last, F&& f) const;

  // Calls f(cell) for every cell of row r in ascending column order: the
  // cells the row holds, however far apart.
  template <class F>
  void ForEachInRow(int32_t r, F&& f) const;

  // The highest row holding a cell for which keep(cell) is true, -1 when
  // none; rows are searched from the top down, so usually only the last
  // row's cells are looked at.
  template <class F>
  int64_t LastRowWith(F&& keep) const;

  size_t Count() const { return count_; }
  void Clear();
  void CalcDimensions();
  void CalcDimensionsEx();

  virtual void DeleteSharedFormula(TCell* cell);

  // The dimension computation's results.
  uint32_t FFirstCol = 0, FLastCol = 0, FFirstRow = 0, FLastRow = 0;
  // Highest row holding a non-blank cell, -1 when none (kept up to date by
  // stores; deletions may leave it too high, which callers tolerate).
  int64_t LastNonBlankRowHint() const { return lastRowHint_; }

  // Positions of the cells that held a load position (workbook/PendingCells.h)
  // and were replaced or deleted since the last call: their writes count all
  // the same when the load's string cells are settled.
  std::vector<int32_t> TakeLeftLoadPositions() { return std::move(leftLoadPositions_); }
  // Whether a cell that waited for its text's entry (workbook/PendingCells.h)
  // left the store (replaced, deleted or cleared) since the last call: until
  // then the waiting cells written since are where they were written.
  bool TakeWaitingTextsLeft() { return std::exchange(waitingTextsLeft_, false); }

  TCellFormats* Formats() const { return formats_; }
  void SetFormats(TCellFormats* f) { formats_ = f; }
  // Bytes held by the store's blocks and pools (cells included).
  size_t MemoryUsed() const { return memory_; }

 protected:
  struct Row {
    // Direct: cap slots by column. Listed: room for 1 << listLog cells,
    // then as many 16-bit columns (ascending; the first used of them
    // taken; a slot may hold nullptr). Directory: 128 block pointers.
    TCell** cells = nullptr;
    uint16_t cap = 0;   // direct capacity, 0 in the other forms
    uint16_t used = 0;  // listed: entries taken
    uint8_t listed = 0;
    uint8_t listLog = 0;
  };
  static const uint16_t* ListedKeys(const Row& row) {
    return reinterpret_cast<const uint16_t*>(row.cells + (size_t{1} << row.listLog));
  }
  static uint16_t* ListedKeys(Row& row) { return reinterpret_cast<uint16_t*>(row.cells + (size_t{1} << row.listLog)); }
  // Calls f for each cell of a row that holds any, in whichever form.
  template <class F>
  static void ForEachOfRow(const Row& row, F&& f);
  // The first entry whose column is at least uc (used when none).
  static uint32_t ListedLowerBound(const Row& row, uint32_t uc) {
    const uint16_t* k = ListedKeys(row);
    uint32_t lo = 0, hi = row.used;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (k[mid] < uc)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  static int32_t ListedIndex(const Row& row, uint32_t uc) {
    const uint32_t i = ListedLowerBound(row, uc);
    return i < row.used && ListedKeys(row)[i] == uc ? static_cast<int32_t>(i) : -1;
  }
  struct RowBlock {
    Row rows[1024];
  };

 private:
  uint16_t ResolveFormat(uint16_t f) const;
  void CalcBounds(bool skipBlank, uint32_t startCol, uint32_t startRow);
  void UseFormat(uint16_t f, int delta);
  void* AllocCell(size_t size);
  void ReleaseCellMemory(void* p, size_t size);
  TCell** AllocSlots(size_t n);
  void FreeSlots(TCell** p, size_t n);
  TCell** SlotFor(int32_t c, int32_t r, bool create);
  TCell** ListedSlot(Row& row, uint32_t uc, bool create);
  void MakeListed(Row& row, size_t room);
  void MakeDirectory(Row& row);
  void Store(int32_t c, int32_t r, TCell* value, bool keepOldFormat);

  // Notes old when it is a string cell holding a load position (before it
  // leaves its slot).
  void NoteLeaving(const TCell* old);

  TCellFormats* formats_;
  // The row directory: one shared, never written table of empty entries
  // until the store's first row is made (a sheet that holds no cell costs
  // no directory), then the store's own.
  using BlockRef = std::unique_ptr<RowBlock>;
  static inline BlockRef noBlocks_[kRowBlocks];
  BlockRef* FCells = noBlocks_;
  std::unique_ptr<BlockRef[]> ownBlocks_;
  std::vector<int32_t> leftLoadPositions_;
  bool waitingTextsLeft_ = false;
  TCell* FLastCell = nullptr;
  size_t count_ = 0;
  int64_t lastRowHint_ = -1;
  // iteration cursor
  uint32_t itRow_ = 0;
  uint32_t itCol_ = 0;
  bool itDone_ = true;

  // Pools: cell memory by 8-byte size class (a freed cell's first word
  // links its class's free list), slot arrays by power of two.
  struct Arena {
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    size_t used = 0, chunkSize = 0;
    TChunksAhead ahead;  // the store's next chunk (from its second on)
  };
  static constexpr size_t kCellGrain = 8;
  static constexpr size_t kCellClasses = 32;  // up to 256 bytes
  static constexpr size_t CellClass(size_t size) { return (size + kCellGrain - 1) / kCellGrain - 1; }
  void* cellFree_[kCellClasses] = {};
  TCell** slotFree_[12] = {};  // capacities 4 .. 8192 (index log2(cap) - 2)
  Arena arena_;
  size_t memory_ = 0;
  std::vector<int64_t> formatUse_;  // live cells by format index
  size_t formulaCells_ = 0;         // live formula cells (they own memory)
  void* ArenaAlloc(size_t n);
  void NewArenaChunk(size_t n);
};

template <class F>
void TCellStorage::ForEach(F&& f) const {
  ForEachInBlocks(0, kRowBlocks, f);
}

template <class F>
void TCellStorage::ForEachOfRow(const Row& row, F&& f) {
  if (row.cap) {
    for (uint32_t c = 0; c < row.cap; ++c)
      if (row.cells[c]) f(row.cells[c]);
  } else if (row.listed) {
    for (uint32_t i = 0; i < row.used; ++i)
      if (row.cells[i]) f(row.cells[i]);
  } else {
    for (uint32_t ch = 0; ch < 128; ++ch) {
      TCell** blk = reinterpret_cast<TCell**>(row.cells[ch]);
      if (!blk) continue;
      for (uint32_t cl = 0; cl < 128; ++cl)
        if (blk[cl]) f(blk[cl]);
    }
  }
}

template <class F>
void TCellStorage::ForEachInBlocks(uint32_t first, uint32_t last, F&& f) const {
  for (uint32_t hi = first; hi < last && hi < kRowBlocks; ++hi) {
    const RowBlock* b = FCells[hi].get();
    if (!b) continue;
    for (uint32_t lo = 0; lo < 1024; ++lo) {
      const Row& row = b->rows[lo];
      if (row.cells) ForEachOfRow(row, f);
    }
  }
}

template <class F>
void TCellStorage::ForEachInRow(int32_t r, F&& f) const {
  if (static_cast<uint32_t>(r) > static_cast<uint32_t>(kStoreMaxRow)) return;
  const RowBlock* b = FCells[static_cast<uint32_t>(r) >> 10].get();
  if (!b) return;
  const Row& row = b->rows[static_cast<uint32_t>(r) & 1023];
  if (row.cells) ForEachOfRow(row, f);
}

template <class F>
int64_t TCellStorage::LastRowWith(F&& keep) const {
  for (uint32_t hi = kRowBlocks; hi-- > 0;) {
    const RowBlock* b = FCells[hi].get();
    if (!b) continue;
    for (uint32_t lo = 1024; lo-- > 0;) {
      const Row& row = b->rows[lo];
      if (!row.cells) continue;
      bool found = false;
      auto look = [&](const TCell* c) { found = found || (c && keep(c)); };
      if (row.cap) {
        for (uint32_t c = 0; c < row.cap && !found; ++c) look(row.cells[c]);
      } else if (row.listed) {
        for (uint32_t i = 0; i < row.used && !found; ++i) look(row.cells[i]);
      } else {
        for (uint32_t ch = 0; ch < 128 && !found; ++ch) {
          TCell** blk = reinterpret_cast<TCell**>(row.cells[ch]);
          if (!blk) continue;
          for (uint32_t cl = 0; cl < 128 && !found; ++cl) look(blk[cl]);
        }
      }
      if (found) return int64_t{hi} * kRowBlockRows + lo;
    }
  }
  return -1;
}

class TCellValuesList;

// The store of one sheet, with the workbook's shared string table.
class TCellValues : public TCellStorage {
 public:
  TCellValues(TCellFormats* formats, TSST2* sst) : TCellStorage(formats), FSST(sst) {}
  void DeleteSharedFormula(TCell*) override {}
  TSST2* FSST;
  std::vector<std::u16string> FSharedFormulas;  // Open XML shared formula ranges by index
};

}  // namespace rc
