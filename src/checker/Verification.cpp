#include "checker/Verification.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>

#include "checker/FieldRules.h"
#include "checker/Repeats.h"
#include "checker/StrictChecks.h"
#include "platform/CaseFold.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/LoadPlan.h"
#include "platform/Threads.h"
#include "platform/Utf.h"
#include "workbook/Cell4.h"
#include "workbook/CellText.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"
#include "workbook/Types.h"

namespace rc {

namespace {

uint64_t MarkKey(int group, int row, int subItem) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(group)) << 34) |
         (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 2) | static_cast<uint64_t>(subItem & 3);
}

[[gnu::noinline]] uint64_t FoldFourBeyondAscii(uint64_t w) {
  uint64_t f = 0;
  for (int k = 0; k < 4; ++k) f |= uint64_t{FoldCharQuick(static_cast<char16_t>(w >> (16 * k)))} << (16 * k);
  return f;
}

// Folds four UTF-16 characters packed in w (the first in the low bits) as
// FoldCharQuick does each.
inline uint64_t FoldFour(uint64_t w) {
  if (w & 0xFF80FF80FF80FF80ull) [[unlikely]]
    return FoldFourBeyondAscii(w);
  // All ASCII: 'A'..'Z' get bit 0x20, four at a time. Per character,
  // c + 0x3F reaches 0x80 from 'A' on and c + 0x25 from '[' on; no sum
  // leaves its 16 bits.
  const uint64_t fromA = w + 0x003F003F003F003Full, pastZ = w + 0x0025002500250025ull;
  return w | ((fromA & ~pastZ & 0x0080008000800080ull) >> 2);
}

