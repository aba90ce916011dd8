// Rosters built in memory: a legacy loader that fills the component from a
// table registered under the workbook's path, so that a run reads them
// through the component's Read like any file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace rc::test {

struct Roster {
  std::vector<std::vector<std::u16string>> rows;  // sheet 0, from row 0; empty text: no cell
  long lastRow = -1;  // written as the DIMENSIONS record when >= 0
  long lastCol = -1;
  bool numbers = false;  // texts of digits only written as number cells
};

inline std::map<std::u16string, Roster>& Rosters() {
  static std::map<std::u16string, Roster> m;
  return m;
}

inline void FillSheet(TSheet& s, const Roster& r) {
  // The recorded range first, as the readers meet it (a load's row limit
  // may end the load there).
  if (r.lastRow >= 0) {
    s.SetLastRow(static_cast<uint32_t>(r.lastRow));
    s.DeclareLastRow(static_cast<uint32_t>(r.lastRow));
  }
  if (r.lastCol >= 0) s.SetLastCol(static_cast<uint32_t>(r.lastCol));
  for (size_t row = 0; row < r.rows.size(); ++row)
    for (size_t col = 0; col < r.rows[row].size(); ++col)
      if (const std::u16string& t = r.rows[row][col]; t.empty()) {
      } else if (r.numbers && t.find_first_not_of(u"0123456789") == std::u16string::npos) {
        double v = 0;
        for (char16_t c : t) v = v * 10 + (c - u'0');
        s.IntWriteNumber(static_cast<int32_t>(col), static_cast<int32_t>(row), 15, v);
      } else {
        s.IntWriteSSTString(static_cast<int32_t>(col), static_cast<int32_t>(row), 15, t);
      }
}

// Installs the loader; paths not registered fail as a missing file does.
inline void InstallMemoryRosters() {
  SetLegacyLoader([](TTabulon4& xls, Stream*) {
    auto it = Rosters().find(xls.Filename());
    if (it == Rosters().end()) throw FileOpenError(u"Cannot open file \"" + xls.Filename() + u"\". No such file");
    FillSheet(xls.Sheets().Add(wtSheet), it->second);
  });
  // .xlsx paths: the file must exist (Read opens it); its contents are not read.
  SetXmlLoader([](TTabulon4& xls, Stream&) {
    auto it = Rosters().find(xls.Filename());
    if (it == Rosters().end()) throw Error("not a registered roster");
    FillSheet(xls.GetSheet(0), it->second);
  });
}

}  // namespace rc::test
