// The verification run: reads each workbook, walks the data rows of its
// first sheet, applies the field rules and the per-workbook duplicate test
// and collects the faulty rows with their markings. Free of any toolkit:
// the window and the command line both drive this core and only present
// its result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "checker/Settings.h"
#include "checker/Stop.h"
#include "platform/Error.h"
#include "platform/HandOver.h"

namespace rc {

class TTabulon4;
class TSheet;

// Result-list columns of the three fields (column 0 is the row caption).
enum TSubItem : int { siUserName = 1, siIdCard = 2, siMobile = 3 };

// Appended to a repeated ID or mobile text.
inline constexpr std::u16string_view RepeatSuffix = u"(重复)";
inline constexpr std::u16string_view MsgErrorsFound = u"发现错误！请改正后重新校验。";
inline constexpr std::u16string_view MsgAllCorrect = u"恭喜您！所有数据校验完成正确！";
// Closing messages of runs that cannot say either: no workbook was checked
// at all (nothing selected, every file skipped or unreadable), or some
// workbook could not be read while the run kept going and no fault was
// found in the rest.
inline constexpr std::u16string_view MsgNothingChecked = u"没有校验任何工作簿。";
inline constexpr std::u16string_view MsgNotAllRead = u"有工作簿无法读取，没有全部校验。";

// One red marking: one faulty field of one listed row. Group and Row tie
// it to its own workbook and list row, so equal texts in another workbook
// or another row never share it.
struct TColorItem {
  std::u16string Caption;
  std::u16string IdCard;
  std::u16string Mobile;
  std::u16string UserName;
  int SubItem = 0;  // TSubItem
  int Group = -1;   // index of the workbook in TVerificationResult::Files
  int Row = -1;     // index of the row in that workbook's Rows
};

// What a stricter check found beyond its bit, kept apart from the row.
struct TStrictDetail {
  // For sfIdRepeat and sfMobileRepeat: the earlier workbook holding the
  // value, its index in TVerificationResult::Files.
  int IdRepeatFile = -1;
  int MobileRepeatFile = -1;
  // For sfGender: the gender column's text, trimmed.
  std::u16string Gender;
};

// A row's TStrictDetail, made only for a row that has one, copied with the
// row: a large workbook lists tens of thousands of rows, which keep the
// size they have without the stricter checks.
class TStrictDetailBox {
 public:
  TStrictDetailBox() = default;
  TStrictDetailBox(const TStrictDetailBox& o) : p_(o.p_ ? std::make_unique<TStrictDetail>(*o.p_) : nullptr) {}
  TStrictDetailBox(TStrictDetailBox&&) noexcept = default;
  TStrictDetailBox& operator=(const TStrictDetailBox& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<TStrictDetail>(*o.p_) : nullptr;
    return *this;
  }
  TStrictDetailBox& operator=(TStrictDetailBox&&) noexcept = default;
  const TStrictDetail* get() const { return p_.get(); }
  TStrictDetail& Make() {
    if (!p_) p_ = std::make_unique<TStrictDetail>();
    return *p_;
  }

 private:
  std::unique_ptr<TStrictDetail> p_;
};

// One faulty row as listed.
struct TListedRow {
  uint32_t RowIndex = 0;   // 0-based sheet row
  bool MobileFault : 1 = false;
  bool IdCardFault : 1 = false;
  bool NameFault : 1 = false;
  // What makes the ID and the mobile number faulty: the rule, the repeat
  // or both.
  bool IdCardInvalid : 1 = false;
  bool IdCardRepeat : 1 = false;
  bool MobileInvalid : 1 = false;
  bool MobileRepeat : 1 = false;
  // What only the stricter checks find (TStrictFault bits); 0 when they
  // are off. A row listed for these alone has no fault above.
  uint8_t Strict = 0;
  std::u16string Caption;  // RowIndex + 1 in decimal
  std::u16string Name;     // untouched
  std::u16string IdCard;   // trimmed, ASCII upper-cased, "(重复)" for a repeat
  std::u16string Mobile;   // trimmed, "(重复)" for a repeat
  TStrictDetailBox Detail;

