/*
 * Connects TXLSRead2007XML to the workbook component, either as the installed loader or for a
 * single load from memory. Each load builds its own reader, so options set for one do not carry
 * over to the next.
 */
#include "openxml/OpenXmlReader.h"

#include "openxml/XLSRead2007XML.h"
#include "platform/Stream.h"
#include "workbook/Tabulon4.h"

namespace rc {

void InstallXmlReader() {
  SetXmlLoader([](TTabulon4& xls, Stream& package) {
    TXLSRead2007XML reader(xls);
    reader.LoadFromStream(package);
  });
}

void LoadXlsxFromMemory(TTabulon4& xls, const uint8_t* data, size_t size, const TXlsxReadOptions& options) {
  MemoryStream stream(data, size);
  // The lambda holds options by reference, so it must not be kept beyond this call.
  xls.LoadFromStreamXML(stream, [&options](TTabulon4& x, Stream& package) {
    TXLSRead2007XML reader(x);
    if (options.ParallelSSTBytes) reader.SetParallelSSTBytes(*options.ParallelSSTBytes);
    if (options.ReadAheadBytes) reader.SetReadAheadBytes(*options.ReadAheadBytes);
    reader.SetPieceBytes(options.PieceBytes);
    reader.SetFastForms(options.FastForms);
    reader.LoadFromStream(package);
  });
  xls.SetVersion(xvExcel2007);
}

void LoadXmlPartsFromMemory(TTabulon4& xls, std::string_view sharedStrings, std::string_view worksheet) {
  TXLSRead2007XML reader(xls);
  reader.ReadRawParts(sharedStrings, worksheet);
}

}  // namespace rc
