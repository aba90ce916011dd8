#include "checker/Submission.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "checker/Verification.h"
#include "platform/Error.h"
#include "platform/FileLock.h"
#include "platform/IniFile.h"
#include "platform/Signals.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"
#include "platform/Utf.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"
#include "workbook/Types.h"

namespace rc {

namespace {

constexpr std::u16string_view kSection = u"Settings";

int CodePageOf(const TSubmissionOptions& opts) { return opts.AnsiCodePage ? opts.AnsiCodePage : SystemAnsiCodePage(); }

bool PathTaken(const std::u16string& path) {
  struct stat st {};
  return ::lstat(PathToNative(path).c_str(), &st) == 0;
}

std::string ErrnoText(int err) { return std::strerror(err); }

[[noreturn]] void ThrowCreate(const std::u16string& path, int err) {
  throw Error(u"Cannot create file \"" + path + u"\". " + Utf8ToUtf16(ErrnoText(err)));
}

[[noreturn]] void ThrowFolder(const std::u16string& folder, int err) {
  std::u16string shown = folder;
  while (shown.size() > 1 && shown.back() == u'/') shown.pop_back();
  if (shown.empty()) shown = u".";
  throw Error(u"Cannot write into the folder \"" + shown + u"\". " + Utf8ToUtf16(ErrnoText(err)));
}

constexpr std::string_view kTempHead = ".rostercheck-", kTempTail = ".tmp";

bool AllHex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A temporary submission file is named ".rostercheck-", the id of the
// process writing it, "-", 16 hexadecimal digits, ".tmp"; older runs left
// the digits alone.
long TempPidOf(std::string_view name) {
  if (name.size() <= kTempHead.size() + kTempTail.size() || name.substr(0, kTempHead.size()) != kTempHead ||
      name.substr(name.size() - kTempTail.size()) != kTempTail)
    return -1;
  const std::string_view middle = name.substr(kTempHead.size(), name.size() - kTempHead.size() - kTempTail.size());
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return middle.size() == 16 && AllHex(middle) ? 0 : -1;
  const long pid = ParseProcessId(middle.substr(0, dash));
  return pid > 0 && middle.size() - dash - 1 == 16 && AllHex(middle.substr(dash + 1)) ? pid : -1;
}

struct TempFile {
  std::u16string path;
  RemoveOnSignal guard;  // the file goes if a signal ends the run first
};

// Writes bytes to a new file of a random name in folder, created
// exclusively (a planted link or file there makes the create fail rather
// than be followed), flushed to disk. It holds the whole submission: it is
// readable by its owner only until it has its final mode, just before it is
// renamed.
TempFile WriteTempFile(const std::u16string& folder, std::string_view bytes) {
  TempNameRandom random;
  const mode_t finalMode = 0666 & ~CurrentUmask();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".rostercheck-%ld-%016llx.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random.Next()));
    TempFile t{folder + Ascii(name), {}};
    const std::string native = PathToNative(t.path);
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // The temporary name means nothing to the user: the folder does.
      ThrowFolder(folder, errno);
    }
    t.guard = RemoveOnSignal(native);
    int err = WriteAll(fd, bytes) ? 0 : errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err == 0 && ::fchmod(fd, finalMode) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(native.c_str());
      ThrowFolder(folder, err);
    }
    return t;
  }
  ThrowCreate(folder, EEXIST);
}

// Moves tmp to target unless target exists. False when target exists.
bool MoveNoReplace(const std::u16string& tmp, const std::u16string& target) {
  const std::string from = PathToNative(tmp), to = PathToNative(target);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // A file system without the no-replace rename: a hard link never
    // replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) return false;
  ::unlink(from.c_str());
  ThrowCreate(target, err);
}

}  // namespace

std::u16string StripBlanks(std::u16string_view text) {
  std::u16string r;
  r.reserve(text.size());
  for (char16_t c : text)
    if (c != u' ' && c != u'\n') r.push_back(c);
  return r;
}

std::u16string PadAnsi(std::u16string_view text, size_t widthBytes) {
  return rc::PadAnsi(text, widthBytes, SystemAnsiCodePage());
}

std::optional<std::u16string> AreaCodeProblem(std::u16string_view areaCode) {
  if (areaCode.size() != 3) return std::u16string(MsgAreaCodeLength);
  for (char16_t c : areaCode) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
      return std::u16string(MsgAreaCodeChars);
  }
  return std::nullopt;
}

std::u16string MakeFileName(const TSubmissionOptions& opts, const std::u16string& folder) {
  TIniFile ini(opts.IniPath);
  const std::u16string makeDate = ini.ReadString(kSection, u"MakeDate", u"");
  ini.WriteString(kSection, u"AreaCode", opts.AreaCode);
  const std::u16string today = opts.Today.empty() ? TodayYYYYMMDD() : opts.Today;
  const std::u16string stem = today + opts.AreaCode;
  int64_t serial = 1;
  if (today == makeDate) {
    serial = static_cast<int64_t>(ini.ReadInteger(kSection, u"SerialNum", 0)) + 1;
  } else {
    ini.WriteString(kSection, u"MakeDate", today);
  }
  auto nameOf = [&](int64_t n) { return stem + ZeroPad(static_cast<int>(n), 5) + u"0.Txt"; };
  if (serial < 1) serial = 1;
  while (serial <= INT_MAX && PathTaken(folder + nameOf(serial))) ++serial;
  if (serial > INT_MAX) throw Error(u"No free serial number is left for a submission file in \"" + folder + u"\"");
  ini.WriteInteger(kSection, u"SerialNum", static_cast<int>(serial));
  return nameOf(serial);
}

