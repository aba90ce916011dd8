/*
 * Turns a run's result into a six-column table of faulty rows plus a summary, and puts it on disk
 * as .xlsx or .csv. WriteReport refuses a wrong extension or a taken target first, then reserves a
 * temporary file beside the target, has ReportCsv or TXlsxWriter fill it, and moves it into place
 * last. Both forms take their rows from ReportRows, so they show the same cells. Failures travel
 * as exceptions, and on the way out the temporary file's destructor deletes what was begun. The
 * workbook library is reached only through the function table that XlsxApi fills on first use.
 */
#include "checker/Report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dlfcn.h>
#include <xlsxwriter.h>  // its types and constants; the library itself is loaded when a workbook is written

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "checker/Hints.h"
#include "checker/Settings.h"
#include "checker/StrictChecks.h"
#include "checker/Verification.h"
#include "platform/Signals.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"
#include "platform/Utf.h"

namespace rc {

namespace {

constexpr std::string_view kTempHead = ".rostercheck-report-", kTempTail = ".tmp";

// A temporary report is named ".rostercheck-report-", the id of the
// process writing it, "-", 16 hexadecimal digits, ".tmp".
long TempPidOf(std::string_view name) {
  // Requiring more than head and tail together keeps the two from overlapping and the length
  // passed to substr below from wrapping around.
  if (name.size() <= kTempHead.size() + kTempTail.size() || !name.starts_with(kTempHead) || !name.ends_with(kTempTail))
    return -1;
  const std::string_view middle = name.substr(kTempHead.size(), name.size() - kTempHead.size() - kTempTail.size());
  const size_t dash = middle.find('-');
  // For the middle "4711-00000000000000ff" the dash is at 4 and the size is 21, so 21 - 4 - 1 = 16
  // digits follow and the name passes.
  if (dash == std::string_view::npos || middle.size() - dash - 1 != 16) return -1;
  if (middle.substr(dash + 1).find_first_not_of("0123456789abcdef") != std::string_view::npos) return -1;
  const long pid = ParseProcessId(middle.substr(0, dash));
  return pid > 0 ? pid : -1;
}

[[noreturn]] void ThrowWrite(const std::u16string& path, std::string_view why) {
  throw Error(u"无法写入导出文件“" + path + u"”：" + Utf8ToUtf16(why));
}

// lstat does not follow links, so a symbolic link counts as taken even when it points nowhere. Any
// failure of lstat reads as free; the no-replace move later has the final word.
bool PathTaken(const std::string& native) {
  struct stat st {};
  return ::lstat(native.c_str(), &st) == 0;
}

std::u16string Number(uint64_t n) { return Ascii(std::to_string(n)); }

// Columns a spreadsheet gives text: wide characters count two.
size_t TextWidth(std::u16string_view s) {
  size_t w = 0;
  // "行号A1" gives 2 + 2 + 1 + 1 = 6. The result only sizes columns, so an estimate is enough.
  for (char16_t c : s) w += (c >= 0x1100 && !(c >= 0xD800 && c <= 0xDFFF)) ? 2 : (c >= 0xDC00 && c <= 0xDFFF ? 0 : 1);
  return w;
}

// The temporary file of a report beside path, created exclusively and
// removed again by the destructor unless it was moved into place.
class TTempReport {
 public:
  // The file is made in the target's own folder because a rename cannot cross file systems. If
  // this constructor throws from ThrowWrite, no file has been created, so nothing is left behind
  // although the destructor does not run.
  explicit TTempReport(const std::u16string& target) : target_(target) {
    const std::u16string folder = ExtractFilePath(target);
    const std::string nativeFolder = PathToNative(folder);
    // What runs killed before their rename left here goes first.
    RemoveLeftovers(nativeFolder.empty() ? std::string(".") : nativeFolder, TempPidOf);
    TempNameRandom random;
    // Only a name collision is worth another random name; any other error, such as a missing
    // folder, would recur and is raised at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
      // The longest name is 20 characters of head, 19 digits of process id, a dash, 16 digits and
      // 4 of tail: 60 and the terminator, within 80.
      char name[80];
      std::snprintf(name, sizeof name, "%.*s%ld-%016llx%.*s", static_cast<int>(kTempHead.size()), kTempHead.data(),
                    static_cast<long>(::getpid()), static_cast<unsigned long long>(random.Next()),
                    static_cast<int>(kTempTail.size()), kTempTail.data());
      native_ = PathToNative(folder + Ascii(name));
      // O_EXCL makes the creation fail on an existing name instead of opening another's file. Mode
      // 0600 keeps the unfinished report private until MoveIntoPlace sets the final mode.
      const int fd = ::open(native_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) ThrowWrite(target, std::strerror(errno));
      // Registered only after the exclusive creation succeeded, so the guard is never given a file
      // that this object did not make.
      guard_ = RemoveOnSignal(native_);
      ::close(fd);
      return;
    }
    ThrowWrite(target, std::strerror(EEXIST));
  }
  ~TTempReport() {
    // An empty name means MoveIntoPlace succeeded and there is nothing left to remove.
    if (native_.empty()) return;
    ::unlink(native_.c_str());
    // Forgotten only after the unlink, so there is no moment at which the file exists unguarded.
    guard_.Forget();
  }
  // A copy would unlink the same file a second time, possibly while the other object is still
  // using it.
  TTempReport(const TTempReport&) = delete;
  TTempReport& operator=(const TTempReport&) = delete;

