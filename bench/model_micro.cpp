// Micro benchmarks of the workbook model: number text, shared-string
// merging, and the cell store's store and lookup.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "workbook/CellText.h"
#include "workbook/SST4.h"
#include "workbook/Tabulon4.h"

namespace {

// Times parts of the workbook model separately, with test texts made before the timed loops so
// that formatting them stays out of the figures. The shared-string runs start a new table in each
// iteration, since one that already held the texts would merge them instead of adding them. The
// lookup and cell-text runs fill one book up front and then only read it. The item counts turn
// loop times into rates per text or cell.
void BM_NumberText(benchmark::State& state) {
  const double values[] = {13812345678.0, 110101199003071232.0, 4.35, 0.1 + 0.2, 1.5e-10, -2.5, 100.0};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rc::NumberText(values[i], u'.'));
    i = (i + 1) % (sizeof values / sizeof values[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberText);

// One million distinct 18-character texts (ID-number shaped) through
// AddXML, then the same million again (every one a merge).
std::vector<std::u16string> IdTexts(size_t n) {
  std::vector<std::u16string> v;
  v.reserve(n);
  char buf[24];
  for (size_t i = 0; i < n; ++i) {
    // 7919 shares no factor with 100000000, so the last eight digits differ for every i below that
    // modulus while not running in order: i = 1 gives 00007919, and i = 12628 wraps to 00001132.
    // Ten fixed digits plus eight make the 18 characters copied below.
    std::snprintf(buf, sizeof buf, "1101011990%08zu", i * 7919 % 100000000);
    v.emplace_back(buf, buf + 18);
  }
  return v;
}

void BM_SSTAddXMLDistinct(benchmark::State& state) {
  const auto texts = IdTexts(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Built inside the loop, so creating and freeing the table are part of the time.
    rc::TSST2 sst;
    sst.BeginXML();
    for (const auto& t : texts) sst.AddXML(t);
    benchmark::DoNotOptimize(sst.UniqueCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SSTAddXMLDistinct)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_SSTAddXMLMerge(benchmark::State& state) {
  const auto texts = IdTexts(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    rc::TSST2 sst;
    sst.BeginXML();
    for (const auto& t : texts) sst.AddXML(t);
    // Only the second pass is timed as adding; the table's destruction at the end of the body also
    // falls after this point.
    state.ResumeTiming();
    for (const auto& t : texts) sst.AddXML(t);
    benchmark::DoNotOptimize(sst.UniqueCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SSTAddXMLMerge)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same texts added in bulk, as a large shared-strings part adds them.
void BM_SSTAddXMLsDistinct(benchmark::State& state) {
  const auto texts = IdTexts(static_cast<size_t>(state.range(0)));
  std::u16string joined;
  std::vector<uint32_t> lens;
  for (const auto& t : texts) {
    joined += t;
    lens.push_back(static_cast<uint32_t>(t.size()));
  }
  for (auto _ : state) {
    rc::TSST2 sst;
    sst.BeginXML();
    size_t off = 0;
    for (size_t first = 0; first < lens.size(); first += 4096) {
      const size_t n = std::min<size_t>(4096, lens.size() - first);
      size_t len = 0;
      // The texts lie end to end in joined, so the sum of a batch's lengths is the size of its
      // slice; off must advance by the same sum to keep texts and lengths aligned.
      for (size_t i = first; i < first + n; ++i) len += lens[i];
      sst.AddXMLs(std::u16string_view(joined).substr(off, len), lens.data() + first, n);
      off += len;
    }
    benchmark::DoNotOptimize(sst.UniqueCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SSTAddXMLsDistinct)->Arg(1 << 21)->Unit(benchmark::kMillisecond);

// Rows of three number cells, written as the readers write them.
void BM_CellStoreStore(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    rc::TTabulon4 book;
    book.SetVersion(rc::xvExcel2007);
    rc::TSheet& s = book.GetSheet(0);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < 3; ++c) s.IntWriteNumber(c, r, 0, r);
    benchmark::DoNotOptimize(s.FCells.Count());
  }
  state.SetItemsProcessed(state.iterations() * rows * 3);
}
BENCHMARK(BM_CellStoreStore)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_CellStoreLookup(benchmark::State& state) {
  const int32_t rows = 1 << 20;
  rc::TTabulon4 book;
  book.SetVersion(rc::xvExcel2007);
  rc::TSheet& s = book.GetSheet(0);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < 3; ++c) s.IntWriteNumber(c, r, 0, r);
  int32_t r = 0, c = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.Cell(c, r));
    if (++c == 3) {
      c = 0;
      // The mask works as a modulo because rows is a power of two, and the odd step reaches every
      // row before any repeats. For example, row 1045308 is followed by 1053227 - 1048576 = 4651.
      r = (r + 7919) & (rows - 1);  // spread over the sheet
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellStoreLookup);

void BM_CellText(benchmark::State& state) {
  rc::TTabulon4 book;
  rc::TSheet& s = book.GetSheet(0);
  s.IntWriteNumber(0, 0, 0, 13812345678.0);
  s.IntWriteSSTString(1, 0, 0, u"110101199003071234");
  int32_t c = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.AsString(c, 0));
    // Alternates between the number in column 0 and the shared string in column 1, so the result
    // averages both kinds.
    c ^= 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellText);

}  // namespace

BENCHMARK_MAIN();
