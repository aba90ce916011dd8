// Cell store: replacement and formats, iteration order, rows that grow
// into the column directory, dimensions from the cells, positions outside
// the store, deletion and the lookup cache, every kind of cell freed and its
// memory reused.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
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

// Rows through each of their forms (direct, listed, directory) in every
// order of writing, compared with a plain map: lookups, iteration, the
// last row, deletes and replacement within a form and across the moves.
TEST(CellStorage, RowFormsKeepEveryCellInEveryOrder) {
  struct Case {
    const char* what;
    std::vector<int> cols;
  };
  std::vector<Case> cases = {
      {"one cell at the last column", {16383}},
      {"a roster row, then one far right", {0, 1, 2, 5, 16383}},
      {"far right first, then the front", {16383, 16000, 0, 1, 127, 128}},
      {"descending from the last column", {}},
      {"spread over every block (listed, then a directory)", {}},
      {"a dense far block (a directory early)", {}},
      {"direct with many cells, then past 128", {}},
  };
  for (int c = 16383; c > 16383 - 300; --c) cases[3].cols.push_back(c);
  for (int i = 0; i < 3000; ++i) cases[4].cols.push_back((i * 7919) % 16384);
  for (int c = 9000; c < 9300; ++c) cases[5].cols.push_back(c);
  for (int c = 0; c < 100; ++c) cases[6].cols.push_back(c);
  cases[6].cols.push_back(5000);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Store s;
    std::map<std::pair<int, int>, double> want;  // (row, col)
    int v = 0;
    for (int r : {3, 1048575})
      for (int c : k.cols) {
        s.Num(c, r, 0, ++v);
        want[{r, c}] = v;
      }
    // A replacement and deletes, the deleted ones looked up again.
    const int c0 = k.cols.front();
    s.Num(c0, 3, 0, -1);
    want[{3, c0}] = -1;
    for (size_t i = 1; i < k.cols.size(); i += 3) {
      s.cells.Delete(k.cols[i], 1048575);
      want.erase({1048575, k.cols[i]});
    }
    EXPECT_EQ(s.cells.Count(), want.size());
    std::vector<std::pair<int, int>> order;
    for (const auto& [pos, value] : want) {
      const TCell* cell = s.cells.Find(pos.second, pos.first);
      ASSERT_NE(cell, nullptr) << pos.second << "," << pos.first;
      EXPECT_EQ(static_cast<const TFloatCell*>(cell)->FValue, value);
      EXPECT_EQ(s.cells.GetCells(pos.second, pos.first), cell);
      order.emplace_back(pos.second, pos.first);
    }
    for (size_t i = 1; i < k.cols.size(); i += 3) EXPECT_EQ(s.cells.Find(k.cols[i], 1048575), nullptr);
    for (int c : {4, 129, 16382, 8191})
      if (!want.count({3, c})) {
        EXPECT_EQ(s.cells.Find(c, 3), nullptr) << c;
      }
    EXPECT_EQ(s.Iterated(), order);
    EXPECT_EQ(s.cells.LastRowWith([](const TCell*) { return true; }), want.rbegin()->first.first);
  }
}