  const std::string& Native() const { return native_; }

  // Writes bytes into the file (a .csv).
  void Write(std::string_view bytes) {
    // Without O_CREAT this fails if the temporary file has vanished, instead of making a new one
    // with another mode.
    const int fd = ::open(native_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) ThrowWrite(target_, std::strerror(errno));
    // errno is saved here because the close that follows may overwrite it.
    const int err = WriteAll(fd, bytes) ? 0 : errno;
    ::close(fd);
    if (err) ThrowWrite(target_, std::strerror(err));
  }

  // Flushes the file to disk, gives it its final mode and moves it to the
  // target: over an existing file only when replace is set.
  void MoveIntoPlace(bool replace) {
    // Whoever filled the file must have closed it by now. It is opened again by name because the
    // workbook library writes by path and leaves no descriptor here; reading rights suffice for
    // fsync and fchmod.
    const int fd = ::open(native_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (!err && ::fsync(fd) != 0) err = errno;
    // Gives the mode an ordinarily created file would have: with a umask of 022, 0666 becomes
    // 0644.
    if (!err && ::fchmod(fd, 0666 & ~CurrentUmask()) != 0) err = errno;
    if (fd >= 0) ::close(fd);
    if (err) ThrowWrite(target_, std::strerror(err));
    const std::string to = PathToNative(target_);
    // A plain rename swaps the target in one step, so readers see either the old file or the new
    // one.
    if (replace) {
      if (::rename(native_.c_str(), to.c_str()) != 0) ThrowWrite(target_, std::strerror(errno));
    } else if (::renameat2(AT_FDCWD, native_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      err = errno;
      if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // A file system without the no-replace rename: a hard link never
        // replaces either.
        err = ::link(native_.c_str(), to.c_str()) == 0 ? 0 : errno;
        // The link leaves the file under two names; the temporary one is dropped here.
        if (!err) ::unlink(native_.c_str());
      }
      // Reached when the target appeared after WriteReport's early test; both the rename and the
      // link report it as EEXIST.
      if (err == EEXIST) throw ReportExistsError(u"文件已存在，没有替换：" + target_);
      if (err) ThrowWrite(target_, std::strerror(err));
    }
    // From here the temporary name is gone, and clearing it keeps the destructor from unlinking
    // anything.
    guard_.Forget();
    native_.clear();
    // The rename itself reaches the disk with the folder.
    const std::string folder = PathToNative(ExtractFilePath(target_));
    // The report is already in place, so a failure to open or sync the folder is not raised.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }

 private:
  std::u16string target_;
  std::string native_;
  RemoveOnSignal guard_;
};

// The apostrophe goes in before the quoting test, so it lands inside the quotes: -5,"a" becomes
// '-5,"a" and is written as "'-5,""a""".
void AppendCsvField(std::string& out, std::u16string_view text) {
  std::string f = Utf16ToUtf8(text);
  if (!f.empty() && (f[0] == '=' || f[0] == '+' || f[0] == '-' || f[0] == '@' || f[0] == '\t' || f[0] == '\r'))
    f.insert(f.begin(), '\'');
  if (f.find_first_of("\",\r\n") == std::string::npos) {
    out += f;
    return;
  }
  out += '"';
  // Going byte by byte is sound in UTF-8, where no byte of a multi-byte character equals a quote.
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// An Excel sheet holds 1,048,576 rows; the header takes one.
constexpr size_t kRowsPerSheet = LXW_ROW_MAX - 1;

// The report writer's library, loaded the first time a workbook is
// written: a check that writes none pays nothing for it (nor for the
// libraries it brings) at start.
struct TXlsxApi {
  // Taking each type from the library's header keeps the signatures in step with it; decltype does
  // not evaluate its operand, so no link to the library arises. A new function needs a field here
  // and a Load line in XlsxApi.
  decltype(&::workbook_new_opt) workbook_new_opt;
  decltype(&::workbook_add_format) workbook_add_format;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet;
  decltype(&::workbook_close) workbook_close;
  decltype(&::format_set_bold) format_set_bold;
  decltype(&::format_set_font_color) format_set_font_color;
  decltype(&::format_set_italic) format_set_italic;
  decltype(&::worksheet_set_column) worksheet_set_column;
  decltype(&::worksheet_freeze_panes) worksheet_freeze_panes;
  decltype(&::worksheet_write_number) worksheet_write_number;
  decltype(&::worksheet_write_string) worksheet_write_string;
  decltype(&::worksheet_write_blank) worksheet_write_blank;
  decltype(&::lxw_strerror) lxw_strerror;
};

// The static is initialised once, even with several threads calling. If the lambda throws, it
// stays uninitialised and the next call tries again.
const TXlsxApi& XlsxApi() {
  static const TXlsxApi api = [] {
    // RTLD_NOW makes an unresolvable symbol fail here and not in the middle of a report. The
    // handle is not closed, since the pointers are used until the process ends.
    void* lib = ::dlopen(RC_XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw Error("Cannot write an .xlsx report: " + std::string(::dlerror()));
    TXlsxApi a{};
    // Casts each symbol to its field's own type. A missing function throws before the table is
    // returned, so callers need no null tests.
    auto Load = [lib](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      if (!fn) throw Error("Cannot write an .xlsx report: " RC_XLSXWRITER_SONAME " has no " + std::string(name));
    };
    Load(a.workbook_new_opt, "workbook_new_opt");
    Load(a.workbook_add_format, "workbook_add_format");
    Load(a.workbook_add_worksheet, "workbook_add_worksheet");
    Load(a.workbook_close, "workbook_close");
    Load(a.format_set_bold, "format_set_bold");
    Load(a.format_set_font_color, "format_set_font_color");
    Load(a.format_set_italic, "format_set_italic");
    Load(a.worksheet_set_column, "worksheet_set_column");
    Load(a.worksheet_freeze_panes, "worksheet_freeze_panes");
    Load(a.worksheet_write_number, "worksheet_write_number");
    Load(a.worksheet_write_string, "worksheet_write_string");
    Load(a.worksheet_write_blank, "worksheet_write_blank");
    Load(a.lxw_strerror, "lxw_strerror");
    return a;
  }();
  return api;
}

// Owns one open workbook. Rows and Summary add their sheets in the order called, and Close must
// follow them, because it is what completes the file. The formats belong to the workbook and are
// freed with it.
class TXlsxWriter {
 public:
  TXlsxWriter(const std::string& native, const std::u16string& target) : target_(target) {
    lxw_workbook_options options{};
    // In this mode a row is flushed once a later one begins, so each sheet must be filled from top
    // to bottom.
    options.constant_memory = LXW_TRUE;  // rows go out as they are written
    options.use_zip64 = LXW_TRUE;
    book_ = X().workbook_new_opt(native.c_str(), &options);
    if (!book_) ThrowWrite(target, "cannot start the workbook");
    bold_ = X().workbook_add_format(book_);
    X().format_set_bold(bold_);
    red_ = X().workbook_add_format(book_);
    X().format_set_font_color(red_, LXW_COLOR_RED);
    strict_ = X().workbook_add_format(book_);
    X().format_set_font_color(strict_, 0xC55A11);
    X().format_set_italic(strict_);
  }
  // The book is still open here only when Close was not reached, normally because of an exception.
  // Closing frees the library's memory; its result is ignored, as the file is about to be
  // discarded.
  ~TXlsxWriter() {
    if (book_) X().workbook_close(book_);
  }

  // Measures every cell first, so all sheets share the same column widths, then writes the rows.
  void Rows(const std::vector<TReportRow>& rows) {
    size_t widths[6];
    for (size_t c = 0; c < 6; ++c) widths[c] = TextWidth(ReportColumns[c]);
    for (const TReportRow& r : rows)
      for (size_t c = 0; c < 6; ++c) widths[c] = std::max(widths[c], TextWidth(r.Cells[c]));
    size_t at = 0;
    int sheetNo = 1;
    // Testing at the end gives a run without listed rows one sheet with just its header. With
    // 1,048,576 rows the first sheet takes 1,048,575 and "校验结果 (2)" takes the last.
    do {
      std::string name = "校验结果";
      if (sheetNo > 1) name += " (" + std::to_string(sheetNo) + ")";
      lxw_worksheet* ws = Sheet(name);
      // Two columns of margin, with long texts capped: a width of 18 gives 20, a width of 300
      // gives 102.
      for (size_t c = 0; c < 6; ++c)
        Check(X().worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                   static_cast<double>(std::min<size_t>(widths[c], 100) + 2), nullptr));
      X().worksheet_freeze_panes(ws, 1, 0);
      for (size_t c = 0; c < 6; ++c) String(ws, 0, c, ReportColumns[c], bold_);
      const size_t end = std::min(rows.size(), at + kRowsPerSheet);
      for (size_t i = at; i < end; ++i) {
        const TReportRow& r = rows[i];
        // Row 0 is the header, so each sheet's first data row is 1.
        const auto row = static_cast<lxw_row_t>(i - at + 1);
        for (size_t c = 0; c < 6; ++c) {
          lxw_format* f = r.Marks[c] == 1 ? red_ : r.Marks[c] == 2 ? strict_ : nullptr;
          // The row number is stored as a number so that the sheet sorts by value. stod throws
          // when the caption does not start with one.
          if (c == 1)
            Check(X().worksheet_write_number(ws, row, 1, std::stod(Utf16ToUtf8(r.Cells[1])), f));
          else
            String(ws, row, c, r.Cells[c], f);
        }
      }
      at = end;
      ++sheetNo;
    } while (at < rows.size());
  }

  void Summary(const std::vector<std::vector<std::u16string>>& rows) {
    lxw_worksheet* ws = Sheet("汇总");
    std::vector<size_t> widths;
    for (const auto& r : rows) {
      // Rows differ in length, from the empty spacer to the five-cell workbook rows, so the widths
      // grow as needed.
      if (widths.size() < r.size()) widths.resize(r.size());
      for (size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], TextWidth(r[c]));
    }
    for (size_t c = 0; c < widths.size(); ++c)
      Check(X().worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 static_cast<double>(std::min<size_t>(widths[c], 100) + 2), nullptr));
    X().worksheet_freeze_panes(ws, 1, 0);
    // The header stays text. The test for empty must come first: an empty cell also has no
    // non-digit, and stod would throw on it.
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c)
        if (r > 0 && (c == 3 || c == 4) && !rows[r][c].empty() &&
            rows[r][c].find_first_not_of(u"0123456789") == std::u16string::npos)
          // The counts as numbers.
          Check(X().worksheet_write_number(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                       std::stod(Utf16ToUtf8(rows[r][c])), nullptr));
        else if (!rows[r][c].empty())
          String(ws, static_cast<lxw_row_t>(r), c, rows[r][c], r == 0 ? bold_ : nullptr);
  }

