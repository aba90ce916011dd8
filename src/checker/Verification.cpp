#include "checker/Verification.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>

#include "checker/FieldRules.h"
#include "checker/Repeats.h"
#include "platform/CaseFold.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/Threads.h"
#include "platform/Utf.h"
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
    uint64_t w;
    std::memcpy(&w, v.data() + i, sizeof w);
    h = (h ^ FoldFour(w)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  if (i < n) {
    uint64_t w = 0;
    std::memcpy(&w, v.data() + i, (n - i) * sizeof(char16_t));
    h = (h ^ FoldFour(w)) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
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

bool TVerificationResult::FindColorItem(int group, int row, int subItem) const {
  if (group < 0 || row < 0 || subItem < siUserName || subItem > siMobile) return false;
  return marked_.count(MarkKey(group, row, subItem)) != 0;
}

void TVerificationResult::Clear() {
  Files.clear();
  Items.clear();
  Failures.clear();
  Message.clear();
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
  std::u16string m = path + u"\r\n" + u"此文件数据超过规定行数，请改正后再校验。" + u"\r\n" + u"规定行数为：" +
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
  TSheetCheck(const TSheet& sheet, const TSettings& settings, uint32_t first, size_t rows)
      : sheet_(sheet),
        settings_(settings),
        first_(first),
        rows_(rows),
        workers_(WorkersFor(rows, kParallelRows)),
        // Written for every row before anything reads it.
        faults_(std::make_unique_for_overwrite<uint8_t[]>(rows)),
        ids_(rows),
        mobiles_(rows) {}

  // Phase 1: each row's rules and the hashes of its ID and mobile, by
  // blocks of rows that the threads take in turn; each block hands its
  // hashes to the repeat tests.
  void JudgeRules() {
    std::atomic<size_t> nextBlock{0};
    Run([&](unsigned) {
      std::u16string name, id, mobile;
      std::vector<uint64_t> idHash(TRepeatFinder::kBlockRows), mobileHash(TRepeatFinder::kBlockRows);
      // The cells of a row are looked up a few rows ahead of their texts,
      // and what their texts are read from is asked for meanwhile.
      constexpr size_t kAhead = 16;
      const TCell* ahead[kAhead][3];
      auto lookUp = [&](size_t i) {
        const auto r = static_cast<int32_t>(first_ + i);
        const TCell** c = ahead[i % kAhead];
        c[0] = sheet_.FindCell(settings_.UserNameCol, r);
        c[1] = sheet_.FindCell(settings_.IdCardCol, r);
        c[2] = sheet_.FindCell(settings_.MobileCol, r);
        for (int k = 0; k < 3; ++k) PrefetchCellText(c[k]);
      };
      for (size_t b; (b = nextBlock.fetch_add(1)) < ids_.Blocks();) {
        const size_t from = b * TRepeatFinder::kBlockRows, end = std::min(rows_, from + TRepeatFinder::kBlockRows);
        for (size_t i = from; i < std::min(end, from + kAhead); ++i) lookUp(i);
        for (size_t i = from; i < end; ++i) {
          const TCell* const* c = ahead[i % kAhead];
          CellTextTo(c[0], name);
          CellTextTo(c[1], id);
          CellTextTo(c[2], mobile);
          if (i + kAhead < end) lookUp(i + kAhead);
          AsIdText(id);
          AsMobileText(mobile);
          idHash[i - from] = FoldedHash(id);
          mobileHash[i - from] = FoldedHash(mobile);
          faults_[i] = static_cast<uint8_t>((IsValidName(name) ? 0 : kNameFault) |
                                            (IsValidIdCard(id) ? 0 : kIdFault) |
                                            (IsValidMobile(mobile) ? 0 : kMobileFault));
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
    std::atomic<size_t> next{0};
    Run([&](unsigned) {
      std::vector<TRepeatFinder::Slot> table;
      std::u16string a, b;
      auto sameId = [&](uint32_t earlier, uint32_t later) {
        IdText(earlier, a);
        IdText(later, b);
        return EqualIgnoreCase(a, b);
      };
      auto sameMobile = [&](uint32_t earlier, uint32_t later) {
        MobileText(earlier, a);
        MobileText(later, b);
        return EqualIgnoreCase(a, b);
      };
      for (size_t t; (t = next.fetch_add(1)) < 2 * parts;) {
        if (t < parts)
          ids_.JudgePartition(t, sameId, idRepeat_.get(), table);
        else
          mobiles_.JudgePartition(t - parts, sameMobile, mobileRepeat_.get(), table);
      }
    });
  }

  // Phase 3: the faulty rows in order, their texts read again (by the
  // threads, a share each).
  void ListFaultyRows(std::vector<TListedRow>& out) const {
    std::vector<uint32_t> faulty;
    for (size_t i = 0; i < rows_; ++i)
      if (faults_[i] | idRepeat_[i] | mobileRepeat_[i]) faulty.push_back(static_cast<uint32_t>(i));
    out.resize(faulty.size());
    std::atomic<size_t> nextShare{0};
    Run([&](unsigned) {
      constexpr size_t kShare = 1024;
      for (size_t b; (b = nextShare.fetch_add(1)) * kShare < faulty.size();) {
        const size_t end = std::min(faulty.size(), (b + 1) * kShare);
        for (size_t k = b * kShare; k < end; ++k) {
          const uint32_t i = faulty[k];
          const auto r = static_cast<uint32_t>(first_ + i);
          TListedRow& l = out[k];
          CellTextTo(sheet_.FindCell(settings_.UserNameCol, static_cast<int32_t>(r)), l.Name);
          IdText(i, l.IdCard);
          if (idRepeat_[i]) l.IdCard += RepeatSuffix;
          MobileText(i, l.Mobile);
          if (mobileRepeat_[i]) l.Mobile += RepeatSuffix;
          l.RowIndex = r;
          l.Caption = Ascii(std::to_string(static_cast<uint64_t>(r) + 1));
          l.MobileFault = (faults_[i] & kMobileFault) || mobileRepeat_[i];
          l.IdCardFault = (faults_[i] & kIdFault) || idRepeat_[i];
          l.NameFault = (faults_[i] & kNameFault) != 0;
        }
      }
    });
  }

 private:
  static constexpr uint8_t kNameFault = 1, kIdFault = 2, kMobileFault = 4;

  // On one thread the phases run in the caller, with no hand-over at all.
  template <class F>
  void Run(F&& job) const {
    RunOnThreads(workers_, job);
  }
  // The ID and mobile texts of a row as the rules see them (i counts from
  // the first data row), read into reused buffers.
  static void AsIdText(std::u16string& s) {
    TrimInPlace(s);
    AsciiUpperInPlace(s);
  }
  static void AsMobileText(std::u16string& s) { TrimInPlace(s); }
  void IdText(uint32_t i, std::u16string& out) const {
    CellTextTo(sheet_.FindCell(settings_.IdCardCol, static_cast<int32_t>(first_ + i)), out);
    AsIdText(out);
  }
  void MobileText(uint32_t i, std::u16string& out) const {
    CellTextTo(sheet_.FindCell(settings_.MobileCol, static_cast<int32_t>(first_ + i)), out);
    AsMobileText(out);
  }

  const TSheet& sheet_;
  const TSettings& settings_;
  const uint32_t first_;
  const size_t rows_;
  const unsigned workers_;
  std::unique_ptr<uint8_t[]> faults_;  // kNameFault | kIdFault | kMobileFault
  TRepeatFinder ids_, mobiles_;
  std::unique_ptr<uint8_t[]> idRepeat_, mobileRepeat_;
};

}  // namespace

TFileResult CheckSheet(TSheet& sheet, const std::u16string& path, const TSettings& settings, bool hasTitle) {
  TFileResult f;
  f.Path = path;
  f.Name = ExtractFileName(path);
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
  TSheetCheck check(sheet, settings, first, rows);
  check.JudgeRules();
  check.FindRepeats();
  check.ListFaultyRows(f.Rows);
  return f;
}

void TVerificationRun::ReleaseInBackground(std::unique_ptr<TTabulon4> xls) {
  WaitForRelease();
  auto held = std::make_shared<std::unique_ptr<TTabulon4>>(std::move(xls));
  // No thread to be had, or only one core (where the thread would take
  // turns with this one): freed here.
  if (Cores() < 2 || !FRelease.Start([held] { held->reset(); })) held->reset();
}

void TVerificationRun::WaitForRelease() { FRelease.Join(); }

void TVerificationRun::CheckFile(const std::u16string& path) {
  TFileResult f;
  WaitForRelease();
  DecimalSeparator();  // read here, before any thread writes a number as text
  {
    auto xls = std::make_unique<TTabulon4>();
    xls->SetFilename(path);
    if (Events.OnPrepare) Events.OnPrepare(*xls, path);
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
    f = CheckSheet(xls->GetSheet(0), path, FSettings, FHasTitle);
    ReleaseInBackground(std::move(xls));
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
      TColorItem* item = &FResult.Items[first + at[i]];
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
  const TFileResult& done = FResult.Files.back();
  if (done.Status == TFileStatus::TooManyRows && Events.OnRowLimit) Events.OnRowLimit(done.RowLimitMessage);
  if (Events.OnFileDone) Events.OnFileDone(done, group);
}

const TVerificationResult& TVerificationRun::Run(const std::vector<std::u16string>& files) {
  FResult.Clear();
  for (const auto& path : files) {
    std::optional<TRunFailure> failure;
    try {
      CheckFile(path);
    } catch (const Error& e) {
      failure = TRunFailure{path, e.message(), e.reason()};
    } catch (const std::exception& e) {
      failure = TRunFailure{path, Utf8ToUtf16(e.what())};
    }
    if (failure) {
      FResult.Failures.push_back(*failure);
      if (Events.OnFailure) Events.OnFailure(*failure);
      if (!KeepGoing) return FResult;
    }
  }
  FResult.Message = FResult.Errors() ? MsgErrorsFound : MsgAllCorrect;
  return FResult;
}

}  // namespace rc
