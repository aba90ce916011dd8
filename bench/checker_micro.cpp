// Micro benchmarks of the checker: the three field rules, and the row loop
// with its repeat test over an in-memory roster.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "checker/Engine.h"
#include "checker/FieldRules.h"
#include "checker/Verification.h"
#include "platform/Error.h"
#include "platform/Utf.h"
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

// The check of a generated roster's first sheet alone (bench/gen's roster,
// or the workbook named by RC_BENCH_ROSTER), read once: columns 0-2, a
// title row, the rows up to the sheet's last.
void BM_CheckRoster(benchmark::State& state) {
  const char* env = std::getenv("RC_BENCH_ROSTER");
  const std::string path = env && *env ? env : "bench/out/roster-sst-1m.xlsx";
  static std::unique_ptr<rc::TTabulon4> xls;
  static std::string loaded;
  if (loaded != path) {
    rc::InstallReaders();
    xls = std::make_unique<rc::TTabulon4>();
    xls->SetFilename(rc::Utf8ToUtf16(path));
    try {
      xls->Read();
    } catch (const rc::Error&) {
      xls.reset();
    }
    loaded = path;
  }
  if (!xls) {
    state.SkipWithError(("cannot read " + path + " (bench/gen writes it)").c_str());
    return;
  }
  rc::TSheet& sheet = xls->GetSheet(0);
  rc::TSettings settings;
  settings.UserNameCol = 0;
  settings.IdCardCol = 1;
  settings.MobileCol = 2;
  settings.MaxRow = 1 << 21;
  size_t listed = 0;
  for (auto _ : state) {
    rc::TFileResult f = rc::CheckSheet(sheet, u"bench.xlsx", settings, true);
    listed = f.Rows.size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * (int64_t{sheet.LastRow()}));
}
BENCHMARK(BM_CheckRoster)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