  void Close() {
    const lxw_error e = X().workbook_close(book_);
    // The library frees the workbook even when closing fails, so the pointer is cleared before the
    // throw; otherwise the destructor would close it again.
    book_ = nullptr;
    if (e != LXW_NO_ERROR) ThrowWrite(target_, X().lxw_strerror(e));
  }

 private:
  static const TXlsxApi& X() { return XlsxApi(); }
  lxw_worksheet* Sheet(const std::string& name) {
    lxw_worksheet* ws = X().workbook_add_worksheet(book_, name.c_str());
    if (!ws) ThrowWrite(target_, "cannot add the sheet " + name);
    return ws;
  }
  void String(lxw_worksheet* ws, lxw_row_t row, size_t col, std::u16string_view text, lxw_format* f) {
    if (text.empty()) {
      // An empty faulty cell keeps its colour for what the clerk types in.
      if (f) Check(X().worksheet_write_blank(ws, row, static_cast<lxw_col_t>(col), f));
      return;
    }
    Check(X().worksheet_write_string(ws, row, static_cast<lxw_col_t>(col), Utf16ToUtf8(text).c_str(), f));
  }
  void Check(lxw_error e) {
    if (e != LXW_NO_ERROR) ThrowWrite(target_, X().lxw_strerror(e));
  }

