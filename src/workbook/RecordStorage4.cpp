/*
 * Keeps the raw records of the workbook globals or of one sheet in order and fills gaps from a
 * shared table of defaults. When UpdateDefault places a record, it first places each pending slot
 * before it, so the placed slots always form an unbroken run from slot 0. Reads go through
 * Current, which prefers the store's own record to the shared one; changes go through OwnSlot,
 * which copies the shared record first. The bits of placed_, the pointers in mine_ and the places
 * in at_ describe the same slots and must change together.
 */
#include "workbook/RecordStorage4.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/Error.h"

namespace rc {

namespace {

std::vector<uint8_t> U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }
// Each word goes in low byte first: Words({1, 46}) gives 01 00 2E 00.
std::vector<uint8_t> Words(std::initializer_list<uint16_t> ws) {
  std::vector<uint8_t> v;
  for (uint16_t w : ws) {
    v.push_back(static_cast<uint8_t>(w));
    v.push_back(static_cast<uint8_t>(w >> 8));
  }
  return v;
}
// Copies the bytes as the machine holds them, so the little-endian form of the record relies on a
// little-endian host, unlike U16 and Words.
std::vector<uint8_t> Double(double d) {
  std::vector<uint8_t> v(8);
  std::memcpy(v.data(), &d, 8);
  return v;
}
std::vector<uint8_t> BofData() {
  auto v = Zeros(16);
  v[0] = 0x00;
  v[1] = 0x06;  // BIFF8
  return v;
}

[[noreturn]] void Fail(const char* fmt, uint16_t id) {
  char buf[80];
  std::snprintf(buf, sizeof buf, fmt, static_cast<unsigned>(id));
  throw Error(std::string(buf));
}

}  // namespace

// The record lives on the heap, so the pointer returned and the one in FItems stay good while
// owned_ grows. With len 0 data is not read and may be null.
TBIFFRecord* TBaseRecordStorage::AddRec(uint16_t recId, const uint8_t* data, size_t len) {
  auto r = std::make_unique<TBIFFRecord>();
  r->RecID = recId;
  if (len) r->Data.assign(data, data + len);
  owned_.push_back(std::move(r));
  FItems.push_back(owned_.back().get());
  return owned_.back().get();
}

TRecordStorageDefault::TRecordStorageDefault(const std::vector<TBIFFRecord>& defaults, int postCheck)
    : defaults_(&defaults), postCheck_(postCheck) {}

// Swapping with empty vectors gives their memory back, which clear() need not do. FItems can point
// into owned_, so both are emptied in the same call; afterwards every slot is pending and reads
// from the shared table again.
void TRecordStorageDefault::SetDefaultData() {
  std::vector<const TBIFFRecord*>().swap(FItems);
  std::vector<std::unique_ptr<TBIFFRecord>>().swap(owned_);
  std::vector<TBIFFRecord*>().swap(mine_);
  std::vector<uint32_t>().swap(at_);
  placed_ = 0;
}

int TRecordStorageDefault::SlotOf(uint16_t recId) const {
  // An id with low byte 09 is looked up as 0809, so 0009, 0209 and 0409 share one slot.
  recId = Normalise(recId);
  for (size_t i = 0; i < defaults_->size(); ++i)
    if ((*defaults_)[i].RecID == recId) return static_cast<int>(i);
  return -1;
}

TBIFFRecord* TRecordStorageDefault::OwnSlot(size_t k) {
  if (mine_.empty()) mine_.resize(defaults_->size(), nullptr);
  if (!mine_[k]) {
    mine_[k] = Own((*defaults_)[k]);
    // FItems still points at the shared default of a placed slot; without this step Items would go
    // on showing the unchanged record.
    if (placed_ >> k & 1u) FItems[at_[k]] = mine_[k];
  }
  return mine_[k];
}

const TBIFFRecord* TRecordStorageDefault::Current(uint16_t recId) const {
  const int s = SlotOf(recId);
  if (s < 0) return nullptr;
  const auto k = static_cast<size_t>(s);
  return !mine_.empty() && mine_[k] ? mine_[k] : &(*defaults_)[k];
}

