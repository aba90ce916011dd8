#include "openxml/SheetRows.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "openxml/XMLNames.h"
#include "openxml/XmlBytes.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "workbook/CellStorage4.h"
#include "workbook/CellText.h"

namespace rc {

namespace {

using xmlbytes::FindByte;
using xmlbytes::IsSep;
using xmlbytes::TextToTag;
using xmlbytes::TrimBytes;
using xmlbytes::View;

inline bool Starts(const uint8_t* p, const uint8_t* end, std::string_view s) {
  return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

// "<row" followed by a separator or '>' at p.
inline bool RowTagAt(const uint8_t* p, const uint8_t* end) {
  return end - p >= 5 && std::memcmp(p, "<row", 4) == 0 && (IsSep(p[4]) || p[4] == '>');
}

// Reads the start tag of a row whose name is at p ("row ..." after '<'): its row number and
// record. Returns the byte after '>', or nullptr when the tag is not of the
// usual form: attributes name="value" apart by separators, each name
// without a prefix (x14ac ones aside, which every path ignores), none
// twice, no markup in a value, r present and inside the sheet.
const uint8_t* ReadRowTag(const uint8_t* p, const uint8_t* end, int32_t& row, TXLSRow& record) {
  const uint8_t* q = p + 3;
  uint64_t seen[(kXmlAttCount + 63) / 64] = {};
  TRowFields fields;
  bool hasR = false;
  for (;;) {
    if (q == end) return nullptr;
    if (*q == '>') {
      ++q;
      break;
    }
    if (!IsSep(*q)) return nullptr;
    do ++q;
    while (q < end && IsSep(*q));
    if (q == end) return nullptr;
    if (*q == '>') continue;
    const uint8_t* const name = q;
    while (q < end && *q != '=' && *q != '"' && *q != '>' && *q != '/' && *q != '<' && !IsSep(*q)) ++q;
    if (q == name || end - q < 2 || q[0] != '=' || q[1] != '"') return nullptr;
    const std::string_view n(reinterpret_cast<const char*>(name), static_cast<size_t>(q - name));
    const uint8_t* const value = q + 2;
    const uint8_t* const close = FindByte(value, end, '"');
    if (!close || close + 1 == end || !(IsSep(close[1]) || close[1] == '>')) return nullptr;
    const std::string_view v(reinterpret_cast<const char*>(value), static_cast<size_t>(close - value));
    if (v.find_first_of("<>") != std::string_view::npos) return nullptr;
    q = close + 1;
    if (n.starts_with("x14ac")) continue;
    if (n.find(':') != std::string_view::npos || n.starts_with("xmlns")) return nullptr;
    const int id = XmlAttId(n);
    if (id < 0) continue;
    const uint64_t bit = UINT64_C(1) << (id & 63);
    if (seen[id >> 6] & bit) return nullptr;  // the usual path reports the duplicate
    seen[id >> 6] |= bit;
    if (id == xatt_r) {
      if (!RowNumberOf(v, row)) return nullptr;
      hasR = true;
    } else {
      fields.Add(id, v);
    }
  }
  if (!hasR) return nullptr;
  record = fields.Finish(row);
  return q;
}

// Reads one whole row whose name is at p into out; false (out as before) when it is not
// of the usual form or not whole in [p, end). next is the byte after </row>;
// The texts of its cells go to out.texts.
bool ReadRow(const uint8_t* p, const uint8_t* end, TRowsAhead& out, const uint8_t*& next) {
  TRowsAhead::Row r;
  const uint8_t* q = ReadRowTag(p, end, r.row, r.record);
  if (!q) return false;
  TCellPlace place{r.row, -1};
  const size_t cellsBefore = out.cells.size(), textsBefore = out.texts.size();
  auto undo = [&] {
    out.cells.resize(cellsBefore);
    out.texts.resize(textsBefore);
    return false;
  };
  for (;;) {
    q = TextToTag(q, end);
    if (!q) return undo();
    if (Starts(q, end, "</row>")) {
      next = q + 6;
      break;
    }
    if (end - q < 3 || q[1] != 'c' || !(IsSep(q[2]) || q[2] == '>' || q[2] == '/')) return undo();
    TCellParts parts;
    bool preserve;
    const uint8_t* const after = MatchCell(q + 1, end, false, parts, preserve);
    // Formulas are read element by element.
    if (!after || parts.hasF) return undo();
    TCellValue c;
    if (!DecodeCell(parts, place, c, out.texts, false)) return undo();
    out.cells.push_back(c);
    q = after;
  }
  r.cellEnd = static_cast<uint32_t>(out.cells.size());
  out.rows.push_back(r);
  return true;
}

}  // namespace

int64_t RoundClamp(double v, int64_t lo, int64_t hi) {
  if (!(v == v)) return lo;
  const double r = std::nearbyint(v);
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(r);
}

namespace {
// Strict UTF-8 appended to out; false (out as before) on a malformed
// sequence, and with kPlain also on a '&' (text that needs the full
// decoder), so plain text is read in one pass.
template <bool kPlain>
bool AppendUtf8(std::string_view s, std::u16string& out) {
  const size_t start = out.size(), n = s.size();
  out.resize(start + n);  // never more units than bytes
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* const e = p + n;
  char16_t* d = out.data() + start;
  auto fail = [&] {
    out.resize(start);
    return false;
  };
  constexpr uint64_t kOnes = UINT64_C(0x0101010101010101), kHigh = UINT64_C(0x8080808080808080);
  while (p < e) {
#if defined(__SSE2__)
    // Plain ASCII sixteen bytes at a time (with kPlain, none of them '&').
    while (e - p >= 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      int stop = _mm_movemask_epi8(w);
      if constexpr (kPlain) stop |= _mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8('&')));
      if (stop) break;
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(w, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(w, zero));
      p += 16;
      d += 16;
    }
#endif
    // Plain ASCII eight bytes at a time (with kPlain, none of them '&').
    while (e - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      uint64_t stop = w & kHigh;
      if constexpr (kPlain) {
        const uint64_t x = w ^ (kOnes * '&');
        stop |= (x - kOnes) & ~x & kHigh;
      }
      if (stop) break;
      for (int k = 0; k < 8; ++k) d[k] = p[k];
      p += 8;
      d += 8;
    }
    if (p == e) break;
    const unsigned c = *p;
    if (c < 0x80) {
      if (kPlain && c == '&') return fail();
      *d++ = static_cast<char16_t>(c);
      ++p;
      continue;
    }
    // Three bytes (most CJK text): checked and decoded in one step.
    if ((c & 0xF0) == 0xE0 && e - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      const char32_t cp = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return fail();
      *d++ = static_cast<char16_t>(cp);
      p += 3;
      continue;
    }
    size_t len;
    char32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return fail();
    }
    if (len > static_cast<size_t>(e - p)) return fail();
    for (size_t k = 1; k < len; ++k) {
      const unsigned b = p[k];
      if ((b & 0xC0) != 0x80) return fail();
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail();
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *d++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *d++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *d++ = static_cast<char16_t>(cp);
    }
    p += len;
  }
  out.resize(static_cast<size_t>(d - out.data()));
  return true;
}
}  // namespace

