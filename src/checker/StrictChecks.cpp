#include "checker/StrictChecks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <ctime>

#include "checker/Settings.h"
#include "platform/CaseFold.h"
#include "platform/Threads.h"

namespace rc {

namespace {

int Digit(char16_t c) { return c >= u'0' && c <= u'9' ? c - u'0' : -1; }

int Number(std::u16string_view s, size_t from, size_t n) {
  int v = 0;
  for (size_t k = from; k < from + n; ++k) v = v * 10 + Digit(s[k]);
  return v;
}

}  // namespace

int LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

bool HasIdDigits(std::u16string_view id) {
  if (id.size() != 18) return false;
  for (size_t k = 0; k < 17; ++k)
    if (Digit(id[k]) < 0) return false;
  return true;
}

bool IsRealDate(int year, int month, int day) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool IsValidBirthDate(std::u16string_view id, int today) {
  if (!HasIdDigits(id)) return false;
  const int y = Number(id, 6, 4), m = Number(id, 10, 2), d = Number(id, 12, 2);
  return IsRealDate(y, m, d) && y >= 1900 && y * 10000 + m * 100 + d <= today;
}

bool IsValidProvince(std::u16string_view id) {
  if (id.size() < 2 || Digit(id[0]) < 0 || Digit(id[1]) < 0) return false;
  if (id[0] == u'9') return true;
  const int p = Number(id, 0, 2);
  return (p >= 11 && p <= 15) || (p >= 21 && p <= 23) || (p >= 31 && p <= 37) || (p >= 41 && p <= 46) ||
         (p >= 50 && p <= 54) || (p >= 61 && p <= 65) || p == 71 || p == 81 || p == 82 || p == 83;
}

int GenderOfText(std::u16string_view text) {
  if (text == u"男") return 1;
  if (text == u"女") return 0;
  return -1;
}

int GenderOfId(std::u16string_view id) { return Digit(id[16]) % 2; }

uint8_t StrictIdFaults(std::u16string_view id, std::u16string_view gender, const TSettings& settings, int today) {
  if (!HasIdDigits(id)) return 0;
  uint8_t f = 0;
  if (settings.StrictBirthDate && !IsValidBirthDate(id, today)) f |= sfBirthDate;
  if (settings.StrictProvince && !IsValidProvince(id)) f |= sfProvince;
  if (settings.StrictGender && !gender.empty() && GenderOfText(gender) != GenderOfId(id)) f |= sfGender;
  return f;
}

namespace {

// Four UTF-16 characters, the first in the low bits (read a character at a
// time, as the hash of the row's texts reads them).
inline uint64_t Four(const char16_t* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 32 | uint64_t{p[3]} << 48;
}

constexpr uint64_t kLanes = 0x0001000100010001ull;

// Four characters packed so as digits' values, one a 16-bit lane; bad gets
// bits set unless each is an ASCII digit.
[[gnu::always_inline]] inline uint64_t DigitLanes(uint64_t w, uint64_t& bad) {
  // Where each character is below 0x80 no sum leaves its 16 bits: from '0'
  // on, c + 0x50 reaches 0x80, and from ':' on, c + 0x46 does. (Where one
  // is not, the first term has said so.)
  bad |= (w & (0xFF80 * kLanes)) | (~((w + 0x50 * kLanes) & ~(w + 0x46 * kLanes)) & (0x80 * kLanes));
  return w - 0x30 * kLanes;
}

// The number of four digits' values in lanes, the first the most
// significant.
[[gnu::always_inline]] inline uint64_t FourDigits(uint64_t d) {
  d = (d * 10 + (d >> 16)) & 0x0000FFFF0000FFFFull;  // two numbers of two digits
  return (d * 100 + (d >> 32)) & 0xFFFFFFFFull;
}

}  // namespace

uint64_t TRunRepeats::PackedId(std::u16string_view id) {
  if (id.size() != 18) return 0;
  const char16_t* p = id.data();
  uint64_t bad = 0;
  const uint64_t a = DigitLanes(Four(p), bad), b = DigitLanes(Four(p + 4), bad), c = DigitLanes(Four(p + 8), bad),
                 d = DigitLanes(Four(p + 12), bad);
  const char16_t last = p[17];
  const int e = Digit(p[16]);
  if (bad || e < 0) return 0;
  const uint64_t v = ((FourDigits(a) * 10000 + FourDigits(b)) * 10000 + FourDigits(c)) * 100000 + FourDigits(d) * 10 +
                     static_cast<uint64_t>(e);
  if (last == u'X' || last == u'x') return v * 11 + 10 + 1;
  if (Digit(last) < 0) return 0;
  return v * 11 + static_cast<uint64_t>(last - u'0') + 1;
}

uint64_t TRunRepeats::PackedMobile(std::u16string_view m) {
  if (m.size() != 11) return 0;
  const char16_t* p = m.data();
  uint64_t bad = 0;
  // The last three behind a '0'.
  const uint64_t a = DigitLanes(Four(p), bad), b = DigitLanes(Four(p + 4), bad),
                 c = DigitLanes(uint64_t{u'0'} | uint64_t{p[8]} << 16 | uint64_t{p[9]} << 32 | uint64_t{p[10]} << 48, bad);
  if (bad) return 0;
  return (FourDigits(a) * 10000 + FourDigits(b)) * 1000 + FourDigits(c) + 1;
}

namespace {

// Numbers a thread takes at the least: in the index's tables (as many as
// the rows a thread of a sheet's check takes), and in a pass over the kept
// numbers, which costs a few times less a number.
constexpr size_t kParallelNumbers = 8192, kParallelPass = 65536;
// Kept rows a share of a pass takes at a time.
constexpr size_t kPassChunk = 65536;

}  // namespace

void TRunRepeats::FindNumbers(TKind kind, const uint64_t* keys, size_t n, int32_t* earlier) {
  TNumbers& s = numbers_[kind];
  if (!s.pending.empty() && (n * kIndexShare >= s.pendingRows || s.passed >= kPasses * s.pendingRows)) Index(s);
  if (s.indexed) FindInIndex(s, keys, n, earlier);
  if (!s.pending.empty()) {
    FindInPending(s, keys, n, earlier);
    s.passed += s.pendingRows;
  }
}

void TRunRepeats::KeepNumbers(TKind kind, std::unique_ptr<uint64_t[]> keys, size_t n, int file) {
  TNumbers& s = numbers_[kind];
  s.pending.push_back(TKept{std::move(keys), n, file});
  s.pendingRows += n;
}

void TRunRepeats::Reserve(TTable& t, size_t n) {
  if ((t.used + n) * 10 <= t.keys.size() * 7) return;
  // Room for what is asked and a little more, 70 % full at most; a table
  // that grows again grows by half at the least.
  const size_t cap = std::max({size_t{64}, (t.used + n) * 10 / 7 + (t.used + n) / 8 + 16, t.keys.size() * 3 / 2});
  std::vector<uint64_t> keys(cap, 0);
  std::vector<int32_t> files(cap, -1);
  for (size_t k = 0; k < t.keys.size(); ++k) {
    if (!t.keys[k]) continue;
    size_t i = Slot(t.keys[k], cap);
    while (keys[i]) i = i + 1 == cap ? 0 : i + 1;
    keys[i] = t.keys[k];
    files[i] = t.files[k];
  }
  t.keys = std::move(keys);
  t.files = std::move(files);
}

int TRunRepeats::FindOrAdd(TTable& t, uint64_t key, int file, bool add) {
  if (add && (t.used + 1) * 10 > t.keys.size() * 7) [[unlikely]]
    Reserve(t, 1);
  const size_t cap = t.keys.size();
  if (cap == 0) return -1;
  for (size_t i = Slot(key, cap);; i = i + 1 == cap ? 0 : i + 1) {
    if (t.keys[i] == key) return t.files[i];
    if (t.keys[i] == 0) {
      if (!add) return -1;
      t.keys[i] = key;
      t.files[i] = file;
      ++t.used;
      return -1;
    }
  }
}

void TRunRepeats::Index(TNumbers& s) {
  // Each pending workbook's numbers by part, in row order; its rows' keys
  // are let go once bucketed.
  struct TBuckets {
    std::vector<uint32_t> start = std::vector<uint32_t>(kParts + 1, 0);
    std::vector<uint64_t> keys;
    int file = -1;
  };
  std::vector<TBuckets> buckets(s.pending.size());
  for (size_t w = 0; w < s.pending.size(); ++w) {
    TKept& kept = s.pending[w];
    TBuckets& b = buckets[w];
    b.file = kept.file;
    const uint64_t* keys = kept.keys.get();
    for (size_t i = 0; i < kept.rows; ++i)
      if (IsNumber(keys[i])) ++b.start[PartOf(keys[i]) + 1];
    for (size_t p = 0; p < kParts; ++p) b.start[p + 1] += b.start[p];
    b.keys.resize(b.start[kParts]);
    std::vector<uint32_t> at(b.start.begin(), b.start.end() - 1);
    for (size_t i = 0; i < kept.rows; ++i)
      if (IsNumber(keys[i])) b.keys[at[PartOf(keys[i])]++] = keys[i];
    kept.keys.reset();
  }
  // Each part by one thread, the workbooks in run order: a number keeps
  // the first workbook that held it.
  RunOverBlocks(WorkersFor(s.pendingRows, kParallelNumbers), kParts, [&](unsigned, TBlockClaims& parts) {
    for (size_t p : parts) {
      TTable& t = s.tables[p];
      size_t more = 0;
      for (const TBuckets& b : buckets) more += b.start[p + 1] - b.start[p];
      Reserve(t, more);
      constexpr uint32_t kAhead = 16;
      for (const TBuckets& b : buckets) {
        const uint32_t from = b.start[p], to = b.start[p + 1];
        for (uint32_t k = from; k < to; ++k) {
          if (k + kAhead < to) Prefetch(t, b.keys[k + kAhead]);
          FindOrAdd(t, b.keys[k], b.file, true);
        }
      }
    }
  });
  s.pending.clear();
  s.pendingRows = 0;
  s.passed = 0;
  s.indexed = true;
}

void TRunRepeats::FindInIndex(TNumbers& s, const uint64_t* keys, size_t n, int32_t* earlier) {
  // Each part's numbers with their rows, in row order.
  std::vector<uint32_t> start(kParts + 1, 0);
  for (size_t i = 0; i < n; ++i)
    if (IsNumber(keys[i])) ++start[PartOf(keys[i]) + 1];
  for (size_t p = 0; p < kParts; ++p) start[p + 1] += start[p];
  std::vector<uint64_t> bucketKeys(start[kParts]);
  std::vector<uint32_t> bucketRows(start[kParts]);
  std::vector<uint32_t> at(start.begin(), start.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    if (!IsNumber(keys[i])) continue;
    const uint32_t k = at[PartOf(keys[i])]++;
    bucketKeys[k] = keys[i];
    bucketRows[k] = static_cast<uint32_t>(i);
  }
  RunOverBlocks(WorkersFor(start[kParts], kParallelNumbers), kParts, [&](unsigned, TBlockClaims& parts) {
    for (size_t p : parts) {
      TTable& t = s.tables[p];
      const uint32_t from = start[p], to = start[p + 1];
      constexpr uint32_t kAhead = 16;
      for (uint32_t k = from; k < to; ++k) {
        if (k + kAhead < to) Prefetch(t, bucketKeys[k + kAhead]);
        const int e = FindOrAdd(t, bucketKeys[k], -1, false);
        if (e >= 0) earlier[bucketRows[k]] = e;
      }
    }
  });
}

void TRunRepeats::FindInPending(TNumbers& s, const uint64_t* keys, size_t n, int32_t* earlier) {
  // The distinct numbers of the rows still without an earlier workbook, in
  // a table of their own.
  size_t asking = 0;
  for (size_t i = 0; i < n; ++i) asking += IsNumber(keys[i]) && earlier[i] < 0;
  if (asking == 0) return;
  struct TSlot {
    uint64_t key;    // 0: free
    uint32_t value;  // the number's place in first
  };
  const size_t cap = std::bit_ceil(std::max<size_t>(16, 2 * asking)), mask = cap - 1;
  const int shift = 64 - std::countr_zero(cap);
  std::vector<TSlot> table(cap, TSlot{0, 0});
  // Most kept numbers are none of these: a bit for each of at least 64
  // places a number asked for (a few kilobytes at the least) turns nearly
  // all of them away without a branch taken one way or the other at
  // random, as a half-empty table's slots would be.
  const size_t filterBits = std::bit_ceil(std::max<size_t>(size_t{1} << 15, 64 * asking));
  const int filterShift = 64 - std::countr_zero(filterBits);
  std::vector<uint64_t> filter(filterBits / 64, 0);
  constexpr int32_t kNone = INT32_MAX;
  std::vector<int32_t> first;  // for each distinct number, the first pending workbook that holds it
  std::vector<std::pair<uint32_t, uint32_t>> asked;  // (row, the number's place)
  asked.reserve(asking);
  for (size_t i = 0; i < n; ++i) {
    if (!IsNumber(keys[i]) || earlier[i] >= 0) continue;
    size_t j = static_cast<size_t>(Mix(keys[i]) >> shift);
    while (table[j].key != 0 && table[j].key != keys[i]) j = (j + 1) & mask;
    if (table[j].key == 0) {
      table[j] = TSlot{keys[i], static_cast<uint32_t>(first.size())};
      first.push_back(kNone);
      const size_t bit = static_cast<size_t>(Mix(keys[i]) >> filterShift);
      filter[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    asked.emplace_back(static_cast<uint32_t>(i), table[j].value);
  }
  // The pass, in chunks shared out over the threads. A number may be met
  // in several workbooks and by several threads at once: each keeps the
  // least workbook, the first of the run.
  struct TChunk {
    uint32_t kept;
    size_t from, to;
  };
  std::vector<TChunk> chunks;
  for (size_t w = 0; w < s.pending.size(); ++w)
    for (size_t from = 0; from < s.pending[w].rows; from += kPassChunk)
      chunks.push_back(TChunk{static_cast<uint32_t>(w), from, std::min(s.pending[w].rows, from + kPassChunk)});
  RunOverBlocks(WorkersFor(s.pendingRows, kParallelPass), chunks.size(), [&](unsigned, TBlockClaims& claims) {
    for (size_t c : claims) {
      const TKept& kept = s.pending[chunks[c].kept];
      const uint64_t* k = kept.keys.get();
      for (size_t r = chunks[c].from; r < chunks[c].to; ++r) {
        const uint64_t key = k[r];
        // (0 and kEmptyKey are never asked for, and may pass the filter.)
        const size_t bit = static_cast<size_t>(Mix(key) >> filterShift);
        if (!((filter[bit / 64] >> (bit % 64)) & 1) || !IsNumber(key)) continue;
        for (size_t j = static_cast<size_t>(Mix(key) >> shift);; j = (j + 1) & mask) {
          if (table[j].key == key) {
            std::atomic_ref<int32_t> f(first[table[j].value]);
            int32_t seen = f.load(std::memory_order_relaxed);
            while (kept.file < seen && !f.compare_exchange_weak(seen, kept.file, std::memory_order_relaxed)) {
            }
            break;
          }
          if (table[j].key == 0) break;
        }
      }
    }
  });
  for (const auto& [row, value] : asked)
    if (first[value] != kNone) earlier[row] = first[value];
}

int TRunRepeats::FindOrAddText(TKind kind, std::u16string_view text, int file, bool add) {
  std::u16string folded;
  folded.reserve(text.size());
  for (char16_t c : text) folded += FoldCharQuick(c);
  if (!add) {
    const auto it = texts_[kind].find(folded);
    return it == texts_[kind].end() ? -1 : it->second;
  }
  const auto [it, added] = texts_[kind].emplace(std::move(folded), file);
  return added ? -1 : it->second;
}

}  // namespace rc
