// Decoding of the shared string table record (SST) and its CONTINUE
// records into the workbook's string table.
#pragma once

#include <cstdint>
#include <vector>

#include "legacy/XLSStream4.h"
#include "workbook/SST4.h"

namespace rc {

// The SST record whose header has just been read (its length data bytes
// follow in the stream) together with the CONTINUE records that hold the
// rest of its strings, in two steps: the records' structure is checked
// whole before any string goes into the table.
//
// ReadSSTRecords takes the records that the strings go on into, no more,
// and raises every error of their structure where decoding would meet it;
// it returns the stream position just past the last record taken: the
// record loop goes on there, whatever bytes the records had left over.
// DecodeSSTRecords then appends every string to the table's index list in
// file order; it fails only when memory runs out. When the records end at
// a string boundary before the declared number of strings, the strings
// read are kept.
struct TSSTRecords {
  std::vector<uint8_t> bytes;     // the records' data, one after another
  std::vector<uint32_t> lengths;  // each record's length
  uint32_t strings = 0;           // strings the records hold
  bool runs = false;              // some string has formatting runs
};
uint64_t ReadSSTRecords(TXLSStream& stream, uint16_t length, TSSTRecords& out);
void DecodeSSTRecords(const TSSTRecords& records, TSST2& sst);

// Raised when a record's declared length runs past the end of the stream.
[[noreturn]] void RecordPastStreamEnd(uint64_t recordStart, uint32_t length, uint64_t streamSize);

}  // namespace rc
