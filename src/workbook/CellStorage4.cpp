/*
 * Keeps a sheet's cells in memory cut from large chunks and finds them by column and row through a
 * table of blocks of 1,024 rows. A row takes one of three forms: a direct array while its columns
 * stay below 128, a sorted list of columns when it is sparse and reaches further, or a directory
 * of 128-column blocks. SlotFor moves a row from one form to the next as cells arrive. Store and
 * Delete work on the slot it gives and keep the cell count, the format usage and the last-cell
 * cache in step. Freed cells and slot arrays go onto free lists for reuse; the chunks themselves
 * are released in Clear, which the destructor calls.
 */
#include "workbook/CellStorage4.h"

#include <bit>
#include <cstring>

#include "platform/Error.h"
#include "platform/Prefault.h"
#include "workbook/PendingCells.h"

namespace rc {

namespace {
constexpr size_t kArenaChunk = 256 * 1024;
constexpr size_t kSmallArenaChunks = 64;  // (16 MiB) then chunks of kLargeArenaChunk
constexpr size_t kLargeArenaChunk = 2 * 1024 * 1024;

// cap must be a power of two from 4 to 8192; the largest is the array of a listed row with room
// for 4,096 cells.
int SlotClass(size_t cap) { return std::countr_zero(cap) - 2; }  // 4 -> 0 ... 8192 -> 11
}  // namespace

// Unlike TErrorFormulaCell, which starts out as errError, a plain error cell must hold a definite
// value no greater than errNA.
TErrorCell::TErrorCell(uint16_t c, uint32_t r, uint16_t f, TCellError v) : TCell(ctError, c, r, f), FValue(v) {
  if (v == errError || v > errNA) throw Error("Invalid cell error value");
}

// formats may be null: format indexes are then taken as they are and counted in the store's own
// tally alone.
TCellStorage::TCellStorage(TCellFormats* formats) : formats_(formats) {}

// Clear gives usage counts back to the format table, so that table must outlive the store.
TCellStorage::~TCellStorage() { Clear(); }

// An empty format table gets a first entry before the lookup, so that Resolve has one to work
// with.
uint16_t TCellStorage::ResolveFormat(uint16_t f) const {
  if (!formats_) return f;
  if (formats_->Count() == 0) formats_->Add();
  return static_cast<uint16_t>(formats_->Resolve(f));
}

void TCellStorage::UseFormat(uint16_t f, int delta) {
  if (formats_ && f < formats_->Count()) (*formats_)[f].UsageCount += delta;
  // The store's own tally, so that Clear can give the counts back without
  // visiting every cell.
  if (f >= formatUse_.size()) formatUse_.resize(size_t{f} + 1, 0);
  formatUse_[f] += delta;
}

void* TCellStorage::ArenaAlloc(size_t n) {
  // The mask rounds up correctly only while kCellGrain is a power of two.
  n = (n + kCellGrain - 1) & ~(kCellGrain - 1);
  // A request that does not fit leaves the rest of the current chunk unused; only the last chunk
  // is ever cut from.
  if (arena_.chunks.empty() || arena_.chunkSize - arena_.used < n) NewArenaChunk(n);
  void* p = arena_.chunks.back().get() + arena_.used;
  arena_.used += n;
  return p;
}

void TCellStorage::NewArenaChunk(size_t n) {
  // From its second chunk on, a store's chunks are made present by the
  // prefaulting thread while the one before is used; a large store takes
  // larger chunks. operator new[] gives memory aligned for any fundamental
  // type; every piece taken from a chunk is a multiple of kCellGrain, which
  // keeps each aligned as cells and slot arrays need. A chunk is released
  // by delete[].
  const bool large = arena_.chunks.size() >= kSmallArenaChunks;
  const size_t usual = large ? kLargeArenaChunk : kArenaChunk;
  // A request above the usual size gets a chunk of exactly its own size, allocated directly and
  // not taken from the prefaulted ones.
  const size_t size = n > usual ? n : usual;
  const size_t held = arena_.ahead.Held();
  if (!arena_.chunks.empty() && size == usual) {
    arena_.chunks.push_back(arena_.ahead.Take(size));
  } else {
    arena_.chunks.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[size]));
  }
  // A chunk held ahead is already counted, so only the change in what is held is added to the
  // chunk's size. If 256 KiB were held before Take and nothing after it, the total stays the same.
  memory_ += size + arena_.ahead.Held() - held;
  arena_.chunkSize = size;
  arena_.used = 0;
}

