// Basic types of the workbook model: versions, cell kinds, error values,
// cell areas and the process-wide limits of column and row indexes.
#pragma once

#include <cstdint>

#include "workbook/ExcelVersion.h"

namespace rc {

enum TCellType : uint8_t {
  ctNone = 0,
  ctBlank = 1,
  ctNotUsed = 2,
  ctInteger = 3,
  ctFloat = 4,
  ctString = 5,
  ctBoolean = 6,
  ctError = 7,
  ctNumberFormula = 8,
  ctStringFormula = 9,
  ctBooleanFormula = 10,
  ctErrorFormula = 11,
  ctNumberArrayFormula = 12,
  ctStringArrayFormula = 13,
};

enum TCellError : uint8_t {
  errError = 0,  // no valid error; internal
  errNull = 1,
  errDiv0 = 2,
  errValue = 3,
  errRef = 4,
  errName = 5,
  errNum = 6,
  errNA = 7,
};

// BIFF error code -> TCellError (unknown codes give errError).
TCellError BiffErrorToCellError(uint8_t code);

enum TWorksheetType : int { wtSheet = 0, wtVBModule = 1, wtExcel4Macro = 2 };

// First and last row and column, inclusive, 0-based.
struct TRec32CellArea {
  uint32_t Row1 = 0;
  uint32_t Row2 = 0;
  uint32_t Col1 = 0;
  uint32_t Col2 = 0;
};

// Capacity of the cell store, independent of the workbook version.
inline constexpr int32_t kStoreMaxCol = 16383;
inline constexpr int32_t kStoreMaxRow = 1048575;

// Highest valid column and row index, shared by every workbook component
// of the process. Setting a component's version changes them.
extern int32_t MaxColIndex;
extern int32_t MaxRowIndex;

}  // namespace rc
