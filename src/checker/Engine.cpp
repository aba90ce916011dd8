#include "checker/Engine.h"

#if __has_include("legacy/LegacyReader.h")
#include "legacy/LegacyReader.h"
#define RC_HAVE_LEGACY_READER 1
#endif
#if __has_include("openxml/OpenXmlReader.h")
#include "openxml/OpenXmlReader.h"
#define RC_HAVE_XML_READER 1
#endif

namespace rc {

void InstallReaders() {
#ifdef RC_HAVE_LEGACY_READER
  InstallLegacyReader();
#endif
#ifdef RC_HAVE_XML_READER
  InstallXmlReader();
#endif
}

}  // namespace rc
