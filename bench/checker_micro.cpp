// Micro benchmarks of the checker: the three field rules, and the row loop
// with its repeat test over an in-memory roster.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "checker/FieldRules.h"
#include "checker/Verification.h"
#include "workbook/Tabulon4.h"

namespace {

void BM_IsValidName(benchmark::State& state) {
  const std::u16string names[] = {u"张伟", u"阿依古丽·买买提", u"LiMing", u"欧阳 明"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rc::IsValidName(names[i++ & 3]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsValidName);

void BM_IsValidIdCard(benchmark::State& state) {
  const std::u16string ids[] = {u"110101198503120113", u"210102198707230520", u"32010219790405009X", u"110101850312021"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rc::IsValidIdCard(ids[i++ & 3]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsValidIdCard);

void BM_IsValidMobile(benchmark::State& state) {
  const std::u16string m[] = {u"13812345678", u"12812345678", u"", u"138123456789"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rc::IsValidMobile(m[i++ & 3]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsValidMobile);

// N rows of name, ID and mobile as shared strings, about 1 % of IDs and
// mobiles repeated; the row loop with the repeat test.
void BM_CheckSheetRows(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  rc::TTabulon4 xls;
  rc::TSheet& sheet = xls.GetSheet(0);
  char buf[32];
  for (int32_t r = 0; r < n; ++r) {
    const int32_t k = (r % 100 == 99) ? r - 50 : r;  // a repeat every hundred rows
    sheet.IntWriteSSTString(0, r, 0, u"张伟");
    std::snprintf(buf, sizeof buf, "1101011990%08d", k);
    sheet.IntWriteSSTString(1, r, 0, std::u16string(buf, buf + 18));
    std::snprintf(buf, sizeof buf, "139%08d", k);
    sheet.IntWriteSSTString(2, r, 0, std::u16string(buf, buf + 11));
  }
  rc::TSettings settings;
  settings.IdCardCol = 1;
  settings.MobileCol = 2;
  settings.MaxRow = n;
  for (auto _ : state) {
    rc::TFileResult f = rc::CheckSheet(sheet, u"bench.xlsx", settings, false);
    benchmark::DoNotOptimize(f.Rows.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CheckSheetRows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
