// Loads a roster workbook, walks sheet 0's columns 0-2 row by row as the
// checker does, and compares the time with what zlib alone needs to inflate
// the worksheet and shared-strings parts whole, measured in the same run.
//
//   bench_xlsx_load bench/out/roster_1000000.xlsx [sheet part] [strings part]
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "openxml/OpenXmlReader.h"
#include "openxml/XLSZip4.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"
#include "workbook/Tabulon4.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Inflates one member whole into a buffer of its declared size with zlib
// alone; returns the bytes produced (0 when the member is missing).
size_t InflateWhole(rc::TXLSZipArchive& zip, rc::Stream& file, const std::u16string& name, double& ms) {
  const int idx = zip.Find(name);
  if (idx < 0) return 0;
  const rc::TZipcaskEntriesEntry& e = zip.Zipcask().Entries()[idx];
  std::vector<uint8_t> in;
  e.GetCompressedData(file, in);
  std::vector<uint8_t> out(e.FCentralDirectoryFile.UncompressedSize);
  const auto t0 = Clock::now();
  size_t produced = in.size();
  if (e.FCentralDirectoryFile.CompressionMethod == 8) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    produced = z.total_out;
    inflateEnd(&z);
  }
  ms += Ms(t0, Clock::now());
  return produced;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s workbook.xlsx [sheet part] [shared strings part]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const std::u16string sheetPart = rc::Utf8ToUtf16(argc > 2 ? argv[2] : "xl/worksheets/sheet1.xml");
  const std::u16string sstPart = rc::Utf8ToUtf16(argc > 3 ? argv[3] : "xl/sharedStrings.xml");
  try {
    rc::InstallXmlReader();
    rc::TTabulon4 xls;
    xls.SetTempFileMode(rc::tfmInMemory);
    xls.SetFilename(rc::Utf8ToUtf16(path));
    const auto t0 = Clock::now();
    xls.Read();
    const auto t1 = Clock::now();
    rc::TSheet& s = xls.GetSheet(0);
    int64_t last = s.LastRow();
    if (last == 0) last = s.LastNonBlankRow();
    size_t chars = 0;
    std::u16string text;  // one buffer for every read, as the checker keeps one per field
    for (int64_t r = 0; r <= last; ++r)
      for (int c = 0; c < 3; ++c) {
        s.ReadText(c, static_cast<int32_t>(r), text);
        chars += text.size();
      }
    const auto t2 = Clock::now();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);  // before the zlib pass allocates its own buffers

    double inflateMs = 0;
    size_t bytes = 0;
    {
      rc::FileStream f(rc::Utf8ToUtf16(path));
      rc::TXLSZipArchive zip;
      zip.LoadFromStream(f);
      bytes += InflateWhole(zip, f, sheetPart, inflateMs);
      bytes += InflateWhole(zip, f, sstPart, inflateMs);
    }
    const double loadMs = Ms(t0, t2);
    std::printf("rows %lld, characters walked %zu\n", static_cast<long long>(last + 1), chars);
    std::printf("load %.1f ms + walk %.1f ms = %.1f ms\n", Ms(t0, t1), Ms(t1, t2), loadMs);
    std::printf("zlib inflate of the two parts whole: %.1f ms (%zu bytes)\n", inflateMs, bytes);
    std::printf("ratio %.2f (target at most 2.00)\n", inflateMs > 0 ? loadMs / inflateMs : 0.0);
    std::printf("peak RSS of load and walk %.1f MiB\n", ru.ru_maxrss / 1024.0);
  } catch (const rc::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
