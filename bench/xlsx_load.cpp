// Loads a roster workbook, walks sheet 0's columns 0-2 row by row as the
// checker does, and compares the time with what zlib alone needs to inflate
// the worksheet and shared-strings parts whole, measured in the same run.
//
//   bench_xlsx_load [--rounds N] bench/out/roster_1000000.xlsx [sheet part] [strings part]
//
// Each round loads, walks and frees the workbook, then inflates the parts;
// medians are reported, and the ratio as the median of the rounds' ratios.
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// One round: the load and walk, then the zlib pass.
struct Round {
  double loadMs = 0, walkMs = 0, inflateMs = 0, peakMiB = 0;
  size_t bytes = 0, chars = 0;
  int64_t rows = 0;
};

Round RunOnce(const std::string& path, const std::u16string& sheetPart, const std::u16string& sstPart) {
  Round r;
  {
    rc::TTabulon4 xls;
    xls.SetTempFileMode(rc::tfmInMemory);
    xls.SetFilename(rc::Utf8ToUtf16(path));
    const auto t0 = Clock::now();
    xls.Read();
    const auto t1 = Clock::now();
    rc::TSheet& s = xls.GetSheet(0);
    int64_t last = s.LastRow();
    if (last == 0) last = s.LastNonBlankRow();
    std::u16string text;  // one buffer for every read, as the checker keeps one per field
    for (int64_t row = 0; row <= last; ++row)
      for (int c = 0; c < 3; ++c) {
        s.ReadText(c, static_cast<int32_t>(row), text);
        r.chars += text.size();
      }
    const auto t2 = Clock::now();
    r.loadMs = Ms(t0, t1);
    r.walkMs = Ms(t1, t2);
    r.rows = last + 1;
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);  // before the zlib pass allocates its own buffers
    r.peakMiB = ru.ru_maxrss / 1024.0;
  }
  rc::FileStream f(rc::Utf8ToUtf16(path));
  rc::TXLSZipArchive zip;
  zip.LoadFromStream(f);
  r.bytes += InflateWhole(zip, f, sheetPart, r.inflateMs);
  r.bytes += InflateWhole(zip, f, sstPart, r.inflateMs);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else args.push_back(a);
  }
  if (args.empty()) {
    std::fprintf(stderr, "usage: %s [--rounds N] workbook.xlsx [sheet part] [shared strings part]\n", argv[0]);
    return 2;
  }
  const std::string path = args[0];
  const std::u16string sheetPart = rc::Utf8ToUtf16(args.size() > 1 ? args[1] : "xl/worksheets/sheet1.xml");
  const std::u16string sstPart = rc::Utf8ToUtf16(args.size() > 2 ? args[2] : "xl/sharedStrings.xml");
  try {
    rc::InstallXmlReader();
    std::vector<double> load, walk, total, inflate, ratio;
    Round r;
    double peak = 0;
    for (int k = 0; k < rounds; ++k) {
      r = RunOnce(path, sheetPart, sstPart);
      if (k == 0) peak = r.peakMiB;  // later rounds start after a zlib pass
      load.push_back(r.loadMs);
      walk.push_back(r.walkMs);
      total.push_back(r.loadMs + r.walkMs);
      inflate.push_back(r.inflateMs);
      ratio.push_back(r.inflateMs > 0 ? (r.loadMs + r.walkMs) / r.inflateMs : 0.0);
    }
    std::printf("rows %lld, characters walked %zu, %d rounds (medians)\n", static_cast<long long>(r.rows), r.chars,
                rounds);
    std::printf("load %.1f ms + walk %.1f ms = %.1f ms\n", Median(load), Median(walk), Median(total));
    std::printf("zlib inflate of the two parts whole: %.1f ms (%zu bytes)\n", Median(inflate), r.bytes);
    std::printf("ratio %.2f (median of the rounds' ratios; target at most 2.00)\n", Median(ratio));
    std::printf("peak RSS of the first load and walk %.1f MiB\n", peak);
  } catch (const rc::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
