// rostercheck: the command-line front end. It drives the same checker core
// and engine as the window program.
//
//   rostercheck check [--config PATH] [--no-title] [--json] [--color WHEN] [--keep-going]
//                     [--password-file PATH] [--hints] [--strict...] [--report FILE [--force]]
//                     [--] FILE...
//   rostercheck dump  [--password-file PATH] [--] FILE
//   rostercheck make  [--config PATH] [--area CODE] [--no-title] [--password-file PATH] [--] FILE...
//   rostercheck config [--config PATH]       (also: rostercheck --show-config)
//
// Exit codes: 0 no fault, 1 faults found or a workbook over the row limit,
// 2 a workbook could not be read, none was checked or a file not be written,
// 64 usage error (a settings file without its [Settings] section included).
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "checker/Engine.h"
#include "checker/Hints.h"
#include "checker/Report.h"
#include "checker/Settings.h"
#include "checker/StrictChecks.h"
#include "checker/Submission.h"
#include "checker/Verification.h"
#include "cli/CliText.h"
#include "cli/Terminal.h"
#include "platform/ConfigPath.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/Utf.h"
#include "workbook/CellText.h"
#include "workbook/ExcelVersion.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"
#include "workbook/Types.h"

#ifndef RC_VERSION
#define RC_VERSION "0"
#endif
// Where the documentation is installed (share/doc/rostercheck).
#ifndef RC_DOCDIR
#define RC_DOCDIR "/usr/local/share/doc/rostercheck"
#endif

namespace rc::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFaults = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;

// The name standing for standard input among the files.
constexpr std::u16string_view kStdinName = u"-";

const char* Synopsis() {
  return Tr(
      "usage: rostercheck check [--config PATH] [--no-title] [--json] [--color WHEN]\n"
      "                         [--keep-going] [--password-file PATH] [--hints]\n"
      "                         [--strict...] [--report FILE [--force]] [--] FILE...\n"
      "       rostercheck dump [--password-file PATH] [--] FILE\n"
      "       rostercheck make [--config PATH] [--area CODE] [--no-title]\n"
      "                        [--password-file PATH] [--] FILE...\n"
      "       rostercheck config [--config PATH]\n"
      "       rostercheck --help | --version\n",
      "用法：rostercheck check [--config 路径] [--no-title] [--json] [--color 何时]\n"
      "                        [--keep-going] [--password-file 路径] [--hints]\n"
      "                        [--strict...] [--report 文件 [--force]] [--] 文件...\n"
      "      rostercheck dump [--password-file 路径] [--] 文件\n"
      "      rostercheck make [--config 路径] [--area 编码] [--no-title]\n"
      "                       [--password-file 路径] [--] 文件...\n"
      "      rostercheck config [--config 路径]\n"
      "      rostercheck --help | --version\n");
}