// A row costs what it holds: a cell at the last column of each of many rows
// takes about a hundred bytes a row, not a column directory.
TEST(CellStorage, FarRightCellsCostWhatTheRowsHold) {
  Store s;
  constexpr int kRows = 100000;
  for (int r = 0; r < kRows; ++r) s.Num(16383, r, 0, r);
  EXPECT_LT(s.cells.MemoryUsed(), size_t{kRows} * 128);
  EXPECT_EQ(static_cast<TFloatCell*>(s.cells.GetCells(16383, kRows - 1))->FValue, kRows - 1);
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

// Every kind of cell, made by the store with a value from n, and how to
// check it: the kind is the cell's own byte, it is freed as its own class
// (the formula kinds own memory) and its memory goes back by its size.
struct KindCase {
  TCellType kind;
  size_t size;
  TCell* (*make)(TCellStorage&, uint16_t c, uint32_t r, int n);
  bool (*holds)(const TCell*, int n);
};

std::u16string Owned(int n) { return std::u16string(40 + n % 7, static_cast<char16_t>(u'a' + n % 26)); }
std::vector<uint8_t> Tokens(int n) { return std::vector<uint8_t>(30 + n % 5, static_cast<uint8_t>(n)); }
TXLSString* FakeText(int n) { return reinterpret_cast<TXLSString*>(uintptr_t{0x1000} + uintptr_t(n) * 16); }

template <class T>
T* Formula(TCellStorage& s, uint16_t c, uint32_t r, int n) {
  auto* f = s.NewCell<T>(c, r, 0);
  f->FPTGS = Tokens(n);
  return f;
}
template <class T>
bool FormulaHolds(const TCell* c, int n) {
  return static_cast<const T*>(c)->FPTGS == Tokens(n);
}

const std::vector<KindCase> kKinds = {
    {ctBlank, sizeof(TBlankCell), [](TCellStorage& s, uint16_t c, uint32_t r, int) -> TCell* {
       return s.NewCell<TBlankCell>(c, r, 0);
     },
     [](const TCell*, int) { return true; }},
    {ctInteger, sizeof(TIntegerCell), [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       return s.NewCell<TIntegerCell>(c, r, 0, n);
     },
     [](const TCell* c, int n) { return static_cast<const TIntegerCell*>(c)->FValue == n; }},
    {ctFloat, sizeof(TFloatCell), [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       return s.NewCell<TFloatCell>(c, r, 0, n + 0.5);
     },
     [](const TCell* c, int n) { return static_cast<const TFloatCell*>(c)->FValue == n + 0.5; }},
    {ctString, sizeof(TStringCell), [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       return s.NewCell<TStringCell>(c, r, 0, FakeText(n));
     },
     [](const TCell* c, int n) { return static_cast<const TStringCell*>(c)->FValue == FakeText(n); }},
    {ctBoolean, sizeof(TBooleanCell), [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       return s.NewCell<TBooleanCell>(c, r, 0, n % 2 == 1);
     },
     [](const TCell* c, int n) { return static_cast<const TBooleanCell*>(c)->FValue == n % 2; }},
    {ctError, sizeof(TErrorCell), [](TCellStorage& s, uint16_t c, uint32_t r, int) -> TCell* {
       return s.NewCell<TErrorCell>(c, r, 0, errNA);
     },
     [](const TCell* c, int) { return static_cast<const TErrorCell*>(c)->FValue == errNA; }},
    {ctNumberFormula, sizeof(TNumberFormulaCell), [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       auto* f = Formula<TNumberFormulaCell>(s, c, r, n);
       f->FNumberValue = n;
       return f;
     },
     [](const TCell* c, int n) {
       return FormulaHolds<TNumberFormulaCell>(c, n) && static_cast<const TNumberFormulaCell*>(c)->FNumberValue == n;
     }},
    {ctStringFormula, sizeof(TStringFormulaCell), [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       auto* f = Formula<TStringFormulaCell>(s, c, r, n);
       f->FStringValue = Owned(n);
       return f;
     },
     [](const TCell* c, int n) {
       return FormulaHolds<TStringFormulaCell>(c, n) &&
              static_cast<const TStringFormulaCell*>(c)->FStringValue == Owned(n);
     }},
    {ctBooleanFormula, sizeof(TBooleanFormulaCell), [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       auto* f = Formula<TBooleanFormulaCell>(s, c, r, n);
       f->FBooleanValue = 1;
       return f;
     },
     [](const TCell* c, int n) {
       return FormulaHolds<TBooleanFormulaCell>(c, n) && static_cast<const TBooleanFormulaCell*>(c)->FBooleanValue == 1;
     }},
    {ctErrorFormula, sizeof(TErrorFormulaCell), [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       auto* f = Formula<TErrorFormulaCell>(s, c, r, n);
       f->FErrorValue = errDiv0;
       return f;
     },
     [](const TCell* c, int n) {
       return FormulaHolds<TErrorFormulaCell>(c, n) && static_cast<const TErrorFormulaCell*>(c)->FErrorValue == errDiv0;
     }},
    {ctNumberArrayFormula, sizeof(TNumberArrayFormulaCell),
     [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       auto* f = Formula<TNumberArrayFormulaCell>(s, c, r, n);
       f->FArray = Tokens(n + 1);
       f->FNumberValue = n;
       return f;
     },
     [](const TCell* c, int n) {
       const auto* f = static_cast<const TNumberArrayFormulaCell*>(c);
       return FormulaHolds<TNumberArrayFormulaCell>(c, n) && f->FArray == Tokens(n + 1) && f->FNumberValue == n;
     }},
    {ctStringArrayFormula, sizeof(TStringArrayFormulaCell),
     [](TCellStorage& s, uint16_t c, uint32_t r, int n) -> TCell* {
       auto* f = Formula<TStringArrayFormulaCell>(s, c, r, n);
       f->FArray = Tokens(n + 1);
       f->FStringValue = Owned(n);
       return f;
     },
     [](const TCell* c, int n) {
       const auto* f = static_cast<const TStringArrayFormulaCell*>(c);
       return FormulaHolds<TStringArrayFormulaCell>(c, n) && f->FArray == Tokens(n + 1) && f->FStringValue == Owned(n);
     }},
};

TEST(CellStorage, EveryKindIsFreedAsItsOwnClassAndItsMemoryReused) {
  // Each round fills rows with every kind (shifted by row), then frees
  // them by replacement with another kind, by deletion and by clearing;
  // values read back after each step show that no two live cells share
  // memory, and the leak checker of the sanitizer build sees what a
  // formula cell freed as another class would leave behind.
  TCellFormats formats;
  formats.AddDefaults(21);
  TCellValues s(&formats, nullptr);
  const int kinds = static_cast<int>(kKinds.size());
  constexpr int kRows = 300;
  auto kindAt = [&](int c, int r, int shift) { return (c + r + shift) % kinds; };
  auto fill = [&](int shift) {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kinds; ++c) {
        const KindCase& k = kKinds[kindAt(c, r, shift)];
        TCell* cell = k.make(s, static_cast<uint16_t>(c), static_cast<uint32_t>(r), r * kinds + c + shift);
        ASSERT_EQ(cell->CellType(), k.kind);
        ASSERT_EQ(cell->ObjectSize(), k.size);
        s.SetCells(c, r, cell);
      }
  };
  auto check = [&](int shift, bool evenRowsOnly) {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kinds; ++c) {
        const TCell* cell = s.Find(c, r);
        if (evenRowsOnly && r % 2 == 1) {
          ASSERT_EQ(cell, nullptr);
          continue;
        }
        const KindCase& k = kKinds[kindAt(c, r, shift)];
        ASSERT_NE(cell, nullptr);
        ASSERT_EQ(cell->CellType(), k.kind) << c << "," << r;
        ASSERT_TRUE(k.holds(cell, r * kinds + c + shift)) << "kind " << int(k.kind) << " at " << c << "," << r;
      }
  };
  for (int round = 0; round < 2; ++round) {
    fill(0);
    check(0, false);
    fill(5);  // each cell replaced by one of another kind
    check(5, false);
    for (int r = 1; r < kRows; r += 2)
      for (int c = 0; c < kinds; ++c) s.Delete(c, r);
    check(5, true);
    fill(3);  // freed memory of every size class taken again
    check(3, false);
    EXPECT_EQ(s.Count(), size_t(kRows) * kinds);
    EXPECT_EQ(formats[0].UsageCount, kRows * kinds);
    s.Clear();
    EXPECT_EQ(formats[0].UsageCount, 0);
  }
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
