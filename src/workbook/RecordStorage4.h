// Ordered stores of raw legacy records, combined with a fixed set of
// default records that stand in for records a file lacks. A sheet's
// DIMENSIONS record, the workbook's CODEPAGE and DATEMODE live here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace rc {

// Markers in the lists of default records: the places of the kinds of
// records that the stores do not keep themselves. A marker is placed like a
// default record and holds no data.
enum TRecordMarker : uint16_t {
  rmFormats = 0x8001,
  rmSheetList = 0x8002,
  rmNames = 0x8003,
  rmDrawingGroup = 0x8004,
  rmSharedStrings = 0x8005,
  rmPageBreaks = 0x8101,
  rmHeaderFooter = 0x8102,
  rmMargins = 0x8103,
  rmColumnInfo = 0x8104,
  rmCells = 0x8105,
  rmTrailingData = 0x8106,
};

struct TBIFFRecord {
  uint16_t RecID = 0;
  std::vector<uint8_t> Data;
};

class TBaseRecordStorage {
 public:
  virtual ~TBaseRecordStorage() = default;
  TBIFFRecord* AddRec(uint16_t recId, const uint8_t* data, size_t len);
  size_t Count() const { return FItems.size(); }
  const TBIFFRecord& Items(size_t i) const { return *FItems.at(i); }
  virtual void Clear() {
    FItems.clear();
    owned_.clear();
  }

 protected:
  // The ordered list: the store's own records, or (in a store of default
  // records) a default placed unchanged, which stays in the shared table.
  std::vector<const TBIFFRecord*> FItems;
  std::vector<std::unique_ptr<TBIFFRecord>> owned_;
  TBIFFRecord* Own(const TBIFFRecord& r) {
    owned_.push_back(std::make_unique<TBIFFRecord>(r));
    return owned_.back().get();
  }
};

// The default records themselves are one table per kind of store, shared
// by every store of the kind: a default placed or pending unchanged is the
// table's record, and a store copies one only when it is changed. A sheet
// whose substream only opens and ends holds no copy at all.
class TRecordStorageDefault : public TBaseRecordStorage {
 public:
  // Places a record of a default type (see the concrete store's list):
  // overwrites the placed one of the same length, or moves every pending
  // default up to it into the ordered list. Other types do nothing.
  void UpdateDefault(uint16_t recId, const uint8_t* data, size_t len);
  void UpdateInternal(TRecordMarker marker) { UpdateDefault(marker, nullptr, 0); }
  void SetDefaultData();
  int PostCheck() const { return postCheck_; }
  void Clear() override { SetDefaultData(); }
  // The current record of a default type, pending or placed (nullptr when
  // the type has no default slot).
  const TBIFFRecord* Current(uint16_t recId) const;
  TBIFFRecord* CurrentMutable(uint16_t recId);
  bool IsPlaced(uint16_t recId) const;
  size_t PendingCount() const;

 protected:
  // defaults: the kind's table (at most 32 records), which outlives every
  // store.
  TRecordStorageDefault(const std::vector<TBIFFRecord>& defaults, int postCheck);

 private:
  static uint16_t Normalise(uint16_t recId) { return (recId & 0xFF) == 0x09 ? 0x0809 : recId; }
  int SlotOf(uint16_t recId) const;
  // The slot's own record, copied from the table first when it has none.
  TBIFFRecord* OwnSlot(size_t k);
  const std::vector<TBIFFRecord>* defaults_;
  uint32_t placed_ = 0;              // slots whose record is in FItems
  std::vector<TBIFFRecord*> mine_;   // per slot: the store's own record, or nullptr (made on first need)
  std::vector<uint32_t> at_;         // per placed slot: its place in FItems
  int postCheck_;
};

class TRecordStorageGlobals : public TRecordStorageDefault {
 public:
  TRecordStorageGlobals();
  uint16_t CODEPAGE() const;
  bool DATE1904() const;
};

class TRecordStorageSheet : public TRecordStorageDefault {
 public:
  TRecordStorageSheet();
  // DIMENSIONS body: first row u32, last row + 1 u32, first column u16,
  // last column + 1 u16, reserved u16.
  const uint8_t* DIMENSIONS() const;
  uint8_t* DIMENSIONSMutable();
};

}  // namespace rc