// Every line within 80 columns (a wide character takes two).
const char* HelpBody() {
  return Tr(
      "\n"
      "Checks personnel rosters (.xls, .xlsx, .xlsm): the name, ID and mobile columns\n"
      "of every data row of each workbook's first sheet, with the same rules and\n"
      "settings as the window program.\n"
      "\n"
      "Commands:\n"
      "  check   check the workbooks; lists the faulty rows per workbook: a line with\n"
      "          the path, then one line per row: row number, name, ID, mobile,\n"
      "          tab-separated; at the end the closing message and, for more than one\n"
      "          file, on standard error a summary (workbooks checked, with faults,\n"
      "          rejected, unreadable, not reached; faulty rows by kind). A workbook\n"
      "          over the row limit (MaxRow) is not checked; its message is shown and\n"
      "          the closing message says errors were found.\n"
      "  dump    print the first sheet of one workbook as the checker sees it: a\n"
      "          header line (# sheets=... first_row=... last_row=...), then one line\n"
      "          per row: the row number and each cell's text, tab-separated, ending\n"
      "          after the row's last non-blank cell; empty rows after the last\n"
      "          non-blank one are one line \"# rows A-B are empty\".\n"
      "          More than 16 empty cells before a text are one field \\> and the\n"
      "          text's column letters (\"1<TAB>\\>XFD<TAB>x\": x at XFD1);\n"
      "          " RC_DOCDIR "/docs/dump.md.\n"
      "  make    write the submission file of every workbook next to it.\n"
      "  config  print the path of the settings file in use, then its values (also\n"
      "          --show-config).\n"
      "\n"
      "Options:\n"
      "  --config PATH         the settings file (default: the Config.ini the window\n"
      "                        uses: beside the program when it is there, else\n"
      "                        $XDG_CONFIG_HOME/rostercheck/Config.ini or\n"
      "                        ~/.config/rostercheck/Config.ini, made from the\n"
      "                        installed default on first use); it must have a\n"
      "                        [Settings] section\n"
      "  --no-title            the first row (row 1) is data, not a title row\n"
      "  --json                (check) write one JSON document instead of lines;\n"
      "                        its fields are described in\n"
      "                        " RC_DOCDIR "/docs/json.md\n"
      "  --color WHEN          (check) colour the faulty fields red: auto (the\n"
      "                        default: when standard output is a terminal, NO_COLOR\n"
      "                        is unset or empty and TERM is not \"dumb\"), always or\n"
      "                        never. Without colour a faulty field is written\n"
      "                        between two asterisks, *like this*; an empty one is\n"
      "                        ** (red \"（空）\" with colour, one of blanks only red\n"
      "                        \"（空格）\")\n"
      "  --keep-going          (check) check every workbook even when one cannot be\n"
      "                        read; each failure goes to standard error, the exit\n"
      "                        status is then 2\n"
      "  --password-file PATH  password of encrypted workbooks: the first line of\n"
      "                        PATH ('-': standard input). Read are .xls with RC4,\n"
      "                        CryptoAPI RC4 or XOR obfuscation, and\n"
      "                        password-protected .xlsx/.xlsm (agile or standard\n"
      "                        AES encryption). Without it an encrypted workbook\n"
      "                        prompts for the password when standard input is a\n"
      "                        terminal\n"
      "  --hints               (check) after each faulty row, one line \"  提示：...\"\n"
      "                        per hint (the right check character, the 18-digit\n"
      "                        form of an old ID, ...); with --json a \"hints\"\n"
      "                        array in each row\n"
      "  --strict              (check) all four stricter checks below; each is off\n"
      "                        by default and also turned on by its key in the\n"
      "                        settings, see\n"
      "                        " RC_DOCDIR "/docs/config.md:\n"
      "  --strict-birth-date   the ID's birth date is a real date, not before 1900,\n"
      "                        not after today\n"
      "  --strict-province     the ID begins with a province-level code (or the 9\n"
      "                        of a foreigner's permanent residence card)\n"
      "  --strict-gender       the gender column (GenderNumber) agrees with the ID's\n"
      "                        17th digit\n"
      "  --strict-repeats      IDs and mobiles repeated across the workbooks of the\n"
      "                        run. A field faulty only under these is marked\n"
      "                        ~like this~ (yellow with colour; ~ inside is written\n"
      "                        \\~), its hint begins \"严格校验：\"\n"
      "  --report FILE         (check) also export the faulty rows with their hints\n"
      "                        to FILE, .xlsx (with a summary sheet) or .csv (UTF-8\n"
      "                        with BOM), by its extension\n"
      "  --force               (check) let --report replace an existing FILE\n"
      "  --area CODE           (make) the area code of the submission files' names\n"
      "                        (default: the settings'); it is written back to the\n"
      "                        settings\n"
      "  -h, --help            show this help and exit\n"
      "  --version             show the version and exit\n"
      "  --                    end of options: what follows are files, also when\n"
      "                        they begin with -\n"
      "\n"
      "FILE '-' is standard input (check and dump, one workbook; its kind is told from\n"
      "its first bytes). Files are opened under exactly the bytes given; a name that\n"
      "is not UTF-8 is shown decoded as GB18030. Owner files that a spreadsheet program\n"
      "leaves beside an open workbook (~$name.xlsx) are skipped with a note.\n"
      "\n"
      "Row numbers: result lines, JSON \"row\" and dump's row lines number the rows as\n"
      "the spreadsheet shows them, from 1. JSON \"last_row\" and \"max_row\" and dump's\n"
      "header fields are indexes from 0, as MaxRow of the settings: MaxRow=1000 allows\n"
      "rows 1 to 1001.\n"
      "Inside texts backslash, tab, line feed and carriage return are written \\\\, \\t,\n"
      "\\n and \\r, other control characters in octal (\\033); without colour an\n"
      "asterisk is written \\*.\n"
      "\n"
      "Exit status: 0 no fault found; 1 faults found or a workbook over the row limit;\n"
      "             2 a workbook could not be read, no workbook was checked, or a file\n"
      "             could not be written (standard output included); 64 usage error\n"
      "             (a settings file without [Settings] included).\n"
      "Environment: NO_COLOR, TERM (colour); LC_ALL, LC_MESSAGES, LANG (zh_* for\n"
      "Chinese texts).\n",
      "\n"
      "校验人员花名册（.xls、.xlsx、.xlsm）：检查每个工作簿第一个工作表中每个数据行\n"
      "的姓名、身份证号码和手机号码，规则和设置与窗口程序相同。\n"
      "\n"
      "命令：\n"
      "  check   校验工作簿；按工作簿列出有错误的行：先是一行路径，然后每行一个数据\n"
      "          行：行号、姓名、身份证号码、手机号码，以 Tab 分隔；最后是结束语，给出\n"
      "          多个文件时标准错误上还有汇总（已校验、有错误、超过行数、无法读取、\n"
      "          没有校验到的工作簿数，各类错误行数）。超过行数限制（MaxRow）的工作\n"
      "          簿不校验，显示其消息，结束语为发现错误。\n"
      "  dump    按校验程序所见输出一个工作簿的第一个工作表：先是一行表头\n"
      "          （# sheets=... first_row=... last_row=...），然后每行：行号和各单元\n"
      "          格的文本，以 Tab 分隔，到该行最后一个非空单元格为止；最后一个非空\n"
      "          行之后的空行合为一行“# rows A-B are empty”。\n"
      "          一个文本之前有超过 16 个空单元格时，这些空单元格写成一个字段：\\>\n"
      "          加该文本所在列的字母（“1<TAB>\\>XFD<TAB>x”：x 在 XFD1）；见\n"
      "          " RC_DOCDIR "/docs/dump.md。\n"
      "  make    为每个工作簿在其旁边生成报送文件。\n"
      "  config  显示正在使用的设置文件的路径和其中的值（也可以用 --show-config）。\n"
      "\n"
      "选项：\n"
      "  --config 路径         设置文件（默认：窗口程序使用的 Config.ini：程序所在\n"
      "                        目录中已有时用它，否则用\n"
      "                        $XDG_CONFIG_HOME/rostercheck/Config.ini 或\n"
      "                        ~/.config/rostercheck/Config.ini，第一次使用时从安装\n"
      "                        的默认设置建立）；其中必须有 [Settings] 一节\n"
      "  --no-title            第一行（第 1 行）是数据，不是标题行\n"
      "  --json                （check）输出一个 JSON 文档而不是文本行，格式见\n"
      "                        " RC_DOCDIR "/docs/json.md\n"
      "  --color 何时          （check）用红色显示错误字段：auto（默认：标准输出是\n"
      "                        终端、NO_COLOR 未设置或为空、TERM 不是“dumb”时）、\n"
      "                        always 或 never。不用颜色时错误字段写在两个星号之间，\n"
      "                        *像这样*；空的错误字段写作 **（用颜色时为红色的\n"
      "                        “（空）”，只有空格的为红色的“（空格）”）\n"
      "  --keep-going          （check）即使有工作簿无法读取也校验其余的工作簿；每个\n"
      "                        失败写到标准错误，退出码为 2\n"
      "  --password-file 路径  加密工作簿的密码：路径所指文件的第一行（'-' 表示标准\n"
      "                        输入）。能读的有 RC4、CryptoAPI RC4 或 XOR 加密的\n"
      "                        .xls，以及有密码保护的 .xlsx/.xlsm（agile 或\n"
      "                        standard AES 加密）。不给时，标准输入是终端则提示\n"
      "                        输入密码\n"
      "  --hints               （check）在每个错误行后面每条提示一行“  提示：...”\n"
      "                        （正确的校验码、旧号码的 18 位号码等）；与 --json\n"
      "                        一起时每行带 \"hints\" 数组\n"
      "  --strict              （check）开启下面全部四项严格校验；每项默认关闭，也\n"
      "                        可以用设置文件中的键开启，见\n"
      "                        " RC_DOCDIR "/docs/config.md：\n"
      "  --strict-birth-date   身份证号码中的出生日期是真实日期，不早于 1900 年，\n"
      "                        不晚于今天\n"
      "  --strict-province     身份证号码以省级行政区划代码开头（或外国人永久居留\n"
      "                        身份证的 9）\n"
      "  --strict-gender       性别一栏（GenderNumber）与身份证号码第 17 位一致\n"
      "  --strict-repeats      同一次校验的各工作簿之间重复的身份证号码和手机号码。\n"
      "                        只有严格校验发现错误的字段写作 ~像这样~（用颜色时\n"
      "                        为黄色；其中的 ~ 写作 \\~），其提示以“严格校验：”开头\n"
      "  --report 文件         （check）同时把错误行和提示导出到文件，按扩展名为\n"
      "                        .xlsx（带汇总工作表）或 .csv（带 BOM 的 UTF-8）\n"
      "  --force               （check）允许 --report 替换已有的文件\n"
      "  --area 编码           （make）报送文件名中的区县编码（默认取设置中的），并\n"
      "                        写回设置文件\n"
      "  -h, --help            显示本帮助并退出\n"
      "  --version             显示版本并退出\n"
      "  --                    选项到此结束：后面都是文件，即使以 - 开头\n"
      "\n"
      "文件 '-' 表示标准输入（check 和 dump，一个工作簿；按开头的字节判断类型）。\n"
      "文件按给出的字节原样打开；不是 UTF-8 的文件名按 GB18030 解码显示。电子表格\n"
      "程序在打开的工作簿旁留下的临时文件（~$名称.xlsx）跳过并给出说明。\n"
      "\n"
      "行号：结果行、JSON 的 \"row\" 和 dump 的数据行按电子表格显示的行号，从 1 数起。\n"
      "JSON 的 \"last_row\"、\"max_row\" 和 dump 表头中的字段是从 0 数起的序号，与设置中\n"
      "的 MaxRow 相同：MaxRow=1000 允许第 1 到 1001 行。\n"
      "文本中的反斜杠、Tab、换行和回车写作 \\\\、\\t、\\n 和 \\r，其他控制字符写作八进制\n"
      "（\\033）；不用颜色时星号写作 \\*。\n"
      "\n"
      "退出码：0 没有发现错误；1 发现错误，或有工作簿超过行数限制；2 有工作簿无法\n"
      "        读取、没有校验任何工作簿或文件无法写入（包括标准输出）；64 用法错误\n"
      "        （包括没有 [Settings] 一节的设置文件）。\n"
      "环境变量：NO_COLOR、TERM（颜色）；LC_ALL、LC_MESSAGES、LANG（zh_* 时用中文）。\n");
}

