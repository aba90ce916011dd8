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
#include <vector>

#include "checker/Settings.h"
#include "platform/Error.h"
#include "platform/Threads.h"

namespace rc {

class TTabulon4;
class TSheet;

// Result-list columns of the three fields (column 0 is the row caption).
enum TSubItem : int { siUserName = 1, siIdCard = 2, siMobile = 3 };

// Appended to a repeated ID or mobile text.
inline constexpr std::u16string_view RepeatSuffix = u"(重复)";
inline constexpr std::u16string_view MsgErrorsFound = u"发现错误！请改正后重新校验。";
inline constexpr std::u16string_view MsgAllCorrect = u"恭喜您！所有数据校验完成正确！";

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

// One faulty row as listed.
struct TListedRow {
  uint32_t RowIndex = 0;   // 0-based sheet row
  std::u16string Caption;  // RowIndex + 1 in decimal
  std::u16string Name;     // untouched
  std::u16string IdCard;   // trimmed, ASCII upper-cased, "(重复)" for a repeat
  std::u16string Mobile;   // trimmed, "(重复)" for a repeat
  bool MobileFault = false;
  bool IdCardFault = false;
  bool NameFault = false;
  // The part of the faults above that is a repeat within the workbook.
  bool MobileRepeat = false;
  bool IdCardRepeat = false;
  // What only the stricter checks find (TStrictFault bits); 0 when they
  // are off. A row listed for these alone has no fault above.
  uint8_t Strict = 0;
  // For sfIdRepeat and sfMobileRepeat: the earlier workbook holding the
  // value, its index in TVerificationResult::Files.
  int IdRepeatFile = -1;
  int MobileRepeatFile = -1;
  // For sfGender: the gender column's text, trimmed.
  std::u16string Gender;

  // The ID or mobile text without its "(重复)" suffix.
  std::u16string_view IdCardValue() const;
  std::u16string_view MobileValue() const;
  // A field faulty only under a stricter check.
  bool StrictOnlyIdCard() const;
  bool StrictOnlyMobile() const;
};

enum class TFileStatus { Checked, TooManyRows };

struct TFileResult {
  std::u16string Path;  // as given
  std::u16string Name;  // file name without folder
  TFileStatus Status = TFileStatus::Checked;
  // The last row index compared with the row limit: the larger of sheet 0's
  // LastRow and its last row holding a non-blank cell.
  uint32_t LastRow = 0;
  std::vector<TListedRow> Rows;  // faulty rows in sheet order
  std::u16string RowLimitMessage;  // set for TooManyRows
};

struct TRunFailure {
  std::u16string Path;
  std::u16string Message;  // the engine's message
  ErrorReason Reason = ErrorReason::None;
};

struct TVerificationResult {
  std::vector<TFileResult> Files;  // the workbooks checked, in order
  std::vector<TColorItem> Items;   // markings in the order added
  // Every workbook that could not be read, in order (more than one only
  // when the run keeps going).
  std::vector<TRunFailure> Failures;
  // Closing message; empty when a failure ended the run. A run that keeps
  // going past failures closes over what it checked.
  std::u16string Message;

  // True when any row was listed or any workbook was rejected for its row
  // count (its rows were never checked, so the run cannot say "all data
  // correct"): the closing message is then MsgErrorsFound.
  bool Errors() const;
  // True when any workbook was rejected for its row count.
  bool Rejected() const;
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
  // engine's error when the workbook cannot be read.
  void CheckFile(const std::u16string& path);

  const TVerificationResult& Result() const { return FResult; }
  const TSettings& Settings() const { return FSettings; }
  bool HasTitle() const { return FHasTitle; }

  TRunEvents Events;
  // Check every workbook even when one cannot be read.
  bool KeepGoing = false;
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
  TThread FRelease;
};

}  // namespace rc
