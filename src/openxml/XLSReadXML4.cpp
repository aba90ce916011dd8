/*
 * Turns the bytes of an XML part into start, attribute and end events, and builds from them a tree
 * of pooled elements. FeedBytes settles the encoding, then FeedUtf8 or Transcode passes UTF-8
 * chunks to FeedChunk, a state machine whose state outlives the call, so a token may be cut
 * between chunks. A start tag is held back until its text is known: its attributes go to a staging
 * area first, and TreeStart or the taker receives them when FirePending fires the start.
 * ResetTokens must run before the first byte of a part, and FinishBytes after the last one, or the
 * final held start would be lost. The conversions near the top read numbers, references and cell
 * positions out of the raw text the elements keep.
 */
#include "openxml/XLSReadXML4.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "openxml/XMLNameTable.h"
#include "openxml/XmlBytes.h"
#include "openxml/XmlTakeTags.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"

namespace rc {

namespace {

using xmlbytes::FindByte;
using xmlbytes::IsSep;
using xmlbytes::kNameChars;
using xmlbytes::TextToTag;
using xmlbytes::View;

// Copies v (never a part of s) into s; a text of the same length as the one
// before, the usual case for cells of one column, is copied in place.
inline void SetText(std::string& s, std::string_view v) {
  // A matching length lets the bytes be overwritten without touching the string's size or buffer;
  // other lengths go through assign, which may reallocate.
  const size_t n = v.size();
  if (n == s.size()) {
    // Short texts by overlapping word copies, without a call.
    char* d = s.data();
    const char* f = v.data();
    if (n >= 8 && n <= 16) {
      // Two 8-byte copies cover 8 to 16 bytes by overlapping in the middle: for n = 11 they write
      // bytes 0 to 7 and 3 to 10. Both words are loaded before either is stored.
      uint64_t a, b;
      std::memcpy(&a, f, 8);
      std::memcpy(&b, f + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a, b;
      std::memcpy(&a, f, 4);
      std::memcpy(&b, f + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0 && n < 4) {
      // Three single bytes cover lengths 1 to 3 without a branch: n = 1 writes index 0 three
      // times, n = 2 writes 0, 1, 1 and n = 3 writes 0, 1, 2.
      d[0] = f[0];
      d[n / 2] = f[n / 2];
      d[n - 1] = f[n - 1];
    } else if (n > 16) {
      std::memcpy(d, f, n);
    }
  } else {
    s.assign(v.data(), v.size());
  }
}

// Cuts bytes up to 0x20 from both ends, so control characters go along with the blanks. The result
// is a view into s, empty when nothing else is in it, and lives no longer than s.
std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }

[[noreturn]] void RaiseInvalidInteger(std::string_view text) {
  throw Error(u"'" + QuotedUtf8(text) + u"' is not a valid integer value");
}

// Namespaces whose elements are recognised by their local name.
bool IsKnownNamespace(std::string_view uri) {
  // The comparison is exact. An element whose prefix is bound to some other namespace keeps the
  // prefix in its lookup name, so it is not mistaken for a known element with the same local name.
  return uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
         uri == "http://schemas.openxmlformats.org/package/2006/relationships" ||
         uri == "http://schemas.openxmlformats.org/package/2006/content-types";
}

// Named references of the text decoder, with their characters.
constexpr std::string_view kEntityNames[] = {
    "amp",    "lt",     "gt",     "quot",   "apos",   "nbsp",   "iexcl",  "cent",   "pound",  "curren",
    "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",
    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",
    "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",
    "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave",
    "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",
    "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",
    "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",
    "yuml"};
constexpr int kEntityCount = static_cast<int>(std::size(kEntityNames));
// EntityChar computes a character from a name's position, so the list must stay in code point
// order after its first six names: 6 + 95 = 101 entries.
static_assert(kEntityCount == 6 + (0xFF - 0xA1 + 1));

// The first six names come from the small table, the rest count up from 0xA1: index 6 ("iexcl")
// gives 0xA1 and index 100 ("yuml") gives 0xA1 + 94 = 0xFF.
char16_t EntityChar(int index) {
  static constexpr char16_t kFirst[] = {u'&', u'<', u'>', u'"', u'\'', u' '};
  return index < 6 ? kFirst[index] : static_cast<char16_t>(0xA1 + index - 6);
}

// Built on the first call. C++ makes the initialisation of a local static safe when several
// threads arrive at once, which matters because parts can be tokenised on more than one thread.
const XmlNameTable& EntityTable() {
  static const XmlNameTable table(kEntityNames, kEntityCount);
  return table;
}

// Tries a reference at s[i] == '&'. On success appends its character and
// returns the index after the ';'; otherwise returns 0.
size_t TryReference(std::u16string_view s, size_t i, std::u16string& out) {
  const size_t n = s.size();
  size_t j = i + 1;
  if (j < n && s[j] == u'#') {
    ++j;
    const bool hex = j < n && s[j] == u'x';
    if (hex) ++j;
    const size_t digits = j;
    uint32_t v = 0;
    // Once the value passes 0x10FFFF it stops growing, so a long run of digits cannot wrap round
    // to a valid character; the remaining digits are still passed over.
    bool tooBig = false;
    while (j < n) {
      const char16_t c = s[j];
      uint32_t d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else break;
      if (!tooBig) {
        v = v * (hex ? 16 : 10) + d;
        if (v > 0x10FFFF) tooBig = true;
      }
      ++j;
    }
    // 0 can stand for failure because a successful return lies past the '&'. The caller then
    // copies the '&' as an ordinary character.
    if (j == digits || j >= n || s[j] != u';' || tooBig) return 0;
    // Zero and the surrogate range are no characters of their own, so such a reference stays in
    // the text as it was written.
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    AppendCodePoint(out, v);
    return j + 1;
  }
  // A named reference: at most 6 ASCII letters or digits, then ';'.
  char name[8];
  size_t len = 0;
  // Reads up to seven characters, one more than the longest name accepted, so that a longer word
  // is seen to be too long and is not cut down to a name that exists.
  while (j < n && len < 7) {
    const char16_t c = s[j];
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) break;
    name[len++] = static_cast<char>(c);
    ++j;
  }
  if (len == 0 || len > 6 || j >= n || s[j] != u';') return 0;
  const int id = EntityTable().Find(std::string_view(name, len));
  if (id < 0) return 0;
  out.push_back(EntityChar(id));
  return j + 1;
}

}  // namespace

// --- Conversions --------------------------------------------------------------

int XmlStrToInt(std::string_view s) noexcept {
  // A text that is empty, only a sign, or holds anything but digits after the sign gives 0, so a
  // caller that must tell this from a real zero needs XmlIsWholeNumber as well.
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return 0;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return 0;
    // Growth stops once v is above 2^40, so v stays below about 1.1e13 and cannot overflow 64
    // bits, while it is still far enough out for the clamping below.
    if (v <= INT64_C(1) << 40) v = v * 10 + (c - '0');  // saturates far above the int range
  }
  // The magnitude of INT_MIN is 2147483648, one more than INT_MAX, hence the separate limit:
  // "-2147483648" is converted exactly and "-2147483649" is clamped to INT_MIN.
  if (neg) return v > -static_cast<int64_t>(INT_MIN) ? INT_MIN : static_cast<int>(-v);
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Checks the form and not the range: "99999999999" is a whole number here, although XmlStrToInt
// clamps it to INT_MAX.
bool XmlIsWholeNumber(std::string_view s) noexcept {
  size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Malformed, infinite and out-of-range input gives 0.0. std::from_chars does not depend on the
// locale but refuses a leading '+', so that sign is stepped over here.
double XmlStrToFloat(std::string_view s) noexcept {
  size_t i = 0;
  if (!s.empty() && s[0] == '+') i = 1;
  size_t k = i;
  if (k < s.size() && s[k] == '-' && i == 0) ++k;
  // The first character after the sign must be a digit or a point. This turns away "inf" and
  // "nan", which std::from_chars would accept, and a double sign such as "+-5".
  if (k >= s.size() || !((s[k] >= '0' && s[k] <= '9') || s[k] == '.')) return 0.0;
  double v = 0.0;
  const char* b = s.data() + i;
  const char* e = s.data() + s.size();
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  // The number must use up the whole text: "1.5x" parses as 1.5 but leaves r.ptr before the end,
  // so the result is 0.0.
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return 0.0;
  return v;
}

bool XmlStrToBool(std::string_view s) noexcept { return s == "1"; }

std::u16string XmlDecodeText(std::string_view raw) {
  // One scan finds out whether the bytes can simply be widened and whether there is a reference to
  // decode, so that plain ASCII text needs neither the UTF-8 conversion nor the second pass.
  bool ascii = true, amp = false;
  for (unsigned char c : raw) {
    if (c >= 0x80) ascii = false;
    else if (c == '&') amp = true;
  }
  std::u16string text = ascii ? std::u16string(raw.begin(), raw.end()) : Utf8ToUtf16(raw);
  if (!amp) return text;
  std::u16string out;
  out.reserve(text.size());
  const std::u16string_view s(text);
  for (size_t i = 0; i < s.size();) {
    if (s[i] == u'&') {
      // Decoded output is not scanned again: "&amp;lt;" yields "&" for its first five characters,
      // then copies "lt;" and ends as the text "&lt;". AppendCData relies on this single round of
      // decoding.
      if (const size_t next = TryReference(s, i, out)) {
        i = next;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Gives zero-based positions: "AB12" has column 1 * 26 + 2 = 28, so col is 27 and row is 11. col
// and row are written only after the whole reference has been read, so a raise leaves them
// unchanged.
void ParseCellRef(std::string_view ref, int& col, int& row) {
  {
    // The usual form: one to three letters, then one to seven digits.
    const size_t n = ref.size();
    size_t i = 0;
    int c = 0;
    while (i < n && i < 3 && ref[i] >= 'A' && ref[i] <= 'Z') c = c * 26 + (ref[i++] - 'A' + 1);
    // At most three letters and seven digits fit an int without overflow checks. Longer
    // references, and those holding other characters, fall through to the checked reading below.
    if (i > 0 && n > i && n - i <= 7) {
      int r = 0;
      size_t k = i;
      while (k < n && ref[k] >= '0' && ref[k] <= '9') r = r * 10 + (ref[k++] - '0');
      if (k == n) {
        col = c - 1;
        row = r - 1;
        return;
      }
    }
  }
  // Works from the back: first the run of digits, then the run of capital letters before it. What
  // stands in front of the letters is not looked at. A missing run raises, as does a number above
  // INT_MAX.
  size_t d = ref.size();
  while (d > 0 && ref[d - 1] >= '0' && ref[d - 1] <= '9') --d;
  const std::string_view digits = ref.substr(d);
  if (digits.empty()) RaiseInvalidInteger(digits);
  int64_t r = 0;
  for (char c : digits) {
    r = r * 10 + (c - '0');
    if (r > INT_MAX) RaiseInvalidInteger(digits);
  }
  size_t l = d;
  int64_t c = 0;
  while (l > 0 && ref[l - 1] >= 'A' && ref[l - 1] <= 'Z') --l;
  if (l == d) throw Error(u"Invalid cell reference: " + QuotedUtf8(ref));
  for (size_t k = l; k < d; ++k) {
    c = c * 26 + (ref[k] - 'A' + 1);
    if (c > INT_MAX) throw Error(u"Invalid cell reference: " + QuotedUtf8(ref));
  }
  col = static_cast<int>(c - 1);
  row = static_cast<int>(r - 1);
}

// --- Element -------------------------------------------------------------------

void TExXMLTag::Reset() {
  // The attribute entries are left in FValues and only their count is zeroed, so their string
  // buffers serve the next element. Child pointers are merely dropped here, so ReleaseChildren has
  // to collect them before it calls this.
  FId = kXmlTagUnknown;
  FName.clear();
  FText.clear();
  FValueCount = 0;
  FTags.clear();
  FParent = nullptr;
  FIterateTag = -1;
  FIterateIndex = 0;
}

const TExXMLValue* TExXMLTag::GetValue(int att) const {
  if (att < 0 || att >= kXmlAttCount) throw Error("XML value id out of range");
  // Only the first FValueCount entries belong to this element; later ones may be left over from an
  // earlier use of the same object. A missing attribute gives nullptr, an id outside the table
  // raises.
  for (size_t i = 0; i < FValueCount; ++i)
    if (FValues[i].FId == att) return &FValues[i];
  return nullptr;
}

const TExXMLValue* TExXMLTag::Require(int att) const {
  const TExXMLValue* v = GetValue(att);
  if (!v) throw Error(u"Required value missing: " + U16(XmlAttName(att)));
  return v;
}

// The view points into the element, so it is valid only until the element goes back to the pool.
std::string_view TExXMLTag::ValReqString(int att) const { return Require(att)->FText; }
int TExXMLTag::ValReqInteger(int att) const { return XmlStrToInt(Require(att)->FText); }
double TExXMLTag::ValReqFloat(int att) const { return XmlStrToFloat(Require(att)->FText); }

// def is handed back as the same view, so the characters behind it must outlive the use of the
// result.
std::string_view TExXMLTag::ValDefString(int att, std::string_view def) const {
  const TExXMLValue* v = GetValue(att);
  return v ? std::string_view(v->FText) : def;
}
// def stands for a missing attribute only. One that is present but malformed, such as "abc", goes
// through XmlStrToInt and gives 0.
int TExXMLTag::ValDefInteger(int att, int def) const {
  const TExXMLValue* v = GetValue(att);
  return v ? XmlStrToInt(v->FText) : def;
}
double TExXMLTag::ValDefFloat(int att, double def) const {
  const TExXMLValue* v = GetValue(att);
  return v ? XmlStrToFloat(v->FText) : def;
}
bool TExXMLTag::ValDefBoolean(int att, bool def) const {
  const TExXMLValue* v = GetValue(att);
  return v ? XmlStrToBool(v->FText) : def;
}

// Gives the position of the attribute's text in list, compared byte for byte. A missing attribute
// and a text not in the list both give def, so the two cases cannot be told apart by the result.
int TExXMLTag::ValInStrings(int att, int def, std::span<const std::string_view> list) const {
  const TExXMLValue* v = GetValue(att);
  if (!v) return def;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == v->FText) return static_cast<int>(i);
  return def;
}

void TExXMLTag::ValReqRef(int att, int& col1, int& row1, int& col2, int& row2) const {
  const std::string_view s = Require(att)->FText;
  const size_t colon = s.find(':');
  // A single cell is treated as a range whose two corners are the same. "B2:D5" gives columns 1
  // and 3 and rows 1 and 4; the corners are kept in the order written, not sorted.
  if (colon == std::string_view::npos) {
    ParseCellRef(s, col1, row1);
    col2 = col1;
    row2 = row1;
  } else {
    ParseCellRef(s.substr(0, colon), col1, row1);
    ParseCellRef(s.substr(colon + 1), col2, row2);
  }
}

void TExXMLTag::ValReqRef(int att, int& col, int& row) const { ParseCellRef(Require(att)->FText, col, row); }

TExXMLTag* TExXMLTag::FindTag(int tag) const {
  for (TExXMLTag* t : FTags)
    if (t->FId == tag) return t;
  return nullptr;
}

namespace {
// Passes over children of the right tag that lack the attribute and takes the first one that has
// it, so the value need not come from the child FindTag would return. Only direct children are
// searched.
const TExXMLValue* ChildValue(const TTagObjectList& tags, int tag, int att) {
  if (att < 0 || att >= kXmlAttCount) throw Error("XML value id out of range");
  for (const TExXMLTag* t : tags)
    if (t->Id() == tag)
      if (const TExXMLValue* v = t->GetValue(att)) return v;
  return nullptr;
}
[[noreturn]] void RaiseTagValueMissing(int tag, int att) {
  throw Error(u"Tag value " + U16(XmlTagName(tag)) + u":" + U16(XmlAttName(att)) + u" missing");
}
}  // namespace

std::string_view TExXMLTag::TagValReqString(int tag, int att) const {
  const TExXMLValue* v = ChildValue(FTags, tag, att);
  if (!v) RaiseTagValueMissing(tag, att);
  return v->FText;
}
int TExXMLTag::TagValReqInteger(int tag, int att) const { return XmlStrToInt(TagValReqString(tag, att)); }
double TExXMLTag::TagValReqFloat(int tag, int att) const { return XmlStrToFloat(TagValReqString(tag, att)); }

std::string_view TExXMLTag::TagValDefString(int tag, int att, std::string_view def) const {
  const TExXMLValue* v = ChildValue(FTags, tag, att);
  return v ? std::string_view(v->FText) : def;
}
int TExXMLTag::TagValDefInteger(int tag, int att, int def) const {
  const TExXMLValue* v = ChildValue(FTags, tag, att);
  return v ? XmlStrToInt(v->FText) : def;
}
double TExXMLTag::TagValDefFloat(int tag, int att, double def) const {
  const TExXMLValue* v = ChildValue(FTags, tag, att);
  return v ? XmlStrToFloat(v->FText) : def;
}
// def applies when the child is there without the attribute; with no such child the answer is
// false whatever def is. With def true, the mere presence of the child thus switches the property
// on.
bool TExXMLTag::TagValDefBoolean(int tag, int att, bool def) const {
  const TExXMLTag* t = FindTag(tag);
  return t ? t->ValDefBoolean(att, def) : false;
}

// Starts a walk over the direct children, which must all carry this tag. Call NextIterate until it
// returns false, since that last call releases the children.
void TExXMLTag::BeginIterate(int tag) {
  FIterateTag = tag;
  FIterateIndex = 0;
}

bool TExXMLTag::NextIterate(TExXMLTag*& child) {
  // A child with another tag raises instead of being skipped. At the end the children return to
  // the pool, so pointers handed out earlier in the walk must not be used after the false result.
  if (FIterateIndex < FTags.size()) {
    TExXMLTag* t = FTags[FIterateIndex];
    if (t->FId != FIterateTag)
      throw Error(u"Unexpected tag " + Ascii(std::to_string(t->FId)) + u", " + QuotedUtf8(t->FName));
    ++FIterateIndex;
    child = t;
    return true;
  }
  child = nullptr;
  ReleaseChildren();
  FIterateTag = -1;
  FIterateIndex = 0;
  return false;
}

void TExXMLTag::ReleaseChildren() { FPool->ReleaseChildren(this); }

std::string TExXMLTag::NodesAsString() const {
  // Texts and attribute values are kept undecoded, so they are written back without escaping.
  // Attributes left out of the tree, those with unknown names, do not appear.
  std::string out;
  std::vector<const TExXMLValue*> attrs;
  // Writes the start of t; true when it has content and needs an end tag.
  auto open = [&](const TExXMLTag* t) {
    out += '<';
    out += t->FName;
    if (t->FValueCount > 0) {
      attrs.clear();
      for (size_t i = 0; i < t->FValueCount; ++i) attrs.push_back(&t->FValues[i]);
      // Ordering by id makes the output independent of the order in which the attributes were
      // written in the part.
      std::sort(attrs.begin(), attrs.end(), [](auto* a, auto* b) { return a->FId < b->FId; });
      out += ' ';
      for (const TExXMLValue* v : attrs) {
        out += XmlAttName(v->FId);
        out += "=\"";
        out += v->FText;
        out += "\" ";
      }
    }
    if (!t->FText.empty() || !t->FTags.empty()) {
      out += '>';
      out += t->FText;
      return true;
    }
    out += "/>\r";
    return false;
  };
  // The explicit stack replaces recursion. next is the index of the child to write when the walk
  // comes back to this element; once it reaches the child count the end tag is written.
  struct Frame {
    const TExXMLTag* tag;
    size_t next;
  };
  std::vector<Frame> stack;
  if (open(this)) stack.push_back({this, 0});
  while (!stack.empty()) {
    const TExXMLTag* t = stack.back().tag;
    const size_t i = stack.back().next;
    if (i < t->FTags.size()) {
      // The position is advanced before the child is pushed, because the push may move the stack's
      // storage and would invalidate a reference to this frame.
      stack.back().next = i + 1;
      const TExXMLTag* c = t->FTags[i];
      if (open(c)) stack.push_back({c, 0});
    } else {
      out += "</";
      out += t->FName;
      out += ">\r";
      stack.pop_back();
    }
  }
  return out;
}

// --- Pool ------------------------------------------------------------------------

TExXMLTag* TExXMLTagPool::Acquire() {
  // FAll owns the elements for the life of the pool, and FFree lists those not in use.
  // ReleaseChildren resets an element before listing it, so a reused one comes out as empty as a
  // new one.
  if (!FFree.empty()) {
    TExXMLTag* t = FFree.back();
    FFree.pop_back();
    return t;
  }
  FAll.push_back(std::make_unique<TExXMLTag>(this));
  return FAll.back().get();
}

// Returns all descendants of tag to the free list, but not tag itself. The walk uses a stack kept
// as a member, so deep trees cost no recursion and its storage is reused.
void TExXMLTagPool::ReleaseChildren(TExXMLTag* tag) {
  FStack.clear();
  FStack.insert(FStack.end(), tag->FTags.begin(), tag->FTags.end());
  tag->FTags.clear();
  tag->FIterateTag = -1;
  tag->FIterateIndex = 0;
  while (!FStack.empty()) {
    TExXMLTag* t = FStack.back();
    FStack.pop_back();
    // The children must be taken over before Reset, which clears the list that holds them; the
    // other way round they would be lost to the free list.
    FStack.insert(FStack.end(), t->FTags.begin(), t->FTags.end());
    t->Reset();
    FFree.push_back(t);
  }
}

// --- Tokeniser ----------------------------------------------------------------------

void TXLSReadXML::ResetTokens() {
  // Starting in the skipping state means bytes before the first '<', such as a UTF-8 byte-order
  // mark, are passed over without a case of their own.
  FState = ssSkip;
  FTagType = ttUnknown;
  FTagBuf.clear();
  FTagClass.clear();
  FTagName = {};
  FLookupOff = 0;
  FText.clear();
  FTextPart = {};
  FMarkup.clear();
  FPending = FPendingSingle = FInQuotes = FSlash = FEndTag = false;
  FTaking = false;
  FMatch = 0;
  FDeclDepth = 0;
  FDeclQuote = 0;
  FLevel = 0;
  FPreserveSpaces = false;
  FPos = 0;
  // Only the count goes back to zero; the binding entries stay allocated and are overwritten by
  // the next part's declarations.
  FNsCount = 0;
  FEncoding = encUnknown;
  FHeadLen = 0;
  FOddByte = false;
  FHighSurrogate = 0;
}

void TXLSReadXML::FeedBytes(const uint8_t* data, size_t size) {
  if (FEncoding == encUnknown) {
    // The first two bytes tell a UTF-16 part: its byte-order mark, or the
    // '<' it starts with beside a zero byte.
    while (FHeadLen < 2 && size > 0) {
      FHead[FHeadLen++] = *data++;
      --size;
    }
    // A piece may bring a single byte. It waits in FHead for the next piece, and FinishEncoding
    // feeds it if none comes.
    if (FHeadLen < 2) return;
    const uint8_t a = FHead[0], b = FHead[1];
    if (a == 0xFF && b == 0xFE) {
      FEncoding = encUtf16LE;
    } else if (a == 0xFE && b == 0xFF) {
      FEncoding = encUtf16BE;
    } else if (a == '<' && b == 0) {
      FEncoding = encUtf16LE;
      // Without a byte-order mark the two bytes are already content, so they have to be fed. In
      // the two cases above they were the mark itself and are dropped.
      Transcode(FHead, 2);
    } else if (a == 0 && b == '<') {
      FEncoding = encUtf16BE;
      Transcode(FHead, 2);
    } else {
      FEncoding = encBytes;
      FeedUtf8(FHead, 2);
    }
  }
  if (FEncoding == encBytes) FeedUtf8(data, size);
  else Transcode(data, size);
}

void TXLSReadXML::FeedUtf8(const uint8_t* data, size_t size) {
  // A text lying whole in one chunk is read in place; chunks of at most
  // the text bound keep such texts within it (and so every element a fast
  // form takes whole).
  while (size > kXmlMaxTextChars) {
    FeedChunk(data, kXmlMaxTextChars);
    data += kXmlMaxTextChars;
    size -= kXmlMaxTextChars;
  }
  FeedChunk(data, size);
}

void TXLSReadXML::Transcode(const uint8_t* data, size_t size) {
  // UTF-16 becomes UTF-8 before the tokeniser, in blocks whose UTF-8 (at
  // most three bytes for two) stays within the text bound, so the part is
  // read under the bounds of a UTF-8 part. A lone surrogate, and a last
  // odd byte, become U+FFFD.
  constexpr size_t kBlock = kXmlMaxTextChars / 2;
  const bool be = FEncoding == encUtf16BE;
  FUtf8.clear();
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      FUtf8.push_back(static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
      FUtf8.push_back(static_cast<uint8_t>(0xC0 | (cp >> 6)));
      FUtf8.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      FUtf8.push_back(static_cast<uint8_t>(0xE0 | (cp >> 12)));
      FUtf8.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
      FUtf8.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else {
      FUtf8.push_back(static_cast<uint8_t>(0xF0 | (cp >> 18)));
      FUtf8.push_back(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
      FUtf8.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
      FUtf8.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    }
  };
  auto flush = [&] {
    FeedChunk(FUtf8.data(), FUtf8.size());
    FUtf8.clear();
  };
  for (size_t i = 0; i < size; ++i) {
    // A 16-bit unit may be split between two calls: its first byte waits in FOdd until the next
    // byte arrives, possibly in a later piece.
    if (!FOddByte) {
      FOddByte = true;
      FOdd = data[i];
      continue;
    }
    FOddByte = false;
    const uint32_t unit = be ? (uint32_t{FOdd} << 8 | data[i]) : (uint32_t{data[i]} << 8 | FOdd);
    if (FHighSurrogate) {
      const uint32_t high = FHighSurrogate;
      FHighSurrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Joins the two halves of a character above U+FFFF: 0xD83D and 0xDE00 give 0x10000 +
        // 0xF400 + 0x200 = 0x1F600.
        put(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The held high half found no partner, so it is replaced, and the current unit is then
      // handled on its own below; it may itself be a new high half.
      put(0xFFFD);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) FHighSurrogate = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF) put(0xFFFD);
    else put(unit);
    if (FUtf8.size() >= kBlock) flush();
  }
  // Whatever is left must go out now, as the next call clears the buffer first. FeedChunk copies
  // the views it still holds before it returns, so reusing FUtf8 afterwards is harmless.
  flush();
}

void TXLSReadXML::FinishEncoding() {
  // What the first bytes or the last UTF-16 unit held back.
  if (FEncoding == encUnknown && FHeadLen > 0) {
    FEncoding = encBytes;
    FeedUtf8(FHead, FHeadLen);
  } else if (FEncoding == encUtf16LE || FEncoding == encUtf16BE) {
    FUtf8.clear();
    if (FHighSurrogate || FOddByte) {
      static constexpr uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};
      if (FHighSurrogate) FUtf8.insert(FUtf8.end(), kReplacement, kReplacement + 3);
      if (FOddByte) FUtf8.insert(FUtf8.end(), kReplacement, kReplacement + 3);
      FHighSurrogate = 0;
      FOddByte = false;
      FeedChunk(FUtf8.data(), FUtf8.size());
    }
  }
}

namespace {
// Bytes that end an unquoted run of a tag body.
struct TagStops {
  bool stop[256] = {};
  constexpr TagStops() {
    stop[static_cast<uint8_t>('"')] = true;
    stop[static_cast<uint8_t>('/')] = true;
    stop[static_cast<uint8_t>('>')] = true;
  }
};
constexpr TagStops kTagStops;

}  // namespace

// Fires a tag already split by ScanTag, whose attributes lie in FFastAtts. The tag type must be
// set first, since AcceptValue consults it, and Deeper must run before FLevel is read for the
// depth.
void TXLSReadXML::FireTag(const uint8_t* p, const uint8_t* nameEnd, size_t count, bool slash, const uint8_t* q) {
  FSlash = slash;
  FTagEnd = q;
  FTagType = slash ? ttSingle : FEndTag ? ttEnd : ttBegin;
  if (FTagType == ttBegin) Deeper();
  FTagName = std::string_view(reinterpret_cast<const char*>(p), nameEnd - p);
  // An empty-element tag is not counted in FLevel, so its declarations get the level it would have
  // had: at level 2 they are stored with depth 3, and the PopNamespaces(2) in TagFinish removes
  // them again.
  const int64_t depth = FTagType == ttBegin ? FLevel : FLevel + 1;
  for (size_t i = 0; i < count; ++i) {
    const TFastAtt& a = FFastAtts[i];
    AcceptValue(std::string_view(a.name, a.nameLen), std::string_view(a.value, a.valueLen), depth);
  }
  TagFinish();
}

const uint8_t* TXLSReadXML::FastTag(const uint8_t* p, const uint8_t* end) {
  // A tag of another form, or one that runs past the chunk, takes the
  // general path (nullptr, nothing fired).
  const uint8_t* nameEnd;
  size_t count;
  bool slash;
  const uint8_t* q = ScanTag(p, end, nameEnd, count, slash);
  if (!q) return nullptr;
  FireTag(p, nameEnd, count, slash, q);
  return q;
}

void TXLSReadXML::FeedChunk(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t* p = data;
  const uint8_t* const end = data + size;
  while (p < end) {
    switch (FState) {
      case ssSkip: {
        // This state follows an end tag, so text between an end tag and the next tag is dropped;
        // only text that follows a start tag is collected.
        const uint8_t* q = FindByte(p, end, '<');
        if (!q) {
          p = end;
          break;
        }
        p = q + 1;
        FState = ssLt;
        break;
      }
      case ssText: {
        // The text stays a view into the chunk while nothing else joins it.
        FlushTextPart();
        const uint8_t* q = FindByte(p, end, '<');
        if (!q) {
          FText.append(reinterpret_cast<const char*>(p), end - p);
          CheckCollected(FText.size());
          p = end;
          break;
        }
        // In the usual case the whole text lies in this chunk and is not copied. Once FText holds
        // an earlier part, from a previous chunk or from before a comment or CDATA section, the
        // rest is appended to it.
        if (FText.empty()) FTextPart = std::string_view(reinterpret_cast<const char*>(p), q - p);
        else FText.append(reinterpret_cast<const char*>(p), q - p);
        CheckCollected(FText.size());
        p = q + 1;
        FState = ssLt;
        break;
      }
      case ssLt: {
        const uint8_t c = *p;
        // Comments, instructions and CDATA sections do not end the text, so the held start is not
        // fired for them. The view is copied because further text may join it.
        if (c == '!' || c == '?') FlushTextPart();
        if (c == '!') {
          FMarkup.assign(1, '!');
          ++p;
          FState = ssBang;
          break;
        }
        if (c == '?') {
          // A processing instruction, the XML declaration among them.
          FMarkup.clear();
          FMatch = 0;
          ++p;
          FState = ssPI;
          break;
        }
        // A real tag follows, so the text before it is complete and the held start can fire. This
        // must precede the taking test, because the start may switch FTaking on, and the clearing
        // of the tag buffer, into which the held name may point.
        FirePending();
        if (FTaking) {
          // Inside an element taken whole: its tags go to the taker.
          const uint8_t* next = TakeTags(p, end);
          if (next != p) {
            p = next;
            break;
          }
        }
        // The last tag's name may lie in the tag buffer, which the new tag
        // overwrites and may reallocate: keep it in its own copy.
        if (!FTagName.empty() && FTagName.data() >= FTagBuf.data() &&
            FTagName.data() < FTagBuf.data() + FTagBuf.size()) {
          FTagClass.assign(FTagName);
          FTagName = FTagClass;
        }
        FTagBuf.clear();
        FInQuotes = FSlash = false;
        FEndTag = c == '/';
        if (FEndTag) {
          ++p;
          // The level drops as soon as the '/' is seen, before the name is read, so TagFinish
          // finds the parent's level when it removes namespaces. A negative level means more end
          // tags than start tags.
          if (--FLevel < 0) throw Error("XML level < 0");
        }
        FState = ssTag;
        break;
      }
      case ssBang: {
        // Tells "<!--", "<![CDATA[" and other declarations apart.
        static constexpr std::string_view kComment = "!--", kCData = "![CDATA[";
        FMarkup.push_back(static_cast<char>(*p++));
        const std::string_view m = FMarkup;
        if (m == kComment) {
          // The dashes that opened the comment do not count towards its end, so the count starts
          // again from zero.
          FMatch = 0;
          FState = ssComment;
        } else if (m == kCData) {
          FMatch = 0;
          FState = ssCData;
        } else if (!kComment.starts_with(m) && !kCData.starts_with(m)) {
          // Neither opening can match any more, so this is another declaration. The bytes gathered
          // after the '!' are replayed because quotes and brackets among them matter. A closing
          // '>' can only be the newest of them, as the earlier ones matched a prefix without it.
          FDeclDepth = 0;
          FDeclQuote = 0;
          FState = ssDecl;
          for (size_t i = 1; i < m.size(); ++i)
            if (DeclChar(static_cast<uint8_t>(m[i]))) {
              AfterMarkup();
              break;
            }
        }
        break;
      }
      case ssComment: {
        // Up to "-->"; FMatch counts the '-' just seen.
        const uint8_t c = *p++;
        if (c == '-') ++FMatch;
        else if (c == '>' && FMatch >= 2) AfterMarkup();
        else FMatch = 0;
        break;
      }
      case ssCData: {
        const uint8_t c = *p++;
        if (c == ']') {
          // Two brackets are already held, so a third proves that the oldest is content: "a]]]>"
          // ends the section with the text "a]".
          if (FMatch == 2) AppendCData(']');
          else ++FMatch;
        } else if (c == '>' && FMatch == 2) {
          AfterMarkup();
        } else {
          // The held brackets turned out not to start the end mark, so they join the text before
          // the byte that followed them.
          for (; FMatch > 0; --FMatch) AppendCData(']');
          AppendCData(c);
        }
        break;
      }
      case ssPI: {
        const uint8_t c = *p++;
        // Four bytes are enough for the test on the instruction's name, so a long instruction is
        // not stored.
        if (FMarkup.size() < 4) FMarkup.push_back(static_cast<char>(c));
        if (c == '>' && FMatch == 1) {
          if (FMarkup.starts_with("xml")) FTagType = ttXmlId;
          AfterMarkup();
        } else {
          FMatch = c == '?' ? 1 : 0;
        }
        break;
      }
      case ssDecl:
        if (DeclChar(*p++)) AfterMarkup();
        break;
      case ssTag: {
        // Up to a '>' outside double quotes; a '/' outside quotes is left out
        // and marks an empty-element tag when the '>' follows right after it.
        if (FTagBuf.empty() && !FInQuotes && !FSlash) {
          // An element of a form the part reader takes whole.
          if (!FEndTag && FFastForm) {
            // A null answer must leave the reader as it was, since the same bytes are then offered
            // to FastTag. Both shortcuts are tried only while nothing of the tag has been read,
            // that is, not when a tag continues from the previous chunk.
            if (const uint8_t* next = FFastForm->TakeElement(p, end)) {
              p = next;
              break;
            }
          }
          // The usual tag, whole in this chunk, read in one pass.
          if (const uint8_t* next = FastTag(p, end)) {
            p = next;
            break;
          }
          // Otherwise read it piece by piece below.
        }
        while (p < end) {
          if (FInQuotes) {
            const uint8_t* q = FindByte(p, end, '"');
            if (!q) {
              FTagBuf.append(reinterpret_cast<const char*>(p), end - p);
              CheckCollected(FTagBuf.size());
              p = end;
              break;
            }
            FTagBuf.append(reinterpret_cast<const char*>(p), q + 1 - p);
            p = q + 1;
            FInQuotes = false;
            continue;
          }
          const uint8_t* q = p;
          while (q < end && !kTagStops.stop[*q]) ++q;
          if (q > p) {
            FTagBuf.append(reinterpret_cast<const char*>(p), q - p);
            CheckCollected(FTagBuf.size());
            // Any other byte after a '/' cancels it, so only a '/' directly before the '>' makes
            // an empty-element tag.
            FSlash = false;
          }
          p = q;
          if (p == end) break;
          const uint8_t c = *p++;
          if (c == '"') {
            FTagBuf.push_back('"');
            FInQuotes = true;
            FSlash = false;
          } else if (c == '/') {
            FSlash = true;
          } else {  // '>'
            FTagEnd = p;
            // Moves the state on to text or skipping, so the break leaves this loop and the outer
            // one goes on with the bytes after the tag.
            TagComplete(FTagBuf);
            break;
          }
        }
        break;
      }
    }
  }
  // The chunk belongs to the caller and may be overwritten after the return, so views into it are
  // turned into copies here: the text now and the tag name below.
  FlushTextPart();
  if (FTaking) BytesLeft();
  // The name of the last tag may point into this chunk.
  if (FTagName.data() != FTagClass.data()) {
    FTagClass.assign(FTagName);
    FTagName = FTagClass;
  }
  // Counts the UTF-8 bytes fed to the tokeniser, which for a UTF-16 part are the transcoded ones
  // and not those of the part.
  FPos += size;
}

void TXLSReadXML::FlushTextPart() {
  if (!FTextPart.empty()) {
    FText.append(FTextPart);
    FTextPart = {};
  }
}

void TXLSReadXML::FinishBytes() {
  // This may still feed held bytes to the tokeniser, so it must come before the last start is
  // fired.
  FinishEncoding();
  // An unterminated tag is dropped; a tag whose text runs to the end of the
  // part fires with that text.
  FirePending();
  FState = ssSkip;
}

bool TXLSReadXML::DeclChar(uint8_t c) {
  // Answers true at the '>' that ends the declaration. One inside quotes, or inside the square
  // brackets of a document type's internal subset, does not count; a quote is closed only by the
  // character that opened it.
  if (FDeclQuote) {
    if (c == FDeclQuote) FDeclQuote = 0;
    return false;
  }
  if (c == '"' || c == '\'') FDeclQuote = c;
  else if (c == '[') ++FDeclDepth;
  else if (c == ']') --FDeclDepth;
  else if (c == '>' && FDeclDepth <= 0) return true;
  return false;
}

void TXLSReadXML::AppendCData(uint8_t c) {
  // CDATA content is literal: the characters the text decoder would read
  // as markup are written as references so they decode back to themselves.
  if (!FPending) return;
  // A section outside the text of a held start has been dropped above; inside one it counts
  // towards the same limit as ordinary text.
  CheckCollected(FText.size());
  switch (c) {
    case '&': FText += "&amp;"; break;
    case '<': FText += "&lt;"; break;
    case '>': FText += "&gt;"; break;
    default: FText.push_back(static_cast<char>(c));
  }
}

void TXLSReadXML::FirePending() {
  if (!FPending) return;
  // Cleared before the hooks run, so a start whose hook raises is not fired a second time.
  FPending = false;
  // The text is either the view or the collected string: FlushTextPart moves the view into FText
  // before anything is appended to it.
  const std::string_view raw = FText.empty() ? FTextPart : std::string_view(FText);
  const std::string_view text = FPreserveSpaces ? raw : Trim(raw);
  CheckText(text);
  // An offset and not a view was kept, because the name's characters may have been copied
  // elsewhere since the tag was read. The lookup itself cannot wait until now, as an empty-element
  // tag's own namespace bindings are already gone.
  const std::string_view lookup = FTagName.substr(FLookupOff);
  FTextPart = {};
  FireStart(FTagName, lookup, text, FPendingSingle);
  if (FPendingSingle) FireEnd(FTagName, true);
}

// The general counterpart of FireTag, for a tag gathered in the buffer. The name ends at the first
// separator, and what remains is handed on as attributes.
void TXLSReadXML::TagComplete(std::string_view buf) {
  FTagType = FSlash ? ttSingle : FEndTag ? ttEnd : ttBegin;
  if (FTagType == ttBegin) Deeper();
  size_t cut = 0;
  while (cut < buf.size() && !IsSep(static_cast<uint8_t>(buf[cut]))) ++cut;
  FTagName = Trim(buf.substr(0, cut));
  // Namespace declarations of a start tag are in scope for its content; those
  // of an empty-element tag only for itself.
  const int64_t depth = FTagType == ttBegin ? FLevel : FLevel + 1;
  if (cut < buf.size()) ParseAttributes(Trim(buf.substr(cut)), depth);
  TagFinish();
}

void TXLSReadXML::TagFinish() {
  // An end tag has no text to wait for, so it fires at once. A start is only marked as pending
  // here and fires at the next tag or at the end of the part.
  if (FTagType == ttEnd) {
    PopNamespaces(FLevel);
    FState = ssSkip;
    FireEnd(FTagName, false);
    return;
  }
  // LookupName returns the name or its tail, so the difference in size is the length of the
  // prefix: "x:row" looked up as "row" gives 5 - 3 = 2. It has to come before the next line drops
  // the bindings of an empty-element tag.
  FLookupOff = FNsCount > 0 ? FTagName.size() - LookupName(FTagName).size() : 0;
  if (FTagType == ttSingle) PopNamespaces(FLevel);
  FPending = true;
  FPendingSingle = FTagType == ttSingle;
  FText.clear();
  FTextPart = {};
  FState = ssText;
}

void TXLSReadXML::ParseAttributes(std::string_view rest, int64_t depth) {
  const size_t n = rest.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && IsSep(static_cast<uint8_t>(rest[i]))) ++i;
    if (i >= n) break;
    const size_t ns = i;
    {
      // The usual form name="value" followed by a separator or the end.
      size_t k = i;
      while (k < n && rest[k] != '=' && rest[k] != '"' && !IsSep(static_cast<uint8_t>(rest[k]))) ++k;
      if (k + 1 < n && rest[k] == '=' && rest[k + 1] == '"') {
        const auto* base = reinterpret_cast<const uint8_t*>(rest.data());
        if (const uint8_t* close = FindByte(base + k + 2, base + n, '"')) {
          const size_t ce = static_cast<size_t>(close - base) + 1;
          // The closing quote must be followed by a separator or the end; anything else is left to
          // the general reading below. For r="A1" s="2" the quote is at 5, so ce is 6 and the
          // value passed on is "A1" with its quotes.
          if (ce == n || IsSep(static_cast<uint8_t>(rest[ce]))) {
            AcceptAttribute(Trim(rest.substr(ns, k - ns)), rest.substr(k + 1, ce - k - 1), depth);
            i = ce;
            continue;
          }
        }
      }
    }
    // The name runs to the first '=' or to a separator outside quotes.
    bool quoted = false;
    while (i < n) {
      const char c = rest[i];
      if (c == '"') quoted = !quoted;
      else if (c == '=' || (!quoted && IsSep(static_cast<uint8_t>(c)))) break;
      ++i;
    }
    const std::string_view name = Trim(rest.substr(ns, i - ns));
    // White space before '=' and before a quoted value is allowed.
    size_t j = i;
    if (!quoted)
      while (j < n && IsSep(static_cast<uint8_t>(rest[j]))) ++j;
    if (j >= n || rest[j] != '=') {
      i = j;  // a piece without '=' has an empty value: ignored
      continue;
    }
    i = j + 1;
    if (!quoted) {
      size_t k = i;
      while (k < n && IsSep(static_cast<uint8_t>(rest[k]))) ++k;
      // White space after '=' is skipped only when a quote follows. Otherwise the value is empty
      // and the next word is read as a new name.
      if (k < n && (rest[k] == '"' || rest[k] == '\'')) i = k;
    }
    const size_t vs = i;
    while (i < n) {
      const char c = rest[i];
      if (c == '"') quoted = !quoted;
      else if (!quoted && IsSep(static_cast<uint8_t>(c))) break;
      ++i;
    }
    AcceptAttribute(name, Trim(rest.substr(vs, i - vs)), depth);
  }
}

void TXLSReadXML::AcceptAttribute(std::string_view name, std::string_view value, int64_t depth) {
  // Only a piece with nothing after the '=' is dropped. A value written as two quotes passes this
  // test, is stripped to an empty text and is still delivered.
  if (value.empty()) return;
  if (value.front() == '"' || value.front() == '\'') value.remove_prefix(1);
  if (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  AcceptValue(name, value, depth);
}

// Both ways of reading a tag end here. Attributes are delivered before the start of their element,
// because the start waits for its text, so the receiver has to hold them until then.
void TXLSReadXML::AcceptValue(std::string_view name, std::string_view value, int64_t depth) {
  if (name.starts_with("x14ac")) return;
  CheckText(value);
  FPreserveSpaces = name == "xml:space" && value == "preserve";
  // Only declarations that name a prefix are recorded; names without a prefix are looked up as
  // they stand. The binding is stored when the tag is read, so the tag's own name can use it.
  if (name.size() > 6 && name.starts_with("xmlns:") && FTagType != ttEnd) {
    if (FNsCount == FNs.size()) FNs.emplace_back();
    TNsBinding& b = FNs[FNsCount++];
    b.prefix.assign(name.substr(6));
    b.known = IsKnownNamespace(value);
    b.depth = depth;
  }
  FireAttribute(name, value);
}

std::u16string TXLSReadXML::PartName() const {
  if (FTree && !FTree->FDocName.empty()) return Quoted(FTree->FDocName);
  return u"an XML part";
}

static_assert(kXmlMaxDepth == 256 && kXmlMaxTextChars == 1048576 && kXmlMaxLiveElements == 2000000,
              "the messages name the limits");

void TXLSReadXML::DepthError() const {
  throw Error(u"Elements of " + PartName() + u" are nested deeper than 256 levels");
}

void TXLSReadXML::CheckTextChars(std::string_view text) const {
  // The limit counts UTF-16 units and not bytes: a character of three UTF-8 bytes is one unit, so
  // a text may hold more bytes than the limit and still pass.
  if (Utf8ToUtf16(text).size() > kXmlMaxTextChars) TextError();
}

void TXLSReadXML::TextError() const {
  throw Error(u"A text of " + PartName() + u" is longer than 1048576 characters");
}

void TXLSReadXML::PopNamespaces(int64_t level) {
  while (FNsCount > 0 && FNs[FNsCount - 1].depth > level) --FNsCount;
}

std::string_view TXLSReadXML::LookupName(std::string_view name) const {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return name;
  const std::string_view prefix = name.substr(0, colon);
  // Searches from the newest binding, so an inner declaration hides an outer one of the same
  // prefix. If the hiding one is not a known namespace the full name is returned, and the outer
  // binding is not consulted.
  for (size_t i = FNsCount; i-- > 0;)
    if (FNs[i].prefix == prefix) return FNs[i].known ? name.substr(colon + 1) : name;
  return name;
}

// --- Stream binding --------------------------------------------------------------------

void TXLSReadXMLStream::Read(Stream& stream) {
  // Only the address is kept, so the stream must live until FeedStream has read it. The tokeniser
  // is reset here because the ProcessDoc that reads from the bound stream does not do it.
  FStream = &stream;
  ResetTokens();
}

bool TXLSReadXMLStream::FeedStream() {
  if (!FStream) return false;
  FChunk.resize(1 << 16);
  for (;;) {
    const size_t got = FStream->Read(FChunk.data(), FChunk.size());
    if (got == 0) break;
    FeedBytes(FChunk.data(), got);
  }
  // The binding serves one pass: a second call without a new Read returns false and feeds nothing.
  FStream = nullptr;
  return true;
}

// --- Element tree -----------------------------------------------------------------------

TXLSReadExcelXMLStream::TXLSReadExcelXMLStream() : FPool(std::make_unique<TExXMLTagPool>()) {
  // Setting FTree sends this class's events straight to the Tree functions. The root element
  // stands above the top-level elements, so each of them has a parent, and it is the current
  // element when no other is open.
  FTree = this;
  FRootTag = FPool->Acquire();
  FRootTag->FName = "PARENT";
  FCurrTag = FRootTag;
}

TXLSReadExcelXMLStream::~TXLSReadExcelXMLStream() = default;

std::u16string TXLSReadExcelXMLStream::DocName16(std::string_view name) { return Utf8ToUtf16(name); }

void TXLSReadExcelXMLStream::ElementStarted(int) {}
bool TXLSReadExcelXMLStream::ElementEnded(int) { return false; }

void TXLSReadExcelXMLStream::BeginDoc(std::u16string_view name) {
  FDocName.assign(name);
  ResetTokens();
  FTaking = FTakerDepth > 0;
  ClearStaging();
  // Elements a previous part left open do not take this part's elements.
  FCurrTag = FRootTag;
  // Elements still held from earlier parts are deducted later, so the limit on live elements
  // applies to what this part adds.
  FLiveAtStart = FPool->Allocated() - FPool->Free();
}

void TXLSReadExcelXMLStream::ProcessDoc(std::u16string_view name) {
  FDocName.assign(name);
  ClearStaging();
  FCurrTag = FRootTag;
  FLiveAtStart = FPool->Allocated() - FPool->Free();
  if (FeedStream()) FinishBytes();
}

void TXLSReadExcelXMLStream::ProcessDoc(std::u16string_view name, const uint8_t* data, size_t size) {
  BeginDoc(name);
  FeedBytes(data, size);
  FinishBytes();
}

void TXLSReadExcelXMLStream::ClearStaging() { FStage.Clear(); }

void TXmlAttStage::Clear() {
  // The bits must go together with the count, or the next element's attributes would be reported
  // as duplicates. The staged strings stay for reuse.
  std::memset(FBits, 0, sizeof FBits);
  FCount = 0;
}

void TXmlAttStage::DuplicateError(std::string_view name, std::u16string_view doc, std::string_view openName) {
  throw Error(u"Duplicate tag value: " + U16(name) + u"; Doc=" + Quoted(doc) + u"; Tag=" + QuotedUtf8(openName));
}

bool TXmlAttStage::Add(std::string_view name, std::string_view value) {
  const int id = XmlAttId(name);
  // Attributes with unknown names are dropped without an error, so they are not checked for
  // duplicates either.
  if (id < 0) return true;
  // One bit for an attribute id, 64 to a word: id 70 is bit 6 of word 1. A second attribute with
  // the same id is thus found without a search.
  const uint64_t bit = UINT64_C(1) << (id & 63);
  if (FBits[id >> 6] & bit) return false;
  FBits[id >> 6] |= bit;
  if (FCount == FStage.size()) FStage.emplace_back();
  TExXMLValue& v = FStage[FCount++];
  v.FId = id;
  SetText(v.FText, value);
  return true;
}

std::span<const TXmlAtt> TXmlAttStage::Views() {
  // The views point into the staged strings, so they hold only until the stage is next added to,
  // cleared or moved out.
  if (FViews.size() < FCount) FViews.resize(FCount);
  for (size_t i = 0; i < FCount; ++i) FViews[i] = {FStage[i].FId, FStage[i].FText};
  return {FViews.data(), FCount};
}

void TXmlAttStage::MoveInto(std::vector<TExXMLValue>& values, size_t& count) {
  std::memset(FBits, 0, sizeof FBits);
  // Swapping gives the element the staged strings without copying and leaves the element's old
  // buffers to the stage. Both vectors may be longer than their count, so the count alone says
  // what is valid.
  std::swap(values, FStage);
  count = FCount;
  FCount = 0;
}

void TXLSReadExcelXMLStream::TreeAttribute(std::string_view name, std::string_view value) {
  if (!FStage.Add(name, value))
    TXmlAttStage::DuplicateError(name, FDocName,
                                 FTakerDepth > 0 ? FTaker->OpenName() : std::string_view(FCurrTag->FName));
}

void TXLSReadExcelXMLStream::TreeStart(std::string_view name, std::string_view lookupName,
                                       std::string_view text) {
  // Once an element has gone to the taker, FTakerDepth counts the open levels below it, and their
  // content goes there whatever its id. A top-level element is not handed over, because the
  // current element is then the root.
  const int id = XmlTagId(lookupName);
  if (FTakerDepth > 0 || (FTaker && (id == FTakeId1 || id == FTakeId2) && FCurrTag != FRootTag)) {
    // Inside an element the taker reads: no element in the tree.
    ++FTakerDepth;
    FTaking = true;
    if (id == kXmlTagUnknown) FStage.Clear();
    FTaker->Start(id, name, text, FStage.Views());
    FTaker->Keep();
    // Cleared only now, because the views given to the taker point into the stage.
    FStage.Clear();
    return;
  }
  if (FPool->Allocated() - FPool->Free() - FLiveAtStart >= kXmlMaxLiveElements)
    throw Error(u"The part " + Quoted(FDocName) + u" keeps more than 2000000 elements at once");
  TExXMLTag* t = FPool->Acquire();
  t->FParent = FCurrTag;
  FCurrTag->FTags.push_back(t);
  FCurrTag = t;
  SetText(t->FName, name);
  SetText(t->FText, text);
  t->FId = id;
  // An element with an unknown name still takes its place in the tree, so nesting and its end stay
  // matched, but it loses its attributes and ElementStarted is not called.
  if (id == kXmlTagUnknown) {
    ClearStaging();
    return;
  }
  FStage.MoveInto(t->FValues, t->FValueCount);
  ElementStarted(id);
}

void TXLSReadExcelXMLStream::TreeEnd(bool single) {
  // Attributes written on an end tag belong to no element.
  if (!single) ClearStaging();
  if (FTakerDepth > 0) {
    FTaker->End();
    // A taken element's end releases its siblings, as a hook answering
    // true would.
    if (--FTakerDepth == 0) TakenEnded();
    return;
  }
  // The root was not opened by a tag, so an end arriving here has no start to match.
  if (FCurrTag == FRootTag) throw Error("XML level < 0");
  TExXMLTag* ended = FCurrTag;
  TExXMLTag* parent = ended->FParent;
  // Runs while the ended element is still current, so the hook can read it with its children. If
  // it answers true, the parent's children go back to the pool, the ended element among them, so
  // ended must not be used after that.
  const bool release = ElementEnded(ended->FId);
  FCurrTag = parent;
  if (release) FPool->ReleaseChildren(parent);
}

void TXLSReadExcelXMLStream::TakenEnded() {
  // Switched off first, so that the next tag is read in the general way and not offered to
  // TakeTags.
  FTaking = false;
  if (!FCurrTag->FTags.empty()) FPool->ReleaseChildren(FCurrTag);
}

const uint8_t* TXLSReadExcelXMLStream::TakeTags(const uint8_t* p, const uint8_t* end) {
  return TakeTagsTo(*FTaker, p, end);
}

void TXLSReadExcelXMLStream::StoreAttribute(std::string_view name, std::string_view value) {
  TreeAttribute(name, value);
}
void TXLSReadExcelXMLStream::StartElement(std::string_view name, std::string_view lookupName,
                                          std::string_view text, bool) {
  TreeStart(name, lookupName, text);
}
void TXLSReadExcelXMLStream::EndElement(std::string_view, bool single) { TreeEnd(single); }

// --- Elements taken whole ------------------------------------------------------------

void TXLSReadExcelXMLStream::ElementTaken(std::string_view name, TTagType type, bool preserve) {
  // Where the hooks would have left the tokeniser: the element ended, its
  // parent's children released.
  FPreserveSpaces = preserve;
  // The name may be a view into the chunk being read; FeedChunk copies it before returning.
  FTagName = name;
  FTagType = type;
  if (!FCurrTag->FTags.empty()) FPool->ReleaseChildren(FCurrTag);
  FState = ssSkip;
}

// --- Event dispatch ------------------------------------------------------------------

inline void TXLSReadXML::FireAttribute(std::string_view name, std::string_view value) {
  // With a tree set, events go directly to the tree functions; a reader without one receives them
  // through its own StoreAttribute, StartElement and EndElement.
  if (FTree) FTree->TreeAttribute(name, value);
  else StoreAttribute(name, value);
}
inline void TXLSReadXML::FireStart(std::string_view name, std::string_view lookupName, std::string_view text,
                                   bool single) {
  if (FTree) FTree->TreeStart(name, lookupName, text);
  else StartElement(name, lookupName, text, single);
}
inline void TXLSReadXML::FireEnd(std::string_view name, bool single) {
  if (FTree) FTree->TreeEnd(single);
  else EndElement(name, single);
}

}  // namespace rc