bool Utf8Append(std::string_view s, std::u16string& out) { return AppendUtf8<false>(s, out); }

bool Utf8Into(std::string_view s, std::u16string& out) {
  out.clear();
  return Utf8Append(s, out);
}

void DecodeInto(std::string_view raw, std::u16string& out) {
  out.clear();
  if (AppendUtf8<true>(raw, out)) return;
  out = XmlDecodeText(raw);
}

void AppendDecoded(std::string_view raw, std::u16string& out) {
  if (AppendUtf8<true>(raw, out)) return;
  out += XmlDecodeText(raw);
}

TSimpleRef SimpleCellRef(std::string_view s, int32_t& col, int32_t& row) {
  size_t i = 0;
  int64_t c = 0, r = 0;
  while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z') {
    if (c <= kStoreMaxCol + 1) c = c * 26 + (s[i] - 'A' + 1);
    ++i;
  }
  if (i == 0 || i == s.size()) return srOther;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return srOther;
    if (r <= kStoreMaxRow + 1) r = r * 10 + (s[j] - '0');
  }
  c -= 1;
  r -= 1;
  if (c < 0 || c > kStoreMaxCol || r < 0 || r > kStoreMaxRow) return srOutside;
  col = static_cast<int32_t>(c);
  row = static_cast<int32_t>(r);
  return srOk;
}

