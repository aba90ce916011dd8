/*
 * Hands both workbook readers to the component, the legacy one first.
 */
#include "checker/Engine.h"

#include "legacy/LegacyReader.h"
#include "openxml/OpenXmlReader.h"

namespace rc {

void InstallReaders() {
  InstallLegacyReader();
  InstallXmlReader();
}

}  // namespace rc