// -- output

// The first failure writing standard output (errno), 0 while none.
int g_outError = 0;

void Out(std::string_view s) {
  // After the first failed write the rest of the output is dropped, so no later piece can follow a
  // gap. Callers need not test anything: the failure stays in g_outError until Done turns it into
  // the exit code.
  if (g_outError || s.empty()) return;
  // EIO stands in when errno is 0, because a g_outError of 0 would read as success.
  if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) g_outError = errno ? errno : EIO;
}

// Flushes standard output; false once any write to it failed.
bool FlushOut() {
  // Output that stdio has only buffered can still fail here, for instance on a full disk, so a run
  // of successful Out calls does not yet prove that the text was written.
  if (!g_outError && std::fflush(stdout) != 0) g_outError = errno ? errno : EIO;
  if (!g_outError && std::ferror(stdout)) g_outError = EIO;
  return g_outError == 0;
}

// Writes buf out once it holds more than 64 KiB (long listings go out a
// piece at a time).
void OutWhenFull(std::string& buf) {
  // The test follows an append, so a buffer can exceed 65536 bytes by the last row added. Callers
  // must treat buf as possibly emptied afterwards and drop offsets taken before the call.
  if (buf.size() <= (1u << 16)) return;
  Out(buf);
  buf.clear();
}

void Err(const std::string& s) {
  // Standard output is flushed first so that, when both streams go to the same terminal, the
  // message appears after the lines printed before it.
  FlushOut();
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// The exit code, or 2 with a message when standard output could not be
// written: a full disk or a closed pipe never passes for success.
int Done(int code) {
  // A write failure replaces whatever code came in: a check that found faults (1) but could not
  // print them ends with 2.
  if (FlushOut()) return code;
  Err("rostercheck: " + Format(Tr("cannot write to standard output: %s", "无法写入标准输出：%s"),
                               {std::strerror(g_outError)}) +
      "\n");
  return kExitFailed;
}

// Prints the problem with the synopsis and returns the usage status, so callers can write return
// Usage(...).
int Usage(const std::string& problem) {
  Err("rostercheck: " + problem + "\n" + Synopsis() + Tr("(rostercheck --help tells more)\n", "（rostercheck --help 有详细说明）\n"));
  return kExitUsage;
}

// A usage error that is a missing or unfit file, not a mistake in the
// command's form: the problem without the synopsis.
int UsageFile(const std::string& problem) {
  Err("rostercheck: " + problem + "\n" + Tr("(rostercheck --help tells more)\n", "（rostercheck --help 有详细说明）\n"));
  return kExitUsage;
}

// A path as typed, for display: a name that is not UTF-8 decoded as
// GB18030 where it can be (DisplayName), control characters escaped.
std::string Shown(const std::u16string& path) { return EscapeField(DisplayName(path)); }

// Every line of message, each after prefix.
std::string PrefixedLines(const std::string& prefix, const std::u16string& message) {
  const std::string text = MessageText(message);
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    out += prefix + text.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
    if (nl == std::string::npos || nl + 1 == text.size()) break;
    start = nl + 1;
  }
  return out;
}

// A workbook's failure on stderr, each line after the path as typed (the
// record loop's line and the cause below it alike).
void ShowFailure(const std::u16string& path, const std::u16string& message) {
  Err(PrefixedLines("rostercheck: " + Shown(path) + ": ", DisplayName(message)));
}
// A failure that belongs to no workbook.
void ShowFailure(const std::u16string& message) { Err("rostercheck: " + MessageText(DisplayName(message)) + "\n"); }

// -- options

struct TOptions {
  std::string command;
  std::optional<std::string> config;
  bool noTitle = false;
  bool json = false;
  bool keepGoing = false;
  std::string color = "auto";
  std::optional<std::string> passwordFile;
  std::optional<std::string> area;
  bool hints = false;
  bool strictBirthDate = false, strictProvince = false, strictGender = false, strictRepeats = false;
  std::optional<std::string> report;
  bool force = false;
  // In command-line order, which is also the order of checking and of the N/M counter in the
  // progress bar.
  std::vector<std::u16string> files;
};

enum TOptionId : int {
  kOptHelp = 'h',
  kOptConfig = 1000,
  kOptNoTitle,
  kOptJson,
  kOptColor,
  kOptKeepGoing,
  kOptPasswordFile,
  kOptArea,
  kOptPassword,
  kOptVersion,
  kOptHints,
  kOptStrict,
  kOptStrictBirthDate,
  kOptStrictProvince,
  kOptStrictGender,
  kOptStrictRepeats,
  kOptReport,
  kOptForce,
};

