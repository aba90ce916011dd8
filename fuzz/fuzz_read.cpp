// A whole workbook read the way the checker reads one (a package when it
// starts "PK", a legacy workbook otherwise), then the checker's walk over
// the rows of its first sheet.
#include <string>

#include "FuzzTarget.h"
#include "checker/Settings.h"
#include "checker/Verification.h"
#include "legacy/LegacyReader.h"
#include "openxml/OpenXmlReader.h"
#include "platform/Error.h"
#include "workbook/Tabulon4.h"

RC_FUZZ_TARGET(read) {
  rc::TTabulon4 xls;
  const bool package = size >= 2 && data[0] == 'P' && data[1] == 'K';
  try {
    if (package)
      rc::LoadXlsxFromMemory(xls, data, size);
    else
      rc::LoadLegacyFromBytes(xls, data, size);
  } catch (const rc::Error&) {
    return 0;  // the run stops at a workbook it cannot read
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
