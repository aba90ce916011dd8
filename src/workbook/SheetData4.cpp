/*
 * Writes cells, names and dimensions into a worksheet, and gives string cells their entries in the
 * shared string table, at once or at the end of a load. A plain write checks the position, makes
 * the cell in the sheet's storage and places it there. During a load a string cell may hold a
 * number instead of an entry: a held write while the table is being filled, a checked table
 * position, or a place in a small batch of texts. The lists behind those numbers belong to TSheets
 * and are shared by its sheets. EndLoad must run after the last write of a load to turn the
 * numbers into entries: the batch first, then the held writes, then the checked positions.
 */
#include "workbook/SheetData4.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/CaseFold.h"
#include "platform/Error.h"
#include "platform/Reserve.h"
#include "platform/Utf.h"
#include "workbook/PendingCells.h"

namespace rc {

namespace {
// Stores the low 16 bits, low byte first, one byte at a time, so p needs no alignment and the
// result does not depend on the machine's byte order. Higher bits of v are dropped.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// Gives each UTF-16 code unit as two bytes, low byte first: u"A1" becomes 41 00 31 00 in hex.
std::vector<uint8_t> FormulaText(std::u16string_view f) {
  std::vector<uint8_t> v(f.size() * 2);
  for (size_t i = 0; i < f.size(); ++i) {
    v[2 * i] = static_cast<uint8_t>(f[i]);
    v[2 * i + 1] = static_cast<uint8_t>(f[i] >> 8);
  }
  return v;
}
}  // namespace

// The default name counts from one (id 0 is "Sheet1") and is not entered in givenNames_, so it
// blocks no other sheet's name.
TSheet::TSheet(TSheets* owner, int id, TCellFormats* formats, TSST2* sst)
    : FName(u"Sheet" + Ascii(std::to_string(id + 1))), FId(id), FCells(formats, sst), FFormats(formats), owner_(owner) {}

// Names are compared by their upper-case form, which is also the key in givenNames_; FName keeps
// the letters as written.
void TSheet::SetName(const std::u16string& name) {
  std::u16string up = UpperCase(name);
  auto& given = owner_->givenNames_;
  std::u16string ownUp = UpperCase(FName);
  if (up == ownUp) {
    // The default name in other letter case (a file's "sheet2" over
    // "Sheet2") is the name given, as given; a given name stays as it is.
    if (!FNameGiven) {
      ++given[std::move(up)];
      FName = name;
      if (FSheetIndex >= 0 && static_cast<size_t>(FSheetIndex) < owner_->FSheetNames.size())
        owner_->FSheetNames[static_cast<size_t>(FSheetIndex)] = name;
    }
    FNameGiven = true;
    return;
  }
  // Only names that a file or a caller gave are compared: a default name
  // ("Sheet" + number) never makes a later name fail. This sheet's own
  // given name differs from up, so any count of up is another sheet's.
  if (given.find(up) != given.end()) throw Error(u"Sheet name \"" + Quoted(name) + u"\" allready exists");
  // The old name is released only after the new one has passed the test above, so a refused name
  // leaves the sheet as it was. The key goes when its count reaches zero, because the branch for
  // an equal name raises a count without looking for other holders.
  if (FNameGiven) {
    auto it = given.find(ownUp);
    if (it != given.end() && --it->second == 0) given.erase(it);
  }
  ++given[std::move(up)];
  FName = name;
  FNameGiven = true;
  if (FSheetIndex >= 0 && static_cast<size_t>(FSheetIndex) < owner_->FSheetNames.size())
    owner_->FSheetNames[static_cast<size_t>(FSheetIndex)] = name;
}

// -- dimension

void TSheet::SetFirstCol(uint32_t v) {
  // FDimension keeps the full value while the record's 16-bit field at offset 8 is capped: column
  // 300 is stored as 300 here and as 255 in the record.
  FDimension.Col1 = v;
  Put16(FRecords.DIMENSIONSMutable() + 8, v > 255 ? 255 : v);
}

void TSheet::SetFirstRow(uint32_t v) {
  FDimension.Row1 = v;
  Put32(FRecords.DIMENSIONSMutable() + 0, v > 0xFFFF ? 0xFFFF : v);
}

// The record holds one past the last column, so last column 9 is written as 10. The choice reads
// FDimension.Col1, so the first column has to be set before the last.
void TSheet::SetLastCol(uint32_t v) {
  FDimension.Col2 = v;
  Put16(FRecords.DIMENSIONSMutable() + 10, FDimension.Col1 > 254 ? 255 : ((v + 1) & 0xFFFF));
}

// As with the columns, the record holds one past the last row, and FDimension.Row1 must already be
// set when this runs.
void TSheet::SetLastRow(uint32_t v) {
  FDimension.Row2 = v;
  Put32(FRecords.DIMENSIONSMutable() + 4, FDimension.Row1 > 0xFFFE ? 0xFFFF : v + 1);
}

// Finishes a sheet after reading. The string table's index list is emptied here, so cells that
// still hold positions in it have to be settled before.
void TSheet::AfterFileRead(TExcelVersion version) {
  // Files list their rows in order; only an unordered list is sorted.
  const auto byRow = [](const TXLSRow& a, const TXLSRow& b) { return a.FRow < b.FRow; };
  // The stable sort keeps rows with the same number in the order the file gave them.
  if (!std::is_sorted(FRows.begin(), FRows.end(), byRow)) std::stable_sort(FRows.begin(), FRows.end(), byRow);
  if (FRelations.Updating()) FRelations.EndUpdate();
  if (FCells.FSST) FCells.FSST->AfterFileRead();
  // For this version FDimension stays as it is; for the others it is taken from the DIMENSIONS
  // record.
  if (version == xvExcel2007) return;
  const uint8_t* d = FRecords.DIMENSIONS();
  const uint32_t lastRow1 = Get32(d + 4);
  const uint32_t lastCol1 = Get16(d + 10);
  FDimension.Col1 = Get16(d + 8);
  FDimension.Row1 = Get32(d + 0);
  // Turns "one past the last" back into the last index: 10 gives 9. A stored 0 gives 0, where a
  // plain subtraction would wrap to 4294967295.
  FDimension.Col2 = lastCol1 == 0 ? 0 : lastCol1 - 1;
  // The signed test also catches values with the top bit set, so 0xFFFFFFFF gives row 0.
  FDimension.Row2 = static_cast<int32_t>(lastRow1) <= 0 ? 0 : lastRow1 - 1;
}

// Empties the sheet's contents but keeps its name, its id and its count in givenNames_;
// TSheets::ClearAll drops the names itself.
void TSheet::ClearData() {
  FRecords.SetDefaultData();
  FCells.Clear();
  FCells.FSharedFormulas.clear();
  FRows.clear();
  FColumns.clear();
  FMergedCells.clear();
  FSavedTags.clear();
  FRelations.Clear();
  FPrintHeader.clear();
  FPrintFooter.clear();
  FDimension = {};
}

// The first column and row are set before the last ones because SetLastCol and SetLastRow read
// them.
void TSheet::CalcDimensions() {
  FCells.CalcDimensions();
  SetFirstCol(FCells.FFirstCol);
  SetLastCol(FCells.FLastCol);
  SetFirstRow(FCells.FFirstRow);
  SetLastRow(FCells.FLastRow);
}

void TSheet::CalcDimensionsEx() {
  FCells.CalcDimensionsEx();
  SetFirstCol(FCells.FFirstCol);
  SetLastCol(FCells.FLastCol);
  SetFirstRow(FCells.FFirstRow);
  SetLastRow(FCells.FLastRow);
}

TCellType TSheet::CellType(int32_t col, int32_t row) {
  TCell* c = FCells.GetCells(col, row);
  return c ? c->CellType() : ctNone;
}

// Cells of type ctBlank do not count, so a row that has nothing but formatted blanks is passed
// over.
int64_t TSheet::LastNonBlankRow() const {
  return FCells.LastRowWith([](const TCell* c) { return c->CellType() != ctBlank; });
}

// Visits the cells of all rows, since the widest row can be anywhere; the result is -1 when no
// cell other than a blank exists.
int64_t TSheet::LastNonBlankCol() const {
  int64_t col = -1;
  FCells.ForEach([&](const TCell* c) {
    if (c->CellType() != ctBlank && static_cast<int64_t>(c->FCol) > col) col = c->FCol;
  });
  return col;
}

// -- writes

void TSheet::CheckPos(int32_t col, int32_t row) const {
  if (!TCellStorage::InRange(col, row))
    throw Error("Cell position out of range (column " + std::to_string(col) + ", row " + std::to_string(row) + ")");
}

void TSheet::StopAtRowLimit(uint32_t row) { throw TRowLimitReached{row}; }

// The checks come before the cell is made, so a refused write leaves the sheet unchanged, and
// before the casts, which would turn column -1 into 65535. Blank cells skip the row limit, so
// formatting below it does not stop a load.
template <class T, class... A>
T* TSheet::Put(int32_t col, int32_t row, uint16_t fmt, A&&... args) {
  CheckPos(col, row);
  if constexpr (!std::is_same_v<T, TBlankCell>) CheckRowLimit(row);
  T* c = FCells.NewCell<T>(static_cast<uint16_t>(col), static_cast<uint32_t>(row), fmt, std::forward<A>(args)...);
  FCells.SetCells(col, row, c);
  return c;
}

void TSheet::IntWriteBlank(int32_t col, int32_t row, uint16_t fmt) { Put<TBlankCell>(col, row, fmt); }

void TSheet::IntWriteBoolean(int32_t col, int32_t row, uint16_t fmt, bool value) {
  Put<TBooleanCell>(col, row, fmt, value);
}

void TSheet::IntWriteError(int32_t col, int32_t row, uint16_t fmt, TCellError value) {
  if (value == errError || value > errNA) throw Error("Invalid cell error value");
  Put<TErrorCell>(col, row, fmt, value);
}

void TSheet::IntWriteNumber(int32_t col, int32_t row, uint16_t fmt, double value) {
  Put<TFloatCell>(col, row, fmt, value);
}

// Takes one of three ways. While the table is being filled, the position is noted and checked
// later; during a load with the table ready, it is checked now and kept in the cell; otherwise the
// cell gets its entry at once.
void TSheet::IntWriteSSTStringIndex(int32_t col, int32_t row, uint16_t fmt, int32_t index) {
  CheckPos(col, row);
  CheckRowLimit(row);
  TSST2& sst = *FCells.FSST;
  if (owner_ && sst.Filling()) {
    // Checked at the end of the load; the cell holds its write number.
    TSheets& o = *owner_;
    o.held_ = true;
    std::vector<int32_t>& positions = o.heldPositions_;
    std::vector<TSheet*>& sheets = o.heldSheets_;
    if (sheets.empty() || sheets.back() != this) NotePendingSheet(sheets, *this);
    FCells.SetCells(col, row, FCells.NewCell<TStringCell>(static_cast<uint16_t>(col), static_cast<uint32_t>(row), fmt,
                                                          TaggedPosition(static_cast<int32_t>(positions.size()))));
    // Added after the cell is placed, because the cell's number is the list's size before this:
    // the first held write is number 0. A failure while placing the cell thus leaves no position
    // without a cell.
    positions.push_back(index);
    return;
  }
  if (owner_ && owner_->loadStrings_) {
    // A position the table lacks fails here, as below.
    if (index < 0 || static_cast<size_t>(index) >= sst.IndexCount()) sst.GetSST(index);
    std::vector<TSheet*>& sheets = owner_->loadSheets_;
    if (sheets.empty() || sheets.back() != this) NotePendingSheet(sheets, *this);
    FCells.SetCells(col, row, FCells.NewCell<TStringCell>(static_cast<uint16_t>(col), static_cast<uint32_t>(row), fmt,
                                                          LoadPosition(index)));
    // Counts writes, not cells: a second write to the same place is counted again.
    ++owner_->loadCells_;
    return;
  }
  TXLSString* s = sst.GetSST(index);
  Put<TStringCell>(col, row, fmt, s);
  // Raised only once the cell is in place, since Put can throw.
  ++s->RefCount;
}

namespace {
// Texts of a load that go into the table together, at the most; a longer
// text goes in at once (and a text too long for the table fails there).
constexpr size_t kBatchTexts = 256;
// The limit is tested after a text is added, so a batch can pass it: 16383 characters waiting plus
// a text of 1024 make 17407.
constexpr size_t kBatchChars = 16 * 1024;
constexpr size_t kBatchedTextChars = 1024;
}  // namespace

// Chooses between holding the text until the table is complete, batching it during a load, and
// adding it at once. The checks come before all three, so a refused position or row adds no string
// to the table.
void TSheet::IntWriteSSTString(int32_t col, int32_t row, uint16_t fmt, std::u16string_view value) {
  CheckPos(col, row);
  CheckRowLimit(row);
  if (owner_ && FCells.FSST->Filling()) {
    // The text joins the table after it is complete; the cell holds its
    // number meanwhile.
    TSheets& o = *owner_;
    o.held_ = true;
    NotePendingSheet(o.heldSheets_, *this);
    FCells.SetCells(col, row, FCells.NewCell<TStringCell>(static_cast<uint16_t>(col), static_cast<uint32_t>(row), fmt,
                                                          TaggedText(static_cast<uint32_t>(o.heldTexts_.size()))));
    // Records the start, the length and the number of positions held so far. It must come before
    // the append, because the start is the size before it: "ab" and then "cde" start at 0 and 2.
    // The position count lets SettleHeld tell which texts were written before a failing position.
    o.heldTexts_.push_back({o.heldChars_.size(), value.size(), o.heldPositions_.size()});
    o.heldChars_.append(value);
    return;
  }
  if (owner_ && owner_->loadStrings_ && value.size() <= kBatchedTextChars) {
    // The text waits for a few more, whose slots in the table are then
    // fetched together.
    TSheets& o = *owner_;
    auto* c = FCells.NewCell<TStringCell>(static_cast<uint16_t>(col), static_cast<uint32_t>(row), fmt,
                                          BatchedText(static_cast<uint32_t>(o.batchCells_.size())));
    FCells.SetCells(col, row, c);
    // Clears what the sheet noted before this batch, so that JoinBatch looks cells up only for
    // changes made since. A sheet that joins a running batch is not cleared here; an old note then
    // costs lookups but does not change the result.
    if (o.batchCells_.empty()) FCells.TakeWaitingTextsLeft();
    o.batchCells_.push_back({this, c, col, row});
    o.batchLens_.push_back(static_cast<uint32_t>(value.size()));
    // The characters are copied, as the caller's view need not outlast this call.
    o.batchChars_.append(value);
    if (o.batchCells_.size() >= kBatchTexts || o.batchChars_.size() >= kBatchChars) o.JoinBatch();
    return;
  }
  TXLSString* s = FCells.FSST->AddString(value);
  Put<TStringCell>(col, row, fmt, s);
}

namespace {
// Fills a formula cell from legacy formula bytes. FIsEx12 tells readers of FPTGS which kind it
// holds: raw bytes here, UTF-16 text from FillEx7. A shared index of -1 stands for none.
template <class T>
void FillLegacy(T* c, const uint8_t* data, uint32_t dataSize, uint32_t fmlaSize) {
  if (data && dataSize) c->FPTGS.assign(data, data + dataSize);
  c->FFmlaSize = fmlaSize;
  c->FSharedIndex = -1;
  c->FIsEx12 = false;
  c->FFormulaOptions = foCA;
}
template <class T>
void FillEx7(T* c, std::u16string_view fmla, int32_t sharedIndex) {
  if (!fmla.empty()) c->FPTGS = FormulaText(fmla);
  c->FFmlaSize = 0;
  // Kept in 16 bits: -1 stays -1, and indexes up to 32767 keep their value.
  c->FSharedIndex = static_cast<int16_t>(static_cast<uint16_t>(sharedIndex));
  c->FIsEx12 = true;
  c->FFormulaOptions = foCA;
}
}  // namespace

// Like the other formula writes below, it places the cell first and fills it through the pointer
// Put returns, so a position or row that is refused throws before any formula data is copied.
void TSheet::WriteRawNumFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                                uint32_t fmlaSize, double value) {
  auto* c = Put<TNumberFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillLegacy(c, data, dataSize, fmlaSize);
  c->FNumberValue = value;
}