  // The ID or mobile text without its "(重复)" suffix.
  std::u16string_view IdCardValue() const;
  std::u16string_view MobileValue() const;
  // A field faulty only under a stricter check.
  bool StrictOnlyIdCard() const;
  bool StrictOnlyMobile() const;
  // What the stricter checks found beyond their bits (-1, empty: nothing).
  int IdRepeatFile() const { return Detail.get() ? Detail.get()->IdRepeatFile : -1; }
  int MobileRepeatFile() const { return Detail.get() ? Detail.get()->MobileRepeatFile : -1; }
  std::u16string_view Gender() const { return Detail.get() ? std::u16string_view(Detail.get()->Gender) : std::u16string_view(); }
};

enum class TFileStatus { Checked, TooManyRows };

struct TFileResult {
  std::u16string Path;  // as given
  std::u16string Name;  // file name without folder, as shown (DisplayName)
  TFileStatus Status = TFileStatus::Checked;
  // The last row index compared with the row limit: the larger of sheet 0's
  // LastRow and its last row holding a non-blank cell.
  uint32_t LastRow = 0;
  std::vector<TListedRow> Rows;  // faulty rows in sheet order
  std::u16string RowLimitMessage;  // set for TooManyRows
};

struct TRunFailure {
  std::u16string Path;
  std::u16string Message;  // the engine's message, a name in it as shown (DisplayName)
  ErrorReason Reason = ErrorReason::None;
};

// What a run did with the files it was given, for the summary at its end.
struct TRunSummary {
  size_t Checked = 0;     // workbooks whose rows were checked
  size_t WithFaults = 0;  // of them, those with a faulty row
  size_t Rejected = 0;    // rejected for their row count, rows not checked
  size_t Unreadable = 0;  // could not be read
  size_t Skipped = 0;     // owner files of open workbooks, left alone
  std::vector<std::u16string> NotReached;  // never read: a failure ended the run first
  // Faulty rows by kind; a row with several faults counts under each.
  size_t NameRows = 0;
  size_t IdCardRows = 0;  // the ID breaks its rule
  size_t MobileRows = 0;  // the mobile number breaks its rule
  size_t RepeatRows = 0;  // the ID or the mobile number repeats an earlier row's
  // Rows with a fault that a stricter check finds (whatever else they have).
  size_t StrictRows = 0;
};

struct TVerificationResult {
  std::vector<TFileResult> Files;  // the workbooks checked, in order
  std::vector<TColorItem> Items;   // markings in the order added
  // Every workbook that could not be read, in order (more than one only
  // when the run keeps going).
  std::vector<TRunFailure> Failures;
  // Owner files of workbooks open in a spreadsheet program ("~$name"),
  // skipped, as given.
  std::vector<std::u16string> Skipped;
  // The files after the failure that ended the run, as given.
  std::vector<std::u16string> NotReached;
  // Closing message; empty when a failure ended the run. Never
  // MsgAllCorrect unless every workbook was read and checked and at least
  // one was: MsgNothingChecked when none was, MsgNotAllRead when a run that
  // kept going could not read one and found no fault in the rest.
  std::u16string Message;
  // A stop request ended the run: Message stays empty, and NotChecked names
  // the workbook it met (its rows are not listed) and every later one.
  bool Stopped = false;
  std::vector<std::u16string> NotChecked;

  // True when any row was listed or any workbook was rejected for its row
  // count (its rows were never checked, so the run cannot say "all data
  // correct"): the closing message is then MsgErrorsFound.
  bool Errors() const;
  // True when any workbook was rejected for its row count.
  bool Rejected() const;
  // True when the run cannot say that all data is correct: a faulty row, a
  // rejected workbook, one that could not be read or was never reached, or
  // no workbook checked at all.
  bool Incomplete() const;
  TRunSummary Summary() const;
  // The first workbook that could not be read; null when every one was.
  const TRunFailure* Failed() const { return Failures.empty() ? nullptr : &Failures.front(); }
  // True when the listed row `row` of workbook `group` has its field in
  // result-list column subItem (TSubItem) marked.
  bool FindColorItem(int group, int row, int subItem) const;
  void Clear();