const option kLongOptions[] = {
    {"config", required_argument, nullptr, kOptConfig},
    {"no-title", no_argument, nullptr, kOptNoTitle},
    {"json", no_argument, nullptr, kOptJson},
    {"color", required_argument, nullptr, kOptColor},
    {"keep-going", no_argument, nullptr, kOptKeepGoing},
    {"password-file", required_argument, nullptr, kOptPasswordFile},
    {"area", required_argument, nullptr, kOptArea},
    {"hints", no_argument, nullptr, kOptHints},
    {"strict", no_argument, nullptr, kOptStrict},
    {"strict-birth-date", no_argument, nullptr, kOptStrictBirthDate},
    {"strict-province", no_argument, nullptr, kOptStrictProvince},
    {"strict-gender", no_argument, nullptr, kOptStrictGender},
    {"strict-repeats", no_argument, nullptr, kOptStrictRepeats},
    {"report", required_argument, nullptr, kOptReport},
    {"force", no_argument, nullptr, kOptForce},
    // Named so that it is never taken as short for --password-file.
    {"password", optional_argument, nullptr, kOptPassword},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

bool Allowed(int id, const std::string& command) {
  const bool check = command == "check", make = command == "make";
  switch (id) {
    case kOptConfig: return check || make || command == "config";
    case kOptNoTitle: return check || make;
    case kOptJson:
    case kOptColor:
    case kOptKeepGoing:
    case kOptHints:
    case kOptStrict:
    case kOptStrictBirthDate:
    case kOptStrictProvince:
    case kOptStrictGender:
    case kOptStrictRepeats:
    case kOptReport:
    case kOptForce: return check;
    case kOptArea: return make;
    default: return true;
  }
}

// The option as written (its name, without "=value").
std::string OptionName(const char* arg) {
  // "--config=a.ini" becomes "--config", so messages built from the result do not repeat the
  // value. A null argument gives an empty name.
  std::string a = arg ? arg : "";
  if (const size_t eq = a.find('='); eq != std::string::npos) a.resize(eq);
  return a;
}

// Parses the arguments after the command. Returns an error text or empty.
std::string ParseOptions(int argc, char** argv, TOptions& o) {
  // argv[0] is the command.
  ::opterr = 0;
  ::optind = 0;  // a full start of the parser
  for (;;) {
    int index = -1;
    const int c = ::getopt_long(argc, argv, ":h", kLongOptions, &index);
    if (c == -1) break;
    // The option as written: the element just taken, unless that was the
    // option's separate value.
    const std::string written = OptionName(::optind - 1 >= 1 && ::optind - 1 < argc ? argv[::optind - 1] : "");
    const std::string name = index >= 0 ? std::string("--") + kLongOptions[index].name : written;
    if (c == '?') {
      // A shortened name that more than one option of the command begins with.
      if (written.rfind("--", 0) == 0 && written.size() > 2) {
        std::string matches;
        bool exact = false;
        for (const option* op = kLongOptions; op->name; ++op) {
          const std::string full = std::string("--") + op->name;
          if (op->val == kOptPassword || !Allowed(op->val, o.command)) continue;
          if (full == written) exact = true;
          if (full.rfind(written, 0) == 0) matches += (matches.empty() ? "" : ", ") + full;
        }
        if (!exact && matches.find(',') != std::string::npos)
          return Format(Tr("option %s is ambiguous (%s)", "选项 %s 不明确（%s）"), {written, matches});
      }
      if (written.rfind("--", 0) != 0)
        return Format(Tr("unknown option %s for %s", "选项 %s 不适用于 %s 命令"),
                      {"-" + std::string(1, static_cast<char>(::optopt)), o.command});
      // A switch given a value: --json=x.
      for (const option* op = kLongOptions; op->name; ++op)
        if (op->has_arg == no_argument && written == std::string("--") + op->name && Allowed(op->val, o.command))
          return Format(Tr("option %s takes no value", "选项 %s 不接受值"), {written});
      return Format(Tr("unknown option %s for %s", "选项 %s 不适用于 %s 命令"), {written, o.command});
    }
    if (c == ':') {
      switch (::optopt) {
        case kOptConfig: return Tr("option --config needs a PATH", "选项 --config 缺少路径");
        case kOptColor: return Tr("option --color needs auto, always or never", "选项 --color 缺少取值（auto、always 或 never）");
        case kOptPasswordFile: return Tr("option --password-file needs a PATH", "选项 --password-file 缺少路径");
        case kOptArea: return Tr("option --area needs a CODE", "选项 --area 缺少区县编码");
        case kOptReport: return Tr("option --report needs a FILE", "选项 --report 缺少文件");
        default: return Format(Tr("option %s needs a value", "选项 %s 缺少值"), {name});
      }
    }
    if (c == kOptPassword)
      return Tr("a password is never taken as an argument; use --password-file PATH",
                "密码不能写在命令行上；请用 --password-file 路径");
    if (!Allowed(c, o.command))
      return Format(Tr("unknown option %s for %s", "选项 %s 不适用于 %s 命令"), {name, o.command});
    switch (c) {
      case kOptConfig: o.config = ::optarg; break;
      case kOptNoTitle: o.noTitle = true; break;
      case kOptJson: o.json = true; break;
      case kOptKeepGoing: o.keepGoing = true; break;
      case kOptColor: {
        const std::string v = ::optarg;
        if (v != "auto" && v != "always" && v != "never")
          return Format(Tr("option --color takes auto, always or never, not \"%s\"",
                           "选项 --color 的取值是 auto、always 或 never，不是“%s”"),
                        {v});
        o.color = v;
        break;
      }
      case kOptPasswordFile: o.passwordFile = ::optarg; break;
      case kOptArea: o.area = ::optarg; break;
      case kOptHints: o.hints = true; break;
      case kOptStrict: o.strictBirthDate = o.strictProvince = o.strictGender = o.strictRepeats = true; break;
      case kOptStrictBirthDate: o.strictBirthDate = true; break;
      case kOptStrictProvince: o.strictProvince = true; break;
      case kOptStrictGender: o.strictGender = true; break;
      case kOptStrictRepeats: o.strictRepeats = true; break;
      case kOptReport: {
        o.report = ::optarg;
        if (!ReportKindOf(NativeToUtf16(*o.report)))
          return Format(Tr("option --report takes a FILE ending in .xlsx or .csv, not \"%s\"",
                           "选项 --report 的文件应以 .xlsx 或 .csv 结尾，不是“%s”"),
                        {Shown(NativeToUtf16(*o.report))});
        break;
      }
      case kOptForce: o.force = true; break;
      default: break;  // --help and --version were taken before
    }
  }
  for (int i = ::optind; i < argc; ++i) o.files.push_back(NativeToUtf16(argv[i]));
  return {};
}

// What the files ask of the command: a usage problem or empty.
std::string CheckFiles(const TOptions& o) {
  if (o.command == "config") return o.files.empty() ? std::string() : Tr("config takes no FILE", "config 不接受工作簿");
  if (o.files.empty()) return Tr("no workbook given", "没有给出工作簿");
  if (o.force && !o.report) return Tr("--force goes with --report FILE", "--force 要与 --report 文件一起使用");
  // (a missing workbook is told without the synopsis, see Main)
  if (o.command == "dump" && o.files.size() != 1) return Tr("dump takes exactly one FILE", "dump 只接受一个文件");
  size_t fromStdin = 0;
  for (const auto& f : o.files) fromStdin += f == kStdinName;
  if (fromStdin && o.command == "make")
    return Tr("make writes beside each workbook, so it takes no workbook from standard input (-)",
              "make 把报送文件写在工作簿旁边，不能从标准输入（-）读工作簿");
  if (fromStdin > 1) return Tr("standard input (-) holds one workbook only", "标准输入（-）只能给出一个工作簿");
  if (fromStdin && o.passwordFile && *o.passwordFile == "-")
    return Tr("the workbook and the password cannot both come from standard input",
              "工作簿和密码不能都从标准输入读");
  return {};
}

// -- settings file

// The settings file of a run: --config as given, which must be a usable
// settings file (a usage error otherwise), else the default location, made
// from the installed default on first use (said once on stderr). Returns
// the exit status that ends the run when there is one.
std::optional<int> SettingsFileOf(const TOptions& o, std::u16string& path, TConfigUse use = TConfigUse::ReadAndWrite) {
  if (o.config) {
    path = NativeToUtf16(*o.config);
    if (auto problem = ExplicitConfigProblem(path)) return UsageFile("--config: " + MessageText(DisplayName(*problem)));
    return std::nullopt;
  }
  try {
    const TPreparedConfig c = PrepareDefaultConfig(use);
    path = c.Path;
    if (!c.CreatedFrom.empty())
      Err("rostercheck: " +
          Format(Tr("created the settings file from %s:", "已从 %s 建立设置文件："), {Utf16ToUtf8(c.CreatedFrom)}) +
          "\n" + Utf16ToUtf8(c.Path) + "\n");
  } catch (const Error& e) {
    ShowFailure(e.message());
    return kExitFailed;
  }
  return std::nullopt;
}

// The settings of a run; a refused file ends it with status 2.
std::optional<int> LoadRunSettings(const TOptions& o, TSettings& settings) {
  std::u16string path;
  if (auto status = SettingsFileOf(o, path)) return status;
  try {
    settings = LoadSettings(path);
  } catch (const Error& e) {
    ShowFailure(e.message());
    return kExitFailed;
  }
  // A file that is no settings file is never taken for one (nor written).
  if (auto problem = SettingsSectionProblem(settings)) {
    ShowFailure(*problem);
    return kExitUsage;
  }
  return std::nullopt;
}

// rostercheck config: the path in use, then each key as the programs take
// it; "(default)" marks a key missing from the file or unreadable there.
int RunConfig(const TOptions& o) {
  std::u16string path;
  if (auto status = SettingsFileOf(o, path, TConfigUse::ReadOnly)) return *status;
  TIniContents ini;
  try {
    ini = TIniFile(path).Read();
  } catch (const Error& e) {
    ShowFailure(e.message());
    return kExitFailed;
  }
  if (!ini.HasSection(u"Settings")) {
    TSettings none;
    none.FileName = path;
    none.NoSettingsSection = ReadSettingsBytes(path).has_value();
    if (auto problem = SettingsSectionProblem(none)) {
      ShowFailure(*problem);
      return kExitUsage;
    }
  }
  Out(EscapeField(path) + "\n");
  auto show = [&](const char16_t* key, bool integer, std::u16string_view def) {
    const auto raw = ini.Find(u"Settings", key);
    std::u16string value = raw ? *raw : std::u16string(def);
    std::string note;
    if (!raw) {
      note = Tr(" (default)", "（默认值）");
    } else if (integer) {
      if (auto n = IniStrToInt(*raw)) {
        value = Ascii(std::to_string(*n));
      } else {
        value = std::u16string(def);
        note = Format(Tr(" (default: \"%s\" is no number)", "（默认值：“%s”不是数字）"), {EscapeField(*raw)});
      }
    }
    Out(Utf16ToUtf8(key) + "=" + EscapeField(value) + note + "\n");
  };
  const TSettings defaults;
  auto number = [](int n) { return Ascii(std::to_string(n)); };
  show(u"IdCardNumber", true, number(defaults.IdCardCol));
  show(u"MobileNumber", true, number(defaults.MobileCol));
  show(u"UserNameNumber", true, number(defaults.UserNameCol));
  show(u"AreaCode", false, defaults.AreaCode);
  show(u"isAnsi", true, number(defaults.isAnsi ? 1 : 0));
  show(u"MaxRow", true, number(defaults.MaxRow));
  show(u"MakeDate", false, u"");
  show(u"SerialNum", true, u"0");
  // The keys of the stricter checks, when the file has any of them.
  const char16_t* const strictKeys[] = {u"StrictBirthDate", u"StrictProvince", u"StrictGender", u"StrictRepeats",
                                        u"GenderNumber"};
  bool anyStrict = false;
  for (const char16_t* k : strictKeys) anyStrict |= ini.Find(u"Settings", k).has_value();
  if (anyStrict) {
    show(u"StrictBirthDate", true, number(defaults.StrictBirthDate ? 1 : 0));
    show(u"StrictProvince", true, number(defaults.StrictProvince ? 1 : 0));
    show(u"StrictGender", true, number(defaults.StrictGender ? 1 : 0));
    show(u"StrictRepeats", true, number(defaults.StrictRepeats ? 1 : 0));
    show(u"GenderNumber", true, number(defaults.GenderCol));
  }
  return Done(kExitOk);
}

bool PreparePassword(const TOptions& o, TReadSetup& setup) {
  // Without a password file Password stays unset, and that is the state in which TReadSetup::Apply
  // installs the prompt. An empty first line, by contrast, sets an empty password and suppresses
  // the prompt.
  if (!o.passwordFile) return true;
  try {
    setup.Password = ReadPasswordFile(*o.passwordFile);
  } catch (const Error& e) {
    ShowFailure(e.message());
    // The message has been shown already; callers just return the failure status.
    return false;
  }
  return true;
}

// -- standard input as a workbook

// The workbook read from standard input, when "-" is among the files.
std::optional<std::vector<uint8_t>> g_stdinWorkbook;

// The most a workbook read from standard input may hold (a file has no
// such bound: it is read where it lies, not held in memory).
constexpr size_t kMaxStdinBytes = size_t{256} << 20;
static_assert(kMaxStdinBytes == 268435456, "the message below names the bound");

// Whether the first bytes may open a workbook that the readers take: a ZIP
// package, a compound file, or a BIFF file's BOF record. Anything else is
// refused by the legacy reader with the same message.
bool MayBeWorkbook(const uint8_t* b, size_t n) {
  if (n >= 4 && b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5) && (b[3] == 4 || b[3] == 6)) return true;
  if (n >= 4 && b[0] == 0xD0 && b[1] == 0xCF && b[2] == 0x11 && b[3] == 0xE0) return true;
  return n >= 4 && b[0] == 0x09;
}