std::vector<std::u16string> SubmissionLines(TTabulon4& xls, const std::u16string& path,
                                            const TSubmissionOptions& opts) {
  std::vector<std::u16string> lines;
  // A name that is not UTF-8 as it is shown (GB18030), not as U+FFFD.
  lines.push_back(DisplayName(ExtractFileBaseName(path)));
  TSheet& sheet = xls.GetSheet(0);
  const uint32_t first = opts.HasTitle ? 1 : 0;
  const uint32_t lastRow = std::min<uint32_t>(EffectiveLastRow(sheet), static_cast<uint32_t>(kStoreMaxRow));
  // Columns beyond 2 add nothing to a line.
  const uint32_t lastCol = std::min<uint32_t>(EffectiveLastCol(sheet), 2);
  const int cp = opts.IsAnsi ? CodePageOf(opts) : 0;
  for (uint32_t r = first; r <= lastRow; ++r) {
    const auto row = static_cast<int32_t>(r);
    std::u16string line;
    for (uint32_t c = 0; c <= lastCol; ++c) {
      if (c == 0) {
        const std::u16string name = StripBlanks(sheet.AsString(0, row));
        line += opts.IsAnsi ? rc::PadAnsi(name, NameWidth, cp) : PadRight(name, NameWidth);
      } else if (c == 1) {
        line += PadLeft(StripBlanks(AsciiUpper(sheet.AsString(1, row))), IdCardWidth);
      } else {
        line += PadLeft(StripBlanks(sheet.AsString(2, row)), MobileWidth);
      }
    }
    if (!Trim(line).empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string EncodeSubmission(const std::vector<std::u16string>& lines, const TSubmissionOptions& opts) {
  std::string out;
  if (!opts.IsAnsi) out = "\xEF\xBB\xBF";
  const int cp = opts.IsAnsi ? CodePageOf(opts) : 0;
  for (const auto& l : lines) {
    if (opts.IsAnsi) {
      auto b = Utf16ToCodePage(l, cp);
      if (!b) throw Error("Code page " + std::to_string(cp) + " is not available");
      out += *b;
    } else {
      out += Utf16ToUtf8(l);
    }
    out += "\r\n";
  }
  return out;
}

std::u16string MakeSubmissionFile(const std::u16string& path, const TSubmissionOptions& opts,
                                  const std::function<void(TTabulon4&)>& prepare) {
  std::vector<std::u16string> lines;
  {
    auto xls = std::make_unique<TTabulon4>();
    xls->SetFilename(path);
    if (prepare) prepare(*xls);
    xls->Read();
    lines = SubmissionLines(*xls, path, opts);
  }
  const std::string bytes = EncodeSubmission(lines, opts);
  const std::u16string folder = ExtractFilePath(path);
  // From reading the serial number to renaming the file into place, no
  // other generation (another process, a window beside a command line)
  // may take one: each would read the same number and give two files the
  // same name.
  const FileLock lock(SettingsLockPath(opts.IniPath));
  // The serial number is taken before the file is written, so a failed
  // write still uses it up.
  std::u16string target = folder + MakeFileName(opts, folder);
  // Temporary files that runs killed before their rename left here go first.
  const std::string nativeFolder = PathToNative(folder);
  RemoveLeftovers(nativeFolder.empty() ? std::string(".") : nativeFolder, TempPidOf);
  const TempFile temp = WriteTempFile(folder, bytes);
  const std::u16string& tmp = temp.path;
  // A file of the chosen name that appeared meanwhile is not replaced: the
  // next serial number is taken instead.
  for (int attempt = 0; !MoveNoReplace(tmp, target); ++attempt) {
    if (attempt >= 100) {
      ::unlink(PathToNative(tmp).c_str());
      ThrowCreate(target, EEXIST);
    }
    target = folder + MakeFileName(opts, folder);
  }
  return target;
}

std::optional<std::u16string> MakeSubmissionFiles(const std::vector<std::u16string>& files,
                                                  const TSubmissionOptions& opts,
                                                  const std::function<void(const std::u16string&)>& onWritten,
                                                  const std::function<void(TTabulon4&)>& prepare,
                                                  const std::function<void(const std::u16string&)>& onSkipped) {
  if (auto problem = AreaCodeProblem(opts.AreaCode)) return problem;
  for (const auto& f : files) {
    if (IsOwnerFile(f)) {
      if (onSkipped) onSkipped(f);
      continue;
    }
    const std::u16string written = MakeSubmissionFile(f, opts, prepare);
    if (onWritten) onWritten(written);
  }
  return std::nullopt;
}

}  // namespace rc