  std::u16string target_;
  lxw_workbook* book_ = nullptr;
  lxw_format* bold_ = nullptr;
  lxw_format* red_ = nullptr;
  lxw_format* strict_ = nullptr;
};

}  // namespace

// "List.XLSX" gives Xlsx, while a bare ".xlsx" has no name before its extension and gives nullopt.
std::optional<TReportKind> ReportKindOf(std::u16string_view path) {
  const std::u16string name = AsciiLower(ExtractFileName(path));
  if (name.size() > 5 && std::u16string_view(name).ends_with(u".xlsx")) return TReportKind::Xlsx;
  if (name.size() > 4 && std::u16string_view(name).ends_with(u".csv")) return TReportKind::Csv;
  return std::nullopt;
}

std::vector<TReportRow> ReportRows(const TVerificationResult& result) {
  std::vector<TReportRow> out;
  for (const TFileResult& f : result.Files) {
    for (const TListedRow& l : f.Rows) {
      TReportRow r;
      r.Cells[0] = f.Name;
      r.Cells[1] = l.Caption;
      r.Cells[2] = l.Name;
      r.Cells[3] = l.IdCard;
      r.Cells[4] = l.Mobile;
      r.Cells[5] = JoinHints(RowHints(l, result.Files));
      // A default fault wins over a strict one in the same cell. Names know no strict mark, and
      // the cells not set here stay plain.
      r.Marks[2] = l.NameFault ? 1 : 0;
      r.Marks[3] = l.IdCardFault ? 1 : l.StrictOnlyIdCard() ? 2 : 0;
      r.Marks[4] = l.MobileFault ? 1 : l.StrictOnlyMobile() ? 2 : 0;
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::vector<std::vector<std::u16string>> ReportSummary(const TVerificationResult& result, const TSettings& settings) {
  std::vector<std::vector<std::u16string>> s;
  s.push_back({u"工作簿", u"路径", u"结果", u"有错误的行", u"只有严格校验发现错误的行"});
  for (const TFileResult& f : result.Files) {
    size_t faulty = 0, strictOnly = 0;
    // Relies on every listed row having some fault: one without a default fault counts as strict.
    // Three rows, two of them with default faults, give 2 and 1.
    for (const TListedRow& l : f.Rows) {
      if (l.NameFault || l.IdCardFault || l.MobileFault)
        ++faulty;
      else
        ++strictOnly;
    }
    std::u16string state = f.Status == TFileStatus::TooManyRows
                               ? u"超过规定行数，没有校验（规定行数为 " + Ascii(std::to_string(settings.MaxRow)) + u"）"
                               : f.Rows.empty() ? u"正确" : u"有错误";
    // With no strict check on, the cell is left empty, so that it does not read as a check that
    // found nothing.
    s.push_back({f.Name, f.Path, state, Number(faulty), settings.AnyStrict() ? Number(strictOnly) : u""});
  }
  for (const TRunFailure& f : result.Failures)
    s.push_back({ExtractFileName(f.Path), f.Path, u"无法读取：" + ReplaceAll(f.Message, u"\r\n", u" "), u"", u""});
  for (const std::u16string& p : result.Skipped)
    s.push_back({ExtractFileName(p), p, u"已跳过：这是电子表格程序打开工作簿时留下的临时文件", u"", u""});
  for (const std::u16string& p : result.NotReached) s.push_back({ExtractFileName(p), p, u"没有校验到", u"", u""});
  s.push_back({});
  s.push_back({u"结束语", result.Message.empty() ? std::u16string(u"校验因无法读取工作簿而中止") : result.Message});
  std::u16string strict;
  auto add = [&](bool on, std::u16string_view name) {
    if (!on) return;
    if (!strict.empty()) strict += u"、";
    strict += name;
  };
  add(settings.StrictBirthDate, u"出生日期");
  add(settings.StrictProvince, u"省级代码");
  // Without a gender column there is nothing to compare, so the check is not named as on.
  add(settings.StrictGender && settings.GenderCol >= 0, u"性别");
  add(settings.StrictRepeats, u"跨工作簿重复");
  s.push_back({u"严格校验", strict.empty() ? std::u16string(u"未开启") : strict});
  return s;
}

std::string ReportCsv(const TVerificationResult& result) {
  // The byte order mark lets spreadsheet programs recognise the text as UTF-8.
  std::string out = "\xEF\xBB\xBF";
  auto line = [&](const std::u16string* cells) {
    for (size_t c = 0; c < 6; ++c) {
      if (c) out += ',';
      AppendCsvField(out, cells[c]);
    }
    out += "\r\n";
  };
  std::u16string header[6];
  for (size_t c = 0; c < 6; ++c) header[c] = ReportColumns[c];
  line(header);
  for (const TReportRow& r : ReportRows(result)) line(r.Cells);
  return out;
}

void WriteReport(const TVerificationResult& result, const TSettings& settings, const std::u16string& path,
                 bool replace) {
  const std::optional<TReportKind> kind = ReportKindOf(path);
  if (!kind) throw Error(u"导出文件的扩展名应为 .xlsx 或 .csv：" + path);
  // Saves building a report that would be refused anyway; MoveIntoPlace tests again, since a file
  // may appear meanwhile.
  if (!replace && PathTaken(PathToNative(path))) throw ReportExistsError(u"文件已存在，没有替换：" + path);
  TTempReport temp(path);
  if (*kind == TReportKind::Csv) {
    temp.Write(ReportCsv(result));
  } else {
    // Declared after temp and so destroyed before it: on an exception the workbook is closed
    // first, then its file is deleted.
    TXlsxWriter x(temp.Native(), path);
    x.Rows(ReportRows(result));
    x.Summary(ReportSummary(result, settings));
    x.Close();
  }
  temp.MoveIntoPlace(replace);
}

}  // namespace rc
