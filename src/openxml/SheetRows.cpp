/*
 * Turns the row, cell and plain shared-string tags of sheet XML into row records, cell values and
 * texts. TRowCollector keeps a stack of frames for the open elements; a cell's parts gather in its
 * frame and go through DecodeCell when the cell ends. With a store it reads the sheet for real,
 * raising errors and handing cells on in batches; without one it reads ahead and refuses what it
 * cannot settle alone. ReadRowsAhead drives that second way, starting TRowScanner at row tags
 * found in a piece of bytes and keeping whole rows. Cells point into the shared texts and formulas
 * by position, so these vectors grow and shrink together.
 */
#include "openxml/SheetRows.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "openxml/XMLNames.h"
#include "openxml/XmlBytes.h"
#include "openxml/XmlTakeTags.h"
#include "platform/Error.h"
#include "platform/Text.h"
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

}  // namespace

// The bounds are tested on the double, before the cast, because casting a value outside int64_t is
// undefined. NaN fails v == v and gives lo. In the default rounding mode a half goes to the even
// neighbour, so 2.5 gives 2.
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
  // Every failure leaves through here, so a caller can retry the same text with another decoder
  // without finding half of it in out.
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
      // The mask holds the top bit of each byte, so it is non-zero as soon as one byte is not
      // ASCII. The block is then left unread for the narrower steps below.
      int stop = _mm_movemask_epi8(w);
      if constexpr (kPlain) stop |= _mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8('&')));
      if (stop) break;
      const __m128i zero = _mm_setzero_si128();
      // Interleaving with zero bytes widens each ASCII byte to a 16-bit unit, low byte first:
      // eight from the lower half, eight from the upper.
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
        // The XOR turns each '&' into a zero byte, and the next line is non-zero exactly when a
        // zero byte exists: 0x00 - 0x01 gives 0xFF, whose top bit survives the masks. A borrow can
        // also mark a higher byte, but only above a real zero, so the yes or no is right.
        const uint64_t x = w ^ (kOnes * '&');
        stop |= (x - kOnes) & ~x & kHigh;
      }
      if (stop) break;
      for (int k = 0; k < 8; ++k) d[k] = p[k];
      p += 8;
      d += 8;
    }
    // The block loops may have used up the input, and *p would then read past the end.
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
      // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
      const char32_t cp = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      // Below 0x800 a shorter form exists, and D800 to DFFF are surrogate halves; strict UTF-8
      // allows neither.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return fail();
      *d++ = static_cast<char16_t>(cp);
      p += 3;
      continue;
    }
    // min is the smallest code point that needs len bytes, which catches overlong forms: C0 80
    // decodes to 0, below 0x80, and fails. A three-byte sequence that is cut short or has a bad
    // second or third byte also comes here, and fails in the checks below.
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
      // A code point above the 16-bit range becomes a surrogate pair: U+1F600 leaves 0xF600, whose
      // upper ten bits 0x3D give D83D and lower ten 0x200 give DE00.
      cp -= 0x10000;
      *d++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *d++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *d++ = static_cast<char16_t>(cp);
    }
    p += len;
  }
  // The room was made for one unit per byte; longer sequences need fewer, so the surplus is cut
  // off.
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
  // One fast pass serves text without entities. A '&' or a malformed sequence sends the whole raw
  // text, from its start, to XmlDecodeText.
  if (AppendUtf8<true>(raw, out)) return;
  out = XmlDecodeText(raw);
}

void AppendDecoded(std::string_view raw, std::u16string& out) {
  // The failed attempt has put out back to its old length, so the full decoder's text is appended
  // just once.
  if (AppendUtf8<true>(raw, out)) return;
  out += XmlDecodeText(raw);
}