void TSheet::WriteRawStrFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                                uint32_t fmlaSize, std::u16string value) {
  auto* c = Put<TStringFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillLegacy(c, data, dataSize, fmlaSize);
  c->FStringValue = std::move(value);
}

void TSheet::WriteRawBoolFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                                 uint32_t fmlaSize, bool value) {
  auto* c = Put<TBooleanFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillLegacy(c, data, dataSize, fmlaSize);
  c->FBooleanValue = value ? 1 : 0;
}

void TSheet::WriteRawErrFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                                uint32_t fmlaSize, uint8_t biffError) {
  auto* c = Put<TErrorFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillLegacy(c, data, dataSize, fmlaSize);
  // The legacy formats give an error as a byte code, which is translated here;
  // WriteRawEx7ErrFormula receives a TCellError and stores it unchanged.
  c->FErrorValue = BiffErrorToCellError(biffError);
}

void TSheet::WriteRawNumArrayFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                                     uint32_t fmlaSize, double value, const uint8_t* arr, uint32_t arrLen,
                                     bool isChild) {
  auto* c = Put<TNumberArrayFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillLegacy(c, data, dataSize, fmlaSize);
  // A null or empty array part leaves FArray untouched. Child cells are told apart by FIsChild
  // alone and are otherwise filled the same way.
  if (arr && arrLen) c->FArray.assign(arr, arr + arrLen);
  c->FIsChild = isChild;
  c->FNumberValue = value;
}