// Asking is enough to make the copy, even if the caller changes nothing; Current serves for
// reading.
TBIFFRecord* TRecordStorageDefault::CurrentMutable(uint16_t recId) {
  const int s = SlotOf(recId);
  return s < 0 ? nullptr : OwnSlot(static_cast<size_t>(s));
}

bool TRecordStorageDefault::IsPlaced(uint16_t recId) const {
  const int s = SlotOf(recId);
  return s >= 0 && (placed_ >> s & 1u);
}

size_t TRecordStorageDefault::PendingCount() const {
  return defaults_->size() - static_cast<size_t>(std::popcount(placed_));
}

void TRecordStorageDefault::UpdateDefault(uint16_t recId, const uint8_t* data, size_t len) {
  const int slot = SlotOf(recId);
  if (slot < 0) return;
  const auto k = static_cast<size_t>(slot);
  recId = Normalise(recId);
  if (placed_ >> k & 1u) {
    // A placed record keeps its length: 4 bytes for a placed 2-byte record throw. The test reads
    // through Current, so a refused call makes no copy.
    if (Current(recId)->Data.size() != len) Fail("Size missmatch on default record %.4X", recId);
    if (len) std::memcpy(OwnSlot(k)->Data.data(), data, len);
    return;
  }
  if (at_.empty()) at_.resize(defaults_->size(), 0);
  // With slots 0 to 2 placed and k = 5, slots 3 and 4 enter as they stand and slot 5 follows with
  // the new data.
  for (size_t i = 0; i <= k; ++i) {
    if (placed_ >> i & 1u) continue;
    // A pending slot may already have been changed through CurrentMutable; then that copy is
    // placed, not the table's record.
    const TBIFFRecord* r = !mine_.empty() && mine_[i] ? mine_[i] : &(*defaults_)[i];
    if (i == k) {
      // The slot is not marked as placed yet, so OwnSlot leaves FItems alone and the push below
      // adds the record.
      TBIFFRecord* own = OwnSlot(i);
      own->RecID = recId;
      own->Data.assign(data, data + len);
      r = own;
    }
    // AddRec can put other records between the defaults, so a slot's place in FItems may differ
    // from its number.
    at_[i] = static_cast<uint32_t>(FItems.size());
    FItems.push_back(r);
    placed_ |= 1u << i;
  }
}

// ---------------------------------------------------------------- workbook

namespace {
// Built on first use and kept until the program ends, since stores hold pointers into it. A row's
// number is its slot and its bit in placed_, so the order of rows decides the order of placing.
const std::vector<TBIFFRecord>& GlobalsDefaults() {
  static const std::vector<TBIFFRecord> table{
              {0x0809, BofData()},
              {0x005C, std::vector<uint8_t>(112, 0x20)},  // WRITEACCESS
              {0x0042, U16(1200)},                        // CODEPAGE
              {0x0161, U16(0)},                           // DSF
              {0x013D, {}},                               // TABID
              {0x009C, U16(14)},                          // FNGROUPCOUNT
              {0x0019, U16(0)},                           // WINDOWPROTECT
              {0x0012, U16(0)},                           // PROTECT
              {0x0013, U16(0)},                           // PASSWORD
              {0x01AF, U16(0)},                           // PROT4REV
              {0x003D, Words({100, 100, 10000, 7000, 56, 0, 0, 1, 600})},  // WINDOW1
              {0x0040, U16(0)},                           // BACKUP
              {0x008D, U16(0)},                           // HIDEOBJ
              {0x0022, U16(0)},                           // DATEMODE
              {0x000E, U16(1)},                           // PRECISION
              {0x01B7, U16(0)},                           // REFRESHALL
              {0x00DA, U16(0)},                           // BOOKBOOL
              {rmFormats, {}},
              {rmSheetList, {}},
              {0x008C, Words({1, 46})},                   // COUNTRY
              {0x01C1, Zeros(8)},                         // RECALCID
              {rmNames, {}},
              {rmDrawingGroup, {}},
              {rmSharedStrings, {}},
              {0x000A, {}},                               // EOF
  };
  return table;
}
}  // namespace

