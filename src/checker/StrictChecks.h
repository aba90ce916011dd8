// The stricter checks a clerk may turn on beside the default rules: the
// ID number's birth date, its province code and its gender digit, and
// repeats across the workbooks of one run. None of them changes what the
// default rules find; each fault they find is kept apart from those.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rc {

struct TSettings;

// Faults of the stricter checks (bits of TListedRow::Strict).
enum TStrictFault : uint8_t {
  sfBirthDate = 1,     // the ID's birth date is no real date, before 1900 or after today
  sfProvince = 2,      // the ID's first two digits are no province-level code
  sfGender = 4,        // the gender column disagrees with the ID's 17th digit
  sfIdRepeat = 8,      // the ID is held by an earlier workbook of the run
  sfMobileRepeat = 16  // the mobile is held by an earlier workbook of the run
};
inline constexpr uint8_t sfIdCardFaults = sfBirthDate | sfProvince | sfGender | sfIdRepeat;

// The local date as yyyymmdd.
int LocalToday();

// True when an 18-character ID's first 17 characters are ASCII digits: the
// stricter ID checks look only at such a number.
bool HasIdDigits(std::u16string_view id);
// The birth date of such an ID (characters 7 to 14, yyyymmdd) is a real
// date of the Gregorian calendar, not before 19000101 and not after today
// (yyyymmdd).
bool IsValidBirthDate(std::u16string_view id, int today);
// A real calendar date, given as yyyymmdd.
bool IsRealDate(int year, int month, int day);
// The first two digits are a province-level code (11-15, 21-23, 31-37,
// 41-46, 50-54, 61-65, 71; 81, 82, 83 of the residence permits of Hong
// Kong, Macao and Taiwan residents), or the first is the 9 of the 2023
// foreigners' permanent residence card.
bool IsValidProvince(std::u16string_view id);
// The gender of a trimmed gender text: 1 男, 0 女, -1 anything else.
int GenderOfText(std::u16string_view text);
// The gender the ID's 17th digit gives: 1 male (odd), 0 female (even).
int GenderOfId(std::u16string_view id);
// The faults sfBirthDate | sfProvince | sfGender that the settings' checks
// find in a trimmed ID and a trimmed gender text (an empty gender text is
// not checked).
uint8_t StrictIdFaults(std::u16string_view id, std::u16string_view gender, const TSettings& settings, int today);

// The ID and mobile values of the workbooks a run has checked, each with
// the first workbook (its index in the run) that holds it. An ID of 17
// digits and a check character and a mobile of 11 digits are kept as a
// number; any other value as its case-folded text. Empty values are not
// kept: an empty field repeats nothing across workbooks.
//
// A workbook's numbers are kept as its check made them, one a row, and
// are indexed only once that pays: a later workbook with few rows looks
// its numbers up by one pass over the kept ones (a table of its own
// numbers, in cache, asked for each kept number), which costs a small part
// of an index over them. A workbook with rows enough, or passes enough
// over the same kept numbers, has them moved into the index first. So a
// large workbook followed by a few small ones is never indexed, and the
// passes over kept numbers cost at most about what indexing them would.
class TRunRepeats {
 public:
  // The exact number of a value, or 0 when it is none (then its text).
  static uint64_t PackedId(std::u16string_view upperCasedId);
  static uint64_t PackedMobile(std::u16string_view mobile);
  // A row's key when its field is empty: it repeats nothing.
  static constexpr uint64_t kEmptyKey = ~uint64_t{0};
  // Whether a row's key is a number (neither 0, a text, nor kEmptyKey).
  static bool IsNumber(uint64_t key) { return key + 1 > 1; }

  enum TKind { rkId = 0, rkMobile = 1 };

  // Whether the values of the workbook being checked are kept for later
  // ones; the run's last workbook needs only to look its values up.
  bool Keep = true;
  // True while no workbook's values are kept.
  bool Empty() const { return empty_; }
  void MarkFilled() { empty_ = false; }

  // For each row i < n whose key is a number held by a workbook kept so
  // far: earlier[i] = the first such workbook. earlier[i] is -1 for each
  // row on entry; other rows are left so. Several threads may share the
  // work.
  void FindNumbers(TKind kind, const uint64_t* keys, size_t n, int32_t* earlier);
  // Keeps the numbers of workbook `file` (the rows' keys, taken over as
  // they are) for later workbooks. Files come in run order.
  void KeepNumbers(TKind kind, std::unique_ptr<uint64_t[]> keys, size_t n, int file);
  // The workbook that first held a value that is no number, by its text
  // (not empty), adding it for `file` when no workbook did and add is set;
  // -1 when it is new.
  int FindOrAddText(TKind kind, std::u16string_view text, int file, bool add = true);

 private:
  // The index: numbers in kParts tables by their bits, each part worked on
  // by one thread at a time.
  static constexpr unsigned kPartBits = 6;
  static constexpr size_t kParts = size_t{1} << kPartBits;
  // A later workbook with at least a quarter as many rows as the kept
  // numbers not yet indexed has them indexed first; so does one that comes
  // after passes over them have cost about as much as indexing them would
  // (eight passes).
  static constexpr size_t kIndexShare = 4, kPasses = 8;

  struct TTable {
    std::vector<uint64_t> keys;  // 0: free
    std::vector<int32_t> files;
    size_t used = 0;
  };
  struct TKept {
    std::unique_ptr<uint64_t[]> keys;  // one a row
    size_t rows;
    int file;
  };
  struct TNumbers {
    TTable tables[kParts];       // the index: the earliest workbooks' numbers
    bool indexed = false;
    std::vector<TKept> pending;  // the later ones', in run order
    size_t pendingRows = 0;
    size_t passed = 0;           // rows passed over since the last indexing
  };

  static uint64_t Mix(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
  static size_t PartOf(uint64_t key) { return static_cast<size_t>(Mix(key) >> (64 - kPartBits)); }
  // The home slot of a key among cap: the mixed key's bits below the
  // part's, scaled to cap (tables of any size, 70 % full at most).
  static size_t Slot(uint64_t key, size_t cap) {
    return static_cast<size_t>((((Mix(key) << kPartBits) >> 32) * cap) >> 32);
  }
  // Makes room in a table for n more numbers.
  static void Reserve(TTable& t, size_t n);
  // The workbook that first held the number, adding it for `file` when no
  // workbook did and add is set; -1 when it is new.
  static int FindOrAdd(TTable& t, uint64_t key, int file, bool add);
  static void Prefetch(const TTable& t, uint64_t key) {
    if (!t.keys.empty()) __builtin_prefetch(&t.keys[Slot(key, t.keys.size())]);
  }
  // The pending workbooks' numbers moved into the index.
  static void Index(TNumbers& s);
  static void FindInIndex(TNumbers& s, const uint64_t* keys, size_t n, int32_t* earlier);
  // One pass over the pending workbooks' numbers for the rows not found.
  static void FindInPending(TNumbers& s, const uint64_t* keys, size_t n, int32_t* earlier);

  TNumbers numbers_[2];
  bool empty_ = true;
  std::unordered_map<std::u16string, int> texts_[2];
};

}  // namespace rc
