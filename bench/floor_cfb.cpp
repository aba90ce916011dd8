// Floor for legacy workbooks: opening the compound file (header, FAT,
// directory), reading the workbook stream along its sector chain in 64 KiB
// pieces, and walking its record headers (type and length) without looking
// into any record.
//   bench_floor_cfb FILE
#include <cinttypes>
#include <memory>

#include "FloorCommon.h"
#include "platform/CompoundFile.h"
#include "platform/Error.h"
#include "platform/Utf.h"

int main(int argc, char** argv) {
  if (argc != 2) rc::bench::Fail("usage: bench_floor_cfb FILE");
  try {
    std::unique_ptr<rc::TCompoundFile> cf = rc::TCompoundFile::Open(rc::Utf8ToUtf16(argv[1]));
    std::unique_ptr<rc::Stream> wb = cf->OpenStream(u"Workbook");
    if (!wb) wb = cf->OpenStream(u"Book");
    if (!wb) rc::bench::Fail("no workbook stream");
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t records = 0, bytes = 0, bofs = 0;
    uint64_t skip = 0;  // body bytes of the current record still to pass
    int depth = 0;      // open substreams (BOF without its EOF)
    bool closed = false;  // the last substream has ended; what follows is padding
    uint8_t head[4];
    unsigned headHave = 0;
    for (;;) {
      const size_t got = wb->Read(buf.data(), buf.size());
      if (got == 0) break;
      bytes += got;
      size_t i = 0;
      while (i < got) {
        if (skip) {
          const size_t k = static_cast<size_t>(std::min<uint64_t>(skip, got - i));
          i += k;
          skip -= k;
          continue;
        }
        head[headHave++] = buf[i++];
        if (headHave < 4) continue;
        headHave = 0;
        const uint16_t type = static_cast<uint16_t>(head[0] | (head[1] << 8));
        skip = static_cast<uint16_t>(head[2] | (head[3] << 8));
        ++records;
        if (type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809) {
          ++bofs;
          ++depth;
          closed = false;
        } else if (type == 0x000A && depth > 0 && --depth == 0) {
          closed = true;  // until another BOF opens a substream
        }
      }
    }
    if ((headHave || skip) && !closed) rc::bench::Fail("workbook stream ends inside a record");
    std::printf("stream=%" PRIu64 " records=%" PRIu64 " bofs=%" PRIu64 "\n", bytes, records, bofs);
  } catch (const rc::Error& e) {
    rc::bench::Fail(e.what());
  }
  return 0;
}
