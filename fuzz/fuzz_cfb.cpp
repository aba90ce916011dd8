// Compound document reader: header, DIFAT, FAT, directory, mini FAT and
// every top-level stream read to its end and once from its middle.
#include "FuzzTarget.h"
#include "platform/CompoundFile.h"
#include "platform/Error.h"
#include "platform/Stream.h"

RC_FUZZ_TARGET(cfb) {
  rc::MemoryStream src(data, size);
  (void)rc::TCompoundFile::IsCompoundFile(src);
  try {
    rc::TCompoundFile cf(src);
    uint8_t buf[4096];
    for (const auto& name : cf.TopLevelNames()) {
      (void)cf.HasStream(name);
      auto s = cf.OpenStream(name);
      if (!s) continue;
      uint64_t total = 0;
      for (size_t n; (n = s->Read(buf, sizeof buf)) > 0;) {
        total += n;
        if (total > s->Size()) rc::fuzz::Fail("a stream never gives more than its size");
      }
      s->Seek(static_cast<int64_t>(s->Size() / 2), 0);
      (void)s->Read(buf, 100);
    }
  } catch (const rc::Error&) {
  }
  return 0;
}
