// Worksheets and the ordered sheet collection of a workbook. The readers
// create cells only through a sheet's write operations; the checker reads
// LastRow, LastCol and the text of single cells.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "workbook/CellStorage4.h"
#include "workbook/Formats.h"
#include "workbook/RecordStorage4.h"
#include "workbook/Relations.h"
#include "workbook/Types.h"

namespace rc {

struct TXLSRow {
  uint32_t FRow = 0;
  uint16_t FCol1 = 0, FCol2 = 0;
  uint16_t FHeight = 255;
  uint16_t FOptions = 0;
  uint8_t FOutlineLevel = 0;
  bool FHidden = false, FCustomFormat = false, FCustomHeight = false, FCollapsed = false;
  bool FPhonetic = false, FThickTop = false, FThickBottom = false;
  int32_t FFormat = -1;
};

struct TXLSColumn {
  uint32_t FIndex = 0;
  uint32_t FWidth = 2500;
  bool FHidden = false, FCollapsedOutline = false, FUnknownOptionsFlag = false;
  bool FBestFit = false, FCustomWidth = false, FPhonetic = false;
  uint8_t FOutlineLevel = 0;
  int32_t FFormat = -1;
};

struct TMergedCell {
  uint32_t Col1, Row1, Col2, Row2;
};

class TSheets;

// Raised by a write or a declared extent past the row limit of a load
// (TSheets::SetRowLimit); the component ends the load there (TTabulon4).
struct TRowLimitReached {
  uint32_t Row;  // the declared last row, or the row of the cell
};

class TSheet {
 public:
  TSheet(TSheets* owner, int id, TCellFormats* formats, TSST2* sst);

  // -- naming
  const std::u16string& Name() const { return FName; }
  // "Sheet name "<name>" allready exists" when another sheet has the name
  // (ignoring case); the same name as the sheet's own does nothing. The
  // collection keeps the given names' folded forms, so a name is tested in
  // constant time however many sheets there are.
  void SetName(const std::u16string& name);

  // -- dimension: as last set or read back, never from the cells
  uint32_t FirstRow() const { return FDimension.Row1; }
  uint32_t LastRow() const { return FDimension.Row2; }
  uint32_t FirstCol() const { return FDimension.Col1; }
  uint32_t LastCol() const { return FDimension.Col2; }
  // The last row that the file declares for the sheet (its recorded
  // range), as soon as a reader learns it: past the load's row limit the
  // load ends here (TRowLimitReached).
  void DeclareLastRow(uint32_t row) {
    if (row > rowLimit_) StopAtRowLimit(row);
  }
  // The setters also write the DIMENSIONS record (16-bit rules).
  void SetFirstCol(uint32_t v);
  void SetFirstRow(uint32_t v);
  void SetLastCol(uint32_t v);
  void SetLastRow(uint32_t v);

  // -- read accessors
  TCell* Cell(int32_t col, int32_t row) { return FCells.GetCells(col, row); }
  TCellType CellType(int32_t col, int32_t row);
  // The text of the cell at (col, row); empty for no cell or a position
  // outside the store.
  std::u16string AsString(int32_t col, int32_t row) { return GetAsString(col, row); }
  std::u16string GetAsString(int32_t col, int32_t row);
  // The same text into out (its buffer reused).
  void AsStringTo(int32_t col, int32_t row, std::u16string& out);
  // The same, reading the store without its lookup cache: several threads
  // may call it on a sheet that nobody changes meanwhile.
  void ReadText(int32_t col, int32_t row, std::u16string& out) const;
  // The cell at (col, row) or nullptr, without the lookup cache (as
  // ReadText); its text is CellTextTo's (workbook/CellText.h).
  const TCell* FindCell(int32_t col, int32_t row) const { return FCells.Find(col, row); }
  bool IsEmpty() const { return FCells.Count() == 0; }
  // Highest row and column index holding a non-blank cell; -1 when none.
  int64_t LastNonBlankRow() const;
  int64_t LastNonBlankCol() const;

