// Submission files: one fixed-width text file per workbook, written next to
// the workbook under a name made of the date, the area code and a daily
// serial number kept in Config.ini.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/Settings.h"

namespace rc {

class TTabulon4;

inline constexpr std::u16string_view MsgAreaCodeLength = u"区县编码必须是三位";
inline constexpr std::u16string_view MsgAreaCodeChars = u"区县编码不能包含文件名中不允许的字符";
inline constexpr std::u16string_view MsgSubmissionDone = u"报送数据生成完毕。";

// Widths of the three fields.
inline constexpr size_t NameWidth = 60;
inline constexpr size_t IdCardWidth = 18;
inline constexpr size_t MobileWidth = 11;

// Removes every space (U+0020) and line feed (U+000A); other white space stays.
std::u16string StripBlanks(std::u16string_view text);
// The text through the system's ANSI code page and back, with spaces
// appended up to widthBytes bytes.
std::u16string PadAnsi(std::u16string_view text, size_t widthBytes);

// The message that stops a generation for this area code, or nullopt when
// it may be used: exactly 3 characters, none of them a control character,
// a path separator or one of \ / : * ? " < > |.
std::optional<std::u16string> AreaCodeProblem(std::u16string_view areaCode);

struct TSubmissionOptions {
  std::u16string IniPath;   // Config.ini holding MakeDate, SerialNum, AreaCode
  std::u16string AreaCode;  // written back to "AreaCode"
  bool HasTitle = true;     // row 0 is a title row
  bool IsAnsi = false;      // ANSI code page without BOM instead of UTF-8 with BOM
  int AnsiCodePage = 0;     // 0: the system's ANSI code page
  // "yyyymmdd" of today; empty: the local date.
  std::u16string Today;
};

// The file name for the next submission file in folder (with its trailing
// separator): date, area code, serial number ("%.5d"), "0", ".Txt". Writes
// "AreaCode", "MakeDate" (on a new date) and "SerialNum" to Config.ini. A
// name already taken in folder is skipped: the serial goes on to the next
// free one and "SerialNum" records the one used.
std::u16string MakeFileName(const TSubmissionOptions& opts, const std::u16string& folder);

// The lines of the submission file of a workbook already read (header line
// first), without line ends.
std::vector<std::u16string> SubmissionLines(TTabulon4& xls, const std::u16string& path, const TSubmissionOptions& opts);
// The bytes of the file: BOM and UTF-8, or the ANSI code page; every line
// followed by CR LF.
std::string EncodeSubmission(const std::vector<std::u16string>& lines, const TSubmissionOptions& opts);

// Reads one workbook and writes its submission file next to it, through a
// temporary file in that folder that is renamed to the new name (an
// existing file is never replaced). Returns the full path written. Raises
// rc::Error when the workbook cannot be read or a file cannot be written.
// prepare, when set, is called before the workbook is read (password,
// progress).
std::u16string MakeSubmissionFile(const std::u16string& path, const TSubmissionOptions& opts,
                                  const std::function<void(TTabulon4&)>& prepare = {});

// The generation over files in order: the area-code test first (its message
// is returned and nothing is written), then one file per workbook;
// onWritten gets each path written. An owner file of an open workbook
// (IsOwnerFile) is passed over and given to onSkipped. Returns nullopt
// when all went through. Errors of a workbook or a write propagate; files
// written before stay.
std::optional<std::u16string> MakeSubmissionFiles(const std::vector<std::u16string>& files,
                                                  const TSubmissionOptions& opts,
                                                  const std::function<void(const std::u16string&)>& onWritten = {},
                                                  const std::function<void(TTabulon4&)>& prepare = {},
                                                  const std::function<void(const std::u16string&)>& onSkipped = {});

}  // namespace rc
