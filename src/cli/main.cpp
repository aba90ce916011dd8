// rostercheck: the command-line front end. It drives the same checker core
// and engine as the window program.
//
//   rostercheck check [--config PATH] [--no-title] [--json] [--color auto|always|never]
//                     [--password-file PATH] FILE...
//   rostercheck dump  [--password-file PATH] FILE
//   rostercheck make  [--config PATH] [--area CODE] [--no-title] [--password-file PATH] FILE...
//   rostercheck config [--config PATH]       (also: rostercheck --show-config)
//
// Exit codes: 0 no fault, 1 faults found or a workbook over the row limit,
// 2 a workbook could not be read or a file not be written, 64 usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "checker/Engine.h"
#include "checker/Settings.h"
#include "checker/Submission.h"
#include "checker/Verification.h"
#include "cli/CliText.h"
#include "cli/Terminal.h"
#include "platform/ConfigPath.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/Threads.h"
#include "platform/Utf.h"
#include "workbook/ExcelVersion.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"
#include "workbook/Types.h"

namespace rc::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFaults = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;

const char* const kUsage =
    "usage: rostercheck check [--config PATH] [--no-title] [--json] [--color auto|always|never]\n"
    "                         [--password-file PATH] FILE...\n"
    "       rostercheck dump [--password-file PATH] FILE\n"
    "       rostercheck make [--config PATH] [--area CODE] [--no-title] [--password-file PATH] FILE...\n"
    "       rostercheck config [--config PATH]\n"
    "\n"
    "check   checks the name, ID and mobile columns of every workbook's first sheet and lists\n"
    "        the faulty rows per workbook: row number, name, ID, mobile, tab-separated.\n"
    "        Faulty fields are red when colour is on (auto: stdout is a terminal and NO_COLOR\n"
    "        is unset); without colour a faulty field is written between two asterisks,\n"
    "        *like this*, and an asterisk inside any text is written \\*.\n"
    "        Inside texts backslash, tab, line feed and carriage return are written\n"
    "        \\\\, \\t, \\n and \\r. --json writes one JSON document instead.\n"
    "dump    prints the first sheet of a workbook, one tab-separated line per row.\n"
    "make    writes the submission file of every workbook next to it.\n"
    "config  prints the path of the settings file in use, then its values (also --show-config).\n"
    "\n"
    "--config PATH         settings file (default: the Config.ini the window uses: beside the\n"
    "                      program when it is there, else $XDG_CONFIG_HOME/rostercheck/Config.ini,\n"
    "                      ~/.config/rostercheck/Config.ini, made from the installed default\n"
    "                      on first use)\n"
    "--no-title            row 0 is data, not a title row\n"
    "--password-file PATH  password of encrypted workbooks: first line of PATH ('-': stdin);\n"
    "                      without it, an encrypted workbook prompts when stdin is a terminal\n"
    "--area CODE           area code of the submission file names (default: the settings')\n"
    "\n"
    "exit status: 0 no fault, 1 faults found or a workbook over the row limit,\n"
    "             2 a workbook could not be read or a file not written, 64 usage error\n";