// A freed cell's first bytes hold the pointer to the next free one of its class; taking a cell
// pops the head of that list.
void* TCellStorage::AllocCell(size_t size) {
  const size_t cls = CellClass(size);
  if (cls < kCellClasses && cellFree_[cls]) {
    void* p = cellFree_[cls];
    cellFree_[cls] = *static_cast<void**>(p);
    return p;
  }
  return ArenaAlloc(size);
}

// The cell must have been destroyed already, as the link overwrites its first bytes. Memory of a
// size beyond the classes is not reused and stays in its chunk until Clear.
void TCellStorage::ReleaseCellMemory(void* p, size_t size) {
  const size_t cls = CellClass(size);
  if (cls < kCellClasses) {
    *static_cast<void**>(p) = cellFree_[cls];
    cellFree_[cls] = p;
  }
}

// Leaves the slot and count_ to the caller. Format, kind and size are read before DestroyCell,
// since the cell can't be asked once its life has ended.
void TCellStorage::FreeCell(TCell* c) {
  if (!c) return;
  if (c == FLastCell) FLastCell = nullptr;
  UseFormat(c->FFormatIndex, -1);
  if (IsFormulaCell(c)) --formulaCells_;
  const size_t size = c->ObjectSize();
  DestroyCell(c);
  ReleaseCellMemory(c, size);
}

TCell** TCellStorage::AllocSlots(size_t n) {
  const int cls = SlotClass(n);
  TCell** p;
  if (slotFree_[cls]) {
    p = slotFree_[cls];
    slotFree_[cls] = reinterpret_cast<TCell**>(p[0]);
  } else {
    p = static_cast<TCell**>(ArenaAlloc(n * sizeof(TCell*)));
  }
  // Needed for both sources: a recycled array still holds its link and old pointers, and a new
  // chunk is uninitialised. A null slot means no cell.
  std::memset(p, 0, n * sizeof(TCell*));
  return p;
}

void TCellStorage::FreeSlots(TCell** p, size_t n) {
  const int cls = SlotClass(n);
  p[0] = reinterpret_cast<TCell*>(slotFree_[cls]);
  slotFree_[cls] = p;
}

// A row whose first column from 128 on comes while it holds at most this
// many cells is listed; a fuller one takes a directory at once.
constexpr size_t kListedAtMost = 64;