// Reads capital letters as a base-26 number with A as 1, then decimal digits, and makes both
// zero-based: "AB12" gives 1 * 26 + 2 - 1 = column 27 and row 11. srOther means another form,
// srOutside the right form beyond the limits. col and row are set only with srOk.
TSimpleRef SimpleCellRef(std::string_view s, int32_t& col, int32_t& row) {
  size_t i = 0;
  int64_t c = 0, r = 0;
  while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z') {
    // Once past the limit the number stops growing, so a long run of letters cannot overflow and
    // still ends as srOutside. The row digits below work the same way.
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
  // Row "0" becomes -1 here and so counts as outside.
  if (c < 0 || c > kStoreMaxCol || r < 0 || r > kStoreMaxRow) return srOutside;
  col = static_cast<int32_t>(c);
  row = static_cast<int32_t>(r);
  return srOk;
}

bool RowNumberOf(std::string_view r, int32_t& row) {
  // The value is widened before 1 is taken off, so the lowest int cannot overflow.
  const int64_t v = static_cast<int64_t>(XmlStrToInt(r)) - 1;
  if (v < 0 || v > kStoreMaxRow) return false;
  row = static_cast<int32_t>(v);
  return true;
}

// Takes one attribute of a row element. Each known attribute owns a bit in seen_, so the first one
// given counts and a repeat is not even converted. Others, r among them, are passed over; the
// collector reads r itself.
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

// Builds the record from a copy, leaving the gathered fields as they are.
TXLSRow TRowFields::Finish(int32_t row) const {
  TXLSRow x = x_;
  x.FRow = static_cast<uint32_t>(row < 0 ? 0 : row);
  // The height is stored in twentieths: ht 15.75 gives 315. NaN and negative heights become 0, and
  // large ones stop at 65535 instead of wrapping.
  x.FHeight = static_cast<uint16_t>(RoundClamp(ht_ * 20, 0, 0xFFFF));
  // A style of 0 or less leaves the record's initial format in place.
  if (s_ > 0) x.FFormat = FormatIndex(s_);
  x.FOutlineLevel = static_cast<uint8_t>(level_ < 0 ? 0 : level_ > 255 ? 255 : level_);
  return x;
}

// ---------------------------------------------------------------- one cell

