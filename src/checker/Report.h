// The export of a run's results: one row per listed row, grouped by
// workbook in run order, with the hints of its faults; as an .xlsx
// workbook (the rows on one sheet, the run's summary on a second) or as a
// .csv table, chosen by the file's extension. The file is written to a
// temporary file beside it and renamed, so it is either whole or absent,
// and an existing file is replaced only when asked to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace rc {

struct TVerificationResult;
struct TSettings;

enum class TReportKind { Xlsx, Csv };

// The kind a path's extension asks for (".xlsx" or ".csv", any case).
std::optional<TReportKind> ReportKindOf(std::u16string_view path);

// Raised when the report's file exists and is not to be replaced.
class ReportExistsError : public Error {
 public:
  using Error::Error;
};

// The column headers of the rows.
inline constexpr std::u16string_view ReportColumns[] = {u"工作簿", u"行号", u"姓名", u"身份证号码", u"手机号码", u"问题"};

// One row of the report as text, in the order of ReportColumns.
struct TReportRow {
  std::u16string Cells[6];
  // Per cell: 0 plain, 1 a fault of the default rules, 2 a fault only a
  // stricter check finds.
  int Marks[6] = {};
};
// The report's rows of a run, in run order.
std::vector<TReportRow> ReportRows(const TVerificationResult& result);
// The summary's rows (the first is its header).
std::vector<std::vector<std::u16string>> ReportSummary(const TVerificationResult& result, const TSettings& settings);

// The .csv form: UTF-8 with a byte order mark, CR LF line ends, fields
// quoted as RFC 4180 asks (those holding a quote, a comma, CR or LF), and
// a field that a spreadsheet program would take for a formula (beginning
// with =, +, -, @, a tab or CR) written after an apostrophe.
std::string ReportCsv(const TVerificationResult& result);

// Writes the report of a run to path, its kind by the extension. Raises
// ReportExistsError when path exists and replace is false, rc::Error when
// the extension is neither or the file cannot be written.
void WriteReport(const TVerificationResult& result, const TSettings& settings, const std::u16string& path,
                 bool replace);

}  // namespace rc
