// The legacy workbook reader: one loop over the BIFF records of a workbook
// stream, following its substreams (workbook globals, then one per sheet)
// and handing each record to a small handler chosen by its type. What no
// handler turns into model data is kept in the raw record stores.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "legacy/XLSStream4.h"
#include "platform/ByteCursor.h"
#include "platform/Stream.h"
#include "workbook/RecordStorage4.h"
#include "workbook/Tabulon4.h"

namespace rc {

struct TSharedFormula {
  uint32_t Row1 = 0, Row2 = 0;
  uint16_t Col1 = 0, Col2 = 0;
  uint16_t Len = 0;              // token byte count
  std::vector<uint8_t> Formula;  // tokens as read
};

class TXLSReadLegacy {
 public:
  explicit TXLSReadLegacy(TTabulon4& xls);
  ~TXLSReadLegacy();
  TXLSReadLegacy(const TXLSReadLegacy&) = delete;
  TXLSReadLegacy& operator=(const TXLSReadLegacy&) = delete;

  // Reads the whole workbook from source, or from the component's Filename
  // when source is nullptr. Failures while opening pass unchanged; failures
  // while handling a record are raised as "Error on reading record # n,
  // TYPE Offs: POS\r" followed by the original message.
  void LoadFromStream(Stream* source);

 private:
  struct BoundsheetEntry {
    std::u16string Name;
    uint8_t Hidden;
  };
  enum class Substream { None, Globals, Sheet };

  // What becomes of a record's raw bytes once its handler has run: kept in
  // the current record store (always, never, or in the versions or
  // substreams named).
  enum TKeepRaw : uint8_t {
    keepNever,
    keepAlways,
    keepBeforeBIFF5,
    keepUnlessBIFF8,
    keepInGlobals,
    keepOutsideGlobals,
    keepInGlobalsOrBeforeBIFF5,
  };
  // Where a handler finds the record's data: read into PBuf; where the
  // stream buffers it (FRec; for handlers that read no record after their
  // own); or nowhere, the handler reading it itself.
  enum TRecordData : uint8_t { rdBuffer, rdInPlace, rdOwn };
  struct TRecordHandler {
    uint16_t Type;
    void (TXLSReadLegacy::*Handle)();  // nullptr: the record is only kept or dropped
    TKeepRaw Keep;
    TRecordData Data;
  };
  // The entry of a record type (the table in the source); nullptr: none,
  // the record is kept raw.
  static const TRecordHandler* FindHandler(uint16_t id);
  bool KeepsRaw(TKeepRaw keep) const;

  void SetUp(Stream* source);
  bool ReadRecordData(TRecordData how);
  void Progress();

  // Substreams
  void RecBOF();
  void RecEOF();  // sets FLoadEnds after the last sheet
  bool SkipChart();  // false: the stream ends before its EOF
  void RecUSERSVIEWBEGIN();

  // Records that only go to the store's default records (from BIFF5 on)
  void RecDefault();
  void RecDefaultFromBIFF5();

  // Workbook globals
  void RecBOUNDSHEET();
  void RecCODEPAGE();
  void RecFONT();
  void RecFORMAT();
  void RecXF();
  void RecPALETTE();
  void RecXCT();
  void RecFILEPASS();
  void RecWRITEACCESS();
  void RecSTYLE();
  void RecNames();
  void RecEXTERNSHEET();
  void RecSST();
  void RecFILESHARING();
  void RecWINDOW1();
  void RecCOUNTRY();
  void RecPASSWORD();
  void RecMSODRAWINGGROUP();
  void RecBOOKBOOL();
  void RecEx2007();
  void SkipDrawing();

  // Sheet records
  void RecDIMENSIONS();
  void RecROW();
  void RecCOLINFO();
  void RecWSBOOL();
  void RecDEFCOLWIDTH();
  void RecWINDOW2();
  void RecHEADER();
  void RecFOOTER();
  void RecHEADERFOOTER(bool header);
  void RecMargin();
  void RecPageBreaks();
  void RecMERGEDCELLS();
  void RecNOTE();
  void RecMSODRAWING();
  void RecPANE();
  void RecSHEETLAYOUT();
  void RecINDEX();

  // Cells
  void RecBLANK();
  void RecMULBLANK();
  void RecNUMBER();
  void RecRK();
  void RecMULRK();
  void RecLABEL();
  void RecLABELSST();
  void RecBOOLERR();
  void RecFORMULAByVersion();
  void RecFORMULAByBOF();
  void RecFORMULA();
  void RecFORMULA34();
  void RecFORMULA2();
  void RecINTEGER2();
  void RecNUMBER2();
  void RecLABEL2();