bool RowNumberOf(std::string_view r, int32_t& row) {
  const int64_t v = static_cast<int64_t>(XmlStrToInt(r)) - 1;
  if (v < 0 || v > kStoreMaxRow) return false;
  row = static_cast<int32_t>(v);
  return true;
}

void TRowFields::Add(int att, std::string_view v) {
  int bit;
  switch (att) {
    case xatt_ht: bit = 0; break;
    case xatt_hidden: bit = 1; break;
    case xatt_s: bit = 2; break;
    case xatt_customFormat: bit = 3; break;
    case xatt_collapsed: bit = 4; break;
    case xatt_outlineLevel: bit = 5; break;
    case xatt_customHeight: bit = 6; break;
    case xatt_ph: bit = 7; break;
    case xatt_thickTop: bit = 8; break;
    case xatt_thickBot: bit = 9; break;
    default: return;
  }
  if (seen_ & (1u << bit)) return;
  seen_ |= 1u << bit;
  switch (bit) {
    case 0: ht_ = XmlStrToFloat(v); break;
    case 1: x_.FHidden = XmlStrToBool(v); break;
    case 2: s_ = XmlStrToInt(v); break;
    case 3: x_.FCustomFormat = XmlStrToBool(v); break;
    case 4: x_.FCollapsed = XmlStrToBool(v); break;
    case 5: level_ = XmlStrToInt(v); break;
    case 6: x_.FCustomHeight = XmlStrToBool(v); break;
    case 7: x_.FPhonetic = XmlStrToBool(v); break;
    case 8: x_.FThickTop = XmlStrToBool(v); break;
    default: x_.FThickBottom = XmlStrToBool(v); break;
  }
}

TXLSRow TRowFields::Finish(int32_t row) const {
  TXLSRow x = x_;
  x.FRow = static_cast<uint32_t>(row < 0 ? 0 : row);
  x.FHeight = static_cast<uint16_t>(RoundClamp(ht_ * 20, 0, 0xFFFF));
  if (s_ > 0) x.FFormat = FormatIndex(s_);
  x.FOutlineLevel = static_cast<uint8_t>(level_ < 0 ? 0 : level_ > 255 ? 255 : level_);
  return x;
}

// ---------------------------------------------------------------- one cell

namespace {

// A cell reference written as letters then digits; anything else goes to the
// general parser (which raises for what it cannot read). The result is
// checked against the store's limits.
void CellRef(std::string_view s, int32_t& col, int32_t& row) {
  const TSimpleRef simple = SimpleCellRef(s, col, row);
  if (simple == srOk) return;
  int c = -1, r = -1;
  if (simple == srOther) ParseCellRef(s, c, r);
  if (c < 0 || c > kStoreMaxCol || r < 0 || r > kStoreMaxRow)
    throw Error(u"Cell reference " + QuotedUtf8(s) + u" is outside the sheet (columns A to XFD, rows 1 to 1048576)");
  col = c;
  row = r;
}

}  // namespace

