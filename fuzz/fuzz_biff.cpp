// The legacy record loop over a raw record stream (wrapped in a compound
// document unless it is a plain BIFF2-4 file), through the component's load.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "legacy/LegacyReader.h"
#include "platform/Error.h"

RC_FUZZ_TARGET(biff) {
  const auto file = rc::fuzz::WorkbookFile(data, size);
  rc::TTabulon4 xls;
  try {
    rc::LoadLegacyFromBytes(xls, file.data(), file.size());
  } catch (const rc::Error&) {
  }
  if (xls.Sheets().Count() < 1) rc::fuzz::Fail("the component always leaves a sheet");
  (void)rc::fuzz::TouchCells(xls);
  return 0;
}
