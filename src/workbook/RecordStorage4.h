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
  virtual void Clear() { FItems.clear(); }

 protected:
  std::vector<std::unique_ptr<TBIFFRecord>> FItems;
};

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
  struct DefaultRec {
    uint16_t RecID;
    std::vector<uint8_t> Data;
  };
  TRecordStorageDefault(std::vector<DefaultRec> defaults, int postCheck);

 private:
  static uint16_t Normalise(uint16_t recId) { return (recId & 0xFF) == 0x09 ? 0x0809 : recId; }
  int SlotOf(uint16_t recId) const;
  std::vector<DefaultRec> defaults_;
  std::vector<std::unique_ptr<TBIFFRecord>> FDefault;  // pending, nullptr once placed
  std::vector<TBIFFRecord*> refs_;                      // current record per default slot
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
