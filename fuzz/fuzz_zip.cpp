// ZIP package reader: end-record search (and ZIP64 end record), the member
// list, lookups and the extraction of every member, whole and in pieces. A
// damaged package lists no member.
#include <vector>

#include "FuzzTarget.h"
#include "openxml/XLSZip4.h"
#include "platform/Error.h"
#include "platform/Stream.h"

RC_FUZZ_TARGET(zip) {
  rc::MemoryStream src(data, size);
  rc::TXLSZipArchive zip;
  zip.LoadFromStream(src);
  if (!zip.Damage().empty() && (zip.Count() != 0 || zip.IsZipFile())) rc::fuzz::Fail("a damaged package lists no member");
  (void)zip.Find(u"xl/workbook.xml");
  (void)zip.Find(u"[Content_Types].xml");
  std::vector<uint8_t> whole;
  for (int i = 0; i < zip.Count(); ++i) {
    (void)zip.GetName(i);
    const auto& entry = zip.Zipcask().Entries()[i];
    const uint64_t declared = entry.FCentralDirectoryFile.UncompressedSize;
    try {
      uint64_t total = 0;
      zip.ExtractChunks(i, [&total](const uint8_t*, size_t n) { total += n; }, 4096);
      if (total != declared) rc::fuzz::Fail("exactly the declared size, or an error");
      if (declared <= (uint64_t{16} << 20)) {
        whole = zip.ExtractToVector(i);
        if (whole.size() != declared) rc::fuzz::Fail("whole extraction gives the declared size");
      }
    } catch (const rc::Error&) {
    }
  }
  return 0;
}
