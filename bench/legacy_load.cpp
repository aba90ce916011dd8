// Legacy load against its floor: loads a .xls file N times through the
// workbook component, and N times only opens the compound file and walks the
// workbook stream's record headers (type and length, data skipped). Prints
// the best time of each and their ratio, the cost of making and freeing an
// empty component (part of every load), and the process's peak memory.
//   bench_legacy_load [FILE] [N]      (default bench/out/roster_65535.xls, 5)
// Write the default file with bench/gen_xls.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include "legacy/LegacyReader.h"
#include "legacy/XLSStream4.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "workbook/Tabulon4.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The floor: open, then every record header with its data passed by seeking.
uint64_t WalkHeaders(const std::u16string& path) {
  rc::TXLSStream s;
  s.OpenStorageRead(path);
  rc::TBIFFHeader h;
  uint64_t records = 0;
  while (s.ReadHeader(h) == 4) {
    s.Seek(h.Length, 1);
    ++records;
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : std::string("bench/out/roster_65535.xls");
  const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::u16string path = rc::Utf8ToUtf16(file);
  rc::InstallLegacyReader();
  try {
    double bestLoad = 1e9, bestWalk = 1e9, bestEmpty = 1e9;
    uint64_t records = 0;
    uint32_t lastRow = 0;
    for (int i = 0; i < n; ++i) {
      const auto a = Clock::now();
      records = WalkHeaders(path);
      const auto b = Clock::now();
      {
        rc::TTabulon4 xls;
        xls.SetFilename(path);
        xls.Read();
        lastRow = xls.GetSheet(0).LastRow();
      }
      const auto c = Clock::now();
      { rc::TTabulon4 empty; }
      const auto d = Clock::now();
      bestWalk = std::min(bestWalk, Seconds(a, b));
      bestLoad = std::min(bestLoad, Seconds(b, c));
      bestEmpty = std::min(bestEmpty, Seconds(c, d));
    }
    std::printf("file %s: %llu records, sheet 0 last row %u\n", file.c_str(), static_cast<unsigned long long>(records),
                lastRow);
    std::printf("walk headers (floor): %.3f ms\n", bestWalk * 1e3);
    std::printf("full load:            %.3f ms\n", bestLoad * 1e3);
    std::printf("ratio load/floor:     %.2f\n", bestWalk > 0 ? bestLoad / bestWalk : 0.0);
    std::printf("empty component:      %.3f ms (made and freed)\n", bestEmpty * 1e3);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory:          %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  } catch (const rc::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