namespace {

// Equal texts, compared inline (the names and types met in every cell are
// a few bytes long).
inline bool Same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A cell reference written as letters then digits; anything else goes to the
// general parser (which raises for what it cannot read). The result is
// checked against the store's limits.
void CellRef(std::string_view s, int32_t& col, int32_t& row) {
  // srOutside skips the general parser and leaves c and r at -1, so the range check below raises
  // the error for it.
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

// Converts one cell's raw parts to a value. For the faults it tests itself, raise chooses between
// an exception and a false return. A false return can come after at and out have changed, so the
// caller must drop both.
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
    // After column C (2) an unplaced cell goes to D (3); at the start of a row prevCol is -1,
    // which gives column A.
    col = at.prevCol + 1;
    row = at.row;
    if (col > kStoreMaxCol) {
      if (!raise) return false;
      throw Error("Cell reference beyond column XFD in row " + std::to_string(row + 1) +
                  " (the sheet holds 16384 columns)");
    }
  }
  // Explicit references move prevCol too, so a following cell without r continues from wherever
  // this one stood.
  at.prevCol = col;
  out.col = col;
  out.row = row;
  out.fmt = FormatIndex(c.hasS ? XmlStrToInt(c.s) : 0);
  // A formula settles the kind before type and value are looked at. The caller keeps those raw
  // beside the formula and sets out.index.
  if (c.hasF) {
    out.kind = ckFormula;
    return true;
  }
  // A missing t means a number; an empty one does not, and ends in the default case below.
  const std::string_view type = c.hasT ? c.t : std::string_view("n");
  // Appends the text to texts and notes its start and length. Positions are used because texts may
  // move in memory as it grows. A text that would push the total past 32 bits is taken off again.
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
  // An is element comes first, then a v; with neither, the cell is blank.
  if (Same(type, "inlineStr")) {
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
      // The end of texts serves as scratch space for decoding the error name, and is cut back once
      // the code is known.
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
      if (Same(type, "str")) return text(c.v, nullptr);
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

// Matches a whole item with a single plain t and returns the byte after its end tag. Anything
// else, including an item cut off by the end of the bytes, gives nullptr with text and
// preserveAfter untouched. The text is a view of the raw bytes, still to be decoded.
const uint8_t* MatchPlainItem(const uint8_t* p, const uint8_t* end, bool preserveBefore, std::string_view& text,
                              bool& preserveAfter) {
  // p is at the 's' after '<'.
  static constexpr std::string_view kPreserve = "<t xml:space=\"preserve\">";
  if (end - p < 3 || p[0] != 's' || p[1] != 'i' || p[2] != '>') return nullptr;
  const uint8_t* lt = TextToTag(p + 3, end);
  if (!lt) return nullptr;
  // The space setting carries on from what came before: a plain t inherits it, and a t with the
  // preserve attribute turns it on for what follows.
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
  // Without preserve the outer white space is dropped here, before decoding, so white space
  // written as a character reference stays.
  text = preserve ? raw : TrimBytes(raw);
  preserveAfter = preserve;
  return ltSi + 5;
}

void TRowsAhead::Clear() {
  runs.clear();
  rows.clear();
  cells.clear();
  texts.clear();
  formulas.clear();
}

// ---------------------------------------------------------------- the row collector

void TRowCollector::Start(int id, std::string_view name, std::string_view text, std::span<const TXmlAtt> atts) {
  if (!store_)
    for (const char ch : name)
      if (ch == ':') Refuse();  // its name depends on the scope
  // Frames are reused and open_ tells how many are live. The new frame is made before f and parent
  // are taken, since growing frames_ could move the others. A reused frame still holds old values,
  // so each role resets the fields it needs.
  if (open_ == frames_.size()) frames_.emplace_back();
  TFrame& f = frames_[open_];
  TFrame* parent = open_ > 0 ? &frames_[open_ - 1] : nullptr;
  ++open_;
  f.id = id;
  // The name as written, for an error message.
  f.name.Set(name);
  f.role = roOther;
  if (id == xtag_row) {
    // Any row element: its number, and its record when it ends.
    if (!store_ && open_ > 1) Refuse();
    f.role = roRow;
    f.fields = TRowFields();
    const TXmlAtt* r = nullptr;
    for (const TXmlAtt& v : atts) {
      f.fields.Add(v.FId, v.FText);
      if (v.FId == xatt_r && !r) r = &v;
    }
    int32_t n;
    if (r) {
      if (!RowNumberOf(r->FText, n)) {
        if (!store_) Refuse();
        throw Error(u"Row number " + QuotedUtf8(r->FText) + u" is outside the sheet (rows 1 to 1048576)");
      }
    } else {
      // A run read ahead starts somewhere inside the sheet, so its first row has no known
      // predecessor and must bring its own number.
      if (prevRow == kUnknownRow) Refuse();
      if (prevRow >= kStoreMaxRow) throw Error("Row number 1048577 is outside the sheet (rows 1 to 1048576)");
      n = prevRow + 1;  // the row after the previous one
    }
    row = prevRow = n;
    prevCol = -1;
    return;
  }
  if (id == xtag_c) {
    // Read ahead, a cell is accepted only directly inside an outermost row; every other nesting is
    // left to the reader with a store.
    if (!store_ && (open_ != 2 || parent->role != roRow)) Refuse();
    f.role = roCell;
    f.hasR = f.hasS = f.hasT = f.hasV = f.hasF = f.hasIs = f.hasIsT = f.rich = false;
    f.richText.clear();
    f.opts = 0;
    f.sharedIndex = 0xFFFF;
    for (const TXmlAtt& v : atts) {
      if (v.FId == xatt_r) f.r.Set(v.FText), f.hasR = true;
      else if (v.FId == xatt_t) f.t.Set(v.FText), f.hasT = true;
      else if (v.FId == xatt_s) f.s.Set(v.FText), f.hasS = true;
    }
    return;
  }
  // Children are understood through their parent's role. One in an unexpected place keeps roOther,
  // so what lies inside it is passed over as well.
  if (!parent) return;
  switch (parent->role) {
    case roCell:
      // The first v, f and is of a cell count.
      if (id == xtag_v && !parent->hasV) {
        f.role = roV;
        parent->hasV = true;
        parent->v.Set(text);
      } else if (id == xtag_f && !parent->hasF) {
        if (!store_) Refuse();  // formulas are read on the calling thread
        f.role = roF;
        parent->hasF = true;
        parent->f.assign(text);
        parent->fref.clear();
        for (const TXmlAtt& a : atts) {
          const bool on = a.FText == "1";
          switch (a.FId) {
            case xatt_aca: if (on) parent->opts |= foACA; break;
            case xatt_bx: if (on) parent->opts |= foBX; break;
            case xatt_ca: if (on) parent->opts |= foCA; break;
            case xatt_del1: if (on) parent->opts |= foDEL1; break;
            case xatt_del2: if (on) parent->opts |= foDEL2; break;
            case xatt_dt2D: if (on) parent->opts |= foDT2D; break;
            case xatt_dtr: if (on) parent->opts |= foDTR; break;
            case xatt_si: parent->sharedIndex = XmlStrToInt(a.FText); break;
            case xatt_ref: parent->fref.assign(a.FText); break;
            default: break;
          }
        }
      } else if (id == xtag_is && !parent->hasIs) {
        f.role = roIs;
        parent->hasIs = true;
      }
      return;
    case roIs: {
      // An inline text: the runs' texts joined, else its plain t.
      TFrame& cell = frames_[open_ - 3];
      // open_ already counts this element, so the frames from the top are this one, is, and the
      // cell at open_ - 3.
      if (id == xtag_r) {
        f.role = roRun;
        f.runHasT = false;
        cell.rich = true;
      } else if (id == xtag_t && !cell.hasIsT) {
        cell.hasIsT = true;
        cell.isT.Set(text);
      }
      return;
    }
    case roRun:
      if (id == xtag_t && !parent->runHasT) {
        parent->runHasT = true;
        // Here the stack is c, is, r, t, which puts the cell at open_ - 4. Runs are decoded at
        // once because their texts are joined: "ab" and "cd" make "abcd".
        AppendDecoded(text, frames_[open_ - 4].richText);
      }
      return;
    default: return;
  }
}

// Secures the texts of the open elements before the bytes behind them go away. Formula text, its
// ref and the joined runs were copied when they arrived and need nothing here.
void TRowCollector::Keep() {
  for (size_t i = 0; i < open_; ++i) {
    TFrame& f = frames_[i];
    f.name.Keep();
    if (f.role != roCell) continue;
    // Only the texts of this cell (the others may be views into bytes
    // left long ago).
    if (f.hasR) f.r.Keep();
    if (f.hasS) f.s.Keep();
    if (f.hasT) f.t.Keep();
    if (f.hasV) f.v.Keep();
    if (f.hasIsT) f.isT.Keep();
  }
}

void TRowCollector::EndRow(TFrame& f) {
  // The last field is the cell count so far, which marks where this row's cells end: rows of 3 and
  // 2 cells store 3 and 5.
  out_.rows.push_back({f.fields.Finish(row), row, static_cast<uint32_t>(out_.cells.size())});
  // No row is open now; a cell without r would find no place in DecodeCell.
  row = -1;
  // The limit is tested at row ends only, so a batch may exceed kStoreCells by the rest of a row.
  if (store_ && out_.cells.size() >= kStoreCells) store_->StoreCollected(out_);
}

void TRowCollector::EndCell(TFrame& f) {
  TCellParts parts;
  parts.r = f.r, parts.hasR = f.hasR;
  parts.s = f.s, parts.hasS = f.hasS;
  parts.t = f.t, parts.hasT = f.hasT;
  parts.v = f.v, parts.hasV = f.hasV;
  parts.hasF = f.hasF;
  // An is counts only for a cell typed inlineStr without a formula. Runs win over a plain t,
  // whichever came first.
  if (f.hasIs && !f.hasF && f.hasT && Same(f.t, "inlineStr")) {
    parts.hasIs = true;
    // A plain t is decoded straight into the texts.
    if (f.rich) parts.isDecoded = &f.richText;
    else if (f.hasIsT) parts.isText = f.isT;
  }
  // DecodeCell works on a copy of the place, so prevCol moves on only when the cell was accepted.
  TCellPlace place{row, prevCol};
  TCellValue v;
  if (!DecodeCell(parts, place, v, out_.texts, store_ != nullptr)) Refuse();
  prevCol = place.prevCol;
  if (f.hasF) {
    // The formula cell finds its entry by this position, taken before the entry is added.
    v.index = static_cast<int32_t>(out_.formulas.size());
    TRowsAhead::Formula& x = out_.formulas.emplace_back();
    x.text = f.f;
    x.ref = f.fref;
    x.hasV = f.hasV;
    if (f.hasV) x.v = f.v.Get();
    x.hasT = f.hasT;
    if (f.hasT) x.t = f.t.Get();
    x.opts = f.opts;
    x.sharedIndex = f.sharedIndex;
  }
  out_.cells.push_back(v);
}

// The tree's reading of taken tags with the collector, here where the
// collector's events can be inlined into it.
template const uint8_t* TXLSReadExcelXMLStream::TakeTagsTo<TRowCollector>(TRowCollector&, const uint8_t*,
                                                                           const uint8_t*);

// ---------------------------------------------------------------- reading ahead

namespace {

// The tokeniser over a piece from a row start tag, its events to the row
// collector: each row whole is a row of the run.
class TRowScanner final : public TXLSReadXML {
 public:
  // The null store puts the collector into its read-ahead mode, in which it refuses formulas,
  // prefixed names and uncertain places.
  explicit TRowScanner(TRowsAhead& out) : out_(out), rows_(out, nullptr) {}

  // The run starting at data[at] (a '<'); false when not one row is sure.
  bool Run(const uint8_t* data, size_t at, size_t size) {
    ResetTokens();
    stage_.Clear();
    rows_.row = -1;
    rows_.prevRow = TRowCollector::kUnknownRow;
    rows_.prevCol = -1;
    rows_.Reset();
    FTaking = false;
    base_ = data;
    marks_ = Marks();
    // The offset fits 32 bits because ReadRowsAhead turns larger pieces away.
    run_ = {static_cast<uint32_t>(at), 0, 0, 0, -1, 1, false};
    depth_ = 0;
    committed_ = false;
    try {
      // Running out of bytes, a Stop, a refusal or a syntax error all just end the run; the rows
      // finished before it still count. Only a lack of memory is passed on.
      FeedBytes(data + at, size - at);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
    }
    // Cuts off the unfinished row's cells and texts, back to the last whole row or, if there is
    // none, to the state before the run.
    Undo();
    if (!committed_) return false;
    out_.runs.push_back(run_);
    return true;
  }
  size_t End() const { return run_.end; }

 protected:
  void StoreAttribute(std::string_view name, std::string_view value) override {
    if (!stage_.Add(name, value)) throw Stop{};
  }
  void StartElement(std::string_view name, std::string_view lookupName, std::string_view text,
                    bool single) override {
    const int id = XmlTagId(lookupName);
    // Between rows only another row may start.
    if (rows_.Open() == 0 && id != xtag_row) throw Stop{};  // the run ends before it
    if (id == kXmlTagUnknown) stage_.Clear();
    rows_.Start(id, name, text, stage_.Views());
    // Texts from this callback are kept at once, while those taken in TakeTags stay as they are
    // until BytesLeft.
    rows_.Keep();
    stage_.Clear();
    FTaking = true;
    depth_ = std::max<int64_t>(depth_, Level() + (single ? 1 : 0));
  }
  void EndElement(std::string_view, bool single) override {
    if (!single) stage_.Clear();
    // An end tag with no element open belongs to something around the rows, such as the sheet
    // data, and ends the run.
    if (rows_.Open() == 0) throw Stop{};
    RowEnd();
  }
  void BytesLeft() override { rows_.Keep(); }
  // Inside a row: its tags straight to the collector.
  const uint8_t* TakeTags(const uint8_t* p, const uint8_t* end) override {
    struct TSink {
      TRowScanner& scan;
      void Start(int id, std::string_view name, std::string_view text, std::span<const TXmlAtt> atts,
                 bool single) {
        scan.rows_.Start(id, name, text, atts);
        scan.FTaking = true;
        scan.depth_ = std::max<int64_t>(scan.depth_, scan.Level() + (single ? 1 : 0));
        // A single tag has no end tag of its own, so its end is reported right after its start.
        if (single) End();
      }
      void End() { scan.RowEnd(); }
      [[noreturn]] void Duplicate(std::string_view) { throw Stop{}; }
      // The next row of the run.
      static bool Takes(int id) { return id == xtag_row; }
    } sink{*this};
    return TakeTagsWith(sink, p, end);
  }

 private:
  // Called at the end of every element, not just a row; only when none is left open is a row
  // complete. Until then FTaking stays on, so the tags keep going straight to the collector.
  void RowEnd() {
    rows_.End();
    FTaking = rows_.Open() > 0;
    if (FTaking) return;
    // A row whole: the run reaches past it.
    committed_ = true;
    // From here Undo spares this row. The run's fields are refreshed with each whole row, so
    // nothing seen in a later, broken row reaches them.
    marks_ = Marks();
    run_.end = static_cast<uint32_t>(TagEnd() - base_);
    run_.rowEnd = static_cast<uint32_t>(out_.rows.size());
    run_.lastRow = rows_.prevRow;
    run_.lastCol = rows_.prevCol;
    run_.depth = static_cast<int32_t>(depth_);
    run_.preserveAfter = PreserveSpaces();
  }

  struct Stop {};
  struct TMarks {
    size_t rows, cells, texts;
  };
  TMarks Marks() const { return {out_.rows.size(), out_.cells.size(), out_.texts.size()}; }
  // Formulas need no mark, since without a store an f is refused before it adds one.
  void Undo() {
    out_.rows.resize(marks_.rows);
    out_.cells.resize(marks_.cells);
    out_.texts.resize(marks_.texts);
  }
  TRowsAhead& out_;
  TRowCollector rows_;
  TXmlAttStage stage_;
  const uint8_t* base_ = nullptr;
  TMarks marks_{};
  TRowsAhead::Run run_{};
  int64_t depth_ = 0;
  bool committed_ = false;
};

}  // namespace

void ReadRowsAhead(const uint8_t* data, size_t size, TRowsAhead& out) {
  out.Clear();
  // Runs hold 32-bit offsets. For a larger piece the result stays empty, which means nothing was
  // read ahead.
  if (size > UINT32_MAX) return;
  TRowScanner scan(out);
  const uint8_t* const end = data + size;
  const uint8_t* p = data;
  while (p < end) {
    // The next row start tag: a run may begin there.
    const uint8_t* lt = FindByte(p, end, '<');
    if (!lt) break;
    // The byte after "<row" must be a separator or '>', so that "<rowBreaks" does not match. After
    // a successful run the search resumes behind its last whole row; otherwise it moves one byte
    // past this '<', so it advances either way.
    if (end - lt >= 5 && std::memcmp(lt, "<row", 4) == 0 && (IsSep(lt[4]) || lt[4] == '>') &&
        scan.Run(data, static_cast<size_t>(lt - data), size))
      p = data + scan.End();
    else
      p = lt + 1;
  }
}

}  // namespace rc