void TSheet::WriteRawStrArrayFormula(int32_t col, int32_t row, int32_t fmt, const uint8_t* data, uint32_t dataSize,
                                     uint32_t fmlaSize, std::u16string value, const uint8_t* arr, uint32_t arrLen,
                                     bool isChild) {
  auto* c = Put<TStringArrayFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillLegacy(c, data, dataSize, fmlaSize);
  if (arr && arrLen) c->FArray.assign(arr, arr + arrLen);
  c->FIsChild = isChild;
  c->FStringValue = std::move(value);
}

void TSheet::WriteRawEx7NumFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla, double value,
                                   TFormulaOptions, int32_t sharedIndex) {
  auto* c = Put<TNumberFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillEx7(c, fmla, sharedIndex);
  c->FNumberValue = value;
}

void TSheet::WriteRawEx7StrFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla,
                                   std::u16string value, TFormulaOptions, int32_t sharedIndex) {
  auto* c = Put<TStringFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillEx7(c, fmla, sharedIndex);
  c->FStringValue = std::move(value);
}

// The cell keeps a copy of the table's text, not a reference to its entry. While the table is
// being filled the text cannot be read yet, so the cell is placed without it and SettleHeld
// supplies it.
void TSheet::WriteRawEx7SSTFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla, int32_t index,
                                   TFormulaOptions opts, int32_t sharedIndex) {
  if (owner_ && FCells.FSST->Filling()) {
    TSheets& o = *owner_;
    auto* c = Put<TStringFormulaCell>(col, row, static_cast<uint16_t>(fmt));
    FillEx7(c, fmla, sharedIndex);
    o.held_ = true;
    // Formula writes share one numbering with the held string cells, so a failing position has a
    // single place in the order of writes. The number is the list's size before the position is
    // added below.
    c->FHeldWrite = static_cast<int64_t>(o.heldPositions_.size());
    // The place is kept rather than the cell's address, because a later write may replace the cell
    // before the load ends.
    o.heldFormulas_.push_back({this, col, row, o.heldPositions_.size()});
    o.heldPositions_.push_back(index);
    return;
  }
  // Looked up before anything is written, so a bad index throws and leaves the old cell alone.
  const TXLSString* s = FCells.FSST->GetSST(index);
  WriteRawEx7StrFormula(col, row, fmt, fmla, TSST2::GetItem(s), opts, sharedIndex);
}

