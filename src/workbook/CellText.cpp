/*
 * Turns cells into the text a user sees and maps error codes and error texts to TCellError. Text
 * requests by position look the cell up in the sheet's store and end in CellTextTo, which chooses
 * by cell type and sends numbers through NumberText. CellTextView gives the same text but avoids a
 * copy where the characters already lie in memory. Numbers use a process-wide decimal separator,
 * read from the user's locale on first need unless one was set before.
 */
#include "workbook/CellText.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/Utf.h"
#include "workbook/SheetData4.h"

namespace rc {

// These can be changed at run time; CalcDimensions takes them as the starting values of its first
// bounds.
int32_t MaxColIndex = kStoreMaxCol;
int32_t MaxRowIndex = kStoreMaxRow;

// Unlisted codes become errError, which the TErrorCell constructor refuses with an exception.
TCellError BiffErrorToCellError(uint8_t code) {
  switch (code) {
    case 0x00: return errNull;
    case 0x07: return errDiv0;
    case 0x0F: return errValue;
    case 0x17: return errRef;
    case 0x1D: return errName;
    case 0x24: return errNum;
    case 0x2A: return errNA;
    default: return errError;
  }
}

// The order must follow the values of TCellError, which index this table directly. Eight entries
// match the & 7 mask in CellTextTo.
const char16_t* const CellErrorTexts[8] = {u"[int] No error value", u"#NULL!", u"#DIV/0!", u"#VALUE!",
                                           u"#REF!",                u"#NAME?", u"#NUM!",   u"#N/A"};
std::u16string StrTRUE = u"TRUE";
std::u16string StrFALSE = u"FALSE";

TCellError ErrorTextToCellError(std::u16string_view text) {
  for (int i = 1; i <= 7; ++i)
    if (text == CellErrorTexts[i]) return static_cast<TCellError>(i);
  return errError;
}

namespace {

// Builds a separate locale object, so the process's own locale is not changed. A separator that is
// not exactly one UTF-16 unit is ignored in favour of the point. The text r belongs to loc and
// must be converted before freelocale.
char16_t ReadUserSeparator() {
  char16_t sep = u'.';
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return sep;
  const char* r = nl_langinfo_l(RADIXCHAR, loc);
  if (r && *r) {
    const std::u16string u = Utf8ToUtf16(r);
    if (u.size() == 1) sep = u[0];
  }
  freelocale(loc);
  return sep;
}

// 0 until read. Atomic so that a thread that meets it unread (a check that
// did not read it before its threads started) reads the same value without
// a race; the checker reads it before it starts any.
std::atomic<char16_t> g_sep{0};

}  // namespace

char16_t DecimalSeparator() {
  char16_t sep = g_sep.load(std::memory_order_relaxed);
  if (!sep) {
    sep = ReadUserSeparator();
    g_sep.store(sep, std::memory_order_relaxed);
  }
  return sep;
}

// Passing 0 marks the separator as unread, so the next use reads the locale again.
void SetDecimalSeparator(char16_t c) { g_sep.store(c, std::memory_order_relaxed); }

std::u16string NumberText(double v) { return NumberText(v, DecimalSeparator()); }

std::u16string NumberText(double v, char16_t sep) {
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
  // Negative zero compares equal to 0 as well, so it gets no minus sign.
  if (v == 0) return u"0";
  std::u16string out;
  if (v < 0) {
    out.push_back(u'-');
    v = -v;
  }
  // 18 correctly rounded significant digits: d.ddddddddddddddddde±X
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 17);
  *res.ptr = 0;
  char digits[20];
  int nd = 0;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits[nd++] = *p;
  int exp10 = std::atoi(p + 1);  // value = d.ddd x 10^exp10
  // Round half up at the 16th digit to 15 digits.
  int n = 15;
  // Works on the decimal digits: 1234567890123456 has 6 as its 16th digit, so the 15 kept end in
  // 346 and the result is 1.23456789012346E15.
  if (digits[15] >= '5') {
    int i = 14;
    while (i >= 0 && digits[i] == '9') {
      digits[i] = '0';
      --i;
    }
    // The carry ran through all 15 digits: 999999999999999.875 becomes a 1 with zeros, and the
    // exponent rises from 14 to 15, giving 1E15.
    if (i < 0) {
      digits[0] = '1';
      for (int k = 1; k < 15; ++k) digits[k] = '0';
      ++exp10;
    } else {
      ++digits[i];
    }
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  const int E = exp10 + 1;  // magnitude = 0.d1d2...dn x 10^E
  // Plain notation covers E from -3 to 15: 0.0001 has E = -3 and is written out, while 0.00001 has
  // E = -4 and becomes 1E-5.
  if (E > 15 || E < -3) {
    out.push_back(static_cast<char16_t>(digits[0]));
    if (n > 1) {
      out.push_back(sep);
      for (int i = 1; i < n; ++i) out.push_back(static_cast<char16_t>(digits[i]));
    }
    out.push_back(u'E');
    int e = E - 1;
    if (e < 0) {
      out.push_back(u'-');
      e = -e;
    }
    const std::string es = std::to_string(e);
    out.append(es.begin(), es.end());
  } else if (E <= 0) {
    out.push_back(u'0');
    out.push_back(sep);
    for (int i = 0; i < -E; ++i) out.push_back(u'0');
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(digits[i]));
  } else {
    // Places beyond the kept digits are filled with zeros: 1500 has digits 15 and E = 4. For 12.5,
    // E = 2 puts the separator after the second digit.
    for (int i = 0; i < E; ++i) out.push_back(i < n ? static_cast<char16_t>(digits[i]) : u'0');
    if (n > E) {
      out.push_back(sep);
      for (int i = E; i < n; ++i) out.push_back(static_cast<char16_t>(digits[i]));
    }
  }
  return out;
}

