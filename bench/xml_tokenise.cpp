// Tokenising and tree building of a large synthetic worksheet part held in
// memory, the way the worksheet reader consumes it: every finished cell and
// row is released by the end hook.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "openxml/OpenXmlReader.h"
#include "openxml/XLSReadXML4.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace {

// Builds the text in one string, one row element per number from 1. Each cell reference has a
// single letter, so up to 26 columns get distinct references; the benchmarks here pass 3.
std::string MakeWorksheet(int rows, int cols) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"A1:C1000000\"/><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string rn = std::to_string(r);
    s += "<row r=\"" + rn + "\" spans=\"1:" + std::to_string(cols) + "\" x14ac:dyDescent=\"0.25\">";
    for (int c = 0; c < cols; ++c) {
      const std::string ref = std::string(1, static_cast<char>('A' + c % 26)) + rn;
      // The three cell kinds repeat across a row: a shared-string index, the same with style 1,
      // and a plain 11-digit number. Row 7001 gets index 2001 in A7001 and index 1 in B7001.
      if (c % 3 == 0)
        s += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(r % 5000) + "</v></c>";
      else if (c % 3 == 1)
        s += "<c r=\"" + ref + "\" s=\"1\" t=\"s\"><v>" + std::to_string(r % 7000) + "</v></c>";
      else
        s += "<c r=\"" + ref + "\"><v>13812345678</v></c>";
    }
    s += "</row>";
  }
  s += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
       "footer=\"0.3\"/></worksheet>";
  return s;
}

// 1,000,000 rows of three short cells: about 3,000,000 cells in ~75 MB.
std::string MakeCompactWorksheet(int rows) {
  // No XML declaration, namespaces, spans or styles, so there is less markup per cell. Row 100
  // holds 3 in A100 (100 % 97), 11 in B100 (100 % 89) and 1 in C100.
  std::string s = "<worksheet><dimension ref=\"A1:C1000000\"/><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string rn = std::to_string(r);
    s += "<row r=\"" + rn + "\"><c r=\"A" + rn + "\" t=\"s\"><v>" + std::to_string(r % 97) + "</v></c><c r=\"B" + rn +
         "\"><v>" + std::to_string(r % 89) + "</v></c><c r=\"C" + rn + "\"><v>1</v></c></row>";
  }
  return s + "</sheetData></worksheet>";
}

// Overrides the hook that runs as an element closes; the result says whether the finished element
// can be released. CurrTag() is the closing element at that moment.
class SheetReader : public rc::TXLSReadExcelXMLStream {
 public:
  long cells = 0;

 protected:
  bool ElementEnded(int id) override {
    if (id == rc::xtag_c) {
      // What a cell handler reads.
      int col = 0, row = 0;
      CurrTag()->ValReqRef(rc::xatt_r, col, row);
      // DoNotOptimize keeps the compiler from dropping lookups whose results go unused. Cells
      // without t or s take the defaults "n" and 0.
      benchmark::DoNotOptimize(CurrTag()->ValDefString(rc::xatt_t, "n"));
      benchmark::DoNotOptimize(CurrTag()->ValDefInteger(rc::xatt_s, 0));
      // The v child closed earlier and the hook returned false for it, so it is still attached
      // when its cell ends. Releasing it there would leave nothing to find.
      if (const rc::TExXMLTag* v = CurrTag()->FindTag(rc::xtag_v)) benchmark::DoNotOptimize(v->Text());
      ++cells;
      return true;
    }
    // Rows go once their cells are counted, which keeps the tree from growing with the sheet;
    // other elements stay.
    return id == rc::xtag_row;
  }
};

void BM_TokeniseWorksheet(benchmark::State& state) {
  // Built before the loop so that its cost is not timed; it must stay unchanged while data points
  // into it.
  const std::string part = MakeWorksheet(static_cast<int>(state.range(0)), 3);
  const auto* data = reinterpret_cast<const uint8_t*>(part.data());
  for (auto _ : state) {
    SheetReader r;
    r.ProcessDoc("xl/worksheets/sheet1.xml", data, part.size());
    benchmark::DoNotOptimize(r.cells);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(part.size()));
  state.counters["MB"] = static_cast<double>(part.size()) / 1e6;
}
BENCHMARK(BM_TokeniseWorksheet)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_TokeniseCompactWorksheet(benchmark::State& state) {
  const std::string part = MakeCompactWorksheet(static_cast<int>(state.range(0)));
  const auto* data = reinterpret_cast<const uint8_t*>(part.data());
  for (auto _ : state) {
    SheetReader r;
    r.ProcessDoc("xl/worksheets/sheet1.xml", data, part.size());
    benchmark::DoNotOptimize(r.cells);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(part.size()));
  state.counters["MB"] = static_cast<double>(part.size()) / 1e6;
}
BENCHMARK(BM_TokeniseCompactWorksheet)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same read by the worksheet handler into a model sheet, with the forms
// it takes from the bytes at once.
void BM_ReadCompactWorksheet(benchmark::State& state) {
  const std::string part = MakeCompactWorksheet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rc::TTabulon4 xls;
    // The empty argument is the shared-strings part, so just the worksheet is parsed. The workbook
    // is built and destroyed inside the loop, so both are timed.
    rc::LoadXmlPartsFromMemory(xls, {}, part);
    benchmark::DoNotOptimize(xls.GetSheet(0).FCells.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(part.size()));
}
BENCHMARK(BM_ReadCompactWorksheet)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The floor for the compact worksheet: finding every '<' with memchr.
void BM_MemchrCompactWorksheet(benchmark::State& state) {
  const std::string part = MakeCompactWorksheet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    long n = 0;
    const char* p = part.data();
    const char* const end = p + part.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)))) != nullptr) {
      ++n;
      // Steps past the match, or memchr would find the same byte forever. "<v>1</v>" counts 2.
      ++p;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(part.size()));
}
BENCHMARK(BM_MemchrCompactWorksheet)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_TokeniseWorksheetChunked(benchmark::State& state) {
  const std::string part = MakeWorksheet(200000, 3);
  const auto* data = reinterpret_cast<const uint8_t*>(part.data());
  const size_t chunk = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    SheetReader r;
    r.BeginDoc("xl/worksheets/sheet1.xml");
    // The last piece may be shorter: 150,000 bytes in chunks of 65,536 go in as 65,536, 65,536 and
    // 18,928.
    for (size_t i = 0; i < part.size(); i += chunk) r.Feed(data + i, std::min(chunk, part.size() - i));
    r.EndDoc();
    benchmark::DoNotOptimize(r.cells);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(part.size()));
}
// The argument is the chunk size in bytes, not the row count, which is fixed at 200,000.
BENCHMARK(BM_TokeniseWorksheetChunked)->Arg(1 << 16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