void TSheet::WriteRawEx7BoolFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla, bool value,
                                    TFormulaOptions, int32_t sharedIndex) {
  auto* c = Put<TBooleanFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillEx7(c, fmla, sharedIndex);
  c->FBooleanValue = value ? 1 : 0;
}

void TSheet::WriteRawEx7ErrFormula(int32_t col, int32_t row, int32_t fmt, std::u16string_view fmla,
                                   TCellError value, TFormulaOptions, int32_t sharedIndex) {
  auto* c = Put<TErrorFormulaCell>(col, row, static_cast<uint16_t>(fmt));
  FillEx7(c, fmla, sharedIndex);
  c->FErrorValue = value;
}

// ---------------------------------------------------------------- TSheets

TSheet& TSheets::Add(TWorksheetType type) {
  // Keeps the list of names growing with the sheets; the slot stays empty until a name is put into
  // it.
  FSheetNames.emplace_back();
  // Each sheet is allocated on its own, so references to it, and the sheet pointers in the load
  // lists, stay valid while items_ grows.
  items_.push_back(std::make_unique<TSheet>(this, nextId_++, formats_, sst_));
  // Only the first sheet takes over the row limit.
  if (items_.size() == 1) items_.back()->rowLimit_ = rowLimit_;
  items_.back()->FWorksheetType = type;
  return *items_.back();
}

