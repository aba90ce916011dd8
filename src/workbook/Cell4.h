// The cell kinds of a sheet. Every cell knows its position and the index of
// its cell format; the value fields depend on the kind. Cells live in a
// sheet's cell store, which owns them and allocates them from its pools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "workbook/SST4.h"
#include "workbook/Types.h"

namespace rc {

enum TFormulaOption : uint8_t { foACA = 1, foBX = 2, foCA = 4, foDEL1 = 8, foDEL2 = 16, foDT2D = 32, foDTR = 64 };
using TFormulaOptions = uint8_t;

class TCell {
 public:
  TCell(uint16_t col, uint32_t row, uint16_t format) : FCol(col), FRow(row), FFormatIndex(format) {}
  virtual ~TCell() = default;
  virtual TCellType CellType() const = 0;
  virtual size_t ObjectSize() const = 0;

  uint16_t FOptions = 0;
  uint16_t FCol;
  uint32_t FRow;
  uint16_t FFormatIndex;
};

#define RC_CELL_KIND(cls, kind)                                           \
  TCellType CellType() const override { return kind; }                  \
  size_t ObjectSize() const override { return sizeof(cls); }

class TBlankCell : public TCell {
 public:
  using TCell::TCell;
  RC_CELL_KIND(TBlankCell, ctBlank)
};

class TIntegerCell : public TCell {
 public:
  TIntegerCell(uint16_t c, uint32_t r, uint16_t f, int32_t v) : TCell(c, r, f), FValue(v) {}
  RC_CELL_KIND(TIntegerCell, ctInteger)
  int32_t FValue;
};

class TFloatCell : public TCell {
 public:
  TFloatCell(uint16_t c, uint32_t r, uint16_t f, double v) : TCell(c, r, f), FValue(v) {}
  RC_CELL_KIND(TFloatCell, ctFloat)
  double FValue;
};

class TStringCell : public TCell {
 public:
  TStringCell(uint16_t c, uint32_t r, uint16_t f, TXLSString* v) : TCell(c, r, f), FValue(v) {}
  RC_CELL_KIND(TStringCell, ctString)
  TXLSString* FValue;  // not owned
};

class TBooleanCell : public TCell {
 public:
  TBooleanCell(uint16_t c, uint32_t r, uint16_t f, bool v) : TCell(c, r, f), FValue(v ? 1 : 0) {}
  RC_CELL_KIND(TBooleanCell, ctBoolean)
  uint8_t FValue;
};

class TErrorCell : public TCell {
 public:
  // "Invalid cell error value" for errError.
  TErrorCell(uint16_t c, uint32_t r, uint16_t f, TCellError v);
  RC_CELL_KIND(TErrorCell, ctError)
  TCellError FValue;
};

class TFormulaCell : public TCell {
 public:
  using TCell::TCell;
  std::vector<uint8_t> FPTGS;  // tokens (legacy) or UTF-16 formula text (Open XML)
  uint32_t FFmlaSize = 0;
  bool FCalculated = false;
  bool FIsEx12 = false;
  TFormulaOptions FFormulaOptions = foCA;
  int16_t FSharedIndex = -1;
  uint32_t FDataSize() const { return static_cast<uint32_t>(FPTGS.size()); }
};

class TNumberFormulaCell : public TFormulaCell {
 public:
  using TFormulaCell::TFormulaCell;
  RC_CELL_KIND(TNumberFormulaCell, ctNumberFormula)
  double FNumberValue = 0;
};

class TStringFormulaCell : public TFormulaCell {
 public:
  using TFormulaCell::TFormulaCell;
  RC_CELL_KIND(TStringFormulaCell, ctStringFormula)
  std::u16string FStringValue;
  // While the load's string table is still being read: the write number of
  // the table position its text comes from (TSheets::CompleteLoadTable
  // fills the text in); -1 otherwise.
  int64_t FHeldWrite = -1;
};

class TBooleanFormulaCell : public TFormulaCell {
 public:
  using TFormulaCell::TFormulaCell;
  RC_CELL_KIND(TBooleanFormulaCell, ctBooleanFormula)
  uint8_t FBooleanValue = 0;
};

class TErrorFormulaCell : public TFormulaCell {
 public:
  using TFormulaCell::TFormulaCell;
  RC_CELL_KIND(TErrorFormulaCell, ctErrorFormula)
  TCellError FErrorValue = errError;
};

class TBaseArrayFormulaCell : public TFormulaCell {
 public:
  using TFormulaCell::TFormulaCell;
  std::vector<uint8_t> FArray;
  bool FIsChild = false;
  uint32_t FArraySize() const { return static_cast<uint32_t>(FArray.size()); }
};

class TNumberArrayFormulaCell : public TBaseArrayFormulaCell {
 public:
  using TBaseArrayFormulaCell::TBaseArrayFormulaCell;
  RC_CELL_KIND(TNumberArrayFormulaCell, ctNumberArrayFormula)
  double FNumberValue = 0;
};

class TStringArrayFormulaCell : public TBaseArrayFormulaCell {
 public:
  using TBaseArrayFormulaCell::TBaseArrayFormulaCell;
  RC_CELL_KIND(TStringArrayFormulaCell, ctStringArrayFormula)
  std::u16string FStringValue;
};

#undef RC_CELL_KIND

inline bool IsFormulaCell(const TCell* c) { return c->CellType() >= ctNumberFormula; }

}  // namespace rc
