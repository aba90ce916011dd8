// Helpers shared by the fuzz targets: wrapping a raw record stream in a
// compound document, and a bounded walk over what a load produced.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CfbBuilder.h"
#include "workbook/Tabulon4.h"

namespace rc::fuzz {

// A raw legacy record stream as a workbook file. A stream opening with a
// BIFF2/3/4 BOF (record 0x0009, 0x0209, 0x0409) is a plain file already and
// is returned as it is; anything else becomes the only stream of a compound
// document, named "Book" when it opens with a BIFF5 BOF (version 0x0500)
// and "Workbook" otherwise. Mutations then hit records, not sector tables.
inline std::vector<uint8_t> WorkbookFile(const uint8_t* data, size_t size) {
  if (size >= 2 && data[1] <= 0x04 && data[0] == 0x09 && (data[1] & 1) == 0)
    return std::vector<uint8_t>(data, data + size);
  const bool biff5 = size >= 6 && data[0] == 0x09 && data[1] == 0x08 && data[4] == 0x00 && data[5] == 0x05;
  rc::test::CfbStream s{biff5 ? u"Book" : u"Workbook", std::vector<uint8_t>(data, data + size)};
  return rc::test::BuildCfb({s}).Bytes;
}

// Reads the texts of the first cells of every sheet, as the checker and
// the dump do; bounded whatever the dimensions say.
inline size_t TouchCells(TTabulon4& xls) {
  size_t chars = 0;
  for (int i = 0; i < xls.Sheets().Count(); ++i) {
    TSheet& sh = xls.GetSheet(i);
    chars += sh.Name().size();
    const int64_t lastRow = std::min<int64_t>(std::max<int64_t>(sh.LastNonBlankRow(), sh.LastRow()), 63);
    const int64_t lastCol = std::min<int64_t>(std::max<int64_t>(sh.LastNonBlankCol(), sh.LastCol()), 15);
    for (int32_t r = 0; r <= lastRow; ++r)
      for (int32_t c = 0; c <= lastCol; ++c) chars += sh.AsString(c, r).size();
  }
  return chars;
}

}  // namespace rc::fuzz