std::u16string TSheet::GetAsString(int32_t col, int32_t row) {
  std::u16string s;
  AsStringTo(col, row, s);
  return s;
}

void PrefetchCellText(const TCell* c) {
  if (!c || c->CellType() != ctString) return;
  // The entry's header and the start of its text; a prefetch never faults.
  const auto* e = reinterpret_cast<const char*>(static_cast<const TStringCell*>(c)->FValue);
  __builtin_prefetch(e);
}

// out is cleared first, so a null cell, or a type with no case here, gives empty text.
void CellTextTo(const TCell* c, std::u16string& out) {
  out.clear();
  if (!c) return;
  switch (c->CellType()) {
    case ctNone:
    case ctBlank:
    case ctNotUsed: return;
    case ctInteger: out = Ascii(std::to_string(static_cast<const TIntegerCell*>(c)->FValue)); return;
    case ctFloat: out = NumberText(static_cast<const TFloatCell*>(c)->FValue); return;
    case ctString: TSST2::AppendItem(static_cast<const TStringCell*>(c)->FValue, out); return;
    case ctBoolean: out = static_cast<const TBooleanCell*>(c)->FValue ? StrTRUE : StrFALSE; return;
    case ctError: out = CellErrorTexts[static_cast<const TErrorCell*>(c)->FValue & 7]; return;
    case ctNumberFormula: out = NumberText(static_cast<const TNumberFormulaCell*>(c)->FNumberValue); return;
    case ctStringFormula: out = static_cast<const TStringFormulaCell*>(c)->FStringValue; return;
    case ctBooleanFormula: out = static_cast<const TBooleanFormulaCell*>(c)->FBooleanValue ? StrTRUE : StrFALSE; return;
    case ctErrorFormula: out = CellErrorTexts[static_cast<const TErrorFormulaCell*>(c)->FErrorValue & 7]; return;
    case ctNumberArrayFormula: out = NumberText(static_cast<const TNumberArrayFormulaCell*>(c)->FNumberValue); return;
    case ctStringArrayFormula: out = static_cast<const TStringArrayFormulaCell*>(c)->FStringValue; return;
  }
}

// The view may point into the cell, its string entry or buf, so it lasts only while all of these
// stay unchanged; reusing buf for another cell can spoil an earlier view. Strings that are not
// 16-bit, or lie at an odd address, are built in buf.
std::u16string_view CellTextView(const TCell* c, std::u16string& buf) {
  if (!c) return {};
  switch (c->CellType()) {
    case ctString: {
      const TXLSString* e = static_cast<const TStringCell*>(c)->FValue;
      // A wide text is kept as little-endian UTF-16, which on such a host
      // is the text itself wherever it lies on a 2-byte boundary.
      if constexpr (std::endian::native == std::endian::little) {
        const uint8_t* p = e->Payload();
        if (e->Is16Bit() && (reinterpret_cast<uintptr_t>(p) & 1) == 0)
          return {reinterpret_cast<const char16_t*>(p), e->Len};
      }
      break;
    }
    case ctStringFormula: return static_cast<const TStringFormulaCell*>(c)->FStringValue;
    case ctStringArrayFormula: return static_cast<const TStringArrayFormulaCell*>(c)->FStringValue;
    default: break;
  }
  CellTextTo(c, buf);
  return buf;
}

void TSheet::AsStringTo(int32_t col, int32_t row, std::u16string& out) { CellTextTo(FCells.GetCells(col, row), out); }

// Uses Find, so unlike AsStringTo it leaves the store's lookup cache untouched.
void TSheet::ReadText(int32_t col, int32_t row, std::u16string& out) const { CellTextTo(FCells.Find(col, row), out); }

}  // namespace rc
