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
#include "checker/StrictChecks.h"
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

// N rows of valid rows (real birth dates, the gender column agreeing, 1 %
// of IDs and mobiles repeated) checked with the stricter checks off
// (argument 0), all on (15) or some (1 birth date, 2 province, 4 gender,
// 8 repeats across workbooks): what they cost on top of the default rules.
void BM_CheckSheetStrict(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const int64_t strict = state.range(1);
  static std::unique_ptr<rc::TTabulon4> xls;
  static int32_t made = 0;
  if (made != n) {
    xls = std::make_unique<rc::TTabulon4>();
    rc::TSheet& sheet = xls->GetSheet(0);
    char buf[32];
    for (int32_t r = 0; r < n; ++r) {
      const int32_t k = (r % 100 == 99) ? r - 50 : r;
      const int d = k / 1000, year = 1950 + d % 55, month = 1 + (d / 55) % 12, day = 1 + (d / 660) % 28;
      std::snprintf(buf, sizeof buf, "%02d0101%04d%02d%02d%03d", 11 + k % 5, year, month, day, k % 1000);
      int sum = 0;
      for (int i = 0; i < 17; ++i) sum += (buf[i] - '0') * rc::IdCardWeights[i];
      std::u16string id(buf, buf + 17);
      id += rc::IdCardCheckChars[sum % 11];
      sheet.IntWriteSSTString(0, r, 0, u"张伟");
      sheet.IntWriteSSTString(1, r, 0, id);
      std::snprintf(buf, sizeof buf, "139%08d", k);
      sheet.IntWriteSSTString(2, r, 0, std::u16string(buf, buf + 11));
      sheet.IntWriteSSTString(3, r, 0, (id[16] - u'0') % 2 ? u"男" : u"女");
    }
    made = n;
  }
  rc::TSheet& sheet = xls->GetSheet(0);
  rc::TSettings settings;
  settings.IdCardCol = 1;
  settings.MobileCol = 2;
  settings.GenderCol = 3;
  settings.MaxRow = n;
  settings.StrictBirthDate = strict & 1;
  settings.StrictProvince = strict & 2;
  settings.StrictGender = strict & 4;
  settings.StrictRepeats = strict & 8;
  size_t listed = 0;
  for (auto _ : state) {
    rc::TRunRepeats repeats;
    rc::TFileResult f = rc::CheckSheet(sheet, u"bench.xlsx", settings, false, &repeats, 0);
    listed = f.Rows.size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CheckSheetStrict)->Args({1000000, 0})->Args({1000000, 15})->Args({1000000, 3})->Args({1000000, 4})->Args({1000000, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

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
