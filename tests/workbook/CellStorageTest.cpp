// Cell store: replacement and formats, iteration order, rows that grow
// into the column directory, dimensions from the cells, positions outside
// the store, deletion and the lookup cache.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/Error.h"
#include "workbook/CellStorage4.h"

namespace rc {
namespace {

struct Store {
  TCellFormats formats;
  TCellValues cells{&formats, nullptr};
  Store() { formats.AddDefaults(21); }
  ~Store() { cells.Clear(); }
  TFloatCell* Num(int32_t c, int32_t r, uint16_t fmt, double v) {
    auto* cell = cells.NewCell<TFloatCell>(static_cast<uint16_t>(c), static_cast<uint32_t>(r), fmt, v);
    cells.SetCells(c, r, cell);
    return cell;
  }
  TBlankCell* Blank(int32_t c, int32_t r) {
    auto* cell = cells.NewCell<TBlankCell>(static_cast<uint16_t>(c), static_cast<uint32_t>(r), 0);
    cells.SetCells(c, r, cell);
    return cell;
  }
  std::vector<std::pair<int, int>> Iterated() {
    std::vector<std::pair<int, int>> v;
    cells.BeginIterate();
    while (TCell* c = cells.GetNext()) v.emplace_back(c->FCol, c->FRow);
    std::vector<std::pair<int, int>> w;
    cells.ForEach([&](const TCell* c) { w.emplace_back(c->FCol, c->FRow); });
    EXPECT_EQ(v, w);
    return v;
  }
};

TEST(CellStorage, ReplacementKeepsTheFirstCellsFormat) {
  Store s;
  s.Num(2, 3, 5, 1.0);
  TFloatCell* second = s.Num(2, 3, 9, 2.0);
  ASSERT_EQ(s.cells.GetCells(2, 3), second);
  EXPECT_EQ(second->FValue, 2.0);
  EXPECT_EQ(second->FFormatIndex, 5);
  EXPECT_EQ(s.formats[5].UsageCount, 1);
  EXPECT_EQ(s.formats[9].UsageCount, 0);
  EXPECT_EQ(s.cells.Count(), 1u);

  // The variant that keeps the new cell's own format.
  auto* third = s.cells.NewCell<TFloatCell>(2, 3, 9, 3.0);
  s.cells.SetCellsNotChangeFmt(2, 3, third);
  EXPECT_EQ(third->FFormatIndex, 9);
  EXPECT_EQ(s.formats[5].UsageCount, 0);
  EXPECT_EQ(s.formats[9].UsageCount, 1);
  EXPECT_EQ(s.cells.Count(), 1u);
}

TEST(CellStorage, FormatIndexBeyondTheTable) {
  struct Case {
    size_t tableSize;
    uint16_t fmt;
    uint16_t expect;
  };
  for (const Case& k : std::vector<Case>{{21, 3, 3}, {21, 21, 15}, {21, 0xFFFF, 15}, {10, 12, 0}, {0, 7, 0}}) {
    TCellFormats f;
    f.AddDefaults(k.tableSize);
    TCellValues cells(&f, nullptr);
    auto* c = cells.NewCell<TBlankCell>(0, 0, k.fmt);
    cells.SetCells(0, 0, c);
    EXPECT_EQ(c->FFormatIndex, k.expect) << k.tableSize << "/" << k.fmt;
    ASSERT_GE(f.Count(), 1u);  // an empty table gains one default entry
    EXPECT_EQ(f[k.expect].UsageCount, 1);
    cells.Clear();
    EXPECT_EQ(f[k.expect].UsageCount, 0);
  }
}

TEST(CellStorage, IterationInRowThenColumnOrder) {
  Store s;
  s.Num(200, 2000, 0, 3);
  s.Num(0, 0, 0, 1);
  s.Num(5, 2000, 0, 2);
  EXPECT_EQ(s.Iterated(), (std::vector<std::pair<int, int>>{{0, 0}, {5, 2000}, {200, 2000}}));
}

TEST(CellStorage, RowsGrowIntoTheColumnDirectoryAndKeepEveryCell) {
  Store s;
  // Back-to-back stores along one row, past 128 columns, then a cell in
  // front again and one at the last column.
  std::vector<int> cols;
  for (int c = 3; c < 300; c += 1) cols.push_back(c);
  cols.push_back(16383);
  cols.push_back(0);
  cols.push_back(1);
  for (int c : cols) s.Num(c, 7, 0, c);
  for (int c : cols) {
    TCell* cell = s.cells.GetCells(c, 7);
    ASSERT_NE(cell, nullptr) << c;
    EXPECT_EQ(static_cast<TFloatCell*>(cell)->FValue, c);
  }
  EXPECT_EQ(s.cells.GetCells(2, 7), nullptr);
  EXPECT_EQ(s.cells.GetCells(300, 7), nullptr);
  EXPECT_EQ(s.cells.GetCells(16382, 7), nullptr);
  EXPECT_EQ(s.cells.Count(), cols.size());
  const auto it = s.Iterated();
  ASSERT_EQ(it.size(), cols.size());
  for (size_t i = 1; i < it.size(); ++i) EXPECT_LT(it[i - 1].first, it[i].first);

  // Many rows, three cells each, across row blocks.
  for (int r = 0; r < 5000; r += 3)
    for (int c = 0; c < 3; ++c) s.Num(c, r, 0, r * 10 + c);
  for (int r = 0; r < 5000; r += 3)
    for (int c = 0; c < 3; ++c) {
      TCell* cell = s.cells.GetCells(c, r);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(static_cast<TFloatCell*>(cell)->FValue, r * 10 + c);
    }
  EXPECT_EQ(s.cells.GetCells(0, 1048575), nullptr);
  s.Num(16383, 1048575, 0, 42);
  EXPECT_EQ(static_cast<TFloatCell*>(s.cells.GetCells(16383, 1048575))->FValue, 42);
}

TEST(CellStorage, DimensionsWithAndWithoutBlankCells) {
  MaxColIndex = kStoreMaxCol;
  MaxRowIndex = kStoreMaxRow;
  Store s;
  s.cells.CalcDimensions();
  EXPECT_EQ(s.cells.FFirstCol + s.cells.FLastCol + s.cells.FFirstRow + s.cells.FLastRow, 0u);

  s.Blank(4, 10);
  s.Blank(9, 20);
  s.cells.CalcDimensionsEx();
  EXPECT_EQ(s.cells.FFirstCol, 0u);
  EXPECT_EQ(s.cells.FLastCol, 0u);
  EXPECT_EQ(s.cells.FFirstRow, 0u);
  EXPECT_EQ(s.cells.FLastRow, 0u);
  s.cells.CalcDimensions();
  EXPECT_EQ(s.cells.FFirstCol, 4u);
  EXPECT_EQ(s.cells.FLastCol, 9u);
  EXPECT_EQ(s.cells.FFirstRow, 10u);
  EXPECT_EQ(s.cells.FLastRow, 20u);

  s.Num(6, 15, 0, 1);
  s.cells.CalcDimensionsEx();
  EXPECT_EQ(s.cells.FFirstCol, 6u);
  EXPECT_EQ(s.cells.FLastCol, 6u);
  EXPECT_EQ(s.cells.FFirstRow, 15u);
  EXPECT_EQ(s.cells.FLastRow, 15u);
}

TEST(CellStorage, PositionsOutsideTheStore) {
  Store s;
  s.Num(0, 0, 0, 1);
  s.Num(16383, 0, 0, 2);
  for (auto [c, r] : std::vector<std::pair<int32_t, int32_t>>{
           {-1, 0}, {0, -1}, {16384, 0}, {0, 1048576}, {-65536, 0}, {65536, 0}, {INT32_MIN, INT32_MIN}}) {
    EXPECT_EQ(s.cells.GetCells(c, r), nullptr) << c << "," << r;
    auto* cell = s.cells.NewCell<TFloatCell>(0, 0, 0, 9.0);
    EXPECT_THROW(s.cells.SetCells(c, r, cell), Error);
    s.cells.Delete(c, r);
    s.cells.SetNil(c, r);
  }
  EXPECT_EQ(s.cells.Count(), 2u);
  EXPECT_EQ(static_cast<TFloatCell*>(s.cells.GetCells(0, 0))->FValue, 1);
}

TEST(CellStorage, DeleteSetNilAndTheLookupCache) {
  Store s;
  s.Num(1, 1, 0, 1);
  ASSERT_NE(s.cells.GetCells(1, 1), nullptr);  // now cached
  s.cells.Delete(1, 1);
  EXPECT_EQ(s.cells.GetCells(1, 1), nullptr);
  EXPECT_EQ(s.cells.Count(), 0u);
  s.cells.Delete(1, 1);  // nothing there: no effect
  EXPECT_EQ(s.cells.Count(), 0u);

  TFloatCell* moved = s.Num(2, 2, 0, 5);
  ASSERT_EQ(s.cells.GetCells(2, 2), moved);
  s.cells.SetNil(2, 2);
  EXPECT_EQ(s.cells.GetCells(2, 2), nullptr);
  EXPECT_EQ(s.cells.Count(), 0u);
  moved->FCol = 3;
  s.cells.SetCells(3, 2, moved);  // the same object, stored elsewhere
  EXPECT_EQ(s.cells.GetCells(3, 2), moved);
  EXPECT_EQ(moved->FValue, 5);

  // A store of nothing empties the slot and frees the cell.
  s.cells.SetCells(3, 2, nullptr);
  EXPECT_EQ(s.cells.GetCells(3, 2), nullptr);
  EXPECT_EQ(s.cells.Count(), 0u);
  // Freed memory is reused for new cells without confusing lookups.
  for (int i = 0; i < 10; ++i) s.Num(i, 9, 0, i);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<TFloatCell*>(s.cells.GetCells(i, 9))->FValue, i);
}

TEST(CellStorage, ErrorCellRefusesNoErrorValue) {
  Store s;
  try {
    s.cells.NewCell<TErrorCell>(0, 0, 0, errError);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid cell error value");
  }
  EXPECT_EQ(s.cells.Count(), 0u);
  EXPECT_EQ(s.formats[0].UsageCount, 0);
  auto* ok = s.cells.NewCell<TErrorCell>(0, 0, 0, errNA);
  s.cells.SetCells(0, 0, ok);
  EXPECT_EQ(ok->CellType(), ctError);
}

TEST(CellStorage, ClearFreesEverythingAndStartsOver) {
  Store s;
  for (int r = 0; r < 3000; ++r) s.Num(r % 200, r, 0, r);
  auto* f = s.cells.NewCell<TStringFormulaCell>(1, 1, 0);
  f->FStringValue = std::u16string(100, u'x');
  s.cells.SetCells(1, 1, f);
  EXPECT_GT(s.cells.MemoryUsed(), 0u);
  s.cells.Clear();
  EXPECT_EQ(s.cells.Count(), 0u);
  EXPECT_EQ(s.cells.MemoryUsed(), 0u);
  EXPECT_EQ(s.cells.GetCells(1, 1), nullptr);
  EXPECT_TRUE(s.Iterated().empty());
  s.Num(1, 1, 0, 7);
  EXPECT_EQ(static_cast<TFloatCell*>(s.cells.GetCells(1, 1))->FValue, 7);
}

TEST(CellStorage, LargeStoreKeepsEveryCellThroughChunksMadePresentAhead) {
  // Beyond a few chunks the store takes its memory ahead, made present by
  // another thread; every cell must read back, also after a clear and a
  // refill, and a store dropped while a chunk is still being made present
  // must wait for it.
  Store s;
  constexpr int kRows = 200000;
  for (int round = 0; round < 2; ++round) {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < 3; ++c) s.Num(c, r, 0, r * 3 + c + round);
    ASSERT_EQ(s.cells.Count(), size_t{kRows} * 3);
    for (int r = 0; r < kRows; r += 997)
      ASSERT_EQ(static_cast<const TFloatCell*>(s.cells.Find(2, r))->FValue, r * 3 + 2 + round) << r;
    EXPECT_GT(s.cells.MemoryUsed(), size_t{kRows} * 3 * sizeof(TFloatCell));
    s.cells.Clear();
  }
  Store dropped;
  for (int r = 0; r < kRows; ++r) dropped.Num(0, r, 0, r);
}