 private:
  friend class TVerificationRun;
  std::unordered_set<uint64_t> marked_;
};

// True for a text that is not empty but holds blanks only (spaces, tabs,
// line breaks, the no-break and ideographic spaces and their kin), as a
// clerk leaves a cell "emptied" with the space bar: such a faulty field is
// shown as BlankFieldText so that it can be seen.
bool OnlyBlanks(std::u16string_view text);
inline constexpr std::u16string_view BlankFieldText = u"（空格）";

// True for the owner file that a spreadsheet program keeps beside a
// workbook while it is open ("~$" and the workbook's name, 165 bytes: the
// length of the user's name in a byte, that name padded with spaces to 53
// bytes, then its length and characters in UTF-16). Copied along from
// Windows, where they are hidden, they are no workbooks.
bool IsOwnerFile(const std::u16string& path);

// The rows a run or a generation walks on a sheet: up to the larger of
// LastRow and the last row holding a non-blank cell (uncapped here).
uint32_t EffectiveLastRow(const TSheet& sheet);
// The same for columns: LastCol or the last column holding a non-blank cell.
uint32_t EffectiveLastCol(const TSheet& sheet);

// The row-limit message: path, CR LF, the notice, CR LF, the limit, and
// when settingsFile is not empty CR LF and the settings file the limit
// comes from.
std::u16string RowLimitMessage(const std::u16string& path, int maxRow, const std::u16string& settingsFile = {});

class TRunRepeats;

// Checks sheet 0 of a workbook already read. Fills everything but the
// markings (the run adds those). With repeats (the settings' StrictRepeats),
// its values are looked up among those of the run's earlier workbooks and
// added as those of workbook `file`.
TFileResult CheckSheet(TSheet& sheet, const std::u16string& path, const TSettings& settings, bool hasTitle,
                       TRunRepeats* repeats = nullptr, int file = -1);

struct TRunEvents {
  // After a workbook's component is created and its Filename set, before
  // Read: a front end sets the password, OnPassword and OnProgress here.
  std::function<void(TTabulon4& xls, const std::u16string& path)> OnPrepare;
  // After Read returned or raised.
  std::function<void(const std::u16string& path)> OnReadDone;
  // A workbook over the row limit, at the moment it is met.
  std::function<void(const std::u16string& message)> OnRowLimit;
  // A workbook finished (checked or rejected), with its index in Files.
  std::function<void(const TFileResult& file, int index)> OnFileDone;
  // The workbook that ends the run.
  std::function<void(const TRunFailure& failure)> OnFailure;
  // An owner file passed over (IsOwnerFile).
  std::function<void(const std::u16string& path)> OnSkipped;
};

class TVerificationRun {
 public:
  TVerificationRun(TSettings settings, bool hasTitle);
  ~TVerificationRun();
  TVerificationRun(const TVerificationRun&) = delete;
  TVerificationRun& operator=(const TVerificationRun&) = delete;

  // Runs over files in the given order, replacing the previous result. A
  // workbook that cannot be read ends the run: Failed names it, Message
  // stays empty and later files are not checked; with KeepGoing the run
  // records it in Failures and goes on. Returns Result().
  const TVerificationResult& Run(const std::vector<std::u16string>& files);
  // Reads and checks one workbook, adding it to the result; raises the
  // engine's error when the workbook cannot be read, and TRunStopped when
  // Stop is requested before it is checked.
  void CheckFile(const std::u16string& path);

  const TVerificationResult& Result() const { return FResult; }
  // Hands the result over (the listed rows keep their places in memory);
  // the run's own is empty afterwards.
  TVerificationResult TakeResult() { return std::exchange(FResult, TVerificationResult()); }
  const TSettings& Settings() const { return FSettings; }
  bool HasTitle() const { return FHasTitle; }

  TRunEvents Events;
  // Check every workbook even when one cannot be read.
  bool KeepGoing = false;
  // When set, asked before each workbook and at each percentage of its read;
  // once requested the run ends as Stopped. Owned by the caller.
  const TStopRequest* Stop = nullptr;
  // Reads the component; default: xls.Read().
  std::function<void(TTabulon4& xls)> ReadWorkbook;

  // A checked workbook's component is freed on a thread of its own while
  // the run goes on; the next workbook is read only once it is gone, so no
  // two are held at a time. This returns once the last one is gone (its
  // temporary copy too).
  void WaitForRelease();

 private:
  void ReleaseInBackground(std::unique_ptr<TTabulon4> xls);

  TSettings FSettings;
  bool FHasTitle;
  TVerificationResult FResult;
  std::unique_ptr<TRunRepeats> FRepeats;  // the run's values, with StrictRepeats
  TBeside FRelease;  // the last workbook being freed
};

}  // namespace rc