// Gives the address of the slot, which may itself hold null. Without create nothing is allocated
// and null is returned where the row has no place for the column. The address holds only until the
// row next changes its form, grows or shifts its list.
TCell** TCellStorage::SlotFor(int32_t c, int32_t r, bool create) {
  const auto ur = static_cast<uint32_t>(r);
  const auto uc = static_cast<uint32_t>(c);
  // noBlocks_ stands in for the table of a store with no rows, so GetNext can index FCells without
  // testing it first.
  if (FCells == noBlocks_) {
    if (!create) return nullptr;
    ownBlocks_ = std::make_unique<BlockRef[]>(kRowBlocks);
    FCells = ownBlocks_.get();
    memory_ += kRowBlocks * sizeof(BlockRef);
  }
  // Row 5000 is in block 4 (5000 >> 10), at place 904 (5000 & 1023).
  BlockRef& blk = FCells[ur >> 10];
  if (!blk) {
    if (!create) return nullptr;
    blk = std::make_unique<RowBlock>();
    memory_ += sizeof(RowBlock);
  }
  Row& row = blk->rows[ur & 1023];
  if (!row.cells) {
    if (!create) return nullptr;
    if (uc < 128) {
      // Column 5 needs 6 slots and gets 8; the capacity stays a power of two, as SlotClass
      // requires.
      const size_t cap = std::bit_ceil(std::max<size_t>(4, uc + 1));
      row.cells = AllocSlots(cap);
      row.cap = static_cast<uint16_t>(cap);
      return &row.cells[uc];
    }
    MakeListed(row, 4);
    return ListedSlot(row, uc, true);
  }
  if (row.cap) {
    if (uc < row.cap) return &row.cells[uc];
    if (!create) return nullptr;
    if (uc < 128) {
      const size_t cap = std::bit_ceil(size_t{uc} + 1);
      TCell** grown = AllocSlots(cap);
      std::memcpy(grown, row.cells, row.cap * sizeof(TCell*));
      FreeSlots(row.cells, row.cap);
      row.cells = grown;
      row.cap = static_cast<uint16_t>(cap);
      return &row.cells[uc];
    }
    // Column 128 or beyond ends the direct form. With 10 cells held the list gets room for 16, the
    // new one included; with 64 held the row becomes a directory.
    size_t held = 0;
    for (uint32_t i = 0; i < row.cap; ++i) held += row.cells[i] != nullptr;
    if (held < kListedAtMost) {
      MakeListed(row, std::bit_ceil(std::max<size_t>(4, held + 1)));
      return ListedSlot(row, uc, true);
    }
    MakeDirectory(row);
  } else if (row.listed) {
    return ListedSlot(row, uc, create);
  }
  // In a directory each slot holds a pointer to a block of 128 slots, stored as a cell pointer.
  // Column 300 is in block 2, at place 44.
  auto*& block = reinterpret_cast<TCell**&>(row.cells[uc >> 7]);
  if (!block) {
    if (!create) return nullptr;
    block = AllocSlots(128);
  }
  return &block[uc & 127];
}

// A direct row (or none) becomes a listed one with room for room cells.
void TCellStorage::MakeListed(Row& row, size_t room) {
  // The first room slots hold cell pointers and the column numbers follow as 16-bit values in the
  // second half. room must be a power of two, because the row keeps only its logarithm.
  TCell** list = AllocSlots(2 * room);
  auto* keys = reinterpret_cast<uint16_t*>(list + room);
  uint16_t used = 0;
  // Walking the columns upwards leaves the keys sorted, which ListedLowerBound depends on. A row
  // without an array has cap 0 and gives an empty list.
  for (uint32_t c = 0; c < row.cap; ++c)
    if (row.cells[c]) {
      list[used] = row.cells[c];
      keys[used++] = static_cast<uint16_t>(c);
    }
  if (row.cells) FreeSlots(row.cells, row.cap);
  row.cells = list;
  row.cap = 0;
  row.used = used;
  row.listed = 1;
  row.listLog = static_cast<uint8_t>(std::countr_zero(room));
}

// A direct or listed row becomes a directory of 128-column blocks.
void TCellStorage::MakeDirectory(Row& row) {
  TCell** dir = AllocSlots(128);
  auto put = [&](uint32_t c, TCell* cell) {
    auto*& block = reinterpret_cast<TCell**&>(dir[c >> 7]);
    if (!block) block = AllocSlots(128);
    block[c & 127] = cell;
  };
  // List entries whose cell is gone are dropped here, so a block is made only for columns that
  // still hold a cell.
  if (row.listed) {
    const uint16_t* keys = ListedKeys(row);
    for (uint32_t i = 0; i < row.used; ++i)
      if (row.cells[i]) put(keys[i], row.cells[i]);
    FreeSlots(row.cells, size_t{2} << row.listLog);
  } else {
    // A direct array never exceeds 128 slots, so it fits the first block whole.
    TCell** first = AllocSlots(128);
    std::memcpy(first, row.cells, row.cap * sizeof(TCell*));
    FreeSlots(row.cells, row.cap);
    dir[0] = reinterpret_cast<TCell*>(first);
  }
  row.cells = dir;
  row.cap = 0;
  row.used = 0;
  row.listed = 0;
  row.listLog = 0;
}