  // -- write operations used by the readers (FormatIndex as in the file)
  void IntWriteBlank(int32_t col, int32_t row, uint16_t fmt);
  void IntWriteBoolean(int32_t col, int32_t row, uint16_t fmt, bool value);
  void IntWriteError(int32_t col, int32_t row, uint16_t fmt, TCellError value);
  void IntWriteNumber(int32_t col, int32_t row, uint16_t fmt, double value);
  // A string cell of the table's entry at index; during a load it may wait
  // for its entry (TSheets::BeginLoad).
  void IntWriteSSTStringIndex(int32_t col, int32_t row, uint16_t fmt, int32_t index);
  // A string cell of a text that the table takes (as TSST2::AddString);
  // during a load it may wait for its entry (TSheets::BeginLoad).
  void IntWriteSSTString(int32_t col, int32_t row, uint16_t fmt, std::u16string_view value);
  void WriteRawNumFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                          uint32_t fmlaSize, double value);
  void WriteRawStrFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                          uint32_t fmlaSize, std::u16string value);
  void WriteRawBoolFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                           uint32_t fmlaSize, bool value);
  void WriteRawErrFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                          uint32_t fmlaSize, uint8_t biffError);
  void WriteRawNumArrayFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                               uint32_t fmlaSize, double value, const uint8_t* arr, uint32_t arrLen, bool isChild);
  void WriteRawStrArrayFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                               uint32_t fmlaSize, std::u16string value, const uint8_t* arr, uint32_t arrLen,
                               bool isChild);
  void WriteRawEx7NumFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla, double value,
                             TFormulaOptions opts, int32_t sharedIndex);
  void WriteRawEx7StrFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla, std::u16string value,
                             TFormulaOptions opts, int32_t sharedIndex);
  // A text formula whose cached result is the table's string at index: the
  // text is taken at once, or, while the table is being filled (TSheets::
  // BeginLoad), at the end of the load, the position checked in write order
  // with the string cells' positions.
  void WriteRawEx7SSTFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla, int32_t index,
                             TFormulaOptions opts, int32_t sharedIndex);
  void WriteRawEx7BoolFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla, bool value,
                              TFormulaOptions opts, int32_t sharedIndex);
  void WriteRawEx7ErrFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla, TCellError value,
                             TFormulaOptions opts, int32_t sharedIndex);

  // -- lifecycle
  void CalcDimensions();
  void CalcDimensionsEx();
  // After a read: sort row attributes, end relation updates, empty the
  // shared string index list, and below the Open XML version take the
  // dimension back from the DIMENSIONS record.
  void AfterFileRead(TExcelVersion version);
  void ClearData();

  // -- data
  std::u16string FName;
  bool FNameGiven = false;
  int32_t FSheetIndex = -1;
  int FId;
  TCellValues FCells;
  TRecordStorageSheet FRecords;
  TCellFormats* FFormats;
  TWorksheetType FWorksheetType = wtSheet;
  uint8_t FHidden = 0;  // 0 visible, 1 hidden, 2 very hidden
  bool FHasDefaultRecords = false;
  TRec32CellArea FDimension;
  std::vector<TXLSRow> FRows;
  std::vector<TXLSColumn> FColumns;
  std::vector<TMergedCell> FMergedCells;
  TXLSSavedTags FSavedTags;
  TXMLRelations FRelations;
  std::u16string FPrintHeader, FPrintFooter;
  uint8_t FTabColor = 0;

 private:
  template <class T, class... A>
  T* Put(int32_t col, int32_t row, uint16_t fmt, A&&... args);
  void CheckPos(int32_t col, int32_t row) const;
  // A non-blank cell past the row limit ends the load before it is stored
  // (a blank cell does not count against the limit, and is kept).
  void CheckRowLimit(int32_t row) {
    if (static_cast<uint32_t>(row) > rowLimit_) [[unlikely]]
      StopAtRowLimit(static_cast<uint32_t>(row));
  }
  [[noreturn]] void StopAtRowLimit(uint32_t row);
  friend class TSheets;
  TSheets* owner_;
  uint32_t rowLimit_ = UINT32_MAX;
};

class TSheets {
 public:
  TSheets(TCellFormats* formats, TSST2* sst) : formats_(formats), sst_(sst) {}