TEST(CellStorage, LastRowWithACellSearchedFromTheTop) {
  auto nonBlank = [](const TCell* c) { return c->CellType() != ctBlank; };
  Store s;
  EXPECT_EQ(s.cells.LastRowWith(nonBlank), -1);
  s.Num(3, 5, 0, 1);
  s.Num(200, 70000, 0, 2);  // a row in directory mode, in a later block
  s.Blank(0, 900000);       // blank cells above do not count
  s.Blank(300, 800000);
  EXPECT_EQ(s.cells.LastRowWith(nonBlank), 70000);
  s.cells.Delete(200, 70000);
  EXPECT_EQ(s.cells.LastRowWith(nonBlank), 5);
  EXPECT_EQ(s.cells.LastRowWith([](const TCell*) { return true; }), 900000);
}

TEST(CellStorage, PlainStoreRefusesToDeleteASharedFormula) {
  TCellStorage plain;
  auto* f = plain.NewCell<TNumberFormulaCell>(0, 0, 0);
  f->FSharedIndex = 2;
  plain.SetCells(0, 0, f);
  try {
    plain.Delete(0, 0);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Can not delete shared formula");
  }
  // Replacing it fails the same way and keeps the old cell in place.
  auto* n = plain.NewCell<TFloatCell>(0, 0, 0, 1.0);
  EXPECT_THROW(plain.SetCells(0, 0, n), Error);
  EXPECT_EQ(plain.GetCells(0, 0), f);
  EXPECT_EQ(plain.Count(), 1u);
  f->FSharedIndex = -1;
}

}  // namespace
}  // namespace rc
