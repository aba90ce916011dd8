// Memory and speed of the cell store on the largest sheet a workbook can
// hold: 1,048,576 rows of three number cells, written the way the readers
// write them (TSheet::IntWriteNumber). Reports the bytes spent per cell,
// everything included (peak resident size growth and heap in use), the
// store's own figure, and the time per store and per lookup. Exits with 1
// when a cell costs 100 bytes or more.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "workbook/Tabulon4.h"

namespace {

// Heap bytes in use, large blocks served by mmap included.
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A "Vm...:  123 kB" line of /proc/self/status, in bytes (0 if missing).
size_t StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::stoull(line.substr(k.size())) * 1024;
  return 0;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
  constexpr int32_t kRows = 1048576;
  constexpr int32_t kCols = 3;
  constexpr double kCells = double{kRows} * kCols;

  rc::TTabulon4 book;
  book.SetVersion(rc::xvExcel2007);
  rc::TSheet& sheet = book.GetSheet(0);

  const size_t rssBefore = StatusBytes("VmRSS");
  const size_t heapBefore = HeapInUse();
  const auto t0 = std::chrono::steady_clock::now();
  for (int32_t r = 0; r < kRows; ++r)
    for (int32_t c = 0; c < kCols; ++c) sheet.IntWriteNumber(c, r, 0, 13800000000.0 + r);
  const auto t1 = std::chrono::steady_clock::now();
  const size_t heapAfter = HeapInUse();
  const size_t hwmAfter = StatusBytes("VmHWM");

  // Lookups in the checker's pattern: three columns per row, row by row,
  // then the same cell twice (served by the lookup cache).
  double sum = 0;
  const auto t2 = std::chrono::steady_clock::now();
  for (int32_t r = 0; r < kRows; ++r)
    for (int32_t c = 0; c < kCols; ++c) sum += static_cast<rc::TFloatCell*>(sheet.Cell(c, r))->FValue;
  const auto t3 = std::chrono::steady_clock::now();
  for (int32_t r = 0; r < kRows; ++r) {
    sum += static_cast<rc::TFloatCell*>(sheet.Cell(1, r))->FValue;
    sum += static_cast<rc::TFloatCell*>(sheet.Cell(1, r))->FValue;
  }
  const auto t4 = std::chrono::steady_clock::now();

  const double rssPerCell = static_cast<double>(hwmAfter > rssBefore ? hwmAfter - rssBefore : 0) / kCells;
  const double heapPerCell = static_cast<double>(heapAfter - heapBefore) / kCells;
  const double storePerCell = static_cast<double>(sheet.FCells.MemoryUsed()) / kCells;
  const double worst = rssPerCell > heapPerCell ? rssPerCell : heapPerCell;

  std::printf("cells                     %.0f (%d rows x %d columns)\n", kCells, kRows, kCols);
  std::printf("peak resident growth      %.1f bytes/cell\n", rssPerCell);
  std::printf("heap in use growth        %.1f bytes/cell\n", heapPerCell);
  std::printf("store blocks and pools    %.1f bytes/cell (MemoryUsed %zu)\n", storePerCell, sheet.FCells.MemoryUsed());
  std::printf("store                     %.1f ns/cell\n", Seconds(t0, t1) * 1e9 / kCells);
  std::printf("lookup                    %.1f ns/cell\n", Seconds(t2, t3) * 1e9 / kCells);
  std::printf("repeated lookup (cached)  %.1f ns/lookup\n", Seconds(t3, t4) * 1e9 / (2.0 * kRows));
  std::printf("checksum                  %.0f\n", sum);
  if (sheet.FCells.Count() != static_cast<size_t>(kCells) || worst >= 100.0) {
    std::printf("FAIL: %.1f bytes per cell (limit 100)\n", worst);
    return 1;
  }
  return 0;
}
