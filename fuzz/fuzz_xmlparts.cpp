// The shared-strings and worksheet handlers on raw XML, without a package:
// the input is the shared-strings part, a NUL byte, then the worksheet part
// (no NUL: the whole input is the worksheet).
#include <cstring>
#include <string_view>

#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "openxml/OpenXmlReader.h"
#include "platform/Error.h"
#include "workbook/Tabulon4.h"

RC_FUZZ_TARGET(xmlparts) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  const std::string_view sst = nul == std::string_view::npos ? std::string_view() : all.substr(0, nul);
  const std::string_view sheet = nul == std::string_view::npos ? all : all.substr(nul + 1);
  rc::TTabulon4 xls;
  try {
    rc::LoadXmlPartsFromMemory(xls, sst, sheet);
  } catch (const rc::Error&) {
  }
  (void)rc::fuzz::TouchCells(xls);
  return 0;
}