void Out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void Err(const std::string& s) {
  std::fflush(stdout);
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

int Usage(const std::string& problem) {
  const std::string usage = kUsage;
  Err("rostercheck: " + problem + "\n" + usage.substr(0, usage.find("\n\n") + 1) +
      "(rostercheck --help tells more)\n");
  return kExitUsage;
}

struct TOptions {
  std::string command;
  std::optional<std::string> config;
  bool noTitle = false;
  bool json = false;
  std::string color = "auto";
  std::optional<std::string> passwordFile;
  std::optional<std::string> area;
  std::vector<std::u16string> files;
};

// Parses the arguments after the command. Returns an error text or empty.
std::string ParseOptions(int argc, char** argv, TOptions& o) {
  const bool check = o.command == "check", make = o.command == "make", config = o.command == "config";
  bool endOfOptions = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (endOfOptions || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      o.files.push_back(Utf8ToUtf16(a));
      continue;
    }
    if (a == "--") {
      endOfOptions = true;
      continue;
    }
    std::string name = a, value;
    bool hasValue = false;
    if (const size_t eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    auto take = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    auto flag = [&](bool allowed, bool& target) -> std::string {
      if (!allowed) return "unknown option " + name + " for " + o.command;
      if (hasValue) return "option " + name + " takes no value";
      target = true;
      return {};
    };
    std::string problem;
    if (name == "--no-title") {
      problem = flag(check || make, o.noTitle);
    } else if (name == "--json") {
      problem = flag(check, o.json);
    } else if (name == "--config" && (check || make || config)) {
      if (!take()) return "option --config needs a PATH";
      o.config = value;
    } else if (name == "--color" && check) {
      if (!take()) return "option --color needs auto, always or never";
      if (value != "auto" && value != "always" && value != "never")
        return "option --color takes auto, always or never, not \"" + value + "\"";
      o.color = value;
    } else if (name == "--password-file") {
      if (!take()) return "option --password-file needs a PATH";
      o.passwordFile = value;
    } else if (name == "--area" && make) {
      if (!take()) return "option --area needs a CODE";
      o.area = value;
    } else if (name == "--password") {
      return "a password is never taken as an argument; use --password-file PATH";
    } else {
      return "unknown option " + name + " for " + o.command;
    }
    if (!problem.empty()) return problem;
  }
  return {};
}

// The engine's message as the window's error box shows it.
void ShowFailure(const std::u16string& message) { Err(MessageText(message) + "\n"); }

// -- settings file

// The settings file of a run: --config as given, which must be a usable
// settings file (a usage error otherwise), else the default location, made
// from the installed default on first use (said once on stderr). Returns
// the exit status that ends the run when there is one.
std::optional<int> SettingsFileOf(const TOptions& o, std::u16string& path) {
  if (o.config) {
    path = Utf8ToUtf16(*o.config);
    if (auto problem = ExplicitConfigProblem(path)) return Usage("--config: " + MessageText(*problem));
    return std::nullopt;
  }
  try {
    const TPreparedConfig c = PrepareDefaultConfig();
    path = c.Path;
    if (!c.CreatedFrom.empty())
      Err("rostercheck: created the settings file from " + Utf16ToUtf8(c.CreatedFrom) + ":\n" +
          Utf16ToUtf8(c.Path) + "\n");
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
  return std::nullopt;
}

// rostercheck config: the path in use, then each key as the programs take
// it; "(default)" marks a key missing from the file or unreadable there.
int RunConfig(const TOptions& o) {
  if (!o.files.empty()) return Usage("config takes no FILE");
  std::u16string path;
  if (auto status = SettingsFileOf(o, path)) return *status;
  TIniContents ini;
  try {
    ini = TIniFile(path).Read();
  } catch (const Error& e) {
    ShowFailure(e.message());
    return kExitFailed;
  }
  Out(EscapeField(path) + "\n");
  auto show = [&](const char16_t* key, bool integer, std::u16string_view def) {
    const auto raw = ini.Find(u"Settings", key);
    std::u16string value = raw ? *raw : std::u16string(def);
    std::string note;
    if (!raw) {
      note = " (default)";
    } else if (integer) {
      if (auto n = IniStrToInt(*raw)) {
        value = Ascii(std::to_string(*n));
      } else {
        value = std::u16string(def);
        note = " (default: \"" + EscapeField(*raw) + "\" is no number)";
      }
    }
    Out(Utf16ToUtf8(key) + "=" + EscapeField(value) + note + "\n");
  };
  show(u"IdCardNumber", true, u"0");
  show(u"MobileNumber", true, u"0");
  show(u"UserNameNumber", true, u"0");
  show(u"AreaCode", false, u"000");
  show(u"isAnsi", true, u"0");
  show(u"MaxRow", true, u"0");
  show(u"MakeDate", false, u"");
  show(u"SerialNum", true, u"0");
  std::fflush(stdout);
  return kExitOk;
}

bool PreparePassword(const TOptions& o, TReadSetup& setup) {
  if (!o.passwordFile) return true;
  try {
    setup.Password = ReadPasswordFile(*o.passwordFile);
  } catch (const Error& e) {
    ShowFailure(e.message());
    return false;
  }
  return true;
}

// -- check

std::string FieldText(std::u16string_view text, bool faulty, bool color) {
  if (color) return faulty ? "\x1b[31m" + EscapeField(text) + "\x1b[0m" : EscapeField(text);
  return faulty ? MarkedField(text) : EscapeField(text, true);
}

void PrintFile(const TFileResult& f, bool color) {
  if (f.Status == TFileStatus::TooManyRows) {
    Out(EscapedMessageLines(f.RowLimitMessage) + "\n");
    return;
  }
  if (f.Rows.empty()) return;
  const std::string name = EscapeField(f.Name, !color);
  Out(color ? "\x1b[1m" + name + "\x1b[0m\n" : name + "\n");
  for (const TListedRow& r : f.Rows) {
    Out(Utf16ToUtf8(r.Caption) + "\t" + FieldText(r.Name, r.NameFault, color) + "\t" +
        FieldText(r.IdCard, r.IdCardFault, color) + "\t" + FieldText(r.Mobile, r.MobileFault, color) + "\n");
  }
  std::fflush(stdout);
}

void AppendJsonRow(std::string& j, const TListedRow& r, bool first) {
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
  j += "] }";
}

std::string JsonDocument(const TVerificationResult& res, int maxRow) {
  std::string j = "{\n  \"files\": [";
  for (size_t i = 0; i < res.Files.size(); ++i) {
    const TFileResult& f = res.Files[i];
    j += i ? ",\n    " : "\n    ";
    j += "{ \"path\": " + JsonString(f.Path) + ", \"name\": " + JsonString(f.Name) + ",\n      \"status\": \"" +
         (f.Status == TFileStatus::Checked ? "checked" : "too_many_rows") +
         "\", \"last_row\": " + std::to_string(f.LastRow) + ", \"max_row\": " + std::to_string(maxRow) +
         ",\n      \"rows\": [";
    // A long list is written by several threads, a share of the rows each,
    // the shares then joined in order.
    const size_t n = f.Rows.size();
    const unsigned workers = WorkersFor(n, 4096);
    std::vector<std::string> shares(workers);
    RunOnThreads(workers, [&](unsigned w) {
      std::string& out = shares[w];
      const size_t from = n * w / workers, to = n * (w + 1) / workers;
      out.reserve((to - from) * 128);
      for (size_t k = from; k < to; ++k) AppendJsonRow(out, f.Rows[k], k == 0);
    });
    size_t total = j.size();
    for (const auto& sh : shares) total += sh.size();
    j.reserve(total + 256);
    for (const auto& sh : shares) j += sh;
    j += f.Rows.empty() ? "] }" : "\n      ] }";
  }
  j += res.Files.empty() ? "],\n" : "\n  ],\n";
  j += "  \"failed\": ";
  j += res.Failed ? "{ \"path\": " + JsonString(res.Failed->Path) + ", \"message\": " + JsonString(res.Failed->Message) + " }"
                  : std::string("null");
  j += ",\n  \"errors\": ";
  j += res.Errors() ? "true" : "false";
  j += ",\n  \"message\": ";
  j += res.Failed ? std::string("null") : JsonString(res.Message);
  j += "\n}\n";
  return j;
}

int RunCheck(const TOptions& o) {
  TSettings settings;
  if (auto status = LoadRunSettings(o, settings)) return *status;
  if (auto problem = ColumnSettingsProblem(settings)) {
    ShowFailure(*problem);
    return kExitUsage;
  }
  bool color = false;
  if (o.color == "always") {
    color = true;
  } else if (o.color == "auto") {
    const char* nc = std::getenv("NO_COLOR");
    color = StdoutIsTerminal() && !(nc && *nc);
  }
  TReadSetup setup;
  if (!PreparePassword(o, setup)) return kExitFailed;
  TProgressBar bar;
  setup.Progress = &bar;

  TVerificationRun run(settings, !o.noTitle);
  run.Events.OnPrepare = [&](TTabulon4& xls, const std::u16string& path) { setup.Apply(xls, path); };
  run.Events.OnReadDone = [&](const std::u16string&) { bar.Finish(); };
  if (!o.json) run.Events.OnFileDone = [&](const TFileResult& f, int) { PrintFile(f, color); };
  run.Events.OnFailure = [&](const TRunFailure& f) { ShowFailure(f.Message); };
  const TVerificationResult& res = run.Run(o.files);
  if (setup.Password) WipePassword(*setup.Password);

  if (o.json) {
    Out(JsonDocument(res, settings.MaxRow));
  } else if (!res.Failed) {
    Out(Utf16ToUtf8(res.Message) + "\n");
  }
  std::fflush(stdout);
  bool rejected = false;
  for (const auto& f : res.Files) rejected = rejected || f.Status == TFileStatus::TooManyRows;
  const int code = res.Failed ? kExitFailed : res.Errors() || rejected ? kExitFaults : kExitOk;
  // The results, hundreds of thousands of texts made by several threads on
  // a large roster, are given back by the system at exit: freeing them one
  // by one would only delay the end. The last workbook, with its temporary
  // copy, is gone before.
  run.WaitForRelease();
  std::exit(code);
}

// -- dump

const char* VersionName(TExcelVersion v) {
  static const char* const names[] = {"xvNone",     "xvExcelUnknown", "xvExcel21", "xvExcel30",
                                      "xvExcel40",  "xvExcel50",      "xvExcel97", "xvExcel2007"};
  const int i = static_cast<int>(v);
  return i >= 0 && i < 8 ? names[i] : "xvNone";
}

int RunDump(const TOptions& o) {
  if (o.files.size() != 1) return Usage("dump takes exactly one FILE");
  TReadSetup setup;
  if (!PreparePassword(o, setup)) return kExitFailed;
  TProgressBar bar;
  setup.Progress = &bar;
  TTabulon4 xls;
  xls.SetFilename(o.files[0]);
  setup.Apply(xls, o.files[0]);
  try {
    xls.Read();
  } catch (const Error& e) {
    bar.Finish();
    if (setup.Password) WipePassword(*setup.Password);
    ShowFailure(e.message());
    return kExitFailed;
  }
  bar.Finish();
  if (setup.Password) WipePassword(*setup.Password);
  TSheet& sheet = xls.GetSheet(0);
  Out("# sheets=" + std::to_string(xls.Sheets().Count()) + " sheet=" + EscapeField(sheet.Name()) +
      " version=" + VersionName(xls.Version()) + " first_row=" + std::to_string(sheet.FirstRow()) +
      " last_row=" + std::to_string(sheet.LastRow()) + " first_col=" + std::to_string(sheet.FirstCol()) +
      " last_col=" + std::to_string(sheet.LastCol()) + "\n");
  // The store holds nothing beyond its capacity, whatever the dimension says.
  const uint32_t lastRow = std::min<uint32_t>(EffectiveLastRow(sheet), static_cast<uint32_t>(kStoreMaxRow));
  const uint32_t lastCol = std::min<uint32_t>(EffectiveLastCol(sheet), static_cast<uint32_t>(kStoreMaxCol));
  std::string buf;
  for (uint32_t r = 0; r <= lastRow; ++r) {
    buf += std::to_string(static_cast<uint64_t>(r) + 1);
    for (uint32_t c = 0; c <= lastCol; ++c) {
      buf += '\t';
      buf += EscapeField(sheet.AsString(static_cast<int32_t>(c), static_cast<int32_t>(r)));
    }
    buf += '\n';
    if (buf.size() > (1u << 16)) {
      Out(buf);
      buf.clear();
    }
  }
  Out(buf);
  std::fflush(stdout);
  return kExitOk;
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
    Err(Utf16ToUtf8(*problem) + "\n");
    return kExitUsage;
  }
  TReadSetup setup;
  if (!PreparePassword(o, setup)) return kExitFailed;
  TProgressBar bar;
  setup.Progress = &bar;
  int status = kExitOk;
  try {
    MakeSubmissionFiles(
        o.files, opts,
        [&](const std::u16string& written) {
          bar.Finish();
          Out(EscapeField(written) + "\n");
          std::fflush(stdout);
        },
        [&](TTabulon4& xls) { setup.Apply(xls, xls.Filename()); });
    Out(Utf16ToUtf8(MsgSubmissionDone) + "\n");
  } catch (const Error& e) {
    bar.Finish();
    ShowFailure(e.message());
    status = kExitFailed;
  }
  if (setup.Password) WipePassword(*setup.Password);
  std::fflush(stdout);
  return status;
}

int Main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  TOptions o;
  o.command = argv[1];
  if (o.command == "--show-config") o.command = "config";
  if (o.command == "--help" || o.command == "-h" || o.command == "help") {
    Out(kUsage);
    return kExitOk;
  }
  if (o.command != "check" && o.command != "dump" && o.command != "make" && o.command != "config")
    return Usage("unknown command \"" + o.command + "\"");
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0) {
      Out(kUsage);
      return kExitOk;
    }
  }
  if (std::string problem = ParseOptions(argc, argv, o); !problem.empty()) return Usage(problem);
  InstallReaders();
  if (o.command == "check") return RunCheck(o);
  if (o.command == "dump") return RunDump(o);
  if (o.command == "config") return RunConfig(o);
  return RunMake(o);
}

}  // namespace
}  // namespace rc::cli

int main(int argc, char** argv) {
  try {
    return rc::cli::Main(argc, argv);
  } catch (const rc::Error& e) {
    rc::cli::ShowFailure(e.message());
  } catch (const std::exception& e) {
    rc::cli::ShowFailure(rc::Utf8ToUtf16(e.what()));
  }
  return 2;
}