  TSheet& Add(TWorksheetType type = wtSheet);
  // "Argument out of range" outside 0 .. Count-1.
  TSheet& Items(int index);
  TSheet& operator[](int index) { return Items(index); }
  int Count() const { return static_cast<int>(items_.size()); }
  TSheet* SheetByName(std::u16string_view name);
  void ClearAll();
  void Clear() {
    ClearAll();
    Add(wtSheet);
  }
  std::vector<std::u16string> FSheetNames;
  TSST2* SST() const { return sst_; }

  // The highest row index the first sheet may reach (UINT32_MAX: no limit),
  // for a load whose caller rejects a workbook whose first sheet goes
  // further: a non-blank cell or a declared last row past it ends the load
  // at once (TRowLimitReached), so that such a sheet is never read whole.
  // Kept over clearing; the first sheet added takes it.
  void SetRowLimit(uint32_t lastRow) {
    rowLimit_ = lastRow;
    if (!items_.empty()) items_.front()->rowLimit_ = lastRow;
  }
  uint32_t RowLimit() const { return rowLimit_; }

  // A load is under way from BeginLoad to EndLoad, which the component that
  // owns the load calls on every way out, failed or not, before anything
  // reads a cell. Meanwhile the string cells may wait for their entries,
  // which is the sheets' own business: a cell written by its position in
  // the table (IntWriteSSTStringIndex) takes its entry and raises its count
  // at EndLoad, all such cells at once (the position is checked against
  // the table when the cell is written); a cell written with its text
  // (IntWriteSSTString) waits for a few hundred more, whose texts then go
  // into the table together.
  //
  // While the table is being filled beside the load (TSST2::BeginFilling),
  // a position written is checked only at EndLoad, and a text written waits
  // to join the table after it: the table is not touched meanwhile. EndLoad
  // then checks the positions in write order: the cells written before the
  // first one the table lacks take their entries (each write counted, also
  // one replaced later), the texts written before it join the table in
  // write order, the cells written from it on are dropped, and "List index
  // out of bounds (n)" is raised once every cell is settled. When the
  // filling failed (TSST2::EndFilling(false)) every cell written meanwhile
  // is dropped. ReserveHeldPositions makes room ahead for about n positions
  // written while the table is being filled.
  void BeginLoad();
  void EndLoad();
  void ReserveHeldPositions(size_t n);

 private:
  friend class TSheet;
  // Upper-cased names that a file or a caller gave, with the number of
  // sheets carrying each (more than one only through TSheet's own-name rule).
  std::unordered_map<std::u16string, size_t> givenNames_;
  std::vector<std::unique_ptr<TSheet>> items_;
  TCellFormats* formats_;
  TSST2* sst_;
  int nextId_ = 0;
  uint32_t rowLimit_ = UINT32_MAX;
  // The load's string cells waiting for their entries: how many were
  // written and the sheets holding them (each write counts once, also one
  // replaced later: the store keeps those positions).
  bool loadStrings_ = false;
  size_t loadCells_ = 0;
  std::vector<TSheet*> loadSheets_;
  // Texts written during a load that wait to go into the table together
  // (TSST2::AddStrings): the cells hold their numbers (BatchedText).
  struct TBatchedCell {
    TSheet* sheet;
    TStringCell* cell;  // where it was written (TCellStorage::TakeWaitingTextsLeft)
    int32_t col, row;
  };
  std::u16string batchChars_;
  std::vector<uint32_t> batchLens_;
  std::vector<TBatchedCell> batchCells_;
  std::vector<TXLSString*> batchEntries_;
  void JoinBatch();
  void DropBatch();
  // Written while the table is being filled: the positions in write order
  // (a cell holds its write number), the texts with the positions written
  // before each, and the sheets holding such cells.
  struct THeldText {
    size_t at, size;         // in heldChars_
    size_t positionsBefore;  // held positions written before it
  };
  bool held_ = false;  // something was written while the table was being filled
  std::vector<int32_t> heldPositions_;
  std::vector<THeldText> heldTexts_;
  std::u16string heldChars_;
  std::vector<TSheet*> heldSheets_;
  // Text formulas whose cached text is a held position (write number).
  struct THeldFormula {
    TSheet* sheet;
    int32_t col, row;
    size_t write;
  };
  std::vector<THeldFormula> heldFormulas_;
  // The held cells take their entries (or are dropped); the first unknown
  // position in write order, if any.
  std::optional<int32_t> SettleHeld();
  void DropHeld();
};

}  // namespace rc
