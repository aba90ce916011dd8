// Decoding of the shared string table record (SST) and its CONTINUE
// records into the workbook's string table.
#pragma once

#include <cstdint>

#include "legacy/XLSStream4.h"
#include "workbook/SST4.h"

namespace rc {

// Decodes the SST record whose header has just been read (its length data
// bytes follow in the stream) together with the CONTINUE records that hold
// the rest of its strings. Every decoded string is appended to the table's
// index list in file order. When the records end at a string boundary
// before the declared number of strings, the strings read are kept.
// Returns the stream position just past the last record consumed: the
// record loop goes on there, whatever bytes the records had left over.
uint64_t ReadSSTRecord(TXLSStream& stream, uint16_t length, TSST2& sst);

// Raised when a record's declared length runs past the end of the stream.
[[noreturn]] void RecordPastStreamEnd(uint64_t recordStart, uint32_t length, uint64_t streamSize);

}  // namespace rc
