#include "legacy/XLSReadLegacy4.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "legacy/SSTRecord.h"
#include "platform/Error.h"
#include "platform/Reserve.h"
#include "platform/Text.h"
#include "platform/Utf.h"
#include "workbook/PendingCells.h"
#include "workbook/Types.h"

namespace rc {

namespace {

constexpr uint16_t kBIFF2Format = kDefaultCellFormat;  // format index of BIFF2 cells
// Bytes of a LABELSST record with its header, and the most positions of
// waiting cells reserved ahead.
constexpr uint64_t kLabelSSTBytes = 14, kMaxReservedRefs = uint64_t{1} << 24;

std::string Format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// RkNumber: bit 0 divides by 100; bit 1 marks a 30-bit signed integer,
// otherwise the bits are the top 30 bits of a double.
double RkValue(uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk & ~3u) / 4);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & ~3u) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

double F64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::u16string ColumnName(uint32_t col) {
  std::u16string s;
  ++col;
  while (col > 0) {
    const uint32_t r = (col - 1) % 26;
    s.insert(s.begin(), static_cast<char16_t>(u'A' + r));
    col = (col - 1) / 26;
  }
  return s;
}

// Code page numbers of the CODEPAGE record that differ from Windows'.
int NormaliseCodepage(uint16_t cp) {
  switch (cp) {
    case 32768: return 10000;  // Apple Roman
    case 32769: return 1252;
    case 1200: return 0;       // UTF-16: 8-bit text stays a byte per character
    default: return cp;
  }
}

bool IsExcel2007Record(uint16_t id) {
  switch (id) {
    case 0x0863: case 0x087C: case 0x087D: case 0x088C: case 0x088E:
    case 0x0892: case 0x0896: case 0x089A: case 0x089B: case 0x08A3: return true;
    default: return false;
  }
}

}  // namespace

TXLSReadLegacy::TXLSReadLegacy(TTabulon4& xls) : FXLS(xls), FXLSStream(std::make_unique<TXLSStream>()) {}

TXLSReadLegacy::~TXLSReadLegacy() {
  if (FMerge.joinable()) FMerge.join();
  if (FXLSStream) FXLSStream->CloseStorage();
}

void TXLSReadLegacy::TooShort() const {
  throw Error(Format("Record of %u bytes is too short for its fields", static_cast<unsigned>(Header.Length)));
}

// ---------------------------------------------------------------------------
// Set-up and loop

void TXLSReadLegacy::SetUp(Stream* source) {
  FBoundsheets.clear();
  FCurrSheet = -1;
  FSheet = nullptr;
  FBoundsheetIndex = -1;
  FXLS.FWriteDefaultData = false;
  const TExcelVersion v = source ? FXLSStream->OpenStorageRead(*source) : FXLSStream->OpenStorageRead(FXLS.Filename());
  FXLS.SetVersion(v);
  FVersion = v;
  PBuf.assign(static_cast<size_t>(FXLS.MaxBuffsize()), 0);
  CurrRecs = &FXLS.FRecords;
  // BIFF2 has no XF records: its cells use the default format.
  if (v <= xvExcel21) FXLS.FFormats.AddDefaults(kDefaultCellFormat + 1);
  FLastProgress = -1;
  FNextProgressPos = 0;
  if (FXLS.OnProgress) {
    FXLS.OnProgress(0);
    FLastProgress = 0;
  }
}

void TXLSReadLegacy::LoadFromStream(Stream* source) {
  try {
    LoadRecords(source);
  } catch (...) {
    // A cell read while the table was merged would have met the merge's
    // error before this one.
    std::exception_ptr mergeError = WaitForMerge(false);
    SettlePendingCells(FPendingSheets, {}, true, FPendingRefs.size());
    const bool pendingCells = !FPendingRefs.empty();
    FPendingSheets.clear();
    FPendingRefs.clear();
    if (mergeError && pendingCells) std::rethrow_exception(mergeError);
    throw;
  }
  FinishPendingCells();
}

