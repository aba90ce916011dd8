// Plugs the Open XML reader into the workbook component and offers entry
// points that read package bytes held in memory (tests, fuzzers, tools).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rc {

class TTabulon4;

// Makes TTabulon4::Read and LoadFromStreamXML use TXLSRead2007XML.
void InstallXmlReader();

// Loads a package held in memory as Read does for an .xlsx file: the
// component's Open XML load, then the Open XML version. Installs the reader.
void LoadXlsxFromMemory(TTabulon4& xls, const uint8_t* data, size_t size);
// The same with the size from which the shared-strings part is read beside
// the worksheets, and the one from which parts are inflated ahead on a
// thread of their own (0: always; UINT64_MAX: never); the reader installed
// afterwards is the usual one. Parts come in pieces of pieceBytes (0: the
// usual size).
void LoadXlsxFromMemory(TTabulon4& xls, const uint8_t* data, size_t size, uint64_t parallelSSTBytes,
                        uint64_t readAheadBytes, size_t pieceBytes = 0);

// Runs the shared-strings handler over sharedStrings, then the worksheet
// handler over worksheet into sheet 0 of xls, without a ZIP package; either
// may be empty. The component is not cleared first.
void LoadXmlPartsFromMemory(TTabulon4& xls, std::string_view sharedStrings, std::string_view worksheet);

}  // namespace rc