bool DecodeCell(const TCellParts& c, TCellPlace& at, TCellValue& out, std::u16string& texts, bool raise) {
  int32_t col, row;
  if (c.hasR) {
    if (raise) CellRef(c.r, col, row);
    else if (SimpleCellRef(c.r, col, row) != srOk) return false;
  } else {
    // Without r: the column after the previous cell of the row.
    if (at.row < 0) {
      if (!raise) return false;
      throw Error("Required value missing: r");
    }
    col = at.prevCol + 1;
    row = at.row;
    if (col > kStoreMaxCol) {
      if (!raise) return false;
      throw Error("Cell reference beyond column XFD in row " + std::to_string(row + 1) +
                  " (the sheet holds 16384 columns)");
    }
  }
  at.prevCol = col;
  out.col = col;
  out.row = row;
  out.fmt = FormatIndex(c.hasS ? XmlStrToInt(c.s) : 0);
  if (c.hasF) {
    out.kind = ckFormula;
    return true;
  }
  const std::string_view type = c.hasT ? c.t : std::string_view("n");
  auto text = [&](std::string_view raw, const std::u16string* decoded) {
    const size_t before = texts.size();
    if (decoded) texts += *decoded;
    else AppendDecoded(raw, texts);
    if (texts.size() > UINT32_MAX) {  // only texts read ahead gather (a piece's)
      texts.resize(before);
      return false;
    }
    out.kind = ckText;
    out.text = {static_cast<uint32_t>(before), static_cast<uint32_t>(texts.size() - before)};
    return true;
  };
  if (type == "inlineStr") {
    if (c.hasIs) return text(c.isText, c.isDecoded);
    if (c.hasV) return text(c.v, nullptr);
    out.kind = ckBlank;
    return true;
  }
  if (!c.hasV) {
    out.kind = ckBlank;
    return true;
  }
  switch (type.empty() ? 0 : type[0]) {
    case 'b':
      out.kind = ckBoolean;
      out.boolean = XmlStrToBool(c.v);
      return true;
    case 'e': {
      // An unknown text is refused by the model when the cell is written.
      const size_t before = texts.size();
      AppendDecoded(c.v, texts);
      out.kind = ckError;
      out.error = ErrorTextToCellError(std::u16string_view(texts).substr(before));
      texts.resize(before);
      return true;
    }
    case 'n':
      out.kind = ckNumber;
      out.number = XmlStrToFloat(c.v);
      return true;
    case 's':
      if (type == "str") return text(c.v, nullptr);
      // A position that is no whole number would read string 0.
      if (!XmlIsWholeNumber(c.v)) {
        if (!raise) return false;
        throw Error(u"The shared-string position " + QuotedUtf8(c.v) + u" of the cell in row " +
                    Ascii(std::to_string(row + 1)) + u", column " + Ascii(std::to_string(col + 1)) +
                    u" is not a whole number");
      }
      out.kind = ckShared;
      out.index = XmlStrToInt(c.v);
      return true;
    default:
      if (!raise) return false;
      throw Error("Unknown Excel XML cell type");
  }
}

const uint8_t* MatchCell(const uint8_t* p, const uint8_t* end, bool preserveBefore, TCellParts& f,
                         bool& preserveAfter) {
  // p is at the 'c' after '<'.
  const uint8_t* q = p + 1;
  struct {
    const uint8_t* value;
    size_t size;
    unsigned bit;
  } atts[3];
  size_t count = 0;
  unsigned seen = 0;
  bool single = false;
  for (;;) {
    if (q == end) return nullptr;
    const uint8_t c = *q;
    if (c == '>') {
      ++q;
      break;
    }
    if (c == '/') {
      if (q + 1 == end || q[1] != '>') return nullptr;
      single = true;
      q += 2;
      break;
    }
    if (!IsSep(c)) return nullptr;
    do ++q;
    while (q < end && IsSep(*q));
    if (q == end) return nullptr;
    if (*q == '>' || *q == '/') continue;
    if (end - q < 3 || q[1] != '=' || q[2] != '"') return nullptr;
    unsigned bit;
    switch (*q) {
      case 'r': bit = 1; break;
      case 's': bit = 2; break;
      case 't': bit = 4; break;
      default: return nullptr;
    }
    if (seen & bit) return nullptr;  // the general path reports the duplicate
    seen |= bit;
    const uint8_t* const close = FindByte(q + 3, end, '"');
    if (!close) return nullptr;
    atts[count++] = {q + 3, static_cast<size_t>(close - (q + 3)), bit};
    q = close + 1;
  }
  // The texts and the tags that follow.
  const uint8_t* const lt = TextToTag(q, end);
  if (!lt) return nullptr;
  const uint8_t *text2 = nullptr, *text2End = nullptr;
  const uint8_t* next;
  bool inlineText = false;
  if (single) {
    next = lt;  // the '<' of the next tag is read as usual
  } else if (end - lt >= 3 && lt[1] == 'v' && lt[2] == '>') {
    text2 = lt + 3;
    text2End = TextToTag(text2, end);
    if (!text2End || end - text2End < 4 || std::memcmp(text2End, "</v>", 4) != 0) return nullptr;
    const uint8_t* lt2 = TextToTag(text2End + 4, end);
    if (!lt2 || end - lt2 < 4 || std::memcmp(lt2, "</c>", 4) != 0) return nullptr;
    next = lt2 + 4;
  } else if (end - lt >= 4 && std::memcmp(lt, "</c>", 4) == 0) {
    next = lt + 4;
  } else if (end - lt >= 4 && std::memcmp(lt, "<is>", 4) == 0) {
    const uint8_t* ltT = TextToTag(lt + 4, end);
    if (!ltT || end - ltT < 3 || std::memcmp(ltT, "<t>", 3) != 0) return nullptr;
    text2 = ltT + 3;
    text2End = TextToTag(text2, end);
    if (!text2End || end - text2End < 4 || std::memcmp(text2End, "</t>", 4) != 0) return nullptr;
    const uint8_t* ltIs = TextToTag(text2End + 4, end);
    if (!ltIs || end - ltIs < 5 || std::memcmp(ltIs, "</is>", 5) != 0) return nullptr;
    const uint8_t* ltC = TextToTag(ltIs + 5, end);
    if (!ltC || end - ltC < 4 || std::memcmp(ltC, "</c>", 4) != 0) return nullptr;
    next = ltC + 4;
    inlineText = true;
  } else {
    return nullptr;
  }

  // The parts, with the texts as the element path gives them: any
  // attribute clears the preserve flag, and the children have none.
  preserveAfter = count > 0 ? false : preserveBefore;
  f = TCellParts{};
  f.single = single;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view v = View(atts[i].value, atts[i].value + atts[i].size);
    if (atts[i].bit == 1) f.r = v, f.hasR = true;
    else if (atts[i].bit == 2) f.s = v, f.hasS = true;
    else f.t = v, f.hasT = true;
  }
  if (text2) {
    const std::string_view t2 = View(text2, text2End);
    (inlineText ? f.hasIs : f.hasV) = true;
    (inlineText ? f.isText : f.v) = preserveAfter ? t2 : TrimBytes(t2);
  }
  return next;
}