// Reads standard input whole, up to kMaxStdinBytes; its first bytes must
// be able to open a workbook, so that what is none is refused at once.
// Raises rc::Error when it cannot be read or is refused.
std::vector<uint8_t> ReadStdin() {
  std::vector<uint8_t> bytes;
  uint8_t buf[1 << 16];
  bool sniffed = false;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("Read error: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > kMaxStdinBytes)
      throw Error(
          "Standard input holds more than 268435456 bytes, more than a workbook read from it may hold; give the "
          "workbook as a file");
    bytes.insert(bytes.end(), buf, buf + n);
    if (!sniffed && bytes.size() >= 4) {
      if (!MayBeWorkbook(bytes.data(), bytes.size())) throw Error("The file is not an Excel workbook");
      sniffed = true;
    }
  }
  return bytes;
}

// Reads the component: from its file, or from standard input's bytes for
// "-", whose reader is chosen by the first bytes (a ZIP package is an Open
// XML workbook; anything else goes to the legacy reader, which tells a
// compound file from a plain BIFF file and refuses what is neither).
void ReadWorkbook(TTabulon4& xls) {
  // Installed as the run's read function for check and called directly by dump. Ordinary files
  // take this first branch; the name "-" goes on only when Main has stored the bytes of standard
  // input.
  if (xls.Filename() != kStdinName || !g_stdinWorkbook) {
    xls.Read();
    return;
  }
  const std::vector<uint8_t>& b = *g_stdinWorkbook;
  // The vector is not changed after Main fills it, so this pointer and size hold for as long as m
  // is read.
  MemoryStream m(b.data(), b.size());
  // "PK" 3 4 begins a ZIP entry and "PK" 5 6 an archive without entries. The size is tested first,
  // so input shorter than four bytes goes to the legacy reader without an access past its end.
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5) && (b[3] == 4 || b[3] == 6)) {
    xls.LoadFromStreamXML(m);
    // Reached only when loading succeeded, since an error leaves by exception. RunDump prints this
    // version in its header line.
    xls.SetVersion(xvExcel2007);
  } else {
    xls.LoadFromStream(&m);
  }
}

// -- check

constexpr std::string_view kRed = "\x1b[31m", kYellow = "\x1b[33m", kBold = "\x1b[1m", kReset = "\x1b[0m";

// How the rows of a run are written.
struct TRowStyle {
  bool color = false;
  bool hints = false;
  bool strict = false;  // stricter checks on: ~ marks their faults
  const std::vector<TFileResult>* files = nullptr;
};