TSheet& TSheets::Items(int index) {
  if (index < 0 || index >= Count()) throw Error("Argument out of range");
  return *items_[static_cast<size_t>(index)];
}

// Compares without regard to letter case, default names included, and returns the first match in
// sheet order, or null.
TSheet* TSheets::SheetByName(std::u16string_view name) {
  for (auto& s : items_)
    if (EqualIgnoreCase(s->FName, name)) return s.get();
  return nullptr;
}

// A load that ended early may have left lists behind. They are dropped first, because the numbers
// given to cells start from 0 again.
void TSheets::BeginLoad() {
  DropHeld();
  DropBatch();
  loadCells_ = 0;
  loadSheets_.clear();
  loadStrings_ = true;
}

// Positions go to this list only while the table is being filled, so room is asked for only then.
void TSheets::ReserveHeldPositions(size_t n) {
  if (sst_ && sst_->Filling()) TryReserve(heldPositions_, n);
}

// The three lists run in parallel and are emptied together. Their memory is kept for the next
// batch, and cells that still hold batch numbers are not changed.
void TSheets::DropBatch() {
  batchChars_.clear();
  batchLens_.clear();
  batchCells_.clear();
}

// Adds the waiting texts to the table in one call and replaces each cell's number by the entry
// found for it. It runs when a batch is full and once more at the end of the load.
void TSheets::JoinBatch() {
  if (batchCells_.empty()) return;
  batchEntries_.resize(batchCells_.size());
  // Each write counts once, also one whose cell was replaced since (as a
  // text written at once).
  sst_->AddStrings(batchChars_, batchLens_.data(), batchLens_.size(), batchEntries_.data());
  // The cells are where they were written unless a waiting cell of their
  // sheet left it since the batch began: then each is looked up (and one
  // written over since holds no number of this batch any more).
  TSheet* sheet = nullptr;
  bool moved = false;
  for (size_t k = 0; k < batchCells_.size(); ++k) {
    const TBatchedCell& w = batchCells_[k];
    if (w.sheet != sheet) {
      sheet = w.sheet;
      // The call stands first so that each sheet's note is taken even when moved is already true.
      // Once true, moved stays so for the rest of the batch: with cells of sheets A, B and A in
      // turn, the second visit to A could find its note already taken.
      moved = sheet->FCells.TakeWaitingTextsLeft() || moved;
    }
    TStringCell* sc = w.cell;
    if (moved) {
      TCell* c = const_cast<TCell*>(sheet->FCells.Find(w.col, w.row));
      if (!c || c->CellType() != ctString) continue;
      sc = static_cast<TStringCell*>(c);
    }
    // The number must still be this text's own. If texts 3 and 7 went to the same place, the cell
    // there holds 7, so round 3 leaves it alone and round 7 fills it.
    if (sc->FValue == BatchedText(static_cast<uint32_t>(k))) sc->FValue = batchEntries_[k];
  }
  DropBatch();
}

