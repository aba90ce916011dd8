#include "legacy/XLSReadLegacy4.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include "legacy/SSTRecord.h"
#include "platform/Error.h"
#include "platform/Reserve.h"
#include "platform/Text.h"
#include "platform/Utf.h"
#include "workbook/BIFFRecordTypes.h"
#include "workbook/Types.h"

namespace rc {

namespace {

constexpr uint16_t kBIFF2Format = kDefaultCellFormat;  // format index of BIFF2 cells

// BOF: the substream kind (u16 at offset 2) and the fields read after it.
enum TBOFKind : uint16_t {
  bkGlobals = 0x0005,
  bkVBModule = 0x0006,
  bkSheet = 0x0010,  // worksheet or dialog sheet
  bkChart = 0x0020,
  bkMacroSheet = 0x0040,
  bkWorkbook4 = 0x0100,  // a BIFF4 file bundling several sheets
};
constexpr size_t kBOFBuild = 4, kBOFYear = 6, kBOFHistory = 8, kBOFLowestVersion = 12;  // offsets
constexpr size_t kBOFBytesBIFF8 = 16;
constexpr uint16_t kMaxGlobalsBOFBytes = 256;
constexpr uint16_t kStoredBuild = 0x18AF;  // the build the workbook store's BOF carries
constexpr uint32_t kHistoryMac = 0x10;     // history flag: written on a Macintosh
// The lowest version of a BIFF8 sheet's BOF: its FORMULA records 0x0206 and
// 0x0406 have the BIFF8 layout.
constexpr uint32_t kLowestVersionBIFF8 = 6;
// The globals BOF of the writer whose EXTERNSHEET and COUNTRY records are
// passed over: year 1998, no history flags, lowest version 6.
constexpr uint16_t kXLS137Year = 1998;

// FORMULA (BIFF5, BIFF8): the token bytes, and the anchor cell that a
// first token tExp names.
constexpr size_t kFormulaTokens = 22, kFormulaExpRow = 23, kFormulaExpCol = 25;
constexpr uint16_t kFormulaShared = 0x0008;  // option flag: part of a shared formula
constexpr uint8_t kTokenExp = 0x01;
// FORMULA (BIFF3, BIFF4) and (BIFF2): where the tokens begin; BIFF2 also
// moves the token count.
constexpr size_t kFormula34Tokens = 18;
constexpr size_t kFormula2TokenCount = 16, kFormula2Tokens = 17;
// BIFF2 cells: the value (of INTEGER, NUMBER, the result of FORMULA) or the
// text's count byte (LABEL) after row, column and 3 attribute bytes.
constexpr size_t kCell2Value = 7;
// A cached result whose bytes 6 and 7 are FF FF holds no number: its first
// byte gives its type.
enum TSpecialResult : uint8_t { srString = 0, srBoolean = 1, srError = 2, srEmptyString = 3 };
bool IsSpecialResult(const uint8_t* result) { return result[0] <= srEmptyString && result[6] == 0xFF && result[7] == 0xFF; }

// LABEL: the byte that is the option byte of a BIFF8 text (or, in BIFF5,
// the first character).
constexpr size_t kLabelOption = 8;
// ROW: the option bits (u16 at 12) and the format index (low bits of the
// u16 at 14).
// Bytes of a ROW record with its header, and the row numbers it can give.
constexpr uint64_t kRowRecordBytes = 20, kRowNumbers = 65536;
constexpr uint16_t kRowOutline = 0x0007, kRowCollapsed = 0x0010, kRowHidden = 0x0020, kRowCustomHeight = 0x0040,
                   kRowCustomFormat = 0x0080, kRowFormat = 0x0FFF;
// The fixed sizes of cell and row records: a record of another length is
// damaged, and read by its declared length it would take or leave bytes of
// the records after it.
constexpr uint16_t kRkBytes = 10, kLabelSstBytes = 10, kNumberBytes = 14, kRowBytes = 16;
// Every BIFF version has 256 columns.
constexpr uint32_t kLastColumn = 255;
// COLINFO: the option bits.
constexpr uint16_t kColHidden = 0x0001, kColCollapsed = 0x1000;
constexpr int kColOutlineShift = 8;
constexpr uint16_t kColOutline = 0x0007;
// The stored sizes of records kept as default records.
constexpr size_t kWriteAccessBytes = 112;  // padded with spaces
constexpr size_t kWindow2Bytes = 18;       // BIFF5's 10 bytes padded with zeros
constexpr size_t kDimensionsBytes = 14;    // the BIFF8 layout
constexpr size_t kDimensionsBytesBIFF5 = 10;
constexpr uint16_t kDefColWidthBIFF5Bytes = 4, kDefColWidthBytes = 2;
// PALETTE: the colours after the 8 built-in ones.
constexpr size_t kBuiltinColours = 8, kMaxPaletteColours = 57;
// SHEETLAYOUT: the tab colour's byte.
constexpr size_t kSheetLayoutTabColour = 16;
// Files have no font 4: a default one fills the place.
constexpr int kMissingFont = 4;
// FONT: attribute bits, the weight from which a font is bold, and the
// colour indexes (from 256 on: the default colour).
constexpr uint16_t kFontItalic = 0x0002, kFontStrikeOut = 0x0008, kBoldWeight = 700, kColourIndexes = 256;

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

}  // namespace

TXLSReadLegacy::TXLSReadLegacy(TTabulon4& xls) : FXLS(xls), FXLSStream(std::make_unique<TXLSStream>()) {}

TXLSReadLegacy::~TXLSReadLegacy() {
  if (FXLSStream) FXLSStream->CloseStorage();
}

void TXLSReadLegacy::TooShort() const {
  throw Error(Format("Record of %u bytes is too short for its fields", static_cast<unsigned>(Header.Length)));
}

void TXLSReadLegacy::WrongSize(uint16_t size) const {
  if (Header.Length < size) TooShort();
  throw Error(Format("Record of %u bytes is longer than the %u bytes of its fields",
                     static_cast<unsigned>(Header.Length), static_cast<unsigned>(size)));
}

void TXLSReadLegacy::CheckColumn(uint32_t col) const {
  if (col > kLastColumn)
    throw Error(Format("Cell in column %u lies beyond the last column of the format (255, counted from 0)",
                       static_cast<unsigned>(col)));
}

std::u16string TXLSReadLegacy::SubstreamName() const {
  if (FSubstream == Substream::Globals) return u"the workbook globals";
  return u"sheet " + Ascii(std::to_string(FBoundsheetIndex + 1));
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

void TXLSReadLegacy::LoadFromStream(Stream* source) { LoadRecords(source); }

void TXLSReadLegacy::ReadSST() {
  FRecEnd = ReadSSTRecords(*FXLSStream, Header.Length, FXLS.FSST);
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
    if (first && !IsBOF(Header.RecID)) throw Error("The file is not an Excel workbook");
    first = false;
    const uint64_t dataStart = s.Pos();
    FRecEnd = dataStart + Header.Length;
    try {
      if (Header.Length > PBuf.size()) PBuf.resize(Header.Length);
      if (Header.RecID >= kMarkerTypes) throw Error("Bad record in file");
      // Type 0000 is a BIFF2 DIMENSIONS; in a later stream it is a zeroed
      // or overwritten stretch, not a record.
      if (Header.RecID == 0 && FVersion >= xvExcel50) [[unlikely]]
        throw Error("Record type 0000 is no record: the stream is damaged here");
      const TRecordHandler* h = FindHandler(Header.RecID);
      if (!ReadRecordData(h ? h->Data : rdBuffer)) RecordPastStreamEnd(dataStart, Header.Length, s.Size());
      if (s.Pos() >= FNextProgressPos) Progress();
      if (FSkipCustomView) {
        if (Header.RecID == rtUSERSVIEWEND) FSkipCustomView = false;
      } else {
        // Records without an entry are kept raw.
        const bool keep = !h || KeepsRaw(h->Keep);
        if (h && h->Handle) (this->*h->Handle)();
        if (keep) CurrRecs->AddRec(Header.RecID, FRec, Header.Length);
        ++FRecordCount;
      }
    } catch (const Error& e) {
      std::u16string msg = Ascii(Format("Error on reading record # %d, %.4X Offs: %.8X\r", FRecordCount,
                                        static_cast<unsigned>(Header.RecID), static_cast<unsigned>(s.Pos())));
      msg += e.message();
      throw Error(std::move(msg), e.reason());
    }
    if (FLoadEnds) break;
    if (FXLS.Aborted()) return;
    // Go on at the declared end of the record (or of the last record a
    // handler consumed with it), never inside it.
    if (s.Pos() != FRecEnd) s.Seek(static_cast<int64_t>(FRecEnd), 0);
  }
  // The stream ended before the EOF that ends the load: a cut stream, whose
  // rows or sheets after the cut would be lost without a word.
  if (!FLoadEnds) StreamEndsEarly(s.Pos());
  if (FXLS.OnProgress) FXLS.OnProgress(100);
}

void TXLSReadLegacy::StreamEndsEarly(uint64_t at) const {
  const auto offset = static_cast<unsigned long long>(at);
  if (FSubstream != Substream::None)
    throw Error(Ascii(Format("The workbook stream ends at offset %.8llX before the EOF record of ", offset)) +
                SubstreamName());
  throw Error(Format("The workbook stream ends at offset %.8llX after %d of the %zu sheets its BOUNDSHEET records list",
                     offset, FBoundsheetIndex + 1, FBoundsheets.size()));
}

// Reads the record's data as its handler wants it (into PBuf, where the
// stream buffers it, or not at all). False when the stream ends inside the
// record.
bool TXLSReadLegacy::ReadRecordData(TRecordData how) {
  FRec = PBuf.data();
  if (how == rdOwn) return FXLSStream->Pos() + Header.Length <= FXLSStream->Size();
  if (Header.Length == 0) return true;
  if (how == rdInPlace) {
    if (const uint8_t* view = FXLSStream->ReadView(Header.Length)) {
      FRec = view;
      return true;
    }
  }
  return FXLSStream->Read(PBuf.data(), Header.Length) == Header.Length;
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

// The record handlers. A record's entry says which handler takes it (none:
// the record is only kept or dropped), whether its raw bytes are then kept
// in the current record store, and where the handler finds its data. A
// type without an entry is kept raw. To take a new record type, write its
// handler and add its line here.
const TXLSReadLegacy::TRecordHandler* TXLSReadLegacy::FindHandler(uint16_t id) {
  using R = TXLSReadLegacy;
  static constexpr TRecordHandler kTable[] = {
      // Substreams (any type whose low byte is 0x09 is a BOF)
      {rtBOF, &R::RecBOF, keepNever, rdOwn},
      {rtEOF, &R::RecEOF, keepNever, rdBuffer},
      // Custom views: the block is skipped through USERSVIEWEND
      {rtUSERSVIEWBEGIN, &R::RecUSERSVIEWBEGIN, keepNever, rdBuffer},
      {rtUSERBVIEW, nullptr, keepNever, rdBuffer},

      // Workbook globals
      {rtBOUNDSHEET, &R::RecBOUNDSHEET, keepNever, rdBuffer},
      {rtCODEPAGE, &R::RecCODEPAGE, keepBeforeBIFF5, rdBuffer},
      {rtDATEMODE, &R::RecDefaultFromBIFF5, keepBeforeBIFF5, rdBuffer},
      {rtFONT, &R::RecFONT, keepNever, rdBuffer},
      {rtFONT34, &R::RecFONT, keepNever, rdBuffer},
      {rtFORMAT, &R::RecFORMAT, keepNever, rdBuffer},
      {rtXF, &R::RecXF, keepNever, rdBuffer},
      {rtXF3, &R::RecXF, keepNever, rdBuffer},
      {rtXF4, &R::RecXF, keepNever, rdBuffer},
      {rtSTYLE, &R::RecSTYLE, keepNever, rdBuffer},
      {rtPALETTE, &R::RecPALETTE, keepAlways, rdBuffer},
      {rtNAME, &R::RecNames, keepUnlessBIFF8, rdBuffer},
      {rtNAME34, &R::RecNames, keepUnlessBIFF8, rdBuffer},
      {rtSUPBOOK, &R::RecNames, keepUnlessBIFF8, rdBuffer},
      {rtEXTERNNAME, &R::RecNames, keepUnlessBIFF8, rdBuffer},
      {rtEXTERNNAME34, &R::RecNames, keepUnlessBIFF8, rdBuffer},
      {rtEXTERNSHEET, &R::RecEXTERNSHEET, keepUnlessBIFF8, rdBuffer},
      {rtXCT, &R::RecXCT, keepNever, rdBuffer},  // with its CRN records
      {rtSST, &R::RecSST, keepNever, rdOwn},
      {rtEXTSST, nullptr, keepNever, rdBuffer},
      {rtFILEPASS, &R::RecFILEPASS, keepNever, rdBuffer},
      {rtFILESHARING, &R::RecFILESHARING, keepNever, rdBuffer},
      {rtWRITEACCESS, &R::RecWRITEACCESS, keepNever, rdBuffer},
      {rtWINDOW1, &R::RecWINDOW1, keepNever, rdBuffer},
      {rtCOUNTRY, &R::RecCOUNTRY, keepNever, rdBuffer},
      {rtPASSWORD, &R::RecPASSWORD, keepOutsideGlobals, rdBuffer},
      {rtMSODRAWINGGROUP, &R::RecMSODRAWINGGROUP, keepNever, rdOwn},
      {rtPRECISION, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtWINDOWPROTECT, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtBACKUP, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtHIDEOBJ, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtBOOKBOOL, &R::RecBOOKBOOL, keepNever, rdBuffer},
      {rtPROTECT, &R::RecDefault, keepNever, rdBuffer},
      {rtFNGROUPCOUNT, &R::RecDefault, keepNever, rdBuffer},
      {rtDSF, &R::RecDefault, keepNever, rdBuffer},
      {rtPROT4REV, &R::RecDefault, keepNever, rdBuffer},
      {rtREFRESHALL, &R::RecDefault, keepNever, rdBuffer},
      {rtRECALCID, &R::RecDefault, keepNever, rdBuffer},
      // Records of the later format, kept for writing
      {0x0863, &R::RecEx2007, keepNever, rdBuffer},
      {0x087C, &R::RecEx2007, keepNever, rdBuffer},
      {0x087D, &R::RecEx2007, keepNever, rdBuffer},
      {0x088C, &R::RecEx2007, keepNever, rdBuffer},
      {0x088E, &R::RecEx2007, keepNever, rdBuffer},
      {0x0892, &R::RecEx2007, keepNever, rdBuffer},
      {0x0896, &R::RecEx2007, keepNever, rdBuffer},
      {0x089A, &R::RecEx2007, keepNever, rdBuffer},
      {0x089B, &R::RecEx2007, keepNever, rdBuffer},
      {0x08A3, &R::RecEx2007, keepNever, rdBuffer},

      // Sheet settings
      {rtCALCCOUNT, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtCALCMODE, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtREFMODE, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtDELTA, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtITERATION, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtSAVERECALC, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtPRINTHEADERS, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtPRINTGRIDLINES, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtGRIDSET, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtGUTS, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtHCENTER, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtVCENTER, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtSETUP, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtDEFAULTROWHEIGHT, &R::RecDefaultFromBIFF5, keepNever, rdBuffer},
      {rtWSBOOL, &R::RecWSBOOL, keepInGlobalsOrBeforeBIFF5, rdBuffer},
      {rtDEFCOLWIDTH, &R::RecDEFCOLWIDTH, keepNever, rdBuffer},
      {rtWINDOW2, &R::RecWINDOW2, keepNever, rdBuffer},
      {rtHEADER, &R::RecHEADER, keepBeforeBIFF5, rdBuffer},
      {rtFOOTER, &R::RecFOOTER, keepBeforeBIFF5, rdBuffer},
      {rtLEFTMARGIN, &R::RecMargin, keepBeforeBIFF5, rdBuffer},
      {rtRIGHTMARGIN, &R::RecMargin, keepBeforeBIFF5, rdBuffer},
      {rtTOPMARGIN, &R::RecMargin, keepBeforeBIFF5, rdBuffer},
      {rtBOTTOMMARGIN, &R::RecMargin, keepBeforeBIFF5, rdBuffer},
      {rtHORIZONTALPAGEBREAKS, &R::RecPageBreaks, keepNever, rdBuffer},
      {rtVERTICALPAGEBREAKS, &R::RecPageBreaks, keepNever, rdBuffer},
      {rtMERGEDCELLS, &R::RecMERGEDCELLS, keepNever, rdBuffer},
      {rtNOTE, &R::RecNOTE, keepBeforeBIFF5, rdBuffer},
      {rtMSODRAWING, &R::RecMSODRAWING, keepNever, rdOwn},
      {rtMSODRAWINGSELECTION, nullptr, keepNever, rdBuffer},
      {rtSELECTION, nullptr, keepNever, rdBuffer},
      {rtPANE, &R::RecPANE, keepNever, rdBuffer},  // with the SELECTION records after it
      {rtHLINK, nullptr, keepUnlessBIFF8, rdBuffer},
      {rtCONDFMT, nullptr, keepNever, rdBuffer},
      {rtDVAL, nullptr, keepNever, rdBuffer},
      {rtAUTOFILTERINFO, nullptr, keepNever, rdBuffer},
      {rtFILTERMODE, nullptr, keepNever, rdBuffer},
      {rtSHEETLAYOUT, &R::RecSHEETLAYOUT, keepAlways, rdBuffer},
      {rtFEATHEADR, nullptr, keepInGlobals, rdBuffer},
      {rtINDEX, &R::RecINDEX, keepNever, rdBuffer},
      {rtDBCELL, nullptr, keepNever, rdInPlace},
      {rtDIMENSIONS2, nullptr, keepNever, rdBuffer},  // dropped like every BIFF2-4 DIMENSIONS
      {rtDIMENSIONS, &R::RecDIMENSIONS, keepNever, rdBuffer},
      {rtROW, &R::RecROW, keepNever, rdInPlace},
      {rtCOLINFO, &R::RecCOLINFO, keepBeforeBIFF5, rdBuffer},

      // Cells. Those read in place read no record after their own.
      {rtBLANK, &R::RecBLANK, keepNever, rdInPlace},
      {rtMULBLANK, &R::RecMULBLANK, keepNever, rdInPlace},
      {rtNUMBER, &R::RecNUMBER, keepNever, rdInPlace},
      {rtRK, &R::RecRK, keepNever, rdInPlace},
      {rtRKAlt, &R::RecRK, keepNever, rdInPlace},
      {rtMULRK, &R::RecMULRK, keepNever, rdInPlace},
      {rtLABEL, &R::RecLABEL, keepNever, rdInPlace},
      {rtRSTRING, &R::RecLABEL, keepNever, rdBuffer},
      {rtLABELSST, &R::RecLABELSST, keepNever, rdInPlace},
      {rtBOOLERR, &R::RecBOOLERR, keepNever, rdInPlace},
      {rtFORMULA, &R::RecFORMULAByVersion, keepNever, rdBuffer},
      {rtFORMULA3, &R::RecFORMULAByBOF, keepNever, rdBuffer},
      {rtFORMULA4, &R::RecFORMULAByBOF, keepNever, rdBuffer},
      {rtINTEGER2, &R::RecINTEGER2, keepNever, rdBuffer},
      {rtNUMBER2, &R::RecNUMBER2, keepNever, rdBuffer},
      {rtLABEL2, &R::RecLABEL2, keepNever, rdBuffer},
  };
  // The position + 1 of each type's entry (0: none); every type listed lies
  // below 0x0900.
  static constexpr auto kIndex = [] {
    std::array<uint8_t, 0x0900> index{};
    static_assert(std::size(kTable) < 0xFF);
    for (size_t i = 0; i < std::size(kTable); ++i) {
      const uint16_t type = kTable[i].Type;
      if (type >= index.size() || index[type] != 0) throw "record type listed twice or out of range";
      index[type] = static_cast<uint8_t>(i + 1);
    }
    return index;
  }();
  if (IsBOF(id)) return &kTable[0];
  if (id >= kIndex.size() || kIndex[id] == 0) return nullptr;
  return &kTable[kIndex[id] - 1];
}

bool TXLSReadLegacy::KeepsRaw(TKeepRaw keep) const {
  switch (keep) {
    case keepNever: return false;
    case keepAlways: return true;
    case keepBeforeBIFF5: return FVersion < xvExcel50;
    case keepUnlessBIFF8: return FVersion != xvExcel97;
    case keepInGlobals: return InGlobals();
    case keepOutsideGlobals: return !InGlobals();
    case keepInGlobalsOrBeforeBIFF5: return InGlobals() || FVersion < xvExcel50;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Small handlers

void TXLSReadLegacy::RecDefault() { StoreDefault(); }

void TXLSReadLegacy::RecDefaultFromBIFF5() {
  if (FVersion >= xvExcel50) StoreDefault();
}

void TXLSReadLegacy::RecEx2007() { FXLS.FRecordsEx2007.AddRec(Header.RecID, PBuf.data(), Header.Length); }

void TXLSReadLegacy::RecUSERSVIEWBEGIN() { FSkipCustomView = true; }

void TXLSReadLegacy::RecSTYLE() { FXLS.FStyles.emplace_back(PBuf.begin(), PBuf.begin() + Header.Length); }

// NAME, SUPBOOK, EXTERNNAME: given to the formula engine's names (BIFF8).
void TXLSReadLegacy::RecNames() {
  if (FVersion == xvExcel97) CurrRecs->UpdateInternal(rmNames);
}

void TXLSReadLegacy::RecEXTERNSHEET() {
  if (FVersion == xvExcel97 && !FIsXLS137) CurrRecs->UpdateInternal(rmNames);
}

void TXLSReadLegacy::RecSST() {
  CurrRecs->UpdateInternal(rmSharedStrings);
  ReadSST();
}

void TXLSReadLegacy::RecFILESHARING() { FXLS.FFILESHARING.assign(PBuf.begin(), PBuf.begin() + Header.Length); }

void TXLSReadLegacy::RecWINDOW1() {
  if (InGlobals() && FVersion == xvExcel97) StoreDefault();
}

void TXLSReadLegacy::RecCOUNTRY() {
  if (FVersion == xvExcel97 && !FIsXLS137) StoreDefault();
}

void TXLSReadLegacy::RecPASSWORD() {
  if (InGlobals()) StoreDefault();
}

void TXLSReadLegacy::RecMSODRAWINGGROUP() {
  CurrRecs->UpdateInternal(rmDrawingGroup);
  SkipDrawing();
}

void TXLSReadLegacy::RecBOOKBOOL() {
  StoreDefault();
  CurrRecs->UpdateInternal(rmFormats);
}

void TXLSReadLegacy::RecWSBOOL() {
  if (FVersion >= xvExcel50 && !InGlobals()) StoreDefault();
}

void TXLSReadLegacy::RecDEFCOLWIDTH() {
  // A 4-byte record is stored with its first field only.
  if (FVersion >= xvExcel50)
    UpdateSetting(rtDEFCOLWIDTH, PBuf.data(), Header.Length == kDefColWidthBIFF5Bytes ? kDefColWidthBytes : Header.Length);
}

void TXLSReadLegacy::RecHEADER() { RecHEADERFOOTER(true); }
void TXLSReadLegacy::RecFOOTER() { RecHEADERFOOTER(false); }

void TXLSReadLegacy::RecMargin() {
  if (FVersion >= xvExcel50) CurrRecs->UpdateInternal(rmMargins);
}

void TXLSReadLegacy::RecPageBreaks() { CurrRecs->UpdateInternal(rmPageBreaks); }

void TXLSReadLegacy::RecNOTE() {
  if (FVersion >= xvExcel50) CurrRecs->UpdateInternal(rmTrailingData);
}

void TXLSReadLegacy::RecMSODRAWING() {
  CurrRecs->UpdateInternal(rmTrailingData);
  SkipDrawing();
}

void TXLSReadLegacy::RecSHEETLAYOUT() {
  if (Header.Length > kSheetLayoutTabColour && FCurrSheet >= 0) CurSheet().FTabColor = PBuf[kSheetLayoutTabColour];
}

// INDEX: BIFF2-4 files have no BOUNDSHEET list; the sheet's own records
// begin here.
void TXLSReadLegacy::RecINDEX() {
  if (FVersion <= xvExcel40 && FCurrSheet >= 0) CurrRecs = &CurSheet().FRecords;
}

// FORMULA 0x0006: the BIFF2 layout in BIFF2 files, else BIFF5/BIFF8's.
void TXLSReadLegacy::RecFORMULAByVersion() {
  if (FVersion <= xvExcel21) RecFORMULA2();
  else RecFORMULA();
}

// FORMULA 0x0206, 0x0406: BIFF5/BIFF8's layout when the sheet's BOF says
// so, else BIFF3/BIFF4's.
void TXLSReadLegacy::RecFORMULAByBOF() {
  if (FBIFFVer == kLowestVersionBIFF8) RecFORMULA();
  else RecFORMULA34();
}

// ---------------------------------------------------------------------------
// Substreams

void TXLSReadLegacy::RecBOF() {
  FSharedFormulas.clear();
  FLastARRAY.clear();
  const uint16_t len = Header.Length;
  if (len && FXLSStream->ReadUnencryptedSync(PBuf.data(), len) < len)
    RecordPastStreamEnd(FRecEnd - len, len, FXLSStream->Size());
  ByteCursor c(PBuf.data(), len);
  c.skip(2);
  const uint16_t kind = c.ok() ? c.u16() : 0;
  switch (kind) {
    case bkGlobals: {
      if (FSubstream != Substream::None) NestedBOF();
      if (len > kMaxGlobalsBOFBytes) throw Error("Invalid BOF size");
      const uint32_t flags = static_cast<uint32_t>(ByteCursor::PeekLE(PBuf.data(), len, kBOFHistory, 4));
      FXLS.FIsMac = FVersion == xvExcel97 && (flags & kHistoryMac);
      FIsXLS137 = ByteCursor::PeekLE(PBuf.data(), len, kBOFYear, 2) == kXLS137Year && len >= kBOFBytesBIFF8 &&
                  flags == 0 && ByteCursor::PeekLE(PBuf.data(), len, kBOFLowestVersion, 4) == kLowestVersionBIFF8;
      if (len >= kBOFBuild + 2) {
        PBuf[kBOFBuild] = static_cast<uint8_t>(kStoredBuild);
        PBuf[kBOFBuild + 1] = static_cast<uint8_t>(kStoredBuild >> 8);
      }
      FXLS.FRecords.UpdateDefault(rtBOF, PBuf.data(), len);
      CurrRecs = &FXLS.FRecords;
      FSubstream = Substream::Globals;
      break;
    }
    case bkVBModule:
    case bkSheet:
    case bkMacroSheet: {
      if (FSubstream != Substream::None) NestedBOF();
      ++FBoundsheetIndex;
      ++FCurrSheet;
      FSheet = nullptr;
      const TWorksheetType type = kind == bkVBModule ? wtVBModule : kind == bkMacroSheet ? wtExcel4Macro : wtSheet;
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
        sh.FRecords.UpdateDefault(rtBOF, PBuf.data(), len);
      } else {
        sh.SetName(u"Sheet1");
        name = sh.Name();
      }
      FBIFFVer = static_cast<uint32_t>(ByteCursor::PeekLE(PBuf.data(), len, kBOFLowestVersion, 4));
      auto& names = FXLS.Sheets().FSheetNames;
      if (names.size() <= static_cast<size_t>(FBoundsheetIndex)) names.resize(static_cast<size_t>(FBoundsheetIndex) + 1);
      names[static_cast<size_t>(FBoundsheetIndex)] = name;
      FSubstream = Substream::Sheet;
      break;
    }
    case bkChart: {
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
      const bool topLevel = FSubstream != Substream::Sheet;
      if (!SkipChart()) {
        if (topLevel) FSubstream = Substream::Sheet;  // names the chart sheet
        StreamEndsEarly(FXLSStream->Pos());
      }
      // A chart sheet listed last ends the load as a worksheet would.
      if (topLevel && FBoundsheetIndex >= static_cast<int32_t>(FBoundsheets.size()) - 1) FLoadEnds = true;
      break;
    }
    case bkWorkbook4: throw Error("BIFF4 Workbook unhandled");
    default: break;
  }
}

void TXLSReadLegacy::NestedBOF() const {
  throw Error(u"BOF record of a new substream inside " + SubstreamName() + u", which has no EOF record");
}

// Consumes a chart substream through its first EOF, whatever BOF records
// it holds. Its records are neither counted nor stored. False when the
// stream ends before that EOF.
bool TXLSReadLegacy::SkipChart() {
  TXLSStream& s = *FXLSStream;
  s.Seek(static_cast<int64_t>(FRecEnd), 0);
  TBIFFHeader h;
  while (s.ReadHeader(h) == 4) {
    const uint64_t end = s.Pos() + h.Length;
    if (end > s.Size()) RecordPastStreamEnd(s.Pos(), h.Length, s.Size());
    s.Seek(static_cast<int64_t>(end), 0);
    FRecEnd = end;
    if (h.RecID == rtEOF) return true;
  }
  FRecEnd = s.Pos();
  return false;
}

void TXLSReadLegacy::RecEOF() {
  // BIFF5 and later list their sheets in the globals: none listed is a
  // damaged list, not an empty workbook.
  if (FSubstream == Substream::Globals && FVersion >= xvExcel50 && FBoundsheets.empty())
    throw Error("The workbook globals list no sheet (no BOUNDSHEET record)");
  CurrRecs->UpdateDefault(rtEOF, PBuf.data(), Header.Length);
  FSharedFormulas.clear();
  FLastARRAY.clear();
  FSubstream = Substream::None;
  // The load ends with the EOF of the last sheet the BOUNDSHEET list names.
  FLoadEnds = FBoundsheets.empty() || FBoundsheetIndex >= static_cast<int32_t>(FBoundsheets.size()) - 1;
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

std::optional<std::u16string> TXLSReadLegacy::TryUnicodeText(ByteCursor& c, size_t count) const {
  ByteCursor probe = c;
  const uint8_t opt = probe.u8();
  if (!probe.has(opt == 1 ? count * 2 : count)) return std::nullopt;
  return UnicodeText(c, count);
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
  CurrRecs->UpdateInternal(rmSheetList);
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
  if (FVersion >= xvExcel50) StoreDefault();
}

void TXLSReadLegacy::RecFONT() {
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
  // BIFF2-4 fonts have shorter layouts; what is missing keeps its default.
  // Fonts do not change what a cell holds: a short BIFF5-8 font is read
  // the same way rather than refusing the workbook.
  if (!c.ok()) n = 0;
  f.Style = static_cast<uint8_t>((weight >= kBoldWeight ? 1 : 0) | ((attr & kFontItalic) ? 2 : 0) |
                                 ((attr & kFontStrikeOut) ? 4 : 0));
  f.ColorIndex = color >= kColourIndexes ? 0 : color;
  if (!c.ok()) {
    f.Size20 = static_cast<int32_t>(ByteCursor::PeekLE(PBuf.data(), Header.Length, 0, 2));
    f.Style = 0;
    f.ColorIndex = 0;
  } else if (FVersion == xvExcel97) {
    f.Name = TryUnicodeText(c, n).value_or(std::u16string());
  } else if (const uint8_t* p = c.bytes(n)) {
    f.Name = Text8(p, n);
  }
  FXLS.FFonts.Add(std::move(f));
  // The file has no font 4: list positions stay equal to font indexes.
  if (FXLS.FFonts.Count() == kMissingFont) FXLS.FFonts.Add();
}

void TXLSReadLegacy::RecFORMAT() {
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t index = c.u16();
  // Number formats are not used by the checker: a record too short for
  // its code sets none rather than refusing the workbook.
  std::optional<std::u16string> code;
  if (FVersion == xvExcel97) {
    const uint16_t n = c.u16();
    if (c.ok()) code = TryUnicodeText(c, n);
  } else {
    const uint8_t n = c.u8();
    if (const uint8_t* p = c.bytes(n)) code = Text8(p, n);
  }
  if (code) FXLS.FNumberFormats.Set(index, std::move(*code));
}

void TXLSReadLegacy::RecXF() {
  if (FVersion <= xvExcel21) return;
  TCellFormat f;
  if (FVersion >= xvExcel50) {
    ByteCursor c(PBuf.data(), Header.Length);
    f.FontIndex = c.u16();
    f.NumFmtId = c.u16();
    // Not used by the checker: a short XF keeps its place in the list with
    // default fields rather than refusing the workbook.
    if (!c.ok()) f = TCellFormat();
    f.Raw.assign(PBuf.begin(), PBuf.begin() + Header.Length);
  }
  FXLS.FFormats.Add(std::move(f));
}

void TXLSReadLegacy::RecPALETTE() {
  ByteCursor c(PBuf.data(), Header.Length);
  size_t n = c.u16();
  n = std::min<size_t>({n, kMaxPaletteColours, c.remaining() / 4});
  auto& pal = FXLS.FPalette;
  if (pal.size() < kBuiltinColours + n) pal.resize(kBuiltinColours + n, 0);
  for (size_t i = 0; i < n; ++i) pal[kBuiltinColours + i] = c.u32();
}

// XCT: a count, then that many CRN records, which belong to it.
void TXLSReadLegacy::RecXCT() {
  ByteCursor c(PBuf.data(), Header.Length);
  const int32_t count = std::abs(static_cast<int32_t>(c.i16()));
  for (int32_t i = 0; i < count; ++i)
    if (ReadFollowing({rtCRN}) != rtCRN) throw Error("CRN record missing");
}

void TXLSReadLegacy::RecFILEPASS() {
  switch (FXLSStream->FilePassKind(PBuf.data(), Header.Length)) {
    case TXLSStream::TFilePass::TooShort: TooShort();
    case TXLSStream::TFilePass::Unknown: throw Error("Can not read file, unknown type of encryption.");
    default: break;
  }
  FXLS.Unlock([this](std::u16string_view p) { return FXLSStream->SetReadDecrypt(PBuf.data(), Header.Length, p); });
}

void TXLSReadLegacy::RecWRITEACCESS() {
  std::vector<uint8_t> d(PBuf.begin(), PBuf.begin() + Header.Length);
  if (FVersion < xvExcel97 && !d.empty()) d.insert(d.begin() + 1, {0, 0});
  if (d.size() < kWriteAccessBytes) d.resize(kWriteAccessBytes, ' ');
  UpdateSetting(rtWRITEACCESS, d.data(), d.size());
}

// Drawing records are not used here: the record and its CONTINUE records
// are passed over by their declared lengths.
void TXLSReadLegacy::SkipDrawing() {
  TXLSStream& s = *FXLSStream;
  s.Seek(static_cast<int64_t>(FRecEnd), 0);
  while (s.PeekHeader() == rtCONTINUE) {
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

// MULRK and MULBLANK: row, first column, one entry of unit bytes per
// column, last column. A length that is no whole number of entries, or a
// last column that disagrees with their count, is a damaged record whose
// entries would be read from the bytes of the records after it.
void TXLSReadLegacy::CheckMulColumns(const char* name, uint32_t first, size_t unit) const {
  if (Header.Length < 6 + unit) return;  // no entry: nothing is written
  const size_t n = (Header.Length - 6u) / unit;
  const uint32_t last = LE16(FRec + Header.Length - 2);
  if ((Header.Length - 6u) % unit != 0 || last != first + n - 1) [[unlikely]]
    throw Error(Format("%s record of %u bytes does not match its columns %u to %u", name,
                       static_cast<unsigned>(Header.Length), static_cast<unsigned>(first), static_cast<unsigned>(last)));
  CheckColumn(last);
}

void TXLSReadLegacy::CellOutsideSheet() const {
  throw Error(Format("Cell or row record after the EOF record of sheet %d, outside any sheet", FBoundsheetIndex + 1));
}

void TXLSReadLegacy::LabelMismatch(size_t used) const {
  throw Error(Format("LABEL record of %u bytes does not match its text, which ends after %zu bytes",
                     static_cast<unsigned>(Header.Length), used));
}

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
  const bool biff8Layout = FVersion == xvExcel97 && Header.Length != kDimensionsBytesBIFF5;
  if (biff8Layout) {
    r1 = c.u32();
    r2 = c.u32();
  } else {
    r1 = c.u16();
    r2 = c.u16();
  }
  c1 = c.u16();
  c2 = c.u16();  // fields missing from a short record read as 0
  uint8_t d[kDimensionsBytes] = {};
  for (int i = 0; i < 4; ++i) {
    d[i] = static_cast<uint8_t>(r1 >> (8 * i));
    d[4 + i] = static_cast<uint8_t>(r2 >> (8 * i));
  }
  d[8] = static_cast<uint8_t>(c1);
  d[9] = static_cast<uint8_t>(c1 >> 8);
  d[10] = static_cast<uint8_t>(c2);
  d[11] = static_cast<uint8_t>(c2 >> 8);
  CurrRecs->UpdateDefault(rtDIMENSIONS, d, sizeof d);
  // The sheet's extent is known here: a load with a row limit may end now.
  TSheets& sheets = FXLS.Sheets();
  if (sheets.Count() > 0 && CurrRecs == &sheets.Items(sheets.Count() - 1).FRecords)
    sheets.Items(sheets.Count() - 1).DeclareLastRow(static_cast<int32_t>(r2) <= 0 ? 0 : r2 - 1);
}

void TXLSReadLegacy::RecROW() {
  if (Header.Length != kRowBytes) [[unlikely]] WrongSize(kRowBytes);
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
  r.FOutlineLevel = r.FOptions & kRowOutline;
  r.FCollapsed = r.FOptions & kRowCollapsed;
  r.FHidden = r.FOptions & kRowHidden;
  r.FCustomHeight = r.FOptions & kRowCustomHeight;
  r.FCustomFormat = r.FOptions & kRowCustomFormat;
  r.FFormat = r.FCustomFormat ? (xf & kRowFormat) : kDefaultCellFormat;
  std::vector<TXLSRow>& rows = CellSheet().FRows;
  // Room for the sheet's rows at its first: as many as the rest of the
  // stream can hold ROW records, at most one per row number.
  if (rows.empty()) {
    const uint64_t rest = FXLSStream->Size() > FRecEnd ? FXLSStream->Size() - FRecEnd : 0;
    TryReserve(rows, static_cast<size_t>(std::min<uint64_t>(rest / kRowRecordBytes + 1, kRowNumbers)));
  }
  rows.push_back(r);
}

void TXLSReadLegacy::RecCOLINFO() {
  if (FVersion < xvExcel50) return;
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t first = c.u16();
  const uint16_t last = c.u16();
  const uint16_t width = c.u16();
  const uint16_t xf = c.u16();
  const uint16_t opts = c.u16();
  if (!c.ok()) return;  // column widths are not used: a short record sets none
  TSheet& sh = CurSheet();
  CurrRecs->UpdateInternal(rmColumnInfo);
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
    ci.FHidden = opts & kColHidden;
    ci.FCustomWidth = true;
    ci.FOutlineLevel = static_cast<uint8_t>((opts >> kColOutlineShift) & kColOutline);
    ci.FCollapsedOutline = opts & kColCollapsed;
  }
}

void TXLSReadLegacy::RecWINDOW2() {
  if (FVersion < xvExcel50) return;
  std::vector<uint8_t> d(PBuf.begin(), PBuf.begin() + Header.Length);
  if (d.size() < kWindow2Bytes) d.resize(kWindow2Bytes, 0);
  UpdateSetting(rtWINDOW2, d.data(), d.size());
}

void TXLSReadLegacy::RecHEADERFOOTER(bool header) {
  if (FVersion < xvExcel50) return;
  CurrRecs->UpdateInternal(rmHeaderFooter);
  if (FVersion != xvExcel97 || FCurrSheet < 0) return;
  // Not used by the checker: a record of another shape gives no text
  // rather than refusing the workbook. Writers store an empty text as its
  // count alone, without the option byte.
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t n = c.u16();
  std::u16string text;
  if (c.ok() && n > 0) text = TryUnicodeText(c, n).value_or(std::u16string());
  (header ? CurSheet().FPrintHeader : CurSheet().FPrintFooter) = std::move(text);
}

void TXLSReadLegacy::RecMERGEDCELLS() {
  CurrRecs->UpdateInternal(rmTrailingData);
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
  while (ReadFollowing({rtSELECTION}) == rtSELECTION) {
  }
}

// ---------------------------------------------------------------------------
// Cells

void TXLSReadLegacy::RecBLANK() {
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  if (!c.ok()) TooShort();
  CheckColumn(col);
  CellSheet().IntWriteBlank(col, row, fmt);
}

void TXLSReadLegacy::RecMULBLANK() {
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16();
  if (!c.ok()) TooShort();
  TSheet& sh = CellSheet();
  const size_t n = Header.Length >= 6 ? (Header.Length - 6u) / 2 : 0;
  CheckMulColumns("MULBLANK", col, 2);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t fmt = c.u16();
    sh.IntWriteBlank(col + static_cast<int32_t>(i), row, fmt);
  }
}

void TXLSReadLegacy::RecNUMBER() {
  if (Header.Length != kNumberBytes) [[unlikely]] WrongSize(kNumberBytes);
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const double v = c.f64();
  CheckColumn(col);
  CellSheet().IntWriteNumber(col, row, fmt, v);
}

void TXLSReadLegacy::RecRK() {
  if (Header.Length != kRkBytes) [[unlikely]] WrongSize(kRkBytes);
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint32_t rk = c.u32();
  CheckColumn(col);
  CellSheet().IntWriteNumber(col, row, fmt, RkValue(rk));
}

void TXLSReadLegacy::RecMULRK() {
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16();
  if (!c.ok()) TooShort();
  TSheet& sh = CellSheet();
  const size_t n = Header.Length >= 6 ? (Header.Length - 6u) / 6 : 0;
  CheckMulColumns("MULRK", col, 6);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t fmt = c.u16();
    const uint32_t rk = c.u32();
    sh.IntWriteNumber(col + static_cast<int32_t>(i), row, fmt, RkValue(rk));
  }
}

// LABEL (and RSTRING, whose formatting runs after the text are not used).
void TXLSReadLegacy::RecLABEL() {
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint16_t n = c.u16();
  if (!c.ok()) TooShort();
  std::u16string text;
  const uint8_t opt = c.remaining() > 0 ? FRec[kLabelOption] : 0;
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
  // A LABEL holds its text and nothing after it (an RSTRING's formatting
  // runs follow its text).
  if (Header.RecID == rtLABEL && c.remaining() != 0) [[unlikely]] LabelMismatch(Header.Length - c.remaining());
  CheckColumn(col);
  CellSheet().IntWriteSSTString(col, row, fmt, text);
}

void TXLSReadLegacy::RecLABELSST() {
  if (Header.Length != kLabelSstBytes) [[unlikely]] WrongSize(kLabelSstBytes);
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint32_t index = c.u32();
  CheckColumn(col);
  TSheet& sh = CellSheet();
  auto readError = [this] {
    return Error(Format("Read error at %.8llu", static_cast<unsigned long long>(FXLSStream->Pos())));
  };
  // The table is complete before any cell: a position it lacks fails here.
  // The cell takes its entry and raises its count at the end of the load
  // (TSheets::EndLoad), also after a failure.
  if (index >= FXLS.FSST.IndexCount()) throw readError();
  try {
    sh.IntWriteSSTStringIndex(col, row, fmt, static_cast<int32_t>(index));
  } catch (const Error&) {
    throw readError();
  }
}

void TXLSReadLegacy::RecBOOLERR() {
  // Not of a fixed size: a producer pads it to 9 bytes.
  ByteCursor c(FRec, Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint8_t value = c.u8(), isError = c.u8();
  if (!c.ok()) TooShort();
  CheckColumn(col);
  TSheet& sh = CellSheet();
  if (isError == 0) sh.IntWriteBoolean(col, row, fmt, value != 0);
  else sh.IntWriteError(col, row, fmt, BiffErrorToCellError(value));
}

// Text of a STRING record (0x0207, or the BIFF2 0x0007) after a formula.
std::u16string TXLSReadLegacy::StringResult(uint16_t type, const std::vector<uint8_t>& data) const {
  ByteCursor c(data.data(), data.size());
  size_t n;
  if (type == rtSTRING2) {
    n = c.u8();
  } else {
    n = c.u16();
  }
  if (!c.ok()) TooShort();
  if (type != rtSTRING2 && FVersion == xvExcel97) return UnicodeText(c, n);
  const uint8_t* p = c.bytes(n);
  if (!p) TooShort();
  return Text8(p, n);
}

// The cached result of a formula cell: special results (bytes 6 and 7 of
// the result are FF FF) by their type byte, else a number.
void TXLSReadLegacy::FormulaResult(TSheet& sh, int32_t col, int32_t row, uint16_t fmt, const uint8_t* toks,
                                   uint32_t tokBytes, uint32_t tokCount, const uint8_t* result, bool biff2) {
  if (IsSpecialResult(result)) {
    switch (result[0]) {
      case srString: {
        const uint16_t id = ReadFollowing({rtSTRING, rtSTRING2, rtSHRFMLAAlt, rtSHRFMLA});
        if (id == rtSHRFMLAAlt || id == rtSHRFMLA) throw Error("Unxepected SHRFMLA");
        if (id == 0) return;  // no STRING record: no cell
        sh.WriteRawStrFormula(col, row, fmt, toks, tokBytes, tokCount, StringResult(id, next_));
        return;
      }
      case srBoolean: sh.WriteRawBoolFormula(col, row, fmt, toks, tokBytes, tokCount, result[2] != 0); return;
      case srError: sh.WriteRawErrFormula(col, row, fmt, toks, tokBytes, tokCount, result[2]); return;
      case srEmptyString: sh.WriteRawStrFormula(col, row, fmt, toks, tokBytes, tokCount, std::u16string()); return;
    }
  }
  if (!biff2 && tokCount == 0) return;
  sh.WriteRawNumFormula(col, row, biff2 ? kBIFF2Format : fmt, toks, tokBytes, tokCount, F64(result));
}

// FORMULA (BIFF5, BIFF8): row, column, format, result (8 bytes), options,
// 4 bytes, token count, tokens.
void TXLSReadLegacy::RecFORMULA() {
  if (Header.Length < kFormulaTokens) TooShort();
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint8_t* result = c.bytes(8);
  const uint16_t options = c.u16();
  c.skip(4);
  uint32_t tokCount = c.u16();
  CheckColumn(col);
  TSheet& sh = CellSheet();
  // Keep the result: reading a following record reuses no part of PBuf, but
  // the tokens of a shared formula live in the list.
  const uint8_t* toks = PBuf.data() + kFormulaTokens;
  uint32_t tokBytes = Header.Length - static_cast<uint32_t>(kFormulaTokens);
  const int firstTok = tokBytes > 0 ? toks[0] : -1;

  if ((options & kFormulaShared) && firstTok == kTokenExp) {
    // Shared formula: the tokens of the SHRFMLA whose range holds the
    // anchor cell that the reference names.
    if (ReadFollowing({rtSHRFMLAAlt, rtSHRFMLA})) {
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
    const uint32_t refRow = static_cast<uint32_t>(ByteCursor::PeekLE(PBuf.data(), Header.Length, kFormulaExpRow, 2));
    const uint32_t refCol = static_cast<uint32_t>(ByteCursor::PeekLE(PBuf.data(), Header.Length, kFormulaExpCol, 2));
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
  } else if (firstTok == kTokenExp) {
    // Array formula: the anchor (an ARRAY record follows) or a cell of the
    // current array's range.
    bool isChild = false;
    bool isArray = false;
    if (ReadFollowing({rtARRAY}) == rtARRAY) {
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
      if (ReadFollowing({rtSTRING}) == rtSTRING) {
        sh.WriteRawStrArrayFormula(col, row, fmt, toks, tokBytes, tokCount, StringResult(rtSTRING, next_), arr.data(),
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
  if (Header.Length < kFormula34Tokens) TooShort();
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t row = c.u16(), col = c.u16(), fmt = c.u16();
  const uint8_t* result = c.bytes(8);
  c.skip(2);
  const uint16_t tokCount = c.u16();
  CheckColumn(col);
  TSheet& sh = CellSheet();
  const uint8_t* toks = PBuf.data() + kFormula34Tokens;
  const uint32_t tokBytes = Header.Length - static_cast<uint32_t>(kFormula34Tokens);
  if (IsSpecialResult(result)) {
    FormulaResult(sh, col, row, fmt, toks, tokBytes, tokCount, result, false);
    return;
  }
  sh.WriteRawNumFormula(col, row, fmt, toks, tokBytes, tokCount, F64(result));
}

// FORMULA (BIFF2): row u16, column byte, 4 attribute bytes, result at 7,
// options, token count byte at 16, tokens at 17.
void TXLSReadLegacy::RecFORMULA2() {
  if (Header.Length < kFormula2Tokens) TooShort();
  const uint16_t row = LE16(PBuf.data());
  const uint8_t col = PBuf[2];
  const uint8_t tokCount = PBuf[kFormula2TokenCount];
  const uint8_t* toks = PBuf.data() + kFormula2Tokens;
  const uint32_t tokBytes = Header.Length - static_cast<uint32_t>(kFormula2Tokens);
  TSheet& sh = CellSheet();
  uint8_t result[8];
  std::memcpy(result, PBuf.data() + kCell2Value, 8);
  FormulaResult(sh, col, row, kBIFF2Format, toks, tokBytes, tokCount, result, true);
}

void TXLSReadLegacy::RecINTEGER2() {
  if (Header.Length < kCell2Value + 2) TooShort();
  CellSheet().IntWriteNumber(PBuf[2], LE16(PBuf.data()), kBIFF2Format, LE16(PBuf.data() + kCell2Value));
}

void TXLSReadLegacy::RecNUMBER2() {
  if (Header.Length < kCell2Value + 8) TooShort();
  CellSheet().IntWriteNumber(PBuf[2], LE16(PBuf.data()), kBIFF2Format, F64(PBuf.data() + kCell2Value));
}

void TXLSReadLegacy::RecLABEL2() {
  ByteCursor c(PBuf.data(), Header.Length);
  const uint16_t row = c.u16();
  const uint8_t col = c.u8();
  c.skip(4);
  const uint8_t n = c.u8();
  const uint8_t* p = c.bytes(n);
  if (!p) TooShort();
  if (c.remaining() != 0) LabelMismatch(Header.Length - c.remaining());
  CellSheet().IntWriteSSTString(col, row, kBIFF2Format, Text8(p, n));
}

}  // namespace rc
