#include "checker/StrictChecks.h"

#include <algorithm>
#include <bit>
#include <ctime>

#include "checker/Settings.h"
#include "platform/CaseFold.h"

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

uint64_t TRunRepeats::PackedId(std::u16string_view id) {
  if (!HasIdDigits(id)) return 0;
  uint64_t v = 0;
  for (size_t k = 0; k < 17; ++k) v = v * 10 + static_cast<uint64_t>(id[k] - u'0');
  const char16_t c = id[17];
  if (c == u'X' || c == u'x') return v * 11 + 10 + 1;
  if (Digit(c) < 0) return 0;
  return v * 11 + static_cast<uint64_t>(c - u'0') + 1;
}

uint64_t TRunRepeats::PackedMobile(std::u16string_view m) {
  if (m.size() != 11) return 0;
  uint64_t v = 0;
  for (char16_t c : m) {
    if (Digit(c) < 0) return 0;
    v = v * 10 + static_cast<uint64_t>(c - u'0');
  }
  return v + 1;
}

void TRunRepeats::Reserve(TKind kind, size_t part, size_t n) {
  TTable& t = tables_[kind][part];
  if ((t.used + n) * 10 <= t.keys.size() * 7) return;
  // Room for what is asked and a little more, 70 % full at most.
  const size_t cap = std::max<size_t>(64, (t.used + n) * 10 / 7 + (t.used + n) / 8 + 16);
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
