// Rows of a worksheet part and what the worksheet handler and the reading
// ahead of rows share: the row record built from a row's attributes, the
// usual cell, cell references and the decoding of element text.
//
// Reading ahead: a large worksheet part comes in pieces of a few hundred
// KiB. While the calling thread tokenises one piece, other threads read the
// rows of later pieces: runs of whole rows of the usual form
//
//   <row r="..." [other attributes]>text
//     <c [r="A1"] [s=".."] [t=".."]><v>..</v></c>text   (any cell without a formula)
//     <c [r="A1"] [s=".."] t="inlineStr"><is><t>..</t></is></c>text
//   </row>text
//
// into plain records (DecodeCell's, as the calling thread would decode
// them), so that the calling thread only stores them. A run
// stops before the first row that does not have this form entirely
// (another attribute form, another cell, a comment, a cell reference the
// worksheet handler would have to refuse, the end of the piece); what is
// not in a run is read as usual. Each run is only a guess from its bytes:
// the tokeniser takes it when it reaches the run's first '<' as the start
// of a tag inside sheetData, and reads the bytes as usual otherwise, so
// the model, errors and events are those of the usual path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "openxml/XLSReadXML4.h"
#include "workbook/SheetData4.h"
#include "workbook/Types.h"

namespace rc {

// Style number s as the model's format index: the package's formats follow
// the model's defaults.
inline uint16_t FormatIndex(int s) {
  const int64_t f = static_cast<int64_t>(s) + static_cast<int64_t>(kDefaultCellFormats);
  return static_cast<uint16_t>(f < 0 ? 0 : f > 0xFFFF ? 0xFFFF : f);
}

// Rounded to the nearest integer, halves to even, within [lo, hi].
int64_t RoundClamp(double v, int64_t lo, int64_t hi);

// Strict UTF-8 into out; false on any malformed sequence.
bool Utf8Into(std::string_view s, std::u16string& out);
// The same appended to out; out is as before when it fails.
bool Utf8Append(std::string_view s, std::u16string& out);
// Element text decoded into a reused buffer: plain UTF-8 without references
// takes the quick way, everything else the full decoder.
void DecodeInto(std::string_view raw, std::u16string& out);
// The same appended to out.
void AppendDecoded(std::string_view raw, std::u16string& out);

// A cell reference written as upper-case letters then digits: srOk with
// the zero-based column and row when it lies within the store's limits
// (16,384 columns, 1,048,576 rows), srOutside when it does not; srOther for
// any other text (the general parser then reads or refuses it).
enum TSimpleRef { srOk, srOutside, srOther };
TSimpleRef SimpleCellRef(std::string_view s, int32_t& col, int32_t& row);

// The zero-based row number of a row's r value; false when it lies outside
// the sheet.
bool RowNumberOf(std::string_view r, int32_t& row);

// The row record of a row element from its recognised attributes, given in
// written order (the first of a name counts).
class TRowFields {
 public:
  void Add(int att, std::string_view value);
  TXLSRow Finish(int32_t row) const;

 private:
  TXLSRow x_;
  double ht_ = 12.75;
  int s_ = 0, level_ = 0;
  uint32_t seen_ = 0;
};

// --- One worksheet cell ----------------------------------------------------

// What a cell (c element) holds, as its element or its bytes give it: the
// attribute values as written, the text of its first v child as the
// element's text (trimmed unless preserved), and its first is child (an
// inline text) or f child (a formula).
struct TCellParts {
  std::string_view r, s, t;
  bool hasR = false, hasS = false, hasT = false;
  bool hasV = false;
  std::string_view v;
  // The inline text: raw (the text of the is child's plain t), or already
  // decoded (the runs of a rich one joined) when isDecoded is set.
  bool hasIs = false;
  std::string_view isText;
  const std::u16string* isDecoded = nullptr;
  bool hasF = false;
  bool single = false;  // written <c .../>
};

// Where a cell without r lies: the open row (-1: none) and the column of
// the row's cell before it.
struct TCellPlace {
  int32_t row = -1;
  int32_t prevCol = -1;
};

enum TCellKind : uint8_t { ckBlank, ckBoolean, ckError, ckNumber, ckShared, ckText, ckFormula };

// A cell as the model takes it. ckText: its decoded text lies in the text
// buffer given to DecodeCell; ckFormula: only the place and format are
// decoded, the formula's writer reads the rest from the element.
struct TCellValue {
  int32_t col = 0, row = 0;
  uint16_t fmt = 0;
  TCellKind kind = ckBlank;
  union {
    double number;
    int32_t index;  // position in the shared strings
    bool boolean;
    TCellError error;
    struct {
      uint32_t at, size;
    } text;
  };
  TCellValue() : number(0) {}
};

// The one decoder of a worksheet cell, for every way a cell is read: its
// place (r, else the column after the row's last cell), format (s + the
// default formats), kind by its type t (default n) and children, and its
// value (a number, a shared-string position, a Boolean, an error code, or
// a text decoded and appended to texts). at.prevCol becomes the cell's
// column. With raise, a cell the load refuses raises its error as the load
// meets it; without, the decoder returns false for it (and for a reference
// the general parser would have to read) and texts is as before.
bool DecodeCell(const TCellParts& c, TCellPlace& at, TCellValue& out, std::u16string& texts, bool raise);

// Matches a cell written whole in [p, end) in the usual form (p at the 'c'
// after '<'):
//   <c [r="..."] [s="..."] [t="..."]>text<v>text</v>text</c>
//   <c ...>text<is>text<t>text</t>text</is>text</c>   <c ...></c>   <c .../>
// (r, s, t each at most once, double-quoted, no other attribute, names
// without prefix, no markup inside the texts); the preserve flag
// preserveBefore is in force before it. Gives its parts as the element
// path reads them and the preserve flag after it; returns the byte after
// the cell, or nullptr when the bytes hold no whole cell of the form.
const uint8_t* MatchCell(const uint8_t* p, const uint8_t* end, bool preserveBefore, TCellParts& parts,
                         bool& preserveAfter);

// Matches a plain shared-string item <si>text<t>text</t>text</si> whole in
// [p, end) (p at the 's' after '<'), its t bare or with
// xml:space="preserve" alone: text is the t's text as the element path
// gives it, preserve the flag after the item; nullptr when it does not
// match.
const uint8_t* MatchPlainItem(const uint8_t* p, const uint8_t* end, bool preserveBefore, std::string_view& text,
                              bool& preserveAfter);

// One piece's rows read ahead.
struct TRowsAhead {
  struct Row {
    TXLSRow record;
    int32_t row;
    uint32_t cellEnd;  // its cells end here in cells
  };
  struct Run {
    uint32_t begin, end;  // byte offsets in the piece: the first '<', after the last </row>
    uint32_t rowEnd;      // its rows end here in rows
  };
  std::vector<Run> runs;
  std::vector<Row> rows;
  std::vector<TCellValue> cells;
  std::u16string texts;  // the cells' texts
  void Clear();
};

// Reads the run of usual rows whose first row's name is at p (the 'r'
// after '<'), appending its rows and cells to out (its runs stay as they
// are): the byte after its last </row>, or nullptr (out as before) when no
// usual row starts there. Never raises but for a lack of memory.
const uint8_t* ReadRowRun(const uint8_t* p, const uint8_t* end, TRowsAhead& out);

// Finds the runs of usual rows in one piece of a worksheet part. Never
// raises but for a lack of memory.
void ReadRowsAhead(const uint8_t* data, size_t size, TRowsAhead& out);

}  // namespace rc