const uint8_t* MatchPlainItem(const uint8_t* p, const uint8_t* end, bool preserveBefore, std::string_view& text,
                              bool& preserveAfter) {
  // p is at the 's' after '<'.
  static constexpr std::string_view kPreserve = "<t xml:space=\"preserve\">";
  if (end - p < 3 || p[0] != 's' || p[1] != 'i' || p[2] != '>') return nullptr;
  const uint8_t* lt = TextToTag(p + 3, end);
  if (!lt) return nullptr;
  bool preserve = preserveBefore;
  const uint8_t* t;
  if (end - lt >= 3 && std::memcmp(lt, "<t>", 3) == 0) {
    t = lt + 3;
  } else if (static_cast<size_t>(end - lt) >= kPreserve.size() &&
             std::memcmp(lt, kPreserve.data(), kPreserve.size()) == 0) {
    t = lt + kPreserve.size();
    preserve = true;
  } else {
    return nullptr;
  }
  const uint8_t* textEnd = TextToTag(t, end);
  if (!textEnd || end - textEnd < 4 || std::memcmp(textEnd, "</t>", 4) != 0) return nullptr;
  const uint8_t* ltSi = TextToTag(textEnd + 4, end);
  if (!ltSi || end - ltSi < 5 || std::memcmp(ltSi, "</si>", 5) != 0) return nullptr;
  const std::string_view raw = View(t, textEnd);
  text = preserve ? raw : TrimBytes(raw);
  preserveAfter = preserve;
  return ltSi + 5;
}

void TRowsAhead::Clear() {
  runs.clear();
  rows.clear();
  cells.clear();
  texts.clear();
}

const uint8_t* ReadRowRun(const uint8_t* p, const uint8_t* end, TRowsAhead& out) {
  if (end - p < 4 || std::memcmp(p, "row", 3) != 0 || !(IsSep(p[3]) || p[3] == '>')) return nullptr;
  const uint8_t* q = p;
  const uint8_t* next = nullptr;
  while (ReadRow(q, end, out, next)) {
    // The text after </row> is skipped as usual; the run goes on while a
    // row follows.
    const uint8_t* t = TextToTag(next, end);
    if (!t || !RowTagAt(t, end)) break;
    q = t + 1;
  }
  return next;
}

void ReadRowsAhead(const uint8_t* data, size_t size, TRowsAhead& out) {
  out.Clear();
  if (size > UINT32_MAX) return;
  const uint8_t* const end = data + size;
  const uint8_t* p = data;
  while (p < end) {
    // The next row start tag: a run may begin there.
    const uint8_t* lt = FindByte(p, end, '<');
    if (!lt) break;
    if (const uint8_t* next = ReadRowRun(lt + 1, end, out)) {
      out.runs.push_back({static_cast<uint32_t>(lt - data), static_cast<uint32_t>(next - data),
                          static_cast<uint32_t>(out.rows.size())});
      p = next;
    } else {
      p = lt + 1;
    }
  }
}

}  // namespace rc
