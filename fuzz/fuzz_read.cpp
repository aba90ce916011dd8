// A whole workbook read the way the checker reads one (a package when it
// starts "PK", a legacy workbook otherwise), then the checker's walk over
// the rows of its first sheet. A package is read a second time with every
// part on threads of its own (shared strings beside the worksheets, parts
// inflated ahead in small pieces whose rows are read ahead, inline texts
// added beside the sheet), which must give the same cells, rows, texts and
// error.
#include <cstdint>
#include <string>

#include "FuzzTarget.h"
#include "checker/Settings.h"
#include "checker/Verification.h"
#include "legacy/LegacyReader.h"
#include "openxml/OpenXmlReader.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace {

// The error, or every cell of every sheet with its text, and the table's counts.
std::string Outcome(rc::TTabulon4& xls, const uint8_t* data, size_t size, uint64_t threadsFrom) {
  try {
    // Pieces of 97 bytes: runs of rows start and end all over a small part.
    rc::LoadXlsxFromMemory(xls, data, size,
                           {.ParallelSSTBytes = threadsFrom, .ReadAheadBytes = threadsFrom, .PieceBytes = 97});
  } catch (const rc::Error& e) {
    return std::string("error ") + e.what();
  }
  std::string o;
  for (int k = 0; k < xls.Sheets().Count(); ++k) {
    rc::TSheet& sh = xls.GetSheet(k);
    o += "sheet " + std::to_string(sh.FCells.Count()) + "\n";
    sh.FCells.ForEach([&](rc::TCell* c) {
      o += std::to_string(c->FCol) + "," + std::to_string(c->FRow) + " " +
           std::to_string(static_cast<int>(c->CellType())) + " " +
           rc::Utf16ToUtf8(sh.AsString(static_cast<int32_t>(c->FCol), static_cast<int32_t>(c->FRow))) + "\n";
    });
    for (const rc::TXLSRow& r : sh.FRows)
      o += "row " + std::to_string(r.FRow) + " " + std::to_string(r.FHeight) + " " + std::to_string(r.FFormat) + " " +
           std::to_string(r.FOutlineLevel) + " " + std::to_string(r.FHidden + 2 * r.FCustomHeight + 4 * r.FCustomFormat) +
           "\n";
  }
  o += "total " + std::to_string(xls.FSST.TotalCount()) + " unique " + std::to_string(xls.FSST.UniqueCount());
  return o;
}

}  // namespace

RC_FUZZ_TARGET(read) {
  rc::TTabulon4 xls;
  const bool package = size >= 2 && data[0] == 'P' && data[1] == 'K';
  if (package) {
    rc::TTabulon4 threaded;
    if (Outcome(xls, data, size, UINT64_MAX) != Outcome(threaded, data, size, 0))
      rc::fuzz::Fail("a package read on threads gives what one thread gives");
    if (xls.Sheets().Count() == 0) return 0;
  } else {
    try {
      rc::LoadLegacyFromBytes(xls, data, size);
    } catch (const rc::Error&) {
      return 0;  // the run stops at a workbook it cannot read
    }
  }
  rc::TSettings settings;
  settings.UserNameCol = 0;
  settings.IdCardCol = 1;
  settings.MobileCol = 2;
  settings.MaxRow = 5000;
  const rc::TFileResult f = rc::CheckSheet(xls.GetSheet(0), package ? u"fuzz.xlsx" : u"fuzz.xls", settings, true);
  if (f.Status == rc::TFileStatus::Checked && f.Rows.size() > 5000) rc::fuzz::Fail("no more rows listed than the sheet has");
  return 0;
}
