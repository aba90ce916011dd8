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

void LoadXlsxFromMemory(TTabulon4& xls, const uint8_t* data, size_t size) {
  InstallXmlReader();
  MemoryStream stream(data, size);
  xls.LoadFromStreamXML(stream);
  xls.SetVersion(xvExcel2007);
}

void LoadXlsxFromMemory(TTabulon4& xls, const uint8_t* data, size_t size, uint64_t parallelSSTBytes,
                        uint64_t readAheadBytes, size_t pieceBytes) {
  SetXmlLoader([parallelSSTBytes, readAheadBytes, pieceBytes](TTabulon4& x, Stream& package) {
    TXLSRead2007XML reader(x);
    reader.SetParallelSSTBytes(parallelSSTBytes);
    reader.SetReadAheadBytes(readAheadBytes);
    reader.SetPieceBytes(pieceBytes);
    reader.LoadFromStream(package);
  });
  try {
    MemoryStream stream(data, size);
    xls.LoadFromStreamXML(stream);
    xls.SetVersion(xvExcel2007);
  } catch (...) {
    InstallXmlReader();
    throw;
  }
  InstallXmlReader();
}

void LoadXmlPartsFromMemory(TTabulon4& xls, std::string_view sharedStrings, std::string_view worksheet) {
  TXLSRead2007XML reader(xls);
  reader.ReadRawParts(sharedStrings, worksheet);
}

}  // namespace rc