// Without colour and with the stricter checks on, a tilde inside a field is
// written \~ (it marks their faults).
std::string EscapeTilde(std::string s) {
  for (size_t at = 0; (at = s.find('~', at)) != std::string::npos; at += 2) s.insert(at, 1, '\\');
  return s;
}

// faulty: 0 none, 1 a fault of the default rules, 2 of a stricter check only.
std::string FieldText(std::u16string_view text, int faulty, const TRowStyle& style) {
  if (!style.color) {
    if (!style.strict) return faulty ? MarkedField(text) : EscapeField(text, true);
    if (faulty == 1) return EscapeTilde(MarkedField(text));
    if (faulty == 2) return "~" + EscapeTilde(EscapeField(text, true)) + "~";
    return EscapeTilde(EscapeField(text, true));
  }
  if (!faulty) return EscapeField(text);
  // An empty faulty field would show no colour at all, nor one of blanks only.
  const std::string shown = text.empty()      ? std::string("（空）")
                            : OnlyBlanks(text) ? Utf16ToUtf8(BlankFieldText)
                                               : EscapeField(text);
  return std::string(faulty == 1 ? kRed : kYellow) + shown + std::string(kReset);
}

void PrintFile(const TFileResult& f, const TRowStyle& style) {
  const bool color = style.color;
  if (f.Status == TFileStatus::TooManyRows) {
    Out(EscapedMessageLines(f.RowLimitMessage) + "\n");
    return;
  }
  if (f.Rows.empty()) return;
  const std::string name = EscapeField(DisplayName(f.Path), !color);
  Out(color ? std::string(kBold) + name + std::string(kReset) + "\n" : name + "\n");
  std::string buf;
  for (const TListedRow& r : f.Rows) {
    buf += Utf16ToUtf8(r.Caption);
    buf += '\t';
    buf += FieldText(r.Name, r.NameFault ? 1 : 0, style);
    buf += '\t';
    buf += FieldText(r.IdCard, r.IdCardFault ? 1 : r.StrictOnlyIdCard() ? 2 : 0, style);
    buf += '\t';
    buf += FieldText(r.Mobile, r.MobileFault ? 1 : r.StrictOnlyMobile() ? 2 : 0, style);
    buf += '\n';
    if (style.hints)
      for (const THint& h : RowHints(r, *style.files)) buf += "  提示：" + EscapeField(HintText(h)) + "\n";
    OutWhenFull(buf);
  }
  Out(buf);
  FlushOut();
}

const char* FieldKey(int subItem) { return subItem == siMobile ? "mobile" : subItem == siIdCard ? "id" : "name"; }

// What a row of the JSON document holds beyond the default fields.
struct TJsonExtras {
  bool strict = false;  // the stricter checks' faults ("strict")
  bool hints = false;   // the hints ("hints")
};

void AppendJsonRow(std::string& j, const TListedRow& r, bool first, const std::vector<TFileResult>& files,
                   const TJsonExtras& extras) {
  j += first ? "\n        " : ",\n        ";
  j += "{ \"row\": ";
  j += std::to_string(static_cast<uint64_t>(r.RowIndex) + 1);
  j += ", \"name\": ";
  AppendJsonString(j, r.Name);
  j += ", \"id\": ";
  AppendJsonString(j, r.IdCard);
  j += ", \"mobile\": ";
  AppendJsonString(j, r.Mobile);
  j += ", \"faults\": [";
  bool none = true;
  auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!none) j += ", ";
    none = false;
    j += '"';
    j += name;
    j += '"';
  };
  add(r.MobileFault, "mobile");
  add(r.IdCardFault, "id");
  add(r.NameFault, "name");
  j += ']';
  if (extras.strict) {
    j += ", \"strict\": [";
    none = true;
    add(r.Strict & sfBirthDate, "birth_date");
    add(r.Strict & sfProvince, "province");
    add(r.Strict & sfGender, "gender");
    add(r.Strict & sfIdRepeat, "id_across");
    add(r.Strict & sfMobileRepeat, "mobile_across");
    j += ']';
  }
  if (!extras.hints) {
    j += " }";
    return;
  }
  j += ", \"hints\": [";
  const std::vector<THint> hints = RowHints(r, files);
  for (size_t k = 0; k < hints.size(); ++k) {
    j += k ? ", " : "";
    j += "{ \"field\": \"";
    j += FieldKey(hints[k].SubItem);
    j += "\", \"strict\": ";
    j += hints[k].Strict ? "true" : "false";
    j += ", \"text\": ";
    AppendJsonString(j, hints[k].Text);
    j += " }";
  }
  j += "] }";
}

// "path" as shown, and "path_bytes" with the bytes of a path that is not
// UTF-8 (base64), for scripts to open it by.
std::string JsonPath(const std::u16string& path) {
  std::string j = "\"path\": " + JsonString(DisplayName(path));
  if (HasNonUtf8Bytes(path)) {
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string b = PathToNative(path);
    std::string e;
    for (size_t i = 0; i < b.size(); i += 3) {
      uint32_t v = static_cast<uint8_t>(b[i]) << 16;
      if (i + 1 < b.size()) v |= static_cast<uint8_t>(b[i + 1]) << 8;
      if (i + 2 < b.size()) v |= static_cast<uint8_t>(b[i + 2]);
      e += kB64[v >> 18];
      e += kB64[(v >> 12) & 63];
      e += i + 1 < b.size() ? kB64[(v >> 6) & 63] : '=';
      e += i + 2 < b.size() ? kB64[v & 63] : '=';
    }
    j += ", \"path_bytes\": \"" + e + "\"";
  }
  return j;
}

std::string JsonFailure(const TRunFailure& f) {
  return "{ " + JsonPath(f.Path) + ", \"message\": " + JsonString(f.Message) + " }";
}

std::string JsonPaths(const std::vector<std::u16string>& paths) {
  std::string j = "[";
  for (size_t i = 0; i < paths.size(); ++i) j += (i ? ", { " : " { ") + JsonPath(paths[i]) + " }";
  return j + (paths.empty() ? "]" : " ]");
}

std::string JsonSummary(const TRunSummary& s) {
  auto n = [](size_t v) { return std::to_string(v); };
  return "{ \"checked\": " + n(s.Checked) + ", \"with_faults\": " + n(s.WithFaults) + ", \"rejected\": " +
         n(s.Rejected) + ", \"unreadable\": " + n(s.Unreadable) + ", \"skipped\": " + n(s.Skipped) +
         ",\n    \"not_reached\": " + JsonPaths(s.NotReached) + ",\n    \"faulty_rows\": { \"name\": " +
         n(s.NameRows) + ", \"id\": " + n(s.IdCardRows) + ", \"mobile\": " + n(s.MobileRows) +
         ", \"repeat\": " + n(s.RepeatRows) + " } }";
}