// An entry stays in the list after its cell is deleted, so a column that comes back finds its old
// place and nothing is inserted.
TCell** TCellStorage::ListedSlot(Row& row, uint32_t uc, bool create) {
  const uint32_t at = ListedLowerBound(row, uc);
  if (at < row.used && ListedKeys(row)[at] == uc) return &row.cells[at];
  if (!create) return nullptr;
  const size_t room = size_t{1} << row.listLog;
  if (row.used == room) {
    // Full: a directory when its blocks would cost no more than the list
    // grown (twice the room, columns included), else a list twice as large.
    // A directory of all 128 blocks costs 16,512 slots: a list of 4,096
    // cells is not grown further.
    const uint16_t* keys = ListedKeys(row);
    size_t blocks = 0;
    uint32_t last = ~0u;
    bool newBlock = true;
    for (uint32_t i = 0; i < row.used; ++i) {
      const uint32_t b = keys[i] >> 7;
      if (b != last) ++blocks;
      last = b;
      if (b == (uc >> 7)) newBlock = false;
    }
    blocks += newBlock;
    // With room for 64 the limit is 256 slots, so only cells within a single block make a
    // directory; with room for 128 up to three blocks do. Below 64 the list always grows.
    if (128 * (1 + blocks) <= 4 * room || room >= 4096) {
      MakeDirectory(row);
      auto*& block = reinterpret_cast<TCell**&>(row.cells[uc >> 7]);
      // MakeDirectory makes blocks only for the cells it moved, so the new column's block may not
      // exist yet.
      if (!block) block = AllocSlots(128);
      return &block[uc & 127];
    }
    TCell** grown = AllocSlots(4 * room);
    std::memcpy(grown, row.cells, room * sizeof(TCell*));
    // The keys start after the new room, twice the old one. Both copies must come before
    // FreeSlots, which overwrites the old array's first slot.
    std::memcpy(grown + 2 * room, keys, room * sizeof(uint16_t));
    FreeSlots(row.cells, 2 * room);
    row.cells = grown;
    ++row.listLog;
  }
  // Fetched again, since growing the list moves the keys.
  uint16_t* keys = ListedKeys(row);
  const size_t tail = row.used - at;
  std::memmove(&row.cells[at + 1], &row.cells[at], tail * sizeof(TCell*));
  std::memmove(&keys[at + 1], &keys[at], tail * sizeof(uint16_t));
  // The entry counts as used before its cell is there; readers skip null entries. Inserting column
  // 300 among 3, 200 and 900 shifts only 900.
  row.cells[at] = nullptr;
  keys[at] = static_cast<uint16_t>(uc);
  ++row.used;
  return &row.cells[at];
}

TCell* TCellStorage::GetCells(int32_t c, int32_t r) {
  if (FLastCell && FLastCell->FRow == static_cast<uint32_t>(r) && FLastCell->FCol == static_cast<uint32_t>(c))
    return FLastCell;
  // The store owns its cells: what Find gives is this store's to hand out.
  TCell* found = const_cast<TCell*>(Find(c, r));
  // A miss leaves the remembered cell as it was.
  if (found) FLastCell = found;
  return found;
}

