// Plugs the Open XML reader into the workbook component and offers entry
// points that read package bytes held in memory (tests, fuzzers, tools).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rc {

class TTabulon4;

// Makes TTabulon4::Read and LoadFromStreamXML use TXLSRead2007XML.
void InstallXmlReader();

// How one load divides its work; what is not given keeps the reader's
// usual value.
struct TXlsxReadOptions {
  // The size from which the shared-strings part is read beside the
  // worksheets (0: always; UINT64_MAX: never).
  std::optional<uint64_t> ParallelSSTBytes;
  // The size from which parts are inflated ahead on a thread of their own
  // (0: always; UINT64_MAX: never).
  std::optional<uint64_t> ReadAheadBytes;
  // Parts come in pieces of this many bytes (0: the usual size).
  size_t PieceBytes = 0;
  // Runs of rows read ahead taken by the calling thread, and plain
  // shared-string items taken from the bytes at once (false: the calling
  // thread reads every row itself and every item as an element).
  bool FastForms = true;
};

// Loads a package held in memory as Read does for an .xlsx file: the
// component's Open XML load, then the Open XML version. The reader that
// the component's Read uses stays as it is.
void LoadXlsxFromMemory(TTabulon4& xls, const uint8_t* data, size_t size, const TXlsxReadOptions& options = {});

// Runs the shared-strings handler over sharedStrings, then the worksheet
// handler over worksheet into sheet 0 of xls, without a ZIP package; either
// may be empty. The component is not cleared first.
void LoadXmlPartsFromMemory(TTabulon4& xls, std::string_view sharedStrings, std::string_view worksheet);

}  // namespace rc
