// Hints beside the faults of a listed row: what is wrong with a field and,
// where it can be told, what it should read. They are worked out from the
// row as listed, after the verdict, and never change what is faulty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rc {

struct TListedRow;
struct TFileResult;

struct THint {
  int SubItem = 0;      // TSubItem of the field the hint is about
  bool Strict = false;  // about a fault only a stricter check finds
  std::u16string Text;
};

// The hints of a faulty ID number (trimmed, upper-cased, without suffix).
std::vector<std::u16string> IdCardHints(std::u16string_view id);
// The hints of a faulty mobile number (trimmed, without suffix).
std::vector<std::u16string> MobileHints(std::u16string_view mobile);
// The hints of a faulty name (untrimmed, as read).
std::vector<std::u16string> NameHints(std::u16string_view name);

// The 18-character form of a 15-digit ID number of the old form ("19"
// before its year, the check character after), or empty when id is not 15
// ASCII digits.
std::u16string IdCard18(std::u16string_view id15);

// Every hint of a listed row, field by field in the order mobile, ID, name,
// each field's default faults before its stricter ones. files are the
// run's workbooks, which repeats across workbooks are named by.
std::vector<THint> RowHints(const TListedRow& row, const std::vector<TFileResult>& files);

// The hints as one text: "；" between them, a stricter check's hint after
// "严格校验：".
std::u16string JoinHints(const std::vector<THint>& hints);
// One hint as shown on its own.
std::u16string HintText(const THint& hint);

}  // namespace rc