// Takes over value: when the position is out of range or the old cell may not go, value is freed
// before the error is raised. A null value empties the slot, and storing the cell already there
// changes no counts.
void TCellStorage::Store(int32_t c, int32_t r, TCell* value, bool keepOldFormat) {
  if (!InRange(c, r)) {
    if (value) FreeCell(value);
    throw Error("Cell position out of range (column " + std::to_string(c) + ", row " + std::to_string(r) + ")");
  }
  FLastCell = value;
  TCell** slot = SlotFor(c, r, true);
  TCell* old = *slot;
  if (old && old != value) {
    try {
      // Comes before anything is changed, as recording a position can fail for lack of memory.
      NoteLeaving(old);
    } catch (...) {
      FLastCell = old;
      if (value) FreeCell(value);
      throw;
    }
    if (value && keepOldFormat && value->FFormatIndex != old->FFormatIndex) {
      // The new cell was counted under its own format, so the count moves along with the index;
      // otherwise Clear would give back the wrong numbers.
      UseFormat(value->FFormatIndex, -1);
      value->FFormatIndex = old->FFormatIndex;
      UseFormat(value->FFormatIndex, +1);
    }
    if (IsFormulaCell(old) && static_cast<TFormulaCell*>(old)->FSharedIndex != -1) {
      try {
        DeleteSharedFormula(old);
      } catch (...) {
        // The old cell stays where it is; the new one is not stored.
        FLastCell = old;
        if (value) FreeCell(value);
        throw;
      }
    }
    FreeCell(old);
    --count_;
  }
  if (value && old != value) ++count_;
  *slot = value;
  // Delete and SetNil do not lower this, so it can lie beyond the last row in use.
  if (value && value->CellType() != ctBlank && r > lastRowHint_) lastRowHint_ = r;
}

void TCellStorage::SetCells(int32_t c, int32_t r, TCell* value) { Store(c, r, value, true); }

void TCellStorage::SetCellsNotChangeFmt(int32_t c, int32_t r, TCell* value) { Store(c, r, value, false); }

// A text cell's pointer may stand for a load position or a tagged text and not a finished string;
// this records that such a cell leaves. It reads the cell, so it must run before FreeCell.
void TCellStorage::NoteLeaving(const TCell* old) {
  if (old->CellType() != ctString) return;
  const TXLSString* v = static_cast<const TStringCell*>(old)->FValue;
  if (IsLoadPosition(v)) leftLoadPositions_.push_back(LoadPositionIndex(v));
  if (IsTaggedText(v)) waitingTextsLeft_ = true;
}

void TCellStorage::Delete(int32_t c, int32_t r) {
  if (!InRange(c, r)) return;
  TCell** slot = SlotFor(c, r, false);
  if (!slot || !*slot) return;
  TCell* old = *slot;
  NoteLeaving(old);
  // Raises its error while the slot still holds the cell, so a refused deletion leaves the cell in
  // place.
  if (IsFormulaCell(old) && static_cast<TFormulaCell*>(old)->FSharedIndex != -1) DeleteSharedFormula(old);
  *slot = nullptr;
  FreeCell(old);
  --count_;
}

// Takes the cell out without ending it: it stays alive in the pools, with its format use and
// formula count still tallied. Clear later releases its memory.
void TCellStorage::SetNil(int32_t c, int32_t r) {
  if (!InRange(c, r)) return;
  TCell** slot = SlotFor(c, r, false);
  if (!slot || !*slot) return;
  if (*slot == FLastCell) FLastCell = nullptr;
  *slot = nullptr;
  --count_;
}

// Always raises, so Store and Delete can't replace or remove a cell whose FSharedIndex is set;
// Clear still drops it.
void TCellStorage::DeleteSharedFormula(TCell*) { throw Error("Can not delete shared formula"); }

// Must come before GetNext, also after Clear, which marks the walk as done. The store has a single
// cursor, so two walks can't be interleaved.
void TCellStorage::BeginIterate() {
  itRow_ = 0;
  itCol_ = 0;
  itDone_ = false;
}

