#include "checker/Verification.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>

#include "checker/FieldRules.h"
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

// 64-bit hash of the case-folded text (simple case folding, no locale).
uint64_t FoldedHash(std::u16string_view v) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (v.size() * 0xFF51AFD7ED558CCDull);
  const size_t n = v.size();
  size_t i = 0;
  // Four folded characters a step: the multiply chain is a quarter as long.
  for (; i + 4 <= n; i += 4) {
    const uint64_t w = uint64_t{FoldCharQuick(v[i])} | uint64_t{FoldCharQuick(v[i + 1])} << 16 |
                       uint64_t{FoldCharQuick(v[i + 2])} << 32 | uint64_t{FoldCharQuick(v[i + 3])} << 48;
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  for (; i < n; ++i) {
    h ^= FoldCharQuick(v[i]);
    h *= 0x100000001B3ull;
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

// Values already seen in one workbook; equal when equal ignoring case.
// Only a hash and the row of each value are kept: when hashes meet, the
// earlier row's value is fetched again and compared, so a million rows
// cost a few bytes each instead of a copy of every text.
class TSeenValues {
 public:
  TSeenValues(std::function<void(uint32_t row, std::u16string& out)> fetch, size_t expected)
      : fetch_(std::move(fetch)) {
    size_t cap = 1024;
    while (cap * 3 < expected * 4 && cap < (size_t{1} << 31)) cap *= 2;
    slots_.assign(cap, Slot{0, 0});
  }

  // Warms the slot a value of hash h starts at (rows are checked in
  // batches whose slots are fetched together).
  void Prefetch(uint64_t h) const { __builtin_prefetch(&slots_[static_cast<size_t>(h) & (slots_.size() - 1)]); }
  // True when a value equal to the one of row (of hash h) was seen in an
  // earlier row; otherwise remembers this one. The values themselves are
  // fetched only when the hashes meet.
  bool Repeat(uint32_t row, uint64_t h) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    const auto tag = static_cast<uint32_t>(h >> 32);
    const size_t mask = slots_.size() - 1;
    bool fetched = false;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.rowPlus1 == 0) {
        s = {tag, row + 1};
        ++count_;
        return false;
      }
      if (s.tag == tag) {
        if (!fetched) fetch_(row, current_), fetched = true;
        fetch_(s.rowPlus1 - 1, other_);
        if (EqualIgnoreCase(other_, current_)) return true;
      }
    }
  }

 private:
  // 8 bytes a value: the upper half of its hash (the lower half chose the
  // slot) and its row + 1 (0 marks a free slot).
  struct Slot {
    uint32_t tag;
    uint32_t rowPlus1;
  };
  void Grow() {
    // Rehashing needs the full hash: fetch the values again.
    std::vector<Slot> old(slots_.size() * 2, Slot{0, 0});
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.rowPlus1 == 0) continue;
      fetch_(s.rowPlus1 - 1, other_);
      const uint64_t h = FoldedHash(other_);
      size_t i = static_cast<size_t>(h) & mask;
      while (slots_[i].rowPlus1 != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
  std::function<void(uint32_t, std::u16string&)> fetch_;
  std::u16string other_;
  std::u16string current_;
};

// The thread of workers that judges repeats of a value of hash h: a
// multiply of the hash's top bits (not a division: it is asked of every
// value).
unsigned JudgeOf(uint64_t h, unsigned workers) { return static_cast<unsigned>(((h >> 32) * workers) >> 32); }

