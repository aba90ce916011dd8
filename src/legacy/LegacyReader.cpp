/*
 * Registers a callback through which the workbook component runs the record parser, also for bytes
 * in memory.
 */
#include "legacy/LegacyReader.h"

#include "legacy/XLSReadLegacy4.h"
#include "platform/Stream.h"

namespace rc {

void InstallLegacyReader() {
  SetLegacyLoader([](TTabulon4& xls, Stream* source) {
    // A new reader for each load, so no parse state carries over.
    TXLSReadLegacy reader(xls);
    reader.LoadFromStream(source);
  });
}

void LoadLegacyFromBytes(TTabulon4& xls, const uint8_t* data, size_t size) {
  InstallLegacyReader();
  MemoryStream source(data, size);
  xls.LoadFromStream(&source);
}

}  // namespace rc