// The JSON document of a run, written to standard output a piece at a time.
void WriteJson(const TVerificationResult& res, int maxRow, const TJsonExtras& extras) {
  std::string j = "{\n  \"files\": [";
  for (size_t i = 0; i < res.Files.size(); ++i) {
    const TFileResult& f = res.Files[i];
    const bool rejected = f.Status == TFileStatus::TooManyRows;
    j += i ? ",\n    " : "\n    ";
    j += "{ " + JsonPath(f.Path) + ", \"name\": " + JsonString(f.Name) + ",\n      \"status\": \"" +
         (rejected ? "too_many_rows" : "checked") + "\", \"last_row\": " + std::to_string(f.LastRow) +
         ", \"max_row\": " + std::to_string(maxRow) + ",\n      ";
    if (rejected) j += "\"message\": " + JsonString(f.RowLimitMessage) + ",\n      ";
    j += "\"rows\": [";
    for (size_t k = 0; k < f.Rows.size(); ++k) {
      AppendJsonRow(j, f.Rows[k], k == 0, res.Files, extras);
      OutWhenFull(j);
    }
    j += f.Rows.empty() ? "] }" : "\n      ] }";
  }
  j += res.Files.empty() ? "],\n" : "\n  ],\n";
  j += "  \"failed\": ";
  j += res.Failed() ? JsonFailure(*res.Failed()) : std::string("null");
  j += ",\n  \"failures\": [";
  for (size_t i = 0; i < res.Failures.size(); ++i) j += (i ? ",\n    " : "\n    ") + JsonFailure(res.Failures[i]);
  j += res.Failures.empty() ? "]" : "\n  ]";
  j += ",\n  \"skipped\": " + JsonPaths(res.Skipped);
  j += ",\n  \"summary\": " + JsonSummary(res.Summary());
  j += ",\n  \"errors\": ";
  j += res.Incomplete() ? "true" : "false";
  j += ",\n  \"message\": ";
  j += res.Message.empty() ? std::string("null") : JsonString(res.Message);
  j += "\n}\n";
  Out(j);
}

// The note on an owner file passed over.
void ShowSkipped(const std::u16string& path) {
  Err("rostercheck: " + Shown(path) + ": " +
      Tr("skipped: the owner file of a workbook open in a spreadsheet program, no workbook",
         "已跳过：这是电子表格程序打开工作簿时留下的临时文件，不是工作簿") +
      "\n");
}

// The summary of a run on standard error, after the closing message: how
// many workbooks were checked and what became of the others (those never
// reached by name), and the faulty rows by kind.
std::string SummaryText(const TRunSummary& s) {
  auto n = [](size_t v) { return std::to_string(v); };
  std::string t = "rostercheck: " +
                  Format(Tr("%s checked (%s with faulty rows), %s rejected for their rows, %s unreadable",
                            "已校验 %s 个工作簿（%s 个有错误行），%s 个超过行数限制未校验，%s 个无法读取"),
                         {n(s.Checked), n(s.WithFaults), n(s.Rejected), n(s.Unreadable)});
  if (s.Skipped) t += Format(Tr(", %s owner files skipped", "，跳过 %s 个临时文件"), {n(s.Skipped)});
  if (!s.NotReached.empty()) t += Format(Tr(", %s not reached", "，%s 个没有校验到"), {n(s.NotReached.size())});
  t += "\n";
  if (s.NameRows || s.IdCardRows || s.MobileRows || s.RepeatRows)
    t += "rostercheck: " +
         Format(Tr("faulty rows: name %s, ID %s, mobile %s, repeat %s", "错误行：姓名 %s，身份证号码 %s，手机号码 %s，重复 %s"),
                {n(s.NameRows), n(s.IdCardRows), n(s.MobileRows), n(s.RepeatRows)}) +
         "\n";
  if (s.StrictRows)
    t += "rostercheck: " + Format(Tr("rows with a stricter check's fault: %s", "严格校验发现问题的行：%s"), {n(s.StrictRows)}) +
         "\n";
  for (const std::u16string& p : s.NotReached)
    t += "rostercheck: " + Format(Tr("not reached: %s", "没有校验到：%s"), {Shown(p)}) + "\n";
  return t;
}

bool ColorWanted(const std::string& when) {
  // always and never decide before the environment is looked at. Under auto an empty NO_COLOR
  // counts as unset, and a missing TERM does not rule colour out.
  if (when == "always") return true;
  if (when == "never") return false;
  const char* nc = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return StdoutIsTerminal() && !(nc && *nc) && !(term && std::strcmp(term, "dumb") == 0);
}

int RunCheck(const TOptions& o) {
  TSettings settings;
  if (auto status = LoadRunSettings(o, settings)) return *status;
  if (auto problem = ColumnSettingsProblem(settings)) {
    ShowFailure(*problem);
    return kExitUsage;
  }
  settings.StrictBirthDate |= o.strictBirthDate;
  settings.StrictProvince |= o.strictProvince;
  settings.StrictGender |= o.strictGender;
  settings.StrictRepeats |= o.strictRepeats;
  std::u16string reportPath;
  if (o.report) {
    // Said before the run rather than after it.
    reportPath = NativeToUtf16(*o.report);
    struct stat st {};
    if (!o.force && ::lstat(o.report->c_str(), &st) == 0) {
      Err("rostercheck: " + Format(Tr("%s exists; --force replaces it", "%s 已存在；要替换它请加 --force"), {Shown(reportPath)}) + "\n");
      return kExitFailed;
    }
  }
  const bool color = !o.json && ColorWanted(o.color);
  TReadSetup setup;
  if (!PreparePassword(o, setup)) return kExitFailed;
  TProgressBar bar;
  setup.Progress = &bar;

  TVerificationRun run(settings, !o.noTitle);
  run.KeepGoing = o.keepGoing;
  size_t next = 0;
  run.ReadWorkbook = ReadWorkbook;
  run.Events.OnPrepare = [&](TTabulon4& xls, const std::u16string& path) {
    setup.Apply(xls, path, next++, o.files.size());
  };
  run.Events.OnReadDone = [&](const std::u16string&) { bar.Finish(); };
  TRowStyle style{color, o.hints, settings.AnyStrict(), &run.Result().Files};
  if (!o.json) run.Events.OnFileDone = [&](const TFileResult& f, int) { PrintFile(f, style); };
  run.Events.OnFailure = [&](const TRunFailure& f) { ShowFailure(f.Path, f.Message); };
  run.Events.OnSkipped = [&](const std::u16string& path) { ShowSkipped(path); };
  const TVerificationResult& res = run.Run(o.files);
  setup.ForgetPassword();

  bool reportFailed = false;
  if (o.report) {
    try {
      WriteReport(res, settings, reportPath, o.force);
    } catch (const Error& e) {
      ShowFailure(e.message());
      reportFailed = true;
    }
  }
  if (o.json) {
    WriteJson(res, settings.MaxRow, TJsonExtras{settings.AnyStrict(), o.hints});
  } else {
    if (!res.Message.empty()) Out(Utf16ToUtf8(res.Message) + "\n");
    // With one workbook its lines and the closing message say it all.
    if (o.files.size() > 1) Err(SummaryText(res.Summary()));
  }
  // Nothing checked at all (every file skipped) is no success either.
  const bool nothing = res.Files.empty();
  return Done(res.Failed() || nothing || reportFailed ? kExitFailed : res.Errors() ? kExitFaults : kExitOk);
}

// -- dump

const char* VersionName(TExcelVersion v) {
  // Indexed by the numeric value of the version, so the names must stay in the order of the
  // enumeration. A value outside the table gives "xvNone".
  static const char* const names[] = {"xvNone",     "xvExcelUnknown", "xvExcel21", "xvExcel30",
                                      "xvExcel40",  "xvExcel50",      "xvExcel97", "xvExcel2007"};
  const int i = static_cast<int>(v);
  return i >= 0 && i < static_cast<int>(std::size(names)) ? names[i] : "xvNone";
}

