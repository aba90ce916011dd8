// The text of a cell as the checker sees it.
#pragma once

#include <string>
#include <string_view>

#include "workbook/Types.h"

namespace rc {

extern const char16_t* const CellErrorTexts[8];
// Texts of Boolean cells, shared by every component of the process.
extern std::u16string StrTRUE;
extern std::u16string StrFALSE;

// Exact, case-sensitive match against entries 1..7; errError otherwise.
TCellError ErrorTextToCellError(std::u16string_view text);

// General number text: 15 significant digits (the exact value rounded to
// 18 digits, then half up to 15), "E" notation for exponents above 15 or
// below -3, "NAN", "INF", "-INF".
std::u16string NumberText(double v, char16_t decimalSeparator);
std::u16string NumberText(double v);  // with DecimalSeparator()

class TCell;

// The text of cell c (empty for no cell) into out, its buffer reused.
void CellTextTo(const TCell* c, std::u16string& out);
// The same text without a copy where it can be had: a string cell's wide
// text where its table entry keeps it, a formula's cached text in its cell;
// any other text is written into buf. The view holds while the cell, its
// entry and buf stay as they are.
std::u16string_view CellTextView(const TCell* c, std::u16string& buf);
// Asks for the memory CellTextTo(c) reads (a string cell's table entry) to
// be brought near, for a text wanted a little later; changes nothing.
void PrefetchCellText(const TCell* c);

// The user's decimal separator (LC_NUMERIC of the environment), read once
// without changing the process locale. SetDecimalSeparator overrides it
// (0: read again). Read it before starting threads that write numbers as
// text, so that they all see the one value.
char16_t DecimalSeparator();
void SetDecimalSeparator(char16_t c);

}  // namespace rc
