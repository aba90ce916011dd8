// Floor: reading a file's bytes into memory and touching each 4 KiB page.
//   bench_floor_read FILE
#include <cinttypes>

#include "FloorCommon.h"

int main(int argc, char** argv) {
  if (argc != 2) rc::bench::Fail("usage: bench_floor_read FILE");
  const std::vector<uint8_t> data = rc::bench::ReadWholeFile(argv[1]);
  uint64_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4096) sum += data[i];
  std::printf("bytes=%zu pagesum=%" PRIu64 "\n", data.size(), sum);
  return 0;
}
