// Decoding of the shared string table record (SST) and its CONTINUE
// records into the workbook's string table.
#pragma once

#include <cstdint>

#include "legacy/XLSStream4.h"
#include "workbook/SST4.h"

namespace rc {

// Decodes the SST record whose header has just been read (its length data
// bytes follow in the stream) and the CONTINUE records that hold the rest
// of its strings into sst, in one pass over the stream: every string is
// appended to the table's index list in file order, from the bytes where
// the stream holds them. Takes the records that the strings go on into, no
// more, and raises every error of their structure where it meets it (the
// strings before it stay in the table). Returns the stream position just
// past the last record taken: the record loop goes on there, whatever
// bytes the records had left over. When the records end at a string
// boundary before the declared number of strings, the strings read are
// kept.
uint64_t ReadSSTRecords(TXLSStream& stream, uint16_t length, TSST2& sst);

// Raised when a record's declared length runs past the end of the stream.
[[noreturn]] void RecordPastStreamEnd(uint64_t recordStart, uint32_t length, uint64_t streamSize);

}  // namespace rc