// Forgets the held writes and gives back the memory of the lists that grow with the number of
// writes.
void TSheets::DropHeld() {
  held_ = false;
  heldPositions_.clear();
  heldPositions_.shrink_to_fit();
  heldTexts_.clear();
  heldTexts_.shrink_to_fit();
  heldChars_.clear();
  heldChars_.shrink_to_fit();
  heldSheets_.clear();
  heldFormulas_.clear();
  heldFormulas_.shrink_to_fit();
}

// Gives the cells written during filling their entries and returns the first position the table
// lacks, if there is one. It does not throw for that position, so EndLoad can finish its work
// before reporting it.
std::optional<int32_t> TSheets::SettleHeld() {
  if (!held_) return std::nullopt;
  // A table whose filling failed (or never ended: the load gave it up)
  // gives no cell written meanwhile its entry.
  const bool failed = sst_->Filling() || sst_->FillFailed();
  const std::vector<TXLSString*>& entries = sst_->IndexList();
  const size_t count = entries.size();
  // The first position the table lacks, in write order, ends the load where
  // it was written.
  size_t good = heldPositions_.size();
  // The cast tests both ends at once: -1 becomes 4294967295 and so fails the comparison with the
  // count.
  if (!failed)
    for (size_t i = 0; i < heldPositions_.size(); ++i)
      if (static_cast<uint32_t>(heldPositions_[i]) >= count) {
        good = i;
        break;
      }
  const bool bad = !failed && good < heldPositions_.size();
  // Copied now, because the loop over the formulas overwrites positions with -1 and the failing
  // one may belong to a formula.
  const std::optional<int32_t> badIndex = bad ? std::optional<int32_t>(heldPositions_[good]) : std::nullopt;
  try {
    std::vector<TXLSString*> texts;
    if (!failed) {
      const std::u16string_view chars(heldChars_);
      for (const THeldText& t : heldTexts_) {
        // Texts are in write order, so the first one after the failing position ends the loop. If
        // position number 2 fails, a text with 2 positions before it was written earlier and is
        // added; one with 3 came later and is not.
        if (t.positionsBefore > good) break;
        texts.push_back(sst_->AddString(chars.substr(t.at, t.size)));
      }
    }
    // The text formulas take their texts (those from the failing position
    // on, or all when the table failed, keep an empty one); a cached text
    // holds no reference, so its position is not counted.
    for (const THeldFormula& f : heldFormulas_) {
      const int32_t pos = heldPositions_[f.write];
      heldPositions_[f.write] = -1;
      TCell* c = f.sheet->FCells.GetCells(f.col, f.row);
      if (!c || c->CellType() != ctStringFormula) continue;
      auto* sc = static_cast<TStringFormulaCell*>(c);
      // A later held formula at the same place carries a different number and is filled in its own
      // round.
      if (sc->FHeldWrite != static_cast<int64_t>(f.write)) continue;  // written over since
      sc->FHeldWrite = -1;
      if (!failed && f.write < good) sc->FStringValue = TSST2::GetItem(entries[static_cast<size_t>(pos)]);
    }
    // With a failed table the usable count is 0 and texts is empty, so no held cell can be given
    // an entry.
    SettlePendingCells(heldSheets_, entries, heldPositions_.data(), failed ? 0 : good, texts,
                       heldPositions_.size() + heldTexts_.size());
    // Each write counts once (also a write whose cell was replaced later).
    CountReferences(entries, heldPositions_.data(), failed ? 0 : good);
  } catch (...) {
    // The lists go on failure too, so a later load does not meet their numbers.
    DropHeld();
    throw;
  }
  DropHeld();
  return badIndex;
}

