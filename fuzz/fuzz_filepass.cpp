// The FILEPASS path: a raw record stream read with a fixed password, so that
// a FILEPASS record the seeds carry (RC4, with the password right) leads into
// decryption of the records after it.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "legacy/LegacyReader.h"
#include "platform/Error.h"

RC_FUZZ_TARGET(filepass) {
  const auto file = rc::fuzz::WorkbookFile(data, size);
  rc::TTabulon4 xls;
  xls.SetPassword(u"Roster-2026");
  try {
    rc::LoadLegacyFromBytes(xls, file.data(), file.size());
  } catch (const rc::Error&) {
  }
  (void)rc::fuzz::TouchCells(xls);
  return 0;
}