// 64-bit hash of the case-folded text (simple case folding, no locale):
// texts equal ignoring case hash alike.
uint64_t FoldedHash(std::u16string_view v) {
  const size_t n = v.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
  size_t i = 0;
  // Four folded characters a step: the multiply chain is a quarter as long.
  for (; i + 4 <= n; i += 4) {
    // Read a character at a time: the text was just written so, and one
    // wide read of narrow writes waits for them to reach the cache.
    const uint64_t w = uint64_t{v[i]} | uint64_t{v[i + 1]} << 16 | uint64_t{v[i + 2]} << 32 | uint64_t{v[i + 3]} << 48;
    h = (h ^ FoldFour(w)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  if (i < n) {
    uint64_t w = 0;
    for (size_t k = i; k < n; ++k) w |= uint64_t{v[k]} << (16 * (k - i));
    h = (h ^ FoldFour(w)) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

// Calls act(k, cells) for k = 0 .. n - 1 in turn, cells[m] the cell at
// position at(k, m) (a column and a row) of the store, m < M. Positions
// scattered over a large sheet each cost a few misses one after another
// (the row's entry, the cell's reference, the cell, its text); here each
// is asked for in steps a few items ahead, so the misses of several items
// overlap. act returns false to stop.
template <size_t M, bool kTexts = true, class At, class Act>
bool WalkCellsAhead(const TCellStorage& store, size_t n, At&& at, Act&& act) {
  constexpr size_t kStep = 4;  // items between the steps
  for (size_t k = 0; k < n + 4 * kStep; ++k) {
    auto each = [&](size_t item, auto&& f) {
      for (size_t m = 0; m < M; ++m) {
        const std::pair<int32_t, int32_t> pos = at(item, m);
        f(pos.first, pos.second);
      }
    };
    if (k < n) each(k, [&](int32_t, int32_t r) { store.PrefetchRow(r); });
    if (k >= kStep && k - kStep < n) each(k - kStep, [&](int32_t c, int32_t r) { store.PrefetchRefs(c, r); });
    if (k >= 2 * kStep && k - 2 * kStep < n) each(k - 2 * kStep, [&](int32_t c, int32_t r) { store.PrefetchCell(c, r); });
    if (kTexts && k >= 3 * kStep && k - 3 * kStep < n)
      each(k - 3 * kStep, [&](int32_t c, int32_t r) { PrefetchCellText(store.Find(c, r)); });
    if (k >= 4 * kStep) {
      const size_t item = k - 4 * kStep;
      const TCell* cells[M];
      for (size_t m = 0; m < M; ++m) {
        const std::pair<int32_t, int32_t> pos = at(item, m);
        cells[m] = store.Find(pos.first, pos.second);
      }
      if (!act(item, cells)) return false;
    }
  }
  return true;
}

// Rows a thread of the checker takes at the least.
constexpr size_t kParallelRows = 8192;
// Listed rows a thread makes the coloured items of, at the least.
constexpr size_t kParallelItems = 1024;

// The three texts of a row as the rules see them, read into reused buffers.
void TrimInPlace(std::u16string& s) {
  const std::u16string_view t = TrimView(s);
  if (t.size() == s.size()) return;
  const size_t b = static_cast<size_t>(t.data() - s.data()), n = t.size();
  s.erase(b + n);
  s.erase(0, b);
}

}  // namespace

bool TVerificationResult::Errors() const {
  return Rejected() || std::any_of(Files.begin(), Files.end(), [](const TFileResult& f) { return !f.Rows.empty(); });
}

bool TVerificationResult::Rejected() const {
  return std::any_of(Files.begin(), Files.end(), [](const TFileResult& f) { return f.Status == TFileStatus::TooManyRows; });
}

bool TVerificationResult::Incomplete() const {
  return Errors() || !Failures.empty() || !NotReached.empty() || Files.empty();
}

TRunSummary TVerificationResult::Summary() const {
  TRunSummary s;
  for (const TFileResult& f : Files) {
    if (f.Status == TFileStatus::TooManyRows) {
      ++s.Rejected;
      continue;
    }
    ++s.Checked;
    s.WithFaults += !f.Rows.empty();
    for (const TListedRow& r : f.Rows) {
      s.NameRows += r.NameFault;
      s.IdCardRows += r.IdCardInvalid;
      s.MobileRows += r.MobileInvalid;
      s.RepeatRows += r.IdCardRepeat || r.MobileRepeat;
      s.StrictRows += r.Strict != 0;
    }
  }
  s.Unreadable = Failures.size();
  s.Skipped = Skipped.size();
  s.NotReached = NotReached;
  return s;
}

bool TVerificationResult::FindColorItem(int group, int row, int subItem) const {
  if (group < 0 || row < 0 || subItem < siUserName || subItem > siMobile) return false;
  return marked_.count(MarkKey(group, row, subItem)) != 0;
}

void TVerificationResult::Clear() {
  Files.clear();
  Items.clear();
  Failures.clear();
  Skipped.clear();
  NotReached.clear();
  Message.clear();
  Stopped = false;
  NotChecked.clear();
  marked_.clear();
}

uint32_t EffectiveLastRow(const TSheet& sheet) {
  // The store's rows are below 2^20, so the larger value fits.
  return static_cast<uint32_t>(std::max<int64_t>(sheet.LastRow(), sheet.LastNonBlankRow()));
}

uint32_t EffectiveLastCol(const TSheet& sheet) {
  return static_cast<uint32_t>(std::max<int64_t>(sheet.LastCol(), sheet.LastNonBlankCol()));
}

std::u16string RowLimitMessage(const std::u16string& path, int maxRow, const std::u16string& settingsFile) {
  std::u16string m = DisplayName(path) + u"\r\n" + u"此文件数据超过规定行数，请改正后再校验。" + u"\r\n" + u"规定行数为：" +
                     Ascii(std::to_string(maxRow));
  if (!settingsFile.empty()) m += u"\r\n" + settingsFile;
  return m;
}

namespace {

// One sheet's check in three phases, each shared out over the same threads:
// the rules and the values' hashes of every row, the repeats, the listed
// rows. The sheet is only read meanwhile, and the result is the one a
// single thread gives.
class TSheetCheck {
 public:
  // Large sheets are judged by several threads (one for every kParallelRows
  // rows, at most sixteen and no more than the process may run on).
  TSheetCheck(const TSheet& sheet, const TSettings& settings, uint32_t first, size_t rows, TRunRepeats* repeats,
              int file)
      : sheet_(sheet),
        settings_(settings),
        first_(first),
        rows_(rows),
        workers_(WorkersFor(rows, kParallelRows)),
        // Written for every row before anything reads it.
        faults_(std::make_unique_for_overwrite<uint8_t[]>(rows)),
        ids_(rows),
        mobiles_(rows),
        strictId_(settings.StrictBirthDate || settings.StrictProvince || settings.StrictGender),
        genderCol_(settings.StrictGender && settings.GenderCol >= 0 ? settings.GenderCol : -1),
        today_(settings.Today ? settings.Today : LocalToday()),
        // A workbook that neither meets earlier values nor keeps its own
        // for later ones has nothing to do across workbooks.
        repeats_(settings.StrictRepeats && repeats && (repeats->Keep || !repeats->Empty()) ? repeats : nullptr),
        file_(file) {
    // The stricter checks' arrays exist only when those checks are on (the
    // first workbook kept has no repeats across workbooks to mark).
    if (strictId_ || (repeats_ && !repeats_->Empty())) strict_ = std::make_unique<uint8_t[]>(rows);
    if (repeats_) {
      idKey_ = std::make_unique_for_overwrite<uint64_t[]>(rows);
      mobileKey_ = std::make_unique_for_overwrite<uint64_t[]>(rows);
      textRows_.resize(ids_.Blocks());
    }
  }

  // Phase 1: each row's rules and the hashes of its ID and mobile, by
  // blocks of rows that the threads take in turn; each block hands its
  // hashes to the repeat tests.
  void JudgeRules() {
    RunOverBlocks(workers_, ids_.Blocks(), [&](unsigned, TBlockClaims& blocks) {
      std::u16string nameBuf, idBuf, mobileBuf, genderBuf;
      std::vector<uint64_t> idHash(TRepeatFinder::kBlockRows), mobileHash(TRepeatFinder::kBlockRows);
      // The cells of a row are looked up a few rows ahead of their texts,
      // and what their texts are read from is asked for meanwhile.
      constexpr size_t kAhead = 8;
      const TCell* ahead[kAhead][3];
      auto lookUp = [&](size_t i) {
        const auto r = static_cast<int32_t>(first_ + i);
        const TCell** c = ahead[i % kAhead];
        c[0] = sheet_.FindCell(settings_.UserNameCol, r);
        c[1] = sheet_.FindCell(settings_.IdCardCol, r);
        c[2] = sheet_.FindCell(settings_.MobileCol, r);
        for (int k = 0; k < 3; ++k) PrefetchCellText(c[k]);
      };
      for (size_t b : blocks) {
        const size_t from = b * TRepeatFinder::kBlockRows, end = std::min(rows_, from + TRepeatFinder::kBlockRows);
        for (size_t i = from; i < std::min(end, from + kAhead); ++i) lookUp(i);
        for (size_t i = from; i < end; ++i) {
          const TCell* const* c = ahead[i % kAhead];
          // The texts where they lie, trimmed as views. The ID is not
          // upper-cased here: case folding gives its upper-cased text the
          // same hash, and its rule sees a copy of 18 characters.
          const std::u16string_view name = CellTextView(c[0], nameBuf);
          const std::u16string_view id = TrimView(CellTextView(c[1], idBuf));
          const std::u16string_view mobile = TrimView(CellTextView(c[2], mobileBuf));
          idHash[i - from] = FoldedHash(id);
          mobileHash[i - from] = FoldedHash(mobile);
          faults_[i] = static_cast<uint8_t>((IsValidName(name) ? 0 : kNameFault) |
                                            (IsValidUpperCasedIdCard(id) ? 0 : kIdFault) |
                                            (IsValidMobile(mobile) ? 0 : kMobileFault));
          if (strictId_ || repeats_) [[unlikely]] {
            if (JudgeStrict(i, id, mobile, genderBuf)) textRows_[b].push_back(static_cast<uint32_t>(i));
          }
          if (i + kAhead < end) lookUp(i + kAhead);
        }
        ids_.AddBlock(b, idHash.data());
        mobiles_.AddBlock(b, mobileHash.data());
      }
    });
  }

  // Phase 2: the repeats, each partition of the ID and of the mobile values
  // judged on its own by the thread that takes it.
  void FindRepeats() {
    idRepeat_ = std::make_unique<uint8_t[]>(rows_);
    mobileRepeat_ = std::make_unique<uint8_t[]>(rows_);
    const size_t parts = ids_.Partitions();
    RunOverBlocks(workers_, 2 * parts, [&](unsigned, TBlockClaims& tasks) {
      TRepeatFinder::TScratch scratch;
      std::u16string a, b;
      // Trimmed texts compared ignoring case: upper-casing the IDs first
      // would change nothing.
      auto equal = [&](const TCell* earlier, const TCell* later) {
        // The string table keeps equal texts once: two cells of one entry
        // hold the same text, found without reading it.
        if (earlier && later && earlier->CellType() == ctString && later->CellType() == ctString &&
            static_cast<const TStringCell*>(earlier)->FValue == static_cast<const TStringCell*>(later)->FValue)
          return true;
        return EqualIgnoreCase(TrimView(CellTextView(earlier, a)), TrimView(CellTextView(later, b)));
      };
      auto judge = [&](const TRepeatFinder& finder, size_t part, int32_t col, uint8_t* repeat) {
        auto same = [&](uint32_t earlier, uint32_t later) {
          return equal(sheet_.FindCell(col, static_cast<int32_t>(first_ + earlier)),
                       sheet_.FindCell(col, static_cast<int32_t>(first_ + later)));
        };
        auto verify = [&](const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
          auto at = [&](size_t k, size_t m) {
            return std::pair<int32_t, int32_t>(col, static_cast<int32_t>(first_ + (m ? pairs[k].second : pairs[k].first)));
          };
          // Most pairs share their entry: their texts are not asked ahead.
          return WalkCellsAhead<2, false>(sheet_.FCells, pairs.size(), at,
                                   [&](size_t, const TCell* const* c) { return equal(c[0], c[1]); });
        };
        finder.JudgePartition(part, verify, same, repeat, scratch);
      };
      for (size_t t : tasks) {
        if (t < parts)
          judge(ids_, t, settings_.IdCardCol, idRepeat_.get());
        else
          judge(mobiles_, t - parts, settings_.MobileCol, mobileRepeat_.get());
      }
    });
  }

  // Phase 2b, with repeats across workbooks: each row's ID and mobile
  // looked up among the run's earlier workbooks', and kept for later ones
  // when the run has more. The numbers are looked up together; the few
  // values that are no number follow in row order.
  void FindAcrossWorkbooks() {
    if (!repeats_) return;
    const bool add = repeats_->Keep, look = !repeats_->Empty();
    uint64_t* const keys[2] = {idKey_.get(), mobileKey_.get()};
    // The first workbook kept meets nothing: no row has an earlier workbook.
    if (look) {
      idFile_ = std::make_unique_for_overwrite<int32_t[]>(rows_);
      mobileFile_ = std::make_unique_for_overwrite<int32_t[]>(rows_);
      std::fill_n(idFile_.get(), rows_, -1);
      std::fill_n(mobileFile_.get(), rows_, -1);
      repeats_->FindNumbers(TRunRepeats::rkId, keys[0], rows_, idFile_.get());
      repeats_->FindNumbers(TRunRepeats::rkMobile, keys[1], rows_, mobileFile_.get());
    }
    int32_t* const earlier[2] = {idFile_.get(), mobileFile_.get()};
    std::u16string buf;
    const int32_t cols[2] = {settings_.IdCardCol, settings_.MobileCol};
    for (const std::vector<uint32_t>& rows : textRows_) {
      for (const uint32_t i : rows) {
        for (int kind = 0; kind < 2; ++kind) {
          if (keys[kind][i] != 0) continue;
          const std::u16string_view t =
              TrimView(CellTextView(sheet_.FindCell(cols[kind], static_cast<int32_t>(first_ + i)), buf));
          if (t.empty()) continue;
          const int e = repeats_->FindOrAddText(static_cast<TRunRepeats::TKind>(kind), t, file_, add);
          if (look) earlier[kind][i] = e == file_ ? -1 : e;
        }
      }
    }
    textRows_ = {};
    if (look) {
      for (size_t i = 0; i < rows_; ++i) {
        if (idFile_[i] >= 0) strict_[i] |= sfIdRepeat;
        if (mobileFile_[i] >= 0) strict_[i] |= sfMobileRepeat;
      }
    }
    if (!add) return;
    // The rows' keys are kept as they are.
    repeats_->KeepNumbers(TRunRepeats::rkId, std::move(idKey_), rows_, file_);
    repeats_->KeepNumbers(TRunRepeats::rkMobile, std::move(mobileKey_), rows_, file_);
    repeats_->MarkFilled();
  }

  // Phase 3: the faulty rows in order, their texts read again (by the
  // threads, a share each).
  void ListFaultyRows(std::vector<TListedRow>& out) const {
    std::vector<uint32_t> faulty;
    for (size_t i = 0; i < rows_; ++i)
      if (faults_[i] | idRepeat_[i] | mobileRepeat_[i] | (strict_ ? strict_[i] : 0))
        faulty.push_back(static_cast<uint32_t>(i));
    out.resize(faulty.size());
    constexpr size_t kShare = 1024;
    RunOverBlocks(workers_, (faulty.size() + kShare - 1) / kShare, [&](unsigned, TBlockClaims& shares) {
      const int32_t cols[3] = {settings_.UserNameCol, settings_.IdCardCol, settings_.MobileCol};
      for (size_t b : shares) {
        const size_t from = b * kShare, end = std::min(faulty.size(), from + kShare);
        auto at = [&](size_t k, size_t m) {
          return std::pair<int32_t, int32_t>(cols[m], static_cast<int32_t>(first_ + faulty[from + k]));
        };
        WalkCellsAhead<3>(sheet_.FCells, end - from, at, [&](size_t k, const TCell* const* c) {
          const uint32_t i = faulty[from + k];
          const auto r = static_cast<uint32_t>(first_ + i);
          TListedRow& l = out[from + k];
          CellTextTo(c[0], l.Name);
          CellTextTo(c[1], l.IdCard);
          AsIdText(l.IdCard);
          if (idRepeat_[i]) l.IdCard += RepeatSuffix;
          CellTextTo(c[2], l.Mobile);
          AsMobileText(l.Mobile);
          if (mobileRepeat_[i]) l.Mobile += RepeatSuffix;
          l.RowIndex = r;
          l.Caption = Ascii(std::to_string(static_cast<uint64_t>(r) + 1));
          l.MobileFault = (faults_[i] & kMobileFault) || mobileRepeat_[i];
          l.IdCardFault = (faults_[i] & kIdFault) || idRepeat_[i];
          l.NameFault = (faults_[i] & kNameFault) != 0;
          l.IdCardInvalid = (faults_[i] & kIdFault) != 0;
          l.IdCardRepeat = idRepeat_[i] != 0;
          l.MobileInvalid = (faults_[i] & kMobileFault) != 0;
          l.MobileRepeat = mobileRepeat_[i] != 0;
          if (strict_) {
            l.Strict = strict_[i];
            if (repeats_) {
              const int idFile = idFile_ ? idFile_[i] : -1, mobileFile = mobileFile_ ? mobileFile_[i] : -1;
              if (idFile >= 0 || mobileFile >= 0) {
                TStrictDetail& d = l.Detail.Make();
                d.IdRepeatFile = idFile;
                d.MobileRepeatFile = mobileFile;
              }
            }
            if (l.Strict & sfGender) {
              std::u16string g;
              l.Detail.Make().Gender = TrimView(CellTextView(sheet_.FindCell(genderCol_, static_cast<int32_t>(r)), g));
            }
          }
          return true;
        });
      }
    });
  }

 private:
  static constexpr uint8_t kNameFault = 1, kIdFault = 2, kMobileFault = 4;
  static constexpr uint64_t kEmptyKey = TRunRepeats::kEmptyKey;

  // The stricter checks of row i's trimmed ID and mobile (phase 1); true
  // when, with repeats across workbooks, one of them is a text that is no
  // number.
  bool JudgeStrict(size_t i, std::u16string_view id, std::u16string_view mobile, std::u16string& genderBuf) {
    uint8_t f = 0;
    if (strictId_) {
      std::u16string_view gender;
      if (genderCol_ >= 0 && HasIdDigits(id))
        gender = TrimView(CellTextView(sheet_.FindCell(genderCol_, static_cast<int32_t>(first_ + i)), genderBuf));
      f = StrictIdFaults(id, gender, settings_, today_);
    }
    if (strict_) strict_[i] = f;
    if (!repeats_) return false;
    idKey_[i] = id.empty() ? kEmptyKey : TRunRepeats::PackedId(id);
    mobileKey_[i] = mobile.empty() ? kEmptyKey : TRunRepeats::PackedMobile(mobile);
    return idKey_[i] == 0 || mobileKey_[i] == 0;
  }

  // The ID rule of a trimmed ID text as upper-cased (only 18 characters
  // can pass, so only those are copied).
  static bool IsValidUpperCasedIdCard(std::u16string_view id) {
    constexpr size_t kLength = 18;
    if (id.size() != kLength) return false;
    char16_t up[kLength];
    for (size_t k = 0; k < kLength; ++k) up[k] = UpperAscii(id[k]);
    return IsValidIdCard(std::u16string_view(up, kLength));
  }
  // A row's ID and mobile text as the rules see them.
  static void AsIdText(std::u16string& s) {
    TrimInPlace(s);
    AsciiUpperInPlace(s);
  }
  static void AsMobileText(std::u16string& s) { TrimInPlace(s); }
  const TSheet& sheet_;
  const TSettings& settings_;
  const uint32_t first_;
  const size_t rows_;
  const unsigned workers_;
  std::unique_ptr<uint8_t[]> faults_;  // kNameFault | kIdFault | kMobileFault
  TRepeatFinder ids_, mobiles_;
  std::unique_ptr<uint8_t[]> idRepeat_, mobileRepeat_;
  // The stricter checks (null when off).
  const bool strictId_;
  const int32_t genderCol_;
  const int today_;
  TRunRepeats* const repeats_;
  const int file_;
  std::unique_ptr<uint8_t[]> strict_;  // TStrictFault bits
  std::unique_ptr<uint64_t[]> idKey_, mobileKey_;
  // Each block's rows whose ID or mobile is a text that is no number.
  std::vector<std::vector<uint32_t>> textRows_;
  std::unique_ptr<int32_t[]> idFile_, mobileFile_;
};

}  // namespace

TFileResult CheckSheet(TSheet& sheet, const std::u16string& path, const TSettings& settings, bool hasTitle,
                       TRunRepeats* repeats, int file) {
  TFileResult f;
  f.Path = path;
  f.Name = DisplayName(ExtractFileName(path));
  f.LastRow = EffectiveLastRow(sheet);
  // Both as unsigned 32-bit numbers: a negative limit rejects nothing.
  if (f.LastRow > static_cast<uint32_t>(settings.MaxRow)) {
    f.Status = TFileStatus::TooManyRows;
    f.RowLimitMessage = RowLimitMessage(path, settings.MaxRow, settings.FileName);
    return f;
  }
  const uint32_t first = hasTitle ? 1 : 0;
  // The store holds no row beyond its capacity, whatever the dimension says.
  const uint32_t last = std::min<uint32_t>(f.LastRow, static_cast<uint32_t>(kStoreMaxRow));
  const size_t rows = last >= first ? size_t{last} - first + 1 : 0;
  if (rows == 0) return f;
  TSheetCheck check(sheet, settings, first, rows, repeats, file);
  check.JudgeRules();
  check.FindRepeats();
  check.FindAcrossWorkbooks();
  check.ListFaultyRows(f.Rows);
  return f;
}

namespace {

std::u16string_view WithoutSuffix(const std::u16string& text, bool repeat) {
  std::u16string_view v = text;
  if (repeat && v.ends_with(RepeatSuffix)) v.remove_suffix(RepeatSuffix.size());
  return v;
}

}  // namespace

std::u16string_view TListedRow::IdCardValue() const { return WithoutSuffix(IdCard, IdCardRepeat); }
std::u16string_view TListedRow::MobileValue() const { return WithoutSuffix(Mobile, MobileRepeat); }
bool TListedRow::StrictOnlyIdCard() const { return !IdCardFault && (Strict & sfIdCardFaults); }
bool TListedRow::StrictOnlyMobile() const { return !MobileFault && (Strict & sfMobileRepeat); }

TVerificationRun::TVerificationRun(TSettings settings, bool hasTitle)
    : FSettings(std::move(settings)), FHasTitle(hasTitle) {}

TVerificationRun::~TVerificationRun() { WaitForRelease(); }

void TVerificationRun::ReleaseInBackground(std::unique_ptr<TTabulon4> xls) {
  WaitForRelease();
  auto held = std::make_shared<std::unique_ptr<TTabulon4>>(std::move(xls));
  // Beside the next load where the plan says so (on one core the thread
  // would take turns with this one); else, or with no thread to be had,
  // freed here.
  FRelease.Start(LoadPlan().ReleaseBeside, [held] { held->reset(); });
}

void TVerificationRun::WaitForRelease() { FRelease.Join(); }

void TVerificationRun::CheckFile(const std::u16string& path) {
  TFileResult f;
  WaitForRelease();
  DecimalSeparator();  // read here, before any thread writes a number as text
  // Freed once the result is made (its allocations do not wait for the
  // freeing of the workbook's memory).
  std::unique_ptr<TTabulon4> xls;
  {
    xls = std::make_unique<TTabulon4>();
    xls->SetFilename(path);
    // A first sheet past the limit is rejected below: its load ends as soon
    // as that is known. Both as unsigned 32-bit numbers, as below.
    xls->SetRowLimit(static_cast<uint32_t>(FSettings.MaxRow));
    if (Events.OnPrepare) Events.OnPrepare(*xls, path);
    if (Stop) {
      // The front end's progress first, so that a stop it requests there
      // takes effect at once.
      xls->OnProgress = [stop = Stop, shown = std::move(xls->OnProgress)](int percent) {
        if (shown) shown(percent);
        if (stop->Requested()) throw TRunStopped();
      };
    }
    try {
      if (ReadWorkbook)
        ReadWorkbook(*xls);
      else
        xls->Read();
    } catch (...) {
      if (Events.OnReadDone) Events.OnReadDone(path);
      throw;
    }
    if (Events.OnReadDone) Events.OnReadDone(path);
    if (Stop && Stop->Requested()) throw TRunStopped();
    if (FSettings.StrictRepeats && !FRepeats) FRepeats = std::make_unique<TRunRepeats>();
    f = CheckSheet(xls->GetSheet(0), path, FSettings, FHasTitle, FRepeats.get(),
                   static_cast<int>(FResult.Files.size()));
  }
  const int group = static_cast<int>(FResult.Files.size());
  // Each faulty field is one coloured item, in row order (mobile, ID, name
  // within a row); a large list is filled by several threads, each item at
  // the place the row's earlier items leave it.
  const size_t n = f.Rows.size();
  std::vector<size_t> at(n + 1);
  for (size_t i = 0; i < n; ++i) {
    const TListedRow& l = f.Rows[i];
    at[i + 1] = at[i] + size_t{l.MobileFault} + l.IdCardFault + l.NameFault;
  }
  const size_t first = FResult.Items.size();
  FResult.Items.resize(first + at[n]);
  const unsigned workers = WorkersFor(n, kParallelItems);
  RunOnThreads(workers, [&](unsigned w) {
    for (size_t i = n * w / workers; i < n * (w + 1) / workers; ++i) {
      const TListedRow& l = f.Rows[i];
      // (A row listed for a stricter check alone has no item: its place
      // may be the end.)
      TColorItem* item = FResult.Items.data() + first + at[i];
      auto mark = [&](int subItem) {
        *item++ = TColorItem{l.Caption, l.IdCard, l.Mobile, l.Name, subItem, group, static_cast<int>(i)};
      };
      if (l.MobileFault) mark(siMobile);
      if (l.IdCardFault) mark(siIdCard);
      if (l.NameFault) mark(siUserName);
    }
  });
  FResult.marked_.reserve(FResult.marked_.size() + at[n]);
  for (size_t k = first; k < FResult.Items.size(); ++k) {
    const TColorItem& c = FResult.Items[k];
    FResult.marked_.insert(MarkKey(c.Group, c.Row, c.SubItem));
  }
  FResult.Files.push_back(std::move(f));
  ReleaseInBackground(std::move(xls));
  const TFileResult& done = FResult.Files.back();
  if (done.Status == TFileStatus::TooManyRows && Events.OnRowLimit) Events.OnRowLimit(done.RowLimitMessage);
  if (Events.OnFileDone) Events.OnFileDone(done, group);
}

const TVerificationResult& TVerificationRun::Run(const std::vector<std::u16string>& files) {
  FResult.Clear();
  FRepeats.reset();
  if (FSettings.StrictRepeats) FRepeats = std::make_unique<TRunRepeats>();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::u16string& path = files[i];
    if (IsOwnerFile(path)) {
      FResult.Skipped.push_back(path);
      if (Events.OnSkipped) Events.OnSkipped(path);
      continue;
    }
    // The last workbook's values are met by no later one.
    if (FRepeats) FRepeats->Keep = i + 1 < files.size();
    std::optional<TRunFailure> failure;
    try {
      if (Stop && Stop->Requested()) throw TRunStopped();
      CheckFile(path);
    } catch (const TRunStopped&) {
      FResult.Stopped = true;
      FResult.NotChecked.assign(files.begin() + static_cast<std::ptrdiff_t>(i), files.end());
      // Not reached either, for the summary and for what the run vouches for.
      FResult.NotReached = FResult.NotChecked;
      return FResult;
    } catch (const Error& e) {
      failure = TRunFailure{path, DisplayName(e.message()), e.reason()};
    } catch (const std::exception& e) {
      failure = TRunFailure{path, Utf8ToUtf16(e.what())};
    }
    if (failure) {
      FResult.Failures.push_back(*failure);
      if (Events.OnFailure) Events.OnFailure(*failure);
      if (!KeepGoing) {
        FResult.NotReached.assign(files.begin() + static_cast<std::ptrdiff_t>(i) + 1, files.end());
        return FResult;
      }
    }
  }
  if (FResult.Files.empty())
    FResult.Message = MsgNothingChecked;
  else if (FResult.Errors())
    FResult.Message = MsgErrorsFound;
  else if (!FResult.Failures.empty())
    FResult.Message = MsgNotAllRead;
  else
    FResult.Message = MsgAllCorrect;
  return FResult;
}

bool OnlyBlanks(std::u16string_view text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    const bool blank = c <= u' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
                       c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
    if (!blank) return false;
  }
  return true;
}

bool IsOwnerFile(const std::u16string& path) {
  if (ExtractFileName(path).rfind(u"~$", 0) != 0) return false;
  constexpr size_t kSize = 165, kNameBytes = 53, kUtf16At = 54;
  const std::string native = PathToNative(path);
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  uint8_t b[kSize];
  bool owner = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kSize)) {
    size_t got = 0;
    while (got < kSize) {
      const ssize_t n = ::read(fd, b + got, kSize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // The name's byte count, and its UTF-16 count, fit their places.
    const size_t utf16 = size_t{b[kUtf16At]} | size_t{b[kUtf16At + 1]} << 8;
    owner = got == kSize && b[0] <= kNameBytes && utf16 <= (kSize - kUtf16At - 2) / 2;
  }
  ::close(fd);
  return owner;
}

}  // namespace rc