void TXLSReadLegacy::StartMerge() {
  // A large table is merged on a thread of its own while the cells are
  // read; they hold their positions until the end of the load.
  TSST2& sst = FXLS.FSST;
  if (FMerge.joinable() || sst.PendingBulk() < kBackgroundMergeStrings) return;
  FMergeCount = sst.IndexCount();
  FMergeError = nullptr;
  try {
    FMerge = std::thread([this, &sst] {
      try {
        sst.Flush();
      } catch (...) {
        FMergeError = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the table is merged when a cell needs it.
  }
}

void TXLSReadLegacy::ReadSST() {
  auto records = std::make_shared<TSSTRecords>();
  FRecEnd = ReadSSTRecords(*FXLSStream, Header.Length, *records);
  TSST2& sst = FXLS.FSST;
  // A large table is decoded and merged on a thread of its own while the
  // cells are read (their positions are checked against the count the
  // reading found). Formatting runs change the fonts' usage, which the
  // cells' formats change too: such a table is decoded here.
  if (records->strings >= kBackgroundMergeStrings && !records->runs) {
    FMergeCount = sst.IndexCount() + records->strings;
    FMergeError = nullptr;
    // Room for the positions of the cells that will wait for the table: no
    // more than the rest of the stream holds LABELSST records.
    const uint64_t rest = FXLSStream->Size() > FRecEnd ? FXLSStream->Size() - FRecEnd : 0;
    TryReserve(FPendingRefs, static_cast<size_t>(std::min<uint64_t>(rest / kLabelSSTBytes, kMaxReservedRefs)));
    try {
      FMerge = std::thread([this, &sst, records]() mutable {
        try {
          DecodeSSTRecords(*records, sst);
          records.reset();
          sst.Flush();
        } catch (...) {
          FMergeError = std::current_exception();
        }
      });
      return;
    } catch (const std::system_error&) {
      // No thread to be had: decoded here, merged when a cell needs it.
    }
  }
  DecodeSSTRecords(*records, sst);
  records.reset();
  StartMerge();
}

std::exception_ptr TXLSReadLegacy::WaitForMerge(bool raise) {
  if (!FMerge.joinable()) return nullptr;
  FMerge.join();
  std::exception_ptr e = FMergeError;
  FMergeError = nullptr;
  if (e && raise) std::rethrow_exception(e);
  return e;
}

void TXLSReadLegacy::FinishPendingCells() {
  WaitForMerge(true);
  if (FPendingSheets.empty()) return;
  const std::vector<TXLSString*>& entries = FXLS.FSST.IndexList();
  // Each write counts once, as when the cell takes its entry at once (also
  // a write whose cell was replaced later, by any record).
  const size_t n = FPendingRefs.size();
  CountReferences(entries, FPendingRefs.data(), n);
  SettlePendingCells(FPendingSheets, entries, false, n);
  FPendingSheets.clear();
  FPendingRefs.clear();
}

void TXLSReadLegacy::LoadRecords(Stream* source) {
  struct Closer {
    TXLSStream& s;
    ~Closer() { s.CloseStorage(); }
  } closer{*FXLSStream};

  SetUp(source);
  TXLSStream& s = *FXLSStream;
  bool first = true;
  while (s.ReadHeader(Header) == 4) {
    if (FXLS.Aborted()) return;
    // A stream that does not open with a BOF is no workbook.
    if (first && (Header.RecID & 0xFF) != 0x09) throw Error("The file is not an Excel workbook");
    first = false;
    const uint64_t dataStart = s.Pos();
    FRecEnd = dataStart + Header.Length;
    bool goOn = true;
    try {
      if (Header.Length > PBuf.size()) PBuf.resize(Header.Length);
      if (Header.RecID & 0x8000) throw Error("Bad record in file");
      if (!ReadRecordData()) RecordPastStreamEnd(dataStart, Header.Length, s.Size());
      Progress();
      if (FSkipCustomView) {
        if (Header.RecID == 0x01AB) FSkipCustomView = false;  // USERSVIEWEND
      } else {
        InsertRecord = true;
        goOn = Dispatch();
        if (InsertRecord) CurrRecs->AddRec(Header.RecID, FRec, Header.Length);
        ++FRecordCount;
      }
    } catch (const Error& e) {
      std::u16string msg = Ascii(Format("Error on reading record # %d, %.4X Offs: %.8X\r", FRecordCount,
                                        static_cast<unsigned>(Header.RecID), static_cast<unsigned>(s.Pos())));
      msg += e.message();
      throw Error(std::move(msg));
    }
    if (!goOn) break;
    if (FXLS.Aborted()) return;
    // Go on at the declared end of the record (or of the last record a
    // handler consumed with it), never inside it.
    if (s.Pos() != FRecEnd) s.Seek(static_cast<int64_t>(FRecEnd), 0);
  }
  if (FXLS.OnProgress) FXLS.OnProgress(100);
}

// Reads the record's data into PBuf, except for the records whose handlers
// read their own. False when the stream ends inside the record.
bool TXLSReadLegacy::ReadRecordData() {
  const uint16_t id = Header.RecID;
  FRec = PBuf.data();
  if ((id & 0xFF) == 0x09 || id == 0x00FC || id == 0x00EB || id == 0x00EC) {
    return FXLSStream->Pos() + Header.Length <= FXLSStream->Size();
  }
  FRec = PBuf.data();
  if (Header.Length == 0) return true;
  if (ReadsInPlace(id)) {
    if (const uint8_t* view = FXLSStream->ReadView(Header.Length)) {
      FRec = view;
      return true;
    }
  }
  return FXLSStream->Read(PBuf.data(), Header.Length) == Header.Length;
}

// Cell and row records whose handlers read nothing after them: their data
// is parsed where the stream buffers it.
bool TXLSReadLegacy::ReadsInPlace(uint16_t id) {
  switch (id) {
    case 0x0201: case 0x00BE: case 0x0203: case 0x027E: case 0x007E: case 0x00BD:  // BLANK, MULBLANK, NUMBER, RK, MULRK
    case 0x00FD: case 0x0205: case 0x0208: case 0x00D7: case 0x0204:              // LABELSST, BOOLERR, ROW, DBCELL, LABEL
      return true;
    default: return false;
  }
}

void TXLSReadLegacy::Progress() {
  if (FXLSStream->Pos() < FNextProgressPos || !FXLS.OnProgress || FXLSStream->Size() == 0) return;
  const double size = static_cast<double>(FXLSStream->Size());
  const double ratio = static_cast<double>(FXLSStream->Pos()) / size;
  const int percent = static_cast<int>(std::nearbyint(ratio * 100));
  if (percent > FLastProgress) {
    FLastProgress = percent;
    FXLS.OnProgress(percent);
  }
  // The percentage cannot go up again before the position where the ratio
  // reaches the next half step; until then the test is skipped (kept a
  // little short of it, so that rounding never skips a report).
  const double next = (FLastProgress + 0.5) * size / 100 * (1 - 1e-9) - 1;
  FNextProgressPos = next > 0 ? static_cast<uint64_t>(next) : 0;
}

uint16_t TXLSReadLegacy::ReadFollowing(std::initializer_list<uint16_t> want) {
  TXLSStream& s = *FXLSStream;
  s.Seek(static_cast<int64_t>(FRecEnd), 0);
  const uint16_t id = s.PeekHeader();
  if (id == 0 || std::find(want.begin(), want.end(), id) == want.end()) return 0;
  TBIFFHeader h;
  s.ReadHeader(h);
  const uint64_t start = s.Pos();
  next_.resize(h.Length);
  if (h.Length && s.Read(next_.data(), h.Length) < h.Length) RecordPastStreamEnd(start, h.Length, s.Size());
  FRecEnd = s.Pos();
  return id;
}

bool TXLSReadLegacy::Dispatch() {
  const uint16_t id = Header.RecID;
  const TExcelVersion v = FVersion;
  if ((id & 0xFF) == 0x09) return RecBOF();
  if (IsExcel2007Record(id)) {
    FXLS.FRecordsEx2007.AddRec(id, PBuf.data(), Header.Length);
    InsertRecord = false;
    return true;
  }
  switch (id) {
    case 0x000A: return RecEOF();  // EOF

    // -- custom views
    case 0x01AA: FSkipCustomView = true; InsertRecord = false; break;  // USERSVIEWBEGIN
    case 0x01A9: InsertRecord = false; break;                          // USERBVIEW

    // -- workbook globals
    case 0x0085: RecBOUNDSHEET(); break;  // BOUNDSHEET
    case 0x0042: RecCODEPAGE(); break;    // CODEPAGE
    case 0x0022:                          // DATEMODE
      if (v >= xvExcel50) Default();
      break;
    case 0x0031: case 0x0231: RecFONT(); break;               // FONT
    case 0x041E: RecFORMAT(); break;                          // FORMAT
    case 0x00E0: case 0x0243: case 0x0443: RecXF(); break;    // XF
    case 0x0293:                                              // STYLE
      FXLS.FStyles.emplace_back(PBuf.begin(), PBuf.begin() + Header.Length);
      InsertRecord = false;
      break;
    case 0x0092: RecPALETTE(); break;  // PALETTE (also kept raw)
    case 0x0018: case 0x0218:          // NAME
    case 0x01AE:                       // SUPBOOK
    case 0x0023: case 0x0223:          // EXTERNNAME
      if (v == xvExcel97) {
        CurrRecs->UpdateInternal(0x8003);
        InsertRecord = false;
      }
      break;
    case 0x0017:  // EXTERNSHEET
      if (v == xvExcel97) {
        if (!FIsXLS137) CurrRecs->UpdateInternal(0x8003);
        InsertRecord = false;
      }
      break;
    case 0x0059: RecXCT(); break;  // XCT with its CRN records
    case 0x00FC:                   // SST
      CurrRecs->UpdateInternal(0x8005);
      WaitForMerge(true);
      ReadSST();
      InsertRecord = false;
      break;
    case 0x00FF: InsertRecord = false; break;  // EXTSST
    case 0x002F: RecFILEPASS(); break;         // FILEPASS
    case 0x005B:                               // FILESHARING
      FXLS.FFILESHARING.assign(PBuf.begin(), PBuf.begin() + Header.Length);
      InsertRecord = false;
      break;
    case 0x005C: RecWRITEACCESS(); break;  // WRITEACCESS
    case 0x003D:                           // WINDOW1
      if (InGlobals() && v == xvExcel97) Default();
      InsertRecord = false;
      break;
    case 0x008C:  // COUNTRY
      if (v == xvExcel97 && !FIsXLS137) Default();
      InsertRecord = false;
      break;
    case 0x0013:  // PASSWORD
      if (InGlobals()) Default();
      break;
    case 0x00EB:  // MSODRAWINGGROUP
      CurrRecs->UpdateInternal(0x8004);
      SkipDrawing();
      break;
    case 0x000E: case 0x0019: case 0x0040: case 0x008D:  // PRECISION, WINDOWPROTECT, BACKUP, HIDEOBJ
      if (v >= xvExcel50) Default();
      InsertRecord = false;
      break;
    case 0x00DA:  // BOOKBOOL
      Default();
      CurrRecs->UpdateInternal(0x8001);
      break;
    case 0x0012: case 0x009C: case 0x0161: case 0x01AF: case 0x01B7: case 0x01C1:
      // PROTECT, FNGROUPCOUNT, DSF, PROT4REV, REFRESHALL, RECALCID
      Default();
      break;
    case 0x0000:  // BIFF2 DIMENSIONS, dropped like every BIFF2-4 DIMENSIONS
      InsertRecord = false;
      break;

    // -- sheet records
    case 0x000C: case 0x000D: case 0x000F: case 0x0010: case 0x0011: case 0x005F: case 0x002A: case 0x002B:
    case 0x0082: case 0x0080: case 0x0083: case 0x0084: case 0x00A1: case 0x0225:
      // CALCCOUNT, CALCMODE, REFMODE, DELTA, ITERATION, SAVERECALC, PRINTHEADERS, PRINTGRIDLINES,
      // GRIDSET, GUTS, HCENTER, VCENTER, SETUP, DEFAULTROWHEIGHT
      if (v >= xvExcel50) Default();
      InsertRecord = false;
      break;
    case 0x0081:  // WSBOOL
      if (v >= xvExcel50 && !InGlobals()) Default();
      break;
    case 0x0055:  // DEFCOLWIDTH
      if (v >= xvExcel50) {
        CurrRecs->UpdateDefault(0x0055, PBuf.data(), Header.Length == 4 ? 2 : Header.Length);
      }
      InsertRecord = false;
      break;
    case 0x023E: RecWINDOW2(); break;                                   // WINDOW2
    case 0x0014: RecHEADERFOOTER(true); break;                          // HEADER
    case 0x0015: RecHEADERFOOTER(false); break;                         // FOOTER
    case 0x0026: case 0x0027: case 0x0028: case 0x0029:                 // margins
      if (v >= xvExcel50) {
        CurrRecs->UpdateInternal(0x8103);
        InsertRecord = false;
      }
      break;
    case 0x001B: case 0x001A:  // HORIZONTALPAGEBREAKS, VERTICALPAGEBREAKS
      CurrRecs->UpdateInternal(0x8101);
      InsertRecord = false;
      break;
    case 0x00E5: RecMERGEDCELLS(); break;  // MERGEDCELLS
    case 0x001C:                           // NOTE
      if (v >= xvExcel50) {
        CurrRecs->UpdateInternal(0x8106);
        InsertRecord = false;
      }
      break;
    case 0x00EC:  // MSODRAWING
      CurrRecs->UpdateInternal(0x8106);
      SkipDrawing();
      break;
    case 0x00ED: InsertRecord = false; break;  // MSODRAWINGSELECTION
    case 0x001D: InsertRecord = false; break;  // SELECTION
    case 0x0041: RecPANE(); break;             // PANE
    case 0x01B8:                               // HLINK
      if (v == xvExcel97) InsertRecord = false;
      break;
    case 0x01B0: case 0x01B2: case 0x009D: case 0x009B:  // CONDFMT, DVAL, AUTOFILTERINFO, FILTERMODE
      InsertRecord = false;
      break;
    case 0x0862:  // SHEETLAYOUT (also kept raw)
      if (Header.Length > 16 && FCurrSheet >= 0) CurSheet().FTabColor = PBuf[16];
      break;
    case 0x0867:  // FEATHEADR
      if (!InGlobals()) InsertRecord = false;
      break;
    case 0x020B:  // INDEX
      if (v <= xvExcel40 && FCurrSheet >= 0) CurrRecs = &CurSheet().FRecords;
      InsertRecord = false;
      break;
    case 0x00D7: InsertRecord = false; break;  // DBCELL
    case 0x0200:                               // DIMENSIONS
      RecDIMENSIONS();
      InsertRecord = false;
      break;
    case 0x0208: RecROW(); break;     // ROW
    case 0x007D: RecCOLINFO(); break; // COLINFO

    // -- cells
    case 0x0201: RecBLANK(); break;                 // BLANK
    case 0x00BE: RecMULBLANK(); break;              // MULBLANK
    case 0x0203: RecNUMBER(); break;                // NUMBER
    case 0x027E: case 0x007E: RecRK(); break;       // RK
    case 0x00BD: RecMULRK(); break;                 // MULRK
    case 0x0204: case 0x00D6: RecLABEL(); break;    // LABEL, RSTRING
    case 0x00FD: RecLABELSST(); break;              // LABELSST
    case 0x0205: RecBOOLERR(); break;               // BOOLERR
    case 0x0006:                                    // FORMULA
      if (v <= xvExcel21) RecFORMULA2();
      else RecFORMULA();
      break;
    case 0x0206: case 0x0406:  // FORMULA (BIFF3, BIFF4)
      if (FBIFFVer == 6) RecFORMULA();
      else RecFORMULA34();
      break;
    case 0x0002: RecINTEGER2(); break;  // INTEGER (BIFF2)
    case 0x0003: RecNUMBER2(); break;   // NUMBER (BIFF2)
    case 0x0004: RecLABEL2(); break;    // LABEL (BIFF2)

    default: break;  // kept raw
  }
  return true;
}

// ---------------------------------------------------------------------------
// Substreams

bool TXLSReadLegacy::RecBOF() {
  InsertRecord = false;
  FSharedFormulas.clear();
  FLastARRAY.clear();
  const uint16_t len = Header.Length;
  if (len && FXLSStream->ReadUnencryptedSync(PBuf.data(), len) < len)
    RecordPastStreamEnd(FRecEnd - len, len, FXLSStream->Size());
  ByteCursor c(PBuf.data(), len);
  c.skip(2);
  const uint16_t kind = c.ok() ? c.u16() : 0;
  switch (kind) {
    case 0x0005: {  // workbook globals
      if (len > 256) throw Error("Invalid BOF size");
      const uint32_t flags = static_cast<uint32_t>(ByteCursor::PeekLE(PBuf.data(), len, 8, 4));
      FXLS.FIsMac = FVersion == xvExcel97 && (flags & 0x10);
      FIsXLS137 = ByteCursor::PeekLE(PBuf.data(), len, 6, 2) == 1998 && len >= 16 && flags == 0 &&
                  ByteCursor::PeekLE(PBuf.data(), len, 12, 4) == 6;
      if (len >= 6) {
        PBuf[4] = 0xAF;
        PBuf[5] = 0x18;
      }
      FXLS.FRecords.UpdateDefault(0x0809, PBuf.data(), len);
      CurrRecs = &FXLS.FRecords;
      FSubstream = Substream::Globals;
      break;
    }
    case 0x0006:    // VB module
    case 0x0010:    // worksheet or dialog sheet
    case 0x0040: {  // macro sheet
      ++FBoundsheetIndex;
      ++FCurrSheet;
      FSheet = nullptr;
      const TWorksheetType type = kind == 0x0006 ? wtVBModule : kind == 0x0040 ? wtExcel4Macro : wtSheet;
      TSheet& sh = FXLS.Sheets().Add(type);
      if (FCurrSheet < FXLS.Sheets().Count()) FSheet = &FXLS.Sheets().Items(FCurrSheet);
      std::u16string name;
      if (FVersion >= xvExcel50) {
        // More sheet substreams than BOUNDSHEET entries: the sheet keeps
        // its default name.
        if (static_cast<size_t>(FBoundsheetIndex) < FBoundsheets.size()) {
          const BoundsheetEntry& e = FBoundsheets[static_cast<size_t>(FBoundsheetIndex)];
          sh.FSheetIndex = FBoundsheetIndex;
          sh.SetName(e.Name);
          sh.FHidden = e.Hidden;
        }
        name = sh.Name();
        CurrRecs = &sh.FRecords;
        sh.FRecords.UpdateDefault(0x0809, PBuf.data(), len);
      } else {
        sh.SetName(u"Sheet1");
        name = sh.Name();
      }
      FBIFFVer = static_cast<uint32_t>(ByteCursor::PeekLE(PBuf.data(), len, 12, 4));
      auto& names = FXLS.Sheets().FSheetNames;
      if (names.size() <= static_cast<size_t>(FBoundsheetIndex)) names.resize(static_cast<size_t>(FBoundsheetIndex) + 1);
      names[static_cast<size_t>(FBoundsheetIndex)] = name;
      FSubstream = Substream::Sheet;
      break;
    }
    case 0x0020: {  // chart
      // A chart inside a worksheet's substream is part of that sheet, not
      // a sheet of its own.
      if (FSubstream != Substream::Sheet) {
        ++FBoundsheetIndex;
        std::u16string name;
        if (static_cast<size_t>(FBoundsheetIndex) < FBoundsheets.size())
          name = FBoundsheets[static_cast<size_t>(FBoundsheetIndex)].Name;
        auto& names = FXLS.Sheets().FSheetNames;
        if (names.size() <= static_cast<size_t>(FBoundsheetIndex))
          names.resize(static_cast<size_t>(FBoundsheetIndex) + 1);
        names[static_cast<size_t>(FBoundsheetIndex)] = name;
      }
      SkipChart();
      break;
    }
    case 0x0100: throw Error("BIFF4 Workbook unhandled");
    default: break;
  }
  return true;
}

// Consumes a chart substream through its first EOF, whatever BOF records
// it holds. Its records are neither counted nor stored.
void TXLSReadLegacy::SkipChart() {
  TXLSStream& s = *FXLSStream;
  s.Seek(static_cast<int64_t>(FRecEnd), 0);
  TBIFFHeader h;
  while (s.ReadHeader(h) == 4) {
    const uint64_t end = s.Pos() + h.Length;
    if (end > s.Size()) RecordPastStreamEnd(s.Pos(), h.Length, s.Size());
    s.Seek(static_cast<int64_t>(end), 0);
    FRecEnd = end;
    if (h.RecID == 0x000A) return;
  }
  FRecEnd = s.Pos();
}

bool TXLSReadLegacy::RecEOF() {
  CurrRecs->UpdateDefault(0x000A, PBuf.data(), Header.Length);
  InsertRecord = false;
  FSharedFormulas.clear();
  FLastARRAY.clear();
  FSubstream = Substream::None;
  return !FBoundsheets.empty() && FBoundsheetIndex < static_cast<int32_t>(FBoundsheets.size()) - 1;
}

// ---------------------------------------------------------------------------
// Text

std::u16string TXLSReadLegacy::Text8(const uint8_t* p, size_t n) const {
  if (FVersion < xvExcel97 && FCodepage != 0 && n > 0) {
    if (auto t = CodePageToUtf16(std::string_view(reinterpret_cast<const char*>(p), n), FCodepage)) return *t;
  }
  std::u16string s(n, u'\0');
  for (size_t i = 0; i < n; ++i) s[i] = p[i];
  return s;
}

// BIFF8 text inside a record: option byte (1 = 16-bit, else 8-bit), then
// count characters.
std::u16string TXLSReadLegacy::UnicodeText(ByteCursor& c, size_t count) const {
  const uint8_t opt = c.u8();
  if (!c.ok()) TooShort();
  if (opt == 1) {
    const uint8_t* p = c.bytes(count * 2);
    if (!p) TooShort();
    std::u16string s(count, u'\0');
    for (size_t i = 0; i < count; ++i) s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
  }
  const uint8_t* p = c.bytes(count);
  if (!p) TooShort();
  std::u16string s(count, u'\0');
  for (size_t i = 0; i < count; ++i) s[i] = p[i];
  return s;
}

// ---------------------------------------------------------------------------
// Workbook globals

// BOUNDSHEET: stream position u32, hidden state, kind, name.
void TXLSReadLegacy::RecBOUNDSHEET() {
  CurrRecs->UpdateInternal(0x8002);
  InsertRecord = false;
  ByteCursor c(PBuf.data(), Header.Length);
  c.skip(4);
  const uint8_t hidden = c.u8() & 3;
  c.skip(1);
  const uint8_t n = c.u8();
  if (!c.ok()) TooShort();
  std::u16string name;
  if (FVersion == xvExcel97) {
    name = UnicodeText(c, n);
  } else {
    const uint8_t* p = c.bytes(n);
    if (!p) TooShort();
    name = Text8(p, n);
  }
  FBoundsheets.push_back({std::move(name), hidden});
}

void TXLSReadLegacy::RecCODEPAGE() {
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t cp = c.u16();
  if (c.ok()) {
    FCodepage = NormaliseCodepage(cp);
    if (FCodepage != 0 && !CodePageAvailable(FCodepage)) FCodepage = 0;
  }
  if (FVersion >= xvExcel50) Default();
}

void TXLSReadLegacy::RecFONT() {
  InsertRecord = false;
  ByteCursor c(PBuf.data(), Header.Length);
  TXFont f;
  f.Size20 = c.u16();
  const uint16_t attr = c.u16();
  const uint16_t color = c.u16();
  const uint16_t weight = c.u16();
  c.skip(2);  // escapement
  f.Underline = c.u8();
  f.Family = c.u8();
  f.Charset = c.u8();
  c.skip(1);
  uint8_t n = c.u8();
  if (!c.ok()) {
    // BIFF2-4 fonts have shorter layouts; what is missing keeps its default.
    if (FVersion >= xvExcel50) TooShort();
    n = 0;
  }
  f.Style = static_cast<uint8_t>((weight >= 700 ? 1 : 0) | ((attr & 0x02) ? 2 : 0) | ((attr & 0x08) ? 4 : 0));
  f.ColorIndex = color >= 256 ? 0 : color;
  if (!c.ok()) {
    f.Size20 = static_cast<int32_t>(ByteCursor::PeekLE(PBuf.data(), Header.Length, 0, 2));
    f.Style = 0;
    f.ColorIndex = 0;
  } else if (FVersion == xvExcel97) {
    f.Name = UnicodeText(c, n);
  } else if (const uint8_t* p = c.bytes(n)) {
    f.Name = Text8(p, n);
  } else if (FVersion >= xvExcel50) {
    TooShort();
  }
  FXLS.FFonts.Add(std::move(f));
  // The file has no font 4: list positions stay equal to font indexes.
  if (FXLS.FFonts.Count() == 4) FXLS.FFonts.Add();
}

void TXLSReadLegacy::RecFORMAT() {
  InsertRecord = false;
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t index = c.u16();
  std::u16string code;
  if (FVersion == xvExcel97) {
    const uint16_t n = c.u16();
    if (!c.ok()) TooShort();
    code = UnicodeText(c, n);
  } else {
    const uint8_t n = c.u8();
    const uint8_t* p = c.bytes(n);
    if (!p) TooShort();
    code = Text8(p, n);
  }
  FXLS.FNumberFormats.Set(index, std::move(code));
}

void TXLSReadLegacy::RecXF() {
  InsertRecord = false;
  if (FVersion <= xvExcel21) return;
  TCellFormat f;
  if (FVersion >= xvExcel50) {
    ByteCursor c(PBuf.data(), Header.Length);
    f.FontIndex = c.u16();
    f.NumFmtId = c.u16();
    if (!c.ok()) TooShort();
    f.Raw.assign(PBuf.begin(), PBuf.begin() + Header.Length);
  }
  FXLS.FFormats.Add(std::move(f));
}

void TXLSReadLegacy::RecPALETTE() {
  ByteCursor c(PBuf.data(), Header.Length);
  size_t n = c.u16();
  n = std::min<size_t>({n, 57, c.remaining() / 4});
  auto& pal = FXLS.FPalette;
  if (pal.size() < 8 + n) pal.resize(8 + n, 0);
  for (size_t i = 0; i < n; ++i) pal[8 + i] = c.u32();
}

// XCT: a count, then that many CRN records, which belong to it.
void TXLSReadLegacy::RecXCT() {
  InsertRecord = false;
  ByteCursor c(PBuf.data(), Header.Length);
  const int32_t count = std::abs(static_cast<int32_t>(c.i16()));
  for (int32_t i = 0; i < count; ++i)
    if (ReadFollowing({0x005A}) != 0x005A) throw Error("CRN record missing");
}

void TXLSReadLegacy::RecFILEPASS() {
  InsertRecord = false;
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t type = c.u16();
  if (!c.ok()) TooShort();
  if (type == 0) throw Error("File encrypted with non-standard key. French?");
  if (type != 1) throw Error("Can not read file, unknown type of encryption.");
  if (!FXLS.OnPassword && FXLS.Password().empty()) throw Error("File is encrypted. Password required.");
  std::u16string password = FXLS.Password();
  if (FXLS.OnPassword) FXLS.OnPassword(FXLS, password);
  if (FXLS.Aborted()) return;
  if (password.empty()) throw Error("Password is missing.");
  if (!FXLSStream->SetReadDecrypt(PBuf.data(), Header.Length, password)) throw Error("Invalid password");
}

void TXLSReadLegacy::RecWRITEACCESS() {
  InsertRecord = false;
  std::vector<uint8_t> d(PBuf.begin(), PBuf.begin() + Header.Length);
  if (FVersion < xvExcel97 && !d.empty()) d.insert(d.begin() + 1, {0, 0});
  if (d.size() < 112) d.resize(112, 0x20);
  CurrRecs->UpdateDefault(0x005C, d.data(), d.size());
}

// Drawing records are not used here: the record and its CONTINUE records
// are passed over by their declared lengths.
void TXLSReadLegacy::SkipDrawing() {
  InsertRecord = false;
  TXLSStream& s = *FXLSStream;
  s.Seek(static_cast<int64_t>(FRecEnd), 0);
  while (s.PeekHeader() == 0x003C) {
    TBIFFHeader h;
    s.ReadHeader(h);
    const uint64_t end = s.Pos() + h.Length;
    if (end > s.Size()) RecordPastStreamEnd(s.Pos(), h.Length, s.Size());
    s.Seek(static_cast<int64_t>(end), 0);
    FRecEnd = end;
  }
}

// ---------------------------------------------------------------------------
// Sheet records

TSheet& TXLSReadLegacy::CurSheet() {
  if (FSheet) return *FSheet;
  if (FCurrSheet < 0 || FCurrSheet >= FXLS.Sheets().Count())
    throw Error("List index out of bounds (" + std::to_string(FCurrSheet) + ")");
  return FXLS.Sheets().Items(FCurrSheet);
}

// Columns beyond the cell store's capacity cannot be addressed: such cell
// records are passed over.
bool TXLSReadLegacy::InStore(uint32_t col) const { return col <= static_cast<uint32_t>(kStoreMaxCol); }

// DIMENSIONS, stored in the BIFF8 layout (first row u32, last row + 1 u32,
// first column u16, last column + 1 u16, reserved u16). A BIFF2-4 sheet's
// record is dropped: its writers often record far more than they wrote (a
// sheet of 27 rows recorded as 65,535 rows and 255 columns), and the rows
// walked reach the last non-blank row anyway.
void TXLSReadLegacy::RecDIMENSIONS() {
  if (FVersion < xvExcel50) return;
  ByteCursor c(PBuf.data(), Header.Length);
  uint32_t r1, r2;
  uint16_t c1, c2;
  const bool biff8Layout = FVersion == xvExcel97 && Header.Length != 10;
  if (biff8Layout) {
    r1 = c.u32();
    r2 = c.u32();
  } else {
    r1 = c.u16();
    r2 = c.u16();
  }
  c1 = c.u16();
  c2 = c.u16();  // fields missing from a short record read as 0
  uint8_t d[14] = {};
  for (int i = 0; i < 4; ++i) {
    d[i] = static_cast<uint8_t>(r1 >> (8 * i));
    d[4 + i] = static_cast<uint8_t>(r2 >> (8 * i));
  }
  d[8] = static_cast<uint8_t>(c1);
  d[9] = static_cast<uint8_t>(c1 >> 8);
  d[10] = static_cast<uint8_t>(c2);
  d[11] = static_cast<uint8_t>(c2 >> 8);
  CurrRecs->UpdateDefault(0x0200, d, sizeof d);
}

void TXLSReadLegacy::RecROW() {
  InsertRecord = false;
  ByteCursor c(FRec, Header.Length);
  TXLSRow r;
  r.FRow = c.u16();
  r.FCol1 = c.u16();
  r.FCol2 = c.u16();
  r.FHeight = c.u16();
  c.skip(4);
  r.FOptions = c.u16();
  const uint16_t xf = c.u16();
  if (!c.ok()) TooShort();
  r.FOutlineLevel = r.FOptions & 7;
  r.FCollapsed = r.FOptions & 0x10;
  r.FHidden = r.FOptions & 0x20;
  r.FCustomHeight = r.FOptions & 0x40;
  r.FCustomFormat = r.FOptions & 0x80;
  r.FFormat = r.FCustomFormat ? (xf & 0x0FFF) : kDefaultCellFormat;
  CurSheet().FRows.push_back(r);
}

void TXLSReadLegacy::RecCOLINFO() {
  if (FVersion < xvExcel50) return;
  InsertRecord = false;
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t first = c.u16();
  const uint16_t last = c.u16();
  const uint16_t width = c.u16();
  const uint16_t xf = c.u16();
  const uint16_t opts = c.u16();
  if (!c.ok()) TooShort();
  TSheet& sh = CurSheet();
  CurrRecs->UpdateInternal(0x8104);
  // The list holds one entry per column, indexed by column, so that many
  // records over wide ranges cannot make it grow beyond the sheet's width.
  const uint32_t to = std::min<uint32_t>(last, static_cast<uint32_t>(MaxColIndex));
  for (uint32_t col = first; col <= to; ++col) {
    while (sh.FColumns.size() <= col) {
      TXLSColumn blank;
      blank.FIndex = static_cast<uint32_t>(sh.FColumns.size());
      sh.FColumns.push_back(blank);
    }
    TXLSColumn& ci = sh.FColumns[col];
    ci.FWidth = width;
    ci.FFormat = xf;
    ci.FHidden = opts & 1;
    ci.FCustomWidth = true;
    ci.FOutlineLevel = static_cast<uint8_t>((opts >> 8) & 7);
    ci.FCollapsedOutline = opts & 0x1000;
  }
}

void TXLSReadLegacy::RecWINDOW2() {
  InsertRecord = false;
  if (FVersion < xvExcel50) return;
  std::vector<uint8_t> d(PBuf.begin(), PBuf.begin() + Header.Length);
  if (d.size() < 18) d.resize(18, 0);
  CurrRecs->UpdateDefault(0x023E, d.data(), d.size());
}

void TXLSReadLegacy::RecHEADERFOOTER(bool header) {
  if (FVersion < xvExcel50) return;
  InsertRecord = false;
  CurrRecs->UpdateInternal(0x8102);
  if (FVersion != xvExcel97 || FCurrSheet < 0) return;
  std::u16string text;
  if (Header.Length > 0) {
    ByteCursor c(PBuf.data(), Header.Length);
    const uint16_t n = c.u16();
    if (!c.ok()) TooShort();
    text = UnicodeText(c, n);
  }
  (header ? CurSheet().FPrintHeader : CurSheet().FPrintFooter) = std::move(text);
}

void TXLSReadLegacy::RecMERGEDCELLS() {
  InsertRecord = false;
  CurrRecs->UpdateInternal(0x8106);
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t n = c.u16();
  TSheet& sh = CurSheet();
  for (uint16_t i = 0; i < n && c.has(8); ++i) {
    TMergedCell m;
    m.Row1 = c.u16();
    m.Row2 = c.u16();
    m.Col1 = c.u16();
    m.Col2 = c.u16();
    sh.FMergedCells.push_back(m);
  }
}

// PANE, with the SELECTION records right after it.
void TXLSReadLegacy::RecPANE() {
  InsertRecord = false;
  while (ReadFollowing({0x001D}) == 0x001D) {
  }
}

// ---------------------------------------------------------------------------
// Cells

void TXLSReadLegacy::RecBLANK() {
  InsertRecord = false;
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  if (!c.ok()) TooShort();
  TSheet& sh = CurSheet();
  if (InStore(col)) sh.IntWriteBlank(col, row, fmt);
}

void TXLSReadLegacy::RecMULBLANK() {
  InsertRecord = false;
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16();
  if (!c.ok()) TooShort();
  TSheet& sh = CurSheet();
  const size_t n = Header.Length >= 6 ? (Header.Length - 6u) / 2 : 0;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t fmt = c.u16();
    if (InStore(col + static_cast<uint32_t>(i))) sh.IntWriteBlank(col + static_cast<int32_t>(i), row, fmt);
  }
}

void TXLSReadLegacy::RecNUMBER() {
  InsertRecord = false;
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const double v = c.f64();
  if (!c.ok()) TooShort();
  TSheet& sh = CurSheet();
  if (InStore(col)) sh.IntWriteNumber(col, row, fmt, v);
}

void TXLSReadLegacy::RecRK() {
  InsertRecord = false;
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint32_t rk = c.u32();
  if (!c.ok()) TooShort();
  TSheet& sh = CurSheet();
  if (InStore(col)) sh.IntWriteNumber(col, row, fmt, RkValue(rk));
}

void TXLSReadLegacy::RecMULRK() {
  InsertRecord = false;
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16();
  if (!c.ok()) TooShort();
  TSheet& sh = CurSheet();
  const size_t n = Header.Length >= 6 ? (Header.Length - 6u) / 6 : 0;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t fmt = c.u16();
    const uint32_t rk = c.u32();
    if (InStore(col + static_cast<uint32_t>(i))) sh.IntWriteNumber(col + static_cast<int32_t>(i), row, fmt, RkValue(rk));
  }
}

// LABEL (and RSTRING, whose formatting runs after the text are not used).
void TXLSReadLegacy::RecLABEL() {
  InsertRecord = false;
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint16_t n = c.u16();
  if (!c.ok()) TooShort();
  std::u16string text;
  const uint8_t opt = c.remaining() > 0 ? FRec[8] : 0;
  if (n == 0 && c.remaining() == 0) {
    // An empty text without option byte.
  } else if (opt == 0 || opt == 1) {
    text = UnicodeText(c, n);
  } else {
    // No option byte (BIFF5): 8-bit characters from offset 8.
    const uint8_t* p = c.bytes(n);
    if (!p) TooShort();
    text = Text8(p, n);
  }
  TSheet& sh = CurSheet();
  if (!InStore(col)) return;
  WaitForMerge(true);
  sh.IntWriteSSTString(col, row, fmt, text);
}

void TXLSReadLegacy::RecLABELSST() {
  InsertRecord = false;
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint32_t index = c.u32();
  if (!c.ok()) TooShort();
  TSheet& sh = CurSheet();
  if (!InStore(col)) return;
  try {
    if (FMerge.joinable()) {
      if (index >= FMergeCount) throw Error("List index out of bounds");
      sh.IntWritePendingSSTString(col, row, fmt, static_cast<int32_t>(index));
      FPendingRefs.push_back(static_cast<int32_t>(index));
      NotePendingSheet(FPendingSheets, sh);
    } else {
      sh.IntWriteSSTStringIndex(col, row, fmt, static_cast<int32_t>(index));
    }
  } catch (const Error&) {
    throw Error(Format("Read error at %.8llu", static_cast<unsigned long long>(FXLSStream->Pos())));
  }
}

void TXLSReadLegacy::RecBOOLERR() {
  InsertRecord = false;
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint8_t value = c.u8(), isError = c.u8();
  if (!c.ok()) TooShort();
  TSheet& sh = CurSheet();
  if (!InStore(col)) return;
  if (isError == 0) sh.IntWriteBoolean(col, row, fmt, value != 0);
  else sh.IntWriteError(col, row, fmt, BiffErrorToCellError(value));
}

// Text of a STRING record (0x0207, or the BIFF2 0x0007) after a formula.
std::u16string TXLSReadLegacy::StringResult(uint16_t type, const std::vector<uint8_t>& data) const {
  ByteCursor c(data.data(), data.size());
  size_t n;
  if (type == 0x0007) {
    n = c.u8();
  } else {
    n = c.u16();
  }
  if (!c.ok()) TooShort();
  if (type != 0x0007 && FVersion == xvExcel97) return UnicodeText(c, n);
  const uint8_t* p = c.bytes(n);
  if (!p) TooShort();
  return Text8(p, n);
}

// The cached result of a formula cell: special results (bytes 6 and 7 of
// the result are FF FF) by their type byte, else a number.
void TXLSReadLegacy::FormulaResult(TSheet& sh, int32_t col, int32_t row, uint16_t fmt, const uint8_t* toks,
                                   uint32_t tokBytes, uint32_t tokCount, const uint8_t* result, bool biff2) {
  const uint8_t type = result[0];
  if (type < 4 && result[6] == 0xFF && result[7] == 0xFF) {
    switch (type) {
      case 0: {
        const uint16_t id = ReadFollowing({0x0207, 0x0007, 0x00BC, 0x04BC});
        if (id == 0x00BC || id == 0x04BC) throw Error("Unxepected SHRFMLA");
        if (id == 0) return;  // no STRING record: no cell
        sh.WriteRawStrFormula(col, row, fmt, toks, tokBytes, tokCount, StringResult(id, next_));
        return;
      }
      case 1: sh.WriteRawBoolFormula(col, row, fmt, toks, tokBytes, tokCount, result[2] != 0); return;
      case 2: sh.WriteRawErrFormula(col, row, fmt, toks, tokBytes, tokCount, result[2]); return;
      case 3: sh.WriteRawStrFormula(col, row, fmt, toks, tokBytes, tokCount, std::u16string()); return;
    }
  }
  if (!biff2 && tokCount == 0) return;
  sh.WriteRawNumFormula(col, row, biff2 ? kBIFF2Format : fmt, toks, tokBytes, tokCount, F64(result));
}

// FORMULA (BIFF5, BIFF8): row, column, format, result (8 bytes), options,
// 4 bytes, token count, tokens.
void TXLSReadLegacy::RecFORMULA() {
  InsertRecord = false;
  if (Header.Length < 22) TooShort();
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint8_t* result = c.bytes(8);
  const uint16_t options = c.u16();
  c.skip(4);
  uint32_t tokCount = c.u16();
  TSheet& sh = CurSheet();
  if (!InStore(col)) return;
  // Keep the result: reading a following record reuses no part of PBuf, but
  // the tokens of a shared formula live in the list.
  const uint8_t* toks = PBuf.data() + 22;
  uint32_t tokBytes = Header.Length - 22u;
  const int firstTok = tokBytes > 0 ? toks[0] : -1;

  if ((options & 0x0008) && firstTok == 0x01) {
    // Shared formula: the tokens of the SHRFMLA whose range holds the
    // anchor cell that the reference names.
    if (ReadFollowing({0x00BC, 0x04BC})) {
      ByteCursor s(next_.data(), next_.size());
      TSharedFormula f;
      f.Row1 = s.u16();
      f.Row2 = s.u16();
      f.Col1 = s.u8();
      f.Col2 = s.u8();
      s.skip(2);
      f.Len = s.u16();
      if (!s.ok()) TooShort();
      const size_t have = std::min<size_t>(f.Len, s.remaining());
      const uint8_t* p = s.bytes(have);
      if (have) f.Formula.assign(p, p + have);
      FSharedFormulas.push_back(std::move(f));
    }
    const uint32_t refRow = static_cast<uint32_t>(ByteCursor::PeekLE(PBuf.data(), Header.Length, 23, 2));
    const uint32_t refCol = static_cast<uint32_t>(ByteCursor::PeekLE(PBuf.data(), Header.Length, 25, 2));
    const TSharedFormula* found = nullptr;
    for (const auto& f : FSharedFormulas) {
      if (refRow >= f.Row1 && refRow <= f.Row2 && refCol >= f.Col1 && refCol <= f.Col2) {
        found = &f;
        break;
      }
    }
    if (!found) {
      std::u16string ref = ColumnName(col) + Ascii(std::to_string(row + 1));
      std::string msg = Format("Fixup error in shared formula at C=%d,R=%d (", static_cast<int>(col),
                               static_cast<int>(row));
      throw Error(Ascii(msg) + ref + u")");
    }
    // The shared tokens are kept as read: only the cached result is shown.
    toks = found->Formula.data();
    tokBytes = static_cast<uint32_t>(found->Formula.size());
    tokCount = found->Len;
  } else if (firstTok == 0x01) {
    // Array formula: the anchor (an ARRAY record follows) or a cell of the
    // current array's range.
    bool isChild = false;
    bool isArray = false;
    if (ReadFollowing({0x0221}) == 0x0221) {
      FLastARRAY = next_;
      isArray = true;
    } else if (FLastARRAY.size() >= 6) {
      const uint32_t r1 = LE16(&FLastARRAY[0]), r2 = LE16(&FLastARRAY[2]);
      const uint32_t c1 = FLastARRAY[4], c2 = FLastARRAY[5];
      if (row >= r1 && row <= r2 && col >= c1 && col <= c2) {
        isArray = true;
        isChild = true;
      }
    }
    if (isArray) {
      const std::vector<uint8_t> arr = FLastARRAY;
      if (ReadFollowing({0x0207}) == 0x0207) {
        sh.WriteRawStrArrayFormula(col, row, fmt, toks, tokBytes, tokCount, StringResult(0x0207, next_), arr.data(),
                                   static_cast<uint32_t>(arr.size()), isChild);
      } else {
        sh.WriteRawNumArrayFormula(col, row, fmt, toks, tokBytes, tokCount, F64(result), arr.data(),
                                   static_cast<uint32_t>(arr.size()), isChild);
      }
      return;
    }
    FLastARRAY.clear();
  }
  FormulaResult(sh, col, row, fmt, toks, tokBytes, tokCount, result, false);
}

// FORMULA (BIFF3, BIFF4): row, column, format, result, options, token count
// u16 at 16, tokens at 18.
void TXLSReadLegacy::RecFORMULA34() {
  InsertRecord = false;
  if (Header.Length < 18) TooShort();
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint8_t* result = c.bytes(8);
  c.skip(2);
  const uint16_t tokCount = c.u16();
  TSheet& sh = CurSheet();
  if (!InStore(col)) return;
  const uint8_t* toks = PBuf.data() + 18;
  const uint32_t tokBytes = Header.Length - 18u;
  if (result[0] < 4 && result[6] == 0xFF && result[7] == 0xFF) {
    FormulaResult(sh, col, row, fmt, toks, tokBytes, tokCount, result, false);
    return;
  }
  sh.WriteRawNumFormula(col, row, fmt, toks, tokBytes, tokCount, F64(result));
}

// FORMULA (BIFF2): row u16, column byte, 4 attribute bytes, result at 7,
// options, token count byte at 16, tokens at 17.
void TXLSReadLegacy::RecFORMULA2() {
  InsertRecord = false;
  if (Header.Length < 17) TooShort();
  const uint16_t row = LE16(PBuf.data());
  const uint8_t col = PBuf[2];
  const uint8_t tokCount = PBuf[16];
  const uint8_t* toks = PBuf.data() + 17;
  const uint32_t tokBytes = Header.Length - 17u;
  TSheet& sh = CurSheet();
  uint8_t result[8];
  std::memcpy(result, PBuf.data() + 7, 8);
  FormulaResult(sh, col, row, kBIFF2Format, toks, tokBytes, tokCount, result, true);
}

void TXLSReadLegacy::RecINTEGER2() {
  InsertRecord = false;
  if (Header.Length < 9) TooShort();
  CurSheet().IntWriteNumber(PBuf[2], LE16(PBuf.data()), kBIFF2Format, LE16(PBuf.data() + 7));
}

void TXLSReadLegacy::RecNUMBER2() {
  InsertRecord = false;
  if (Header.Length < 15) TooShort();
  CurSheet().IntWriteNumber(PBuf[2], LE16(PBuf.data()), kBIFF2Format, F64(PBuf.data() + 7));
}

void TXLSReadLegacy::RecLABEL2() {
  InsertRecord = false;
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t row = c.u16();
  const uint8_t col = c.u8();
  c.skip(4);
  const uint8_t n = c.u8();
  const uint8_t* p = c.bytes(n);
  if (!p) TooShort();
  WaitForMerge(true);
  CurSheet().IntWriteSSTString(col, row, kBIFF2Format, Text8(p, n));
}

}  // namespace rc