// Goes row by row, columns ascending. The cursor is a row and the next column, not a slot, so a
// row may change its form between two calls.
TCell* TCellStorage::GetNext() {
  while (!itDone_) {
    if (itRow_ > static_cast<uint32_t>(kStoreMaxRow)) {
      itDone_ = true;
      break;
    }
    const RowBlock* b = FCells[itRow_ >> 10].get();
    if (!b) {
      // Skips the whole missing block: from row 5000 the walk goes on at row 5120.
      itRow_ = ((itRow_ >> 10) + 1) << 10;
      itCol_ = 0;
      continue;
    }
    const Row& row = b->rows[itRow_ & 1023];
    if (row.cells && row.listed) {
      for (uint32_t i = ListedLowerBound(row, itCol_); i < row.used; ++i)
        if (row.cells[i]) {
          itCol_ = ListedKeys(row)[i] + 1u;
          return row.cells[i];
        }
    } else if (row.cells) {
      while (itCol_ <= static_cast<uint32_t>(kStoreMaxCol)) {
        TCell* cell = nullptr;
        if (row.cap) {
          if (itCol_ >= row.cap) break;
          cell = row.cells[itCol_];
          ++itCol_;
        } else {
          TCell** blk = reinterpret_cast<TCell**>(row.cells[itCol_ >> 7]);
          if (!blk) {
            // Skips an absent block of columns: from column 130 to column 256.
            itCol_ = ((itCol_ >> 7) + 1) << 7;
            continue;
          }
          cell = blk[itCol_ & 127];
          ++itCol_;
        }
        if (cell) return cell;
      }
    }
    ++itRow_;
    itCol_ = 0;
  }
  return nullptr;
}

void TCellStorage::Clear() {
  // Only formula cells own memory of their own; the others end with the
  // pools that hold them.
  if (formulaCells_ > 0) {
    // Must run while the row table and the chunks still exist. The cells are only destroyed, not
    // put on free lists, because their chunks go next.
    ForEach([](TCell* c) {
      if (IsFormulaCell(c)) DestroyCell(c);
    });
  }
  if (formats_) {
    // The tally may reach past the end of the format table, as UseFormat records such indexes too.
    const size_t n = std::min(formatUse_.size(), formats_->Count());
    for (size_t f = 0; f < n; ++f) (*formats_)[f].UsageCount -= static_cast<int32_t>(formatUse_[f]);
  }
  formatUse_.clear();
  leftLoadPositions_.clear();
  // Set without looking at the cells, as those dropped may have included tagged texts.
  waitingTextsLeft_ = true;
  formulaCells_ = 0;
  FCells = noBlocks_;
  ownBlocks_.reset();
  arena_.ahead.Drop();
  arena_.chunks.clear();
  arena_.used = arena_.chunkSize = 0;
  // The free lists point into the chunks just released, so they must be emptied before the store
  // is used again.
  for (auto& f : cellFree_) f = nullptr;
  for (auto& f : slotFree_) f = nullptr;
  memory_ = 0;
  count_ = 0;
  FLastCell = nullptr;
  lastRowHint_ = -1;
  itDone_ = true;
}

// Bounds of the cells (of the non-blank cells only when skipBlank); all 0
// when there is none. The first bounds start from startCol/startRow.
void TCellStorage::CalcBounds(bool skipBlank, uint32_t startCol, uint32_t startRow) {
  bool any = false;
  uint32_t fc = startCol, fr = startRow, lc = 0, lr = 0;
  ForEach([&](const TCell* c) {
    if (skipBlank && c->CellType() == ctBlank) return;
    any = true;
    fc = std::min<uint32_t>(fc, c->FCol);
    lc = std::max<uint32_t>(lc, c->FCol);
    fr = std::min(fr, c->FRow);
    lr = std::max(lr, c->FRow);
  });
  if (!any) fc = fr = lc = lr = 0;
  FFirstCol = fc;
  FFirstRow = fr;
  FLastCol = lc;
  FLastRow = lr;
}

void TCellStorage::CalcDimensions() {
  CalcBounds(false, static_cast<uint32_t>(MaxColIndex), static_cast<uint32_t>(MaxRowIndex));
}

void TCellStorage::CalcDimensionsEx() { CalcBounds(true, 0x7FFFFFFF, 0x7FFFFFFF); }

}  // namespace rc
