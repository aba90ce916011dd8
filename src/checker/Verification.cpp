#include "checker/Verification.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "checker/FieldRules.h"
#include "platform/CaseFold.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/Utf.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"
#include "workbook/Types.h"

namespace rc {

namespace {

uint64_t MarkKey(int group, int row, int subItem) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(group)) << 34) |
         (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 2) | static_cast<uint64_t>(subItem & 3);
}

// Values already seen in one workbook; equal when equal ignoring case.
class TSeenValues {
 public:
  // True when an equal value was seen before; otherwise remembers it.
  bool Repeat(std::u16string_view v) { return !seen_.insert(FoldCase(v)).second; }

 private:
  std::unordered_set<std::u16string> seen_;
};

}  // namespace

bool TVerificationResult::Errors() const {
  return std::any_of(Files.begin(), Files.end(), [](const TFileResult& f) { return !f.Rows.empty(); });
}

bool TVerificationResult::FindColorItem(int group, int row, int subItem) const {
  if (group < 0 || row < 0 || subItem < siUserName || subItem > siMobile) return false;
  return marked_.count(MarkKey(group, row, subItem)) != 0;
}

void TVerificationResult::Clear() {
  Files.clear();
  Items.clear();
  Failed.reset();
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

std::u16string RowLimitMessage(const std::u16string& path, int maxRow) {
  return path + u"\r\n" + u"此文件数据超过规定行数，请改正后再校验。" + u"\r\n" + u"规定行数为：" +
         Ascii(std::to_string(maxRow));
}

TFileResult CheckSheet(TSheet& sheet, const std::u16string& path, const TSettings& settings, bool hasTitle) {
  TFileResult f;
  f.Path = path;
  f.Name = ExtractFileName(path);
  f.LastRow = EffectiveLastRow(sheet);
  // Both as unsigned 32-bit numbers: a negative limit rejects nothing.
  if (f.LastRow > static_cast<uint32_t>(settings.MaxRow)) {
    f.Status = TFileStatus::TooManyRows;
    f.RowLimitMessage = RowLimitMessage(path, settings.MaxRow);
    return f;
  }
  const uint32_t first = hasTitle ? 1 : 0;
  // The store holds no row beyond its capacity, whatever the dimension says.
  const uint32_t last = std::min<uint32_t>(f.LastRow, static_cast<uint32_t>(kStoreMaxRow));
  TSeenValues ids, mobiles;
  for (uint32_t r = first; r <= last; ++r) {
    const auto row = static_cast<int32_t>(r);
    TListedRow l;
    l.Name = sheet.AsString(settings.UserNameCol, row);
    l.IdCard = AsciiUpper(Trim(sheet.AsString(settings.IdCardCol, row)));
    l.Mobile = Trim(sheet.AsString(settings.MobileCol, row));
    bool mobileOk = IsValidMobile(l.Mobile);
    bool idOk = IsValidIdCard(l.IdCard);
    const bool nameOk = IsValidName(l.Name);
    if (ids.Repeat(l.IdCard)) {
      l.IdCard += RepeatSuffix;
      idOk = false;
    }
    if (mobiles.Repeat(l.Mobile)) {
      l.Mobile += RepeatSuffix;
      mobileOk = false;
    }
    if (mobileOk && idOk && nameOk) continue;
    l.RowIndex = r;
    l.Caption = Ascii(std::to_string(static_cast<uint64_t>(r) + 1));
    l.MobileFault = !mobileOk;
    l.IdCardFault = !idOk;
    l.NameFault = !nameOk;
    f.Rows.push_back(std::move(l));
  }
  return f;
}

void TVerificationRun::CheckFile(const std::u16string& path) {
  TFileResult f;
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
  }  // the component is freed before the next workbook is read
  const int group = static_cast<int>(FResult.Files.size());
  for (size_t i = 0; i < f.Rows.size(); ++i) {
    const TListedRow& l = f.Rows[i];
    auto mark = [&](int subItem) {
      FResult.Items.push_back(TColorItem{l.Caption, l.IdCard, l.Mobile, l.Name, subItem, group, static_cast<int>(i)});
      FResult.marked_.insert(MarkKey(group, static_cast<int>(i), subItem));
    };
    if (l.MobileFault) mark(siMobile);
    if (l.IdCardFault) mark(siIdCard);
    if (l.NameFault) mark(siUserName);
  }
  FResult.Files.push_back(std::move(f));
  const TFileResult& done = FResult.Files.back();
  if (done.Status == TFileStatus::TooManyRows && Events.OnRowLimit) Events.OnRowLimit(done.RowLimitMessage);
  if (Events.OnFileDone) Events.OnFileDone(done, group);
}

const TVerificationResult& TVerificationRun::Run(const std::vector<std::u16string>& files) {
  FResult.Clear();
  for (const auto& path : files) {
    try {
      CheckFile(path);
    } catch (const Error& e) {
      FResult.Failed = TRunFailure{path, e.message()};
    } catch (const std::exception& e) {
      FResult.Failed = TRunFailure{path, Utf8ToUtf16(e.what())};
    }
    if (FResult.Failed) {
      if (Events.OnFailure) Events.OnFailure(*FResult.Failed);
      return FResult;
    }
  }
  FResult.Message = FResult.Errors() ? MsgErrorsFound : MsgAllCorrect;
  return FResult;
}

}  // namespace rc
