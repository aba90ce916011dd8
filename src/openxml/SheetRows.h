// Rows of a worksheet part and what the worksheet handler and the reading
// ahead of rows share: the row record built from a row's attributes, the
// usual cell, cell references and the decoding of element text.
//
// Reading ahead: a large worksheet part comes in pieces of a few hundred
// KiB. While the calling thread tokenises one piece, other threads read the
// rows of later pieces: runs of whole rows of the usual form
//
//   <row r="..." [other attributes]>text
//     <c r="A1" [s=".."] [t="s"|"n"]><v>..</v></c>text   (a number or shared string)
//     <c r="A1" [s=".."] t="inlineStr"><is><t>..</t></is></c>text
//   </row>text
//
// into plain records, so that the calling thread only stores them. A run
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

// The usual cell: what the worksheet handler stores straight from a cell of
// the cell form, without its element tree.
enum TUsualCell { ucNone, ucNumber, ucShared, ucInline };
TUsualCell UsualCellOf(const TXLSReadExcelXMLStream::TCellFormView& f);

// One piece's rows read ahead.
struct TRowsAhead {
  struct Cell {
    uint32_t col, row;
    uint16_t fmt;
    uint8_t kind;  // a TUsualCell
    union {
      double number;
      int32_t index;                 // position in the shared strings
      struct { uint32_t at, size; } text;  // an inline text in texts
    };
  };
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
  std::vector<Cell> cells;
  std::u16string texts;
  void Clear();
};

// Finds the runs of usual rows in one piece of a worksheet part. Never
// raises but for a lack of memory.
void ReadRowsAhead(const uint8_t* data, size_t size, TRowsAhead& out);

}  // namespace rc