TRecordStorageGlobals::TRecordStorageGlobals() : TRecordStorageDefault(GlobalsDefaults(), 0) {}

uint16_t TRecordStorageGlobals::CODEPAGE() const {
  const TBIFFRecord* r = Current(0x0042);
  // A record of fewer than 2 bytes also gives 1200. Bytes B0 04 read as 0x04B0, which is 1200.
  return r && r->Data.size() >= 2 ? static_cast<uint16_t>(r->Data[0] | (r->Data[1] << 8)) : 1200;
}

bool TRecordStorageGlobals::DATE1904() const {
  const TBIFFRecord* r = Current(0x0022);
  return r && r->Data.size() >= 2 && (r->Data[0] | (r->Data[1] << 8)) == 1;
}

// ---------------------------------------------------------------- sheet

namespace {
// The order of rows matters here as in GlobalsDefaults. The marker rows keep places for data held
// elsewhere.
const std::vector<TBIFFRecord>& SheetDefaults() {
  static const std::vector<TBIFFRecord> table{
              {0x0809, BofData()},
              {0x000D, U16(1)},          // CALCMODE
              {0x000C, U16(100)},        // CALCCOUNT
              {0x000F, U16(1)},          // REFMODE
              {0x0011, U16(0)},          // ITERATION
              {0x0010, Double(0.001)},   // DELTA
              {0x005F, U16(1)},          // SAVERECALC
              {0x002B, U16(0)},          // PRINTGRIDLINES
              {0x002A, U16(0)},          // PRINTHEADERS
              {0x0082, U16(1)},          // GRIDSET
              {0x0080, Zeros(8)},        // GUTS
              {0x0225, Words({0, 255})}, // DEFAULTROWHEIGHT
              {0x0081, U16(0x04C1)},     // WSBOOL
              {rmPageBreaks, {}},
              {rmHeaderFooter, {}},
              {rmMargins, {}},
              {0x0083, U16(0)},          // HCENTER
              {0x0084, U16(0)},          // VCENTER
              {0x00A1, Zeros(34)},       // SETUP
              {0x0012, U16(0)},          // PROTECT
              {0x0055, U16(8)},          // DEFCOLWIDTH
              {0x0200, Zeros(14)},       // DIMENSIONS
              {rmColumnInfo, {}},
              {rmCells, {}},
              {0x023E, [] {              // WINDOW2
                 // The first word becomes 0x04B6, low byte first; the other 16 bytes stay zero.
                 auto v = Zeros(18);
                 v[0] = 0xB6;
                 v[1] = 0x04;
                 return v;
               }()},
              {rmTrailingData, {}},
              {0x000A, {}},  // EOF
  };
  return table;
}
}  // namespace

TRecordStorageSheet::TRecordStorageSheet() : TRecordStorageDefault(SheetDefaults(), -1) {}

// A DIMENSIONS record shorter than 14 bytes reads as zeros past its end.
const uint8_t* TRecordStorageSheet::DIMENSIONS() const {
  static const uint8_t zeros[14] = {};
  // The table has a row for 0x0200, so r is not null. Until the store has its own copy the pointer
  // leads into the shared table, and changes made later through DIMENSIONSMutable do not show
  // through it.
  const TBIFFRecord* r = Current(0x0200);
  return r->Data.size() >= 14 ? r->Data.data() : zeros;
}

uint8_t* TRecordStorageSheet::DIMENSIONSMutable() {
  TBIFFRecord* r = CurrentMutable(0x0200);
  // Callers may write all 14 bytes, so a short record is lengthened first; a longer one keeps its
  // extra bytes.
  if (r->Data.size() < 14) r->Data.resize(14, 0);
  return r->Data.data();
}

}  // namespace rc