// Ends a load. The flag is cleared first, so writes that follow go straight to the table, even
// when settling throws.
void TSheets::EndLoad() {
  loadStrings_ = false;
  // The texts batched before the table was being filled first: the cells
  // that were held hold numbers of their own.
  try {
    JoinBatch();
  } catch (...) {
    DropBatch();
    DropHeld();
    loadCells_ = 0;
    loadSheets_.clear();
    throw;
  }
  const std::optional<int32_t> badIndex = SettleHeld();
  // Every position was checked when its cell was written, and the table
  // only grows during a load.
  if (!loadSheets_.empty()) SettleLoadPositions(loadSheets_, sst_->IndexList(), loadCells_);
  loadCells_ = 0;
  loadSheets_.clear();
  // Thrown last, when the cells written before the failing position have their entries and the
  // load's state is reset. The wording is that of GetSST, so a late failure reads like an
  // immediate one.
  if (badIndex) throw Error("List index out of bounds (" + std::to_string(*badIndex) + ")");
}

// The load lists point at sheets and cells, so they go before the sheets do. The table is cleared
// after the sheets, because string cells refer to its entries.
void TSheets::ClearAll() {
  DropHeld();
  DropBatch();
  loadCells_ = 0;
  loadSheets_.clear();
  for (auto& s : items_) s->ClearData();
  items_.clear();
  givenNames_.clear();
  if (sst_) sst_->Clear();
  FSheetNames.clear();
}

}  // namespace rc
