// Rows of a worksheet part: the row collector, the one reader of row and c
// elements and what they hold, with the row record built from a row's
// attributes, cell references and the decoding of element text.
//
// The tokeniser reads the syntax; inside a worksheet the element tree hands
// row and c elements whole to the calling thread's row collector, which
// builds the rows and cells from the tokeniser's events and gives them to
// the reader to store. The tags of a taken row are read by the tokeniser's
// tag reader instantiated with the collector (XmlTakeTags.h): its events
// are called directly, their texts views into the bytes being fed.
//
// Reading ahead: a large worksheet part comes in pieces of a few hundred
// KiB. While the calling thread tokenises one piece, other threads run the
// same tokeniser and collector over later pieces, from each '<row' on:
// runs of whole rows the collector is sure of (not a formula, a prefixed
// element name, a row numbered from the rows before the run, a cell it
// would have to refuse), so that the calling thread only stores them. Each
// run is only a guess from its bytes: the calling thread takes it when its
// tokeniser reaches the run's first '<' as the start of a tag inside
// sheetData with room for the run's depth, and reads the bytes itself
// otherwise, so the model and errors are those of one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// Matches a plain shared-string item <si>text<t>text</t>text</si> whole in
// [p, end) (p at the 's' after '<'), its t bare or with
// xml:space="preserve" alone: text is the t's text as the element path
// gives it, preserve the flag after the item; nullptr when it does not
// match.
const uint8_t* MatchPlainItem(const uint8_t* p, const uint8_t* end, bool preserveBefore, std::string_view& text,
                              bool& preserveAfter);

// Rows and cells as the row collector gives them, for the reader to store:
// one piece's runs of rows read ahead, or the rows the calling thread
// reads itself.
struct TRowsAhead {
  struct Row {
    TXLSRow record;
    int32_t row;
    uint32_t cellEnd;  // its cells end here in cells
  };
  struct Run {
    uint32_t begin, end;  // byte offsets in the piece: the first '<', after the last </row>
    uint32_t rowEnd;      // its rows end here in rows
    int32_t lastRow;      // the row of its last row element
    int32_t lastCol;      // the column of its last cell (-1: its last row has none)
    int32_t depth;        // the deepest its elements nest, its rows at 1
    bool preserveAfter;   // the preserve flag after it
  };
  // A formula cell (ckFormula; its index is its position here). Only the
  // calling thread reads formulas.
  struct Formula {
    std::string text, ref, v, t;
    bool hasV = false, hasT = false;
    TFormulaOptions opts = 0;
    int sharedIndex = 0xFFFF;
  };
  std::vector<Run> runs;
  std::vector<Row> rows;
  std::vector<TCellValue> cells;
  std::u16string texts;  // the cells' texts
  std::vector<Formula> formulas;
  void Clear();
};

// Where the rows the calling thread collects go, a few thousand cells at a
// time: what the model raises for them comes in file order as long as the
// reader stores the rest before any error raised while they wait.
class TRowStore {
 public:
  virtual void StoreCollected(TRowsAhead& rows) = 0;

 protected:
  ~TRowStore() = default;
};

// The one reader of row and c elements and what they hold: builds the row
// records (TRowFields) and cells (DecodeCell) from the tokeniser's events.
// The calling thread's collector (with a store) raises what the load
// refuses as it meets it; a collector reading ahead (without) raises
// TRowRefused for a row it cannot be sure of: a cell DecodeCell would
// refuse or have to parse generally, a formula, a prefixed element name, a
// row whose number follows from rows before the run.
struct TRowRefused {};

class TRowCollector final : public TXmlElementTaker {
 public:
  // Cells the calling thread gathers before it stores them.
  static constexpr size_t kStoreCells = 4096;
  TRowCollector(TRowsAhead& out, TRowStore* store) : out_(out), store_(store) {}

  void Start(int id, std::string_view name, std::string_view text, std::span<const TXmlAtt> atts) override;
  void End() override {
    // Only rows and cells are built at their end.
    TFrame& f = frames_[--open_];
    if (f.role == roCell) EndCell(f);
    else if (f.role == roRow) EndRow(f);
  }
  std::string_view OpenName() const override {
    if (open_ == 0) return {};
    const TFrame& f = frames_[open_ - 1];
    return f.name.Get();
  }

  // The open row (-1: none), the row of the last row element (-1: none;
  // reading ahead: kUnknownRow until the run's first row), the column of
  // the open row's last cell.
  static constexpr int32_t kUnknownRow = INT32_MIN;
  int32_t row = -1, prevRow = -1, prevCol = -1;
  // The texts the open elements gave are views into the bytes they were
  // read from; before those are left (or reused), Keep copies them.
  void Keep() override;
  // Elements open inside the one taken.
  size_t Open() const { return open_; }
  // Forgets the elements open (a part begins, or a row was refused).
  void Reset() { open_ = 0; }

 private:
  enum TRole : uint8_t { roOther, roRow, roCell, roV, roF, roIs, roRun, roRunT, roIsT };
  // A text of an open cell: a view into the bytes being read, or its own
  // copy once Keep has made one.
  struct THeld {
    std::string_view view;
    std::string own;
    bool owned = false;  // own holds it (frames move: no view into own)
    void Set(std::string_view v) {
      view = v;
      owned = false;
    }
    void Keep() {
      if (owned) return;
      own.assign(view);
      owned = true;
    }
    std::string_view Get() const { return owned ? std::string_view(own) : view; }
    operator std::string_view() const { return Get(); }
  };
  struct TFrame {
    int id = 0;
    TRole role = roOther;
    THeld name;  // as written
    // roRow
    TRowFields fields;
    // roCell
    THeld r, s, t, v, isT;
    std::string f, fref;
    bool hasR = false, hasS = false, hasT = false, hasV = false, hasF = false, hasIs = false, hasIsT = false,
         rich = false;
    std::u16string richText;
    TFormulaOptions opts = 0;
    int sharedIndex = 0xFFFF;
    // roRun
    bool runHasT = false;
  };
  void EndCell(TFrame& c);
  void EndRow(TFrame& r);
  [[noreturn]] static void Refuse() { throw TRowRefused{}; }

  TRowsAhead& out_;
  TRowStore* store_;
  std::vector<TFrame> frames_;  // [0, open_) are open; kept for their buffers
  size_t open_ = 0;
};

// Instantiated with the collector's events (SheetRows.cpp).
extern template const uint8_t* TXLSReadExcelXMLStream::TakeTagsTo<TRowCollector>(TRowCollector&, const uint8_t*,
                                                                                  const uint8_t*);

// Finds the runs of rows in one piece of a worksheet part: from each
// '<row' that may start one, the tokeniser and the row collector read
// rows while they are sure of them. Never raises but for a lack of memory.
void ReadRowsAhead(const uint8_t* data, size_t size, TRowsAhead& out);

}  // namespace rc