// More empty cells than this before a text in a dump row are written as
// one field "\>" + the text's column letters (docs/dump.md).
constexpr int64_t kDumpGapFields = 16;

// The column letters of a 0-based column index, as a spreadsheet shows
// them (0 "A", 16383 "XFD").
std::string ColumnLetters(uint32_t col) {
  std::string s;
  for (uint32_t n = col + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
}

int RunDump(const TOptions& o) {
  TReadSetup setup;
  if (!PreparePassword(o, setup)) return kExitFailed;
  TProgressBar bar;
  setup.Progress = &bar;
  const std::u16string& path = o.files[0];
  TTabulon4 xls;
  xls.SetFilename(path);
  setup.Apply(xls, path);
  std::optional<std::u16string> failure;
  try {
    ReadWorkbook(xls);
  } catch (const Error& e) {
    failure = e.message();
  }
  bar.Finish();
  setup.ForgetPassword();
  if (failure) {
    ShowFailure(path, *failure);
    return Done(kExitFailed);
  }
  TSheet& sheet = xls.GetSheet(0);
  Out("# sheets=" + std::to_string(xls.Sheets().Count()) + " sheet=" + EscapeField(sheet.Name()) +
      " version=" + VersionName(xls.Version()) + " first_row=" + std::to_string(sheet.FirstRow()) +
      " last_row=" + std::to_string(sheet.LastRow()) + " first_col=" + std::to_string(sheet.FirstCol()) +
      " last_col=" + std::to_string(sheet.LastCol()) + "\n");
  // The store holds nothing beyond its capacity, whatever the dimension
  // says; a row's line ends after its last non-blank cell, and the rows
  // past the last one holding such a cell are said in one line.
  const int64_t lastRow = std::min<int64_t>(EffectiveLastRow(sheet), kStoreMaxRow);
  const int64_t lastText = std::min<int64_t>(sheet.LastNonBlankRow(), lastRow);
  const int64_t lastCol = std::min<int64_t>(sheet.LastNonBlankCol(), kStoreMaxCol);
  std::string buf;
  std::u16string text;
  for (int64_t r = 0; r <= lastText && !g_outError; ++r) {
    buf += std::to_string(r + 1);
    // Only the cells the row holds are visited: a field per column up to
    // each non-empty text, or, before a text after more than
    // kDumpGapFields empty cells, one field naming its column.
    int64_t prev = -1;  // the column of the last text written
    sheet.FCells.ForEachInRow(static_cast<int32_t>(r), [&](const TCell* cell) {
      const int64_t c = cell->FCol;
      if (c > lastCol) return;
      CellTextTo(cell, text);
      if (text.empty()) return;
      if (c - prev - 1 > kDumpGapFields) {
        buf += "\t\\>";
        buf += ColumnLetters(static_cast<uint32_t>(c));
        buf += '\t';
      } else {
        buf.append(static_cast<size_t>(c - prev), '\t');
      }
      buf += EscapeField(text);
      prev = c;
    });
    buf += '\n';
    OutWhenFull(buf);
  }
  if (lastText < lastRow) {
    const int64_t from = lastText + 2, to = lastRow + 1;
    buf += "# rows " + std::to_string(from) + "-" + std::to_string(to) + " are empty\n";
  }
  Out(buf);
  return Done(kExitOk);
}

// -- make

int RunMake(const TOptions& o) {
  TSettings settings;
  if (auto status = LoadRunSettings(o, settings)) return *status;
  TSubmissionOptions opts;
  opts.IniPath = settings.FileName;
  opts.AreaCode = o.area ? Utf8ToUtf16(*o.area) : settings.AreaCode;
  opts.HasTitle = !o.noTitle;
  opts.IsAnsi = settings.isAnsi;
  if (auto problem = AreaCodeProblem(opts.AreaCode)) {
    ShowFailure(*problem);
    return kExitUsage;
  }
  TReadSetup setup;
  if (!PreparePassword(o, setup)) return kExitFailed;
  TProgressBar bar;
  setup.Progress = &bar;
  int status = kExitOk;
  size_t next = 0;
  std::u16string current;
  try {
    MakeSubmissionFiles(
        o.files, opts,
        [&](const std::u16string& written) {
          bar.Finish();
          Out(Shown(written) + "\n");
          FlushOut();
        },
        [&](TTabulon4& xls) {
          current = xls.Filename();
          setup.Apply(xls, current, next++, o.files.size());
        },
        [&](const std::u16string& path) {
          ++next;
          ShowSkipped(path);
        });
    Out(Utf16ToUtf8(MsgSubmissionDone) + "\n");
  } catch (const Error& e) {
    bar.Finish();
    if (current.empty())
      ShowFailure(e.message());
    else
      ShowFailure(current, e.message());
    status = kExitFailed;
  }
  setup.ForgetPassword();
  return Done(status);
}

bool IsHelp(const char* a) { return std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0; }

int Main(int argc, char** argv) {
  // Widths of wide characters for the progress line (the engine keeps to
  // its own conversions).
  std::setlocale(LC_CTYPE, "");
  // -h and --help anywhere before "--"; --version likewise.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (IsHelp(argv[i]) || (i == 1 && std::strcmp(argv[i], "help") == 0)) {
      Out(std::string(Synopsis()) + HelpBody());
      return Done(kExitOk);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      Out("rostercheck " RC_VERSION "\n");
      return Done(kExitOk);
    }
  }
  if (argc < 2) return Usage(Tr("no command given", "没有给出命令"));
  TOptions o;
  o.command = argv[1];
  if (o.command == "--show-config") o.command = "config";
  if (o.command != "check" && o.command != "dump" && o.command != "make" && o.command != "config") {
    if (!o.command.empty() && o.command[0] == '-')
      return Usage(Format(Tr("a command comes first, not the option %s", "第一个参数应是命令，而不是选项 %s"),
                          {OptionName(argv[1])}));
    return Usage(Format(Tr("unknown command \"%s\"", "未知的命令“%s”"), {Shown(NativeToUtf16(o.command))}));
  }
  if (std::string problem = ParseOptions(argc - 1, argv + 1, o); !problem.empty()) return Usage(problem);
  if (std::string problem = CheckFiles(o); !problem.empty())
    return o.files.empty() && o.command != "config" ? UsageFile(problem) : Usage(problem);
  InstallReaders();
  for (const auto& f : o.files) {
    if (f != kStdinName) continue;
    try {
      g_stdinWorkbook = ReadStdin();
    } catch (const Error& e) {
      ShowFailure(f, e.message());
      return kExitFailed;
    }
  }
  if (o.command == "check") return RunCheck(o);
  if (o.command == "dump") return RunDump(o);
  if (o.command == "config") return RunConfig(o);
  return RunMake(o);
}

}  // namespace
}  // namespace rc::cli

int main(int argc, char** argv) {
  try {
    // The commands handle their expected errors themselves; this catches what escapes them. The
    // rc::Error handler uses the UTF-16 message directly, while other standard exceptions, such as
    // std::bad_alloc, are shown by their what() text.
    return rc::cli::Main(argc, argv);
  } catch (const rc::Error& e) {
    rc::cli::ShowFailure(e.message());
  } catch (const std::exception& e) {
    rc::cli::ShowFailure(rc::Utf8ToUtf16(e.what()));
  }
  // The same value as kExitFailed, so an escaped error looks to a script like other failures.
  return 2;
}
