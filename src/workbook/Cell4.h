// The cell kinds of a sheet. Every cell knows its position and the index of
// its cell format; the value fields depend on the kind. Cells live in a
// sheet's cell store, which owns them and allocates them from its pools.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "workbook/SST4.h"
#include "workbook/Types.h"

namespace rc {

enum TFormulaOption : uint8_t { foACA = 1, foBX = 2, foCA = 4, foDEL1 = 8, foDEL2 = 16, foDT2D = 32, foDTR = 64 };
using TFormulaOptions = uint8_t;

// A cell's kind is a byte of the cell itself, set by the constructor of
// its class: cells carry no table of virtual functions, so a text cell
// takes 24 bytes and a whole number 16. The store creates cells of a known
// class and frees them through DestroyCell, which ends each as its own
// class (the formula kinds own memory).
class TCell {
 public:
  TCellType CellType() const { return FKind; }
  // The size of the cell's own class.
  size_t ObjectSize() const;

  uint16_t FOptions = 0;
  uint16_t FCol;
  uint32_t FRow;
  uint16_t FFormatIndex;

 protected:
  TCell(TCellType kind, uint16_t col, uint32_t row, uint16_t format)
      : FCol(col), FRow(row), FFormatIndex(format), FKind(kind) {}
  // Only as part of a cell of a known class (see DestroyCell).
  ~TCell() = default;

 private:
  TCellType FKind;
};

class TBlankCell : public TCell {
 public:
  TBlankCell(uint16_t c, uint32_t r, uint16_t f) : TCell(ctBlank, c, r, f) {}
};

class TIntegerCell : public TCell {
 public:
  TIntegerCell(uint16_t c, uint32_t r, uint16_t f, int32_t v) : TCell(ctInteger, c, r, f), FValue(v) {}
  int32_t FValue;
};

class TFloatCell : public TCell {
 public:
  TFloatCell(uint16_t c, uint32_t r, uint16_t f, double v) : TCell(ctFloat, c, r, f), FValue(v) {}
  double FValue;
};

class TStringCell : public TCell {
 public:
  TStringCell(uint16_t c, uint32_t r, uint16_t f, TXLSString* v) : TCell(ctString, c, r, f), FValue(v) {}
  TXLSString* FValue;  // not owned
};

class TBooleanCell : public TCell {
 public:
  TBooleanCell(uint16_t c, uint32_t r, uint16_t f, bool v) : TCell(ctBoolean, c, r, f), FValue(v ? 1 : 0) {}
  uint8_t FValue;
};

class TErrorCell : public TCell {
 public:
  // "Invalid cell error value" for errError.
  TErrorCell(uint16_t c, uint32_t r, uint16_t f, TCellError v);
  TCellError FValue;
};

class TFormulaCell : public TCell {
 public:
  std::vector<uint8_t> FPTGS;  // tokens (legacy) or UTF-16 formula text (Open XML)
  uint32_t FFmlaSize = 0;
  bool FCalculated = false;
  bool FIsEx12 = false;
  TFormulaOptions FFormulaOptions = foCA;
  int16_t FSharedIndex = -1;
  uint32_t FDataSize() const { return static_cast<uint32_t>(FPTGS.size()); }

 protected:
  using TCell::TCell;
};

class TNumberFormulaCell : public TFormulaCell {
 public:
  TNumberFormulaCell(uint16_t c, uint32_t r, uint16_t f) : TFormulaCell(ctNumberFormula, c, r, f) {}
  double FNumberValue = 0;
};

class TStringFormulaCell : public TFormulaCell {
 public:
  TStringFormulaCell(uint16_t c, uint32_t r, uint16_t f) : TFormulaCell(ctStringFormula, c, r, f) {}
  std::u16string FStringValue;
  // While the load's string table is still being filled: the write number
  // of the table position its text comes from (TSheets::EndLoad fills the
  // text in); -1 otherwise.
  int64_t FHeldWrite = -1;
};

class TBooleanFormulaCell : public TFormulaCell {
 public:
  TBooleanFormulaCell(uint16_t c, uint32_t r, uint16_t f) : TFormulaCell(ctBooleanFormula, c, r, f) {}
  uint8_t FBooleanValue = 0;
};

class TErrorFormulaCell : public TFormulaCell {
 public:
  TErrorFormulaCell(uint16_t c, uint32_t r, uint16_t f) : TFormulaCell(ctErrorFormula, c, r, f) {}
  TCellError FErrorValue = errError;
};

class TBaseArrayFormulaCell : public TFormulaCell {
 public:
  std::vector<uint8_t> FArray;
  bool FIsChild = false;
  uint32_t FArraySize() const { return static_cast<uint32_t>(FArray.size()); }

 protected:
  using TFormulaCell::TFormulaCell;
};

class TNumberArrayFormulaCell : public TBaseArrayFormulaCell {
 public:
  TNumberArrayFormulaCell(uint16_t c, uint32_t r, uint16_t f) : TBaseArrayFormulaCell(ctNumberArrayFormula, c, r, f) {}
  double FNumberValue = 0;
};

class TStringArrayFormulaCell : public TBaseArrayFormulaCell {
 public:
  TStringArrayFormulaCell(uint16_t c, uint32_t r, uint16_t f) : TBaseArrayFormulaCell(ctStringArrayFormula, c, r, f) {}
  std::u16string FStringValue;
};

static_assert(sizeof(TBlankCell) <= 16 && sizeof(TIntegerCell) == 16 && sizeof(TBooleanCell) <= 16 &&
              sizeof(TErrorCell) <= 16);
static_assert(sizeof(TFloatCell) == 24 && sizeof(TStringCell) == 24);

// Calls f(cell as its own class) for the class that cell's kind names.
template <class F>
decltype(auto) VisitCell(TCell* c, F&& f) {
  switch (c->CellType()) {
    case ctBlank: return f(static_cast<TBlankCell*>(c));
    case ctInteger: return f(static_cast<TIntegerCell*>(c));
    case ctFloat: return f(static_cast<TFloatCell*>(c));
    case ctString: return f(static_cast<TStringCell*>(c));
    case ctBoolean: return f(static_cast<TBooleanCell*>(c));
    case ctError: return f(static_cast<TErrorCell*>(c));
    case ctNumberFormula: return f(static_cast<TNumberFormulaCell*>(c));
    case ctStringFormula: return f(static_cast<TStringFormulaCell*>(c));
    case ctBooleanFormula: return f(static_cast<TBooleanFormulaCell*>(c));
    case ctErrorFormula: return f(static_cast<TErrorFormulaCell*>(c));
    case ctNumberArrayFormula: return f(static_cast<TNumberArrayFormulaCell*>(c));
    case ctStringArrayFormula: return f(static_cast<TStringArrayFormulaCell*>(c));
    case ctNone:
    case ctNotUsed: break;
  }
  __builtin_unreachable();  // every constructor sets one of the kinds above
}

inline size_t TCell::ObjectSize() const {
  return VisitCell(const_cast<TCell*>(this), [](auto* c) { return sizeof(*c); });
}

// Ends the cell's life as its own class; its memory stays with the caller.
inline void DestroyCell(TCell* c) {
  VisitCell(c, [](auto* cell) {
    using T = std::remove_pointer_t<decltype(cell)>;
    cell->~T();
  });
}

inline bool IsFormulaCell(const TCell* c) { return c->CellType() >= ctNumberFormula; }

}  // namespace rc