// Rows listed by the thread that judges their value: each block of rows
// sorted by judging thread, row order kept within each thread's rows.
struct TJudgeShares {
  // order is left unset: every block fills its own part.
  TJudgeShares(size_t rows, size_t blocks, unsigned w)
      : order(std::make_unique_for_overwrite<uint32_t[]>(rows)), start(blocks * (w + 1)), workers(w) {}
  // Lists the rows [from, to) of block (their values' hashes in hash).
  void Sort(size_t block, size_t from, size_t to, const uint64_t* hash) {
    uint32_t* at = &start[block * (workers + 1)];
    for (size_t i = from; i < to; ++i) ++at[JudgeOf(hash[i], workers) + 1];
    at[0] = static_cast<uint32_t>(from);
    for (unsigned w = 0; w < workers; ++w) at[w + 1] += at[w];
    std::vector<uint32_t> next(at, at + workers);
    for (size_t i = from; i < to; ++i) order[next[JudgeOf(hash[i], workers)]++] = static_cast<uint32_t>(i);
  }
  // The positions in order of the rows of block that thread w judges.
  uint32_t Begin(size_t block, unsigned w) const { return start[block * (workers + 1) + w]; }
  uint32_t End(size_t block, unsigned w) const { return start[block * (workers + 1) + w + 1]; }
  std::unique_ptr<uint32_t[]> order;
  std::vector<uint32_t> start;
  unsigned workers;
};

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
  // rows, at most sixteen and no more than the machine has).
  TSheetCheck(const TSheet& sheet, const TSettings& settings, uint32_t first, size_t rows)
      : sheet_(sheet),
        settings_(settings),
        first_(first),
        rows_(rows),
        workers_(WorkersFor(rows, kParallelRows)),
        blocks_((rows + kBlock - 1) / kBlock),
        // Written for every row by the threads before anything reads them,
        // so left unset here: each page is first touched by the thread
        // filling it (zeroing 25 MB for a million rows here took longer
        // than the rules).
        idHash_(std::make_unique_for_overwrite<uint64_t[]>(rows)),
        mobileHash_(std::make_unique_for_overwrite<uint64_t[]>(rows)),
        faults_(std::make_unique_for_overwrite<uint8_t[]>(rows)),
        idShares_(rows, blocks_, workers_),
        mobileShares_(rows, blocks_, workers_) {}

  // Phase 1: each row's rules and the hashes of its ID and mobile, by
  // blocks of rows that the threads take in turn. Equal values have equal
  // hashes, so the repeats split by hash: each block also lists its rows by
  // the thread that will judge their value.
  void JudgeRules() {
    std::atomic<size_t> nextBlock{0};
    Run([&](unsigned) {
      std::u16string name, id, mobile;
      for (size_t b; (b = nextBlock.fetch_add(1)) < blocks_;) {
        const size_t end = std::min(rows_, (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i) {
          const auto r = static_cast<uint32_t>(first_ + i);
          sheet_.ReadText(settings_.UserNameCol, static_cast<int32_t>(r), name);
          IdText(r, id);
          MobileText(r, mobile);
          idHash_[i] = FoldedHash(id);
          mobileHash_[i] = FoldedHash(mobile);
          faults_[i] = static_cast<uint8_t>((IsValidName(name) ? 0 : kNameFault) |
                                            (IsValidIdCard(id) ? 0 : kIdFault) |
                                            (IsValidMobile(mobile) ? 0 : kMobileFault));
        }
        idShares_.Sort(b, b * kBlock, end, idHash_.get());
        mobileShares_.Sort(b, b * kBlock, end, mobileHash_.get());
      }
    });
  }

  // Phase 2: the repeats. One table per thread, filled in row order with
  // the values it judges; the hashes and shares are freed after.
  void FindRepeats() {
    idRepeat_.assign(rows_, 0);
    mobileRepeat_.assign(rows_, 0);
    Run([&](unsigned w) {
      JudgeRepeats(w, idShares_, idHash_.get(), [this](uint32_t r, std::u16string& out) { IdText(r, out); },
                   idRepeat_);
      JudgeRepeats(w, mobileShares_, mobileHash_.get(),
                   [this](uint32_t r, std::u16string& out) { MobileText(r, out); }, mobileRepeat_);
    });
    idHash_.reset();
    mobileHash_.reset();
    idShares_.order.reset();
    mobileShares_.order.reset();
  }

  // Phase 3: the faulty rows in order, their texts read again (by the
  // threads, a share each).
  void ListFaultyRows(std::vector<TListedRow>& out) const {
    std::vector<uint32_t> faulty;
    for (size_t i = 0; i < rows_; ++i)
      if (faults_[i] || idRepeat_[i] || mobileRepeat_[i]) faulty.push_back(static_cast<uint32_t>(i));
    out.resize(faulty.size());
    std::atomic<size_t> nextShare{0};
    Run([&](unsigned) {
      constexpr size_t kShare = 1024;
      for (size_t b; (b = nextShare.fetch_add(1)) * kShare < faulty.size();) {
        const size_t end = std::min(faulty.size(), (b + 1) * kShare);
        for (size_t k = b * kShare; k < end; ++k) {
          const size_t i = faulty[k];
          const auto r = static_cast<uint32_t>(first_ + i);
          TListedRow& l = out[k];
          sheet_.ReadText(settings_.UserNameCol, static_cast<int32_t>(r), l.Name);
          IdText(r, l.IdCard);
          if (idRepeat_[i]) l.IdCard += RepeatSuffix;
          MobileText(r, l.Mobile);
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
  static constexpr size_t kBlock = 4096;

  template <class F>
  void Run(F&& job) const {
    RunOnThreads(workers_, job);
  }
  // The three texts of a row as the rules see them, read into reused buffers.
  void IdText(uint32_t r, std::u16string& out) const {
    sheet_.ReadText(settings_.IdCardCol, static_cast<int32_t>(r), out);
    TrimInPlace(out);
    AsciiUpperInPlace(out);
  }
  void MobileText(uint32_t r, std::u16string& out) const {
    sheet_.ReadText(settings_.MobileCol, static_cast<int32_t>(r), out);
    TrimInPlace(out);
  }
  // Thread w's values of one column: marks each row whose value an earlier
  // row has.
  template <class Text>
  void JudgeRepeats(unsigned w, const TJudgeShares& shares, const uint64_t* hash, Text&& text,
                    std::vector<uint8_t>& repeat) const {
    size_t count = 0;
    for (size_t b = 0; b < blocks_; ++b) count += shares.End(b, w) - shares.Begin(b, w);
    TSeenValues seen(text, count);
    // Slots are prefetched a few rows ahead (within a block's share).
    constexpr size_t kAhead = 16;
    for (size_t b = 0; b < blocks_; ++b) {
      const uint32_t from = shares.Begin(b, w), to = shares.End(b, w);
      for (uint32_t k = from; k < to; ++k) {
        if (k + kAhead < to) seen.Prefetch(hash[shares.order[k + kAhead]]);
        const uint32_t i = shares.order[k];
        if (seen.Repeat(static_cast<uint32_t>(first_ + i), hash[i])) repeat[i] = 1;
      }
    }
  }

  const TSheet& sheet_;
  const TSettings& settings_;
  const uint32_t first_;
  const size_t rows_;
  const unsigned workers_;
  const size_t blocks_;
  std::unique_ptr<uint64_t[]> idHash_, mobileHash_;
  std::unique_ptr<uint8_t[]> faults_;  // kNameFault | kIdFault | kMobileFault
  TJudgeShares idShares_, mobileShares_;
  std::vector<uint8_t> idRepeat_, mobileRepeat_;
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