  // Helpers
  TSheet& CurSheet();
  // CurSheet for a cell or ROW record: raises "Cell or row record after the
  // EOF record of sheet <n>, ..." between substreams (the cells of a sheet
  // whose BOF is damaged would be added to the sheet before it).
  TSheet& CellSheet() {
    if (FSubstream != Substream::Sheet && FSheet) [[unlikely]] CellOutsideSheet();
    return CurSheet();
  }
  // Raises "Cell in column <n> lies beyond the last column ..." past 255.
  void CheckColumn(uint32_t col) const;
  bool InGlobals() const { return CurrRecs == &FXLS.FRecords; }
  // The record as the current store's default record of its type.
  void StoreDefault() { UpdateSetting(Header.RecID, PBuf.data(), Header.Length); }
  // UpdateDefault for a settings record the checker does not use (page
  // setup, window, defaults): a repeated record of another size than the
  // one placed keeps the first, where the store would refuse the workbook.
  void UpdateSetting(uint16_t id, const uint8_t* data, size_t len) {
    if (CurrRecs->IsPlaced(id) && CurrRecs->Current(id)->Data.size() != len) [[unlikely]] return;
    CurrRecs->UpdateDefault(id, data, len);
  }
  // The next record when its type is one of want (peeked): reads it into
  // next_ and returns its type; 0 when the next record is another.
  uint16_t ReadFollowing(std::initializer_list<uint16_t> want);
  std::u16string Text8(const uint8_t* p, size_t n) const;
  std::u16string UnicodeText(ByteCursor& c, size_t count) const;  // option byte, characters
  // UnicodeText of a record the checker does not use: nullopt (the cursor
  // left where it was) where the record is too short for the text.
  std::optional<std::u16string> TryUnicodeText(ByteCursor& c, size_t count) const;
  std::u16string StringResult(uint16_t type, const std::vector<uint8_t>& data) const;
  void FormulaResult(TSheet& sh, int32_t col, int32_t row, uint16_t fmt, const uint8_t* toks, uint32_t tokBytes,
                     uint32_t tokCount, const uint8_t* result, bool biff2);
  [[noreturn]] void TooShort() const;
  // A fixed-size record of another length: too short, or too long.
  [[noreturn]] void WrongSize(uint16_t size) const;
  [[noreturn]] void LabelMismatch(size_t used) const;
  [[noreturn]] void CellOutsideSheet() const;
  void CheckMulColumns(const char* name, uint32_t first, size_t unit) const;
  [[noreturn]] void NestedBOF() const;
  // The stream ends at offset at before the EOF that ends the load.
  [[noreturn]] void StreamEndsEarly(uint64_t at) const;
  std::u16string SubstreamName() const;  // "the workbook globals" or "sheet <n>"

  TTabulon4& FXLS;
  void LoadRecords(Stream* source);
  void ReadSST();

  std::unique_ptr<TXLSStream> FXLSStream;
  std::vector<uint8_t> PBuf;
  const uint8_t* FRec = nullptr;  // the current record's data: PBuf, or the stream's buffer for cell records
  std::vector<uint8_t> next_;  // a record consumed with the one before it
  TBIFFHeader Header;
  std::vector<BoundsheetEntry> FBoundsheets;
  int32_t FCurrSheet = -1;
  TSheet* FSheet = nullptr;  // sheet FCurrSheet once added
  int32_t FBoundsheetIndex = -1;
  std::vector<TSharedFormula> FSharedFormulas;
  uint32_t FBIFFVer = 0;
  std::vector<uint8_t> FLastARRAY;
  bool FIsXLS137 = false;
  TRecordStorageDefault* CurrRecs = nullptr;
  bool FLoadEnds = false;  // set by the EOF that ends the load
  TExcelVersion FVersion = xvNone;
  int FCodepage = 0;            // CODEPAGE of pre-BIFF8 8-bit text; 0 = byte per character
  Substream FSubstream = Substream::None;
  bool FSkipCustomView = false;
  int32_t FRecordCount = 0;
  uint64_t FRecEnd = 0;         // where the loop goes on after the current record
  int FLastProgress = -1;
  uint64_t FNextProgressPos = 0;  // no new percentage before this position
};

}  // namespace rc
