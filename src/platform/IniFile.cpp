/*
 * Looks up and changes settings in an INI text file. TIniFile loads the file anew on each call: a
 * read decodes the bytes to UTF-16 and parses them into TIniContents, which answers or falls back
 * to the caller's default. A write edits a list of the file's lines, so that the others keep their
 * text, and replaces the file by a rename. No lock is taken here; a caller that reads, advances
 * and writes back a value has to hold one around both steps.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Error.h"
#include "platform/Signals.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"
#include "platform/Utf.h"

namespace rc {

namespace {

constexpr size_t kMaxValue = 2047;  // values come through a 2048-character buffer
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

// Opened without blocking (a FIFO would wait for a writer); a file refused
// is never read.
std::optional<std::string> ReadSettingsBytes(const std::u16string& path) {
  // A file that cannot be opened or read gives nullopt, which reads treat as empty settings and
  // WriteString as a failure.
  const std::string native = PathToNative(path);
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // The checks ask the open descriptor, not the path, so they hold for the very file read below.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(NotRegularSettingsMessage(path));
  }
  if (st.st_size > static_cast<off_t>(kMaxIniFileSize)) {
    ::close(fd);
    throw Error(TooLargeSettingsMessage(path));
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxIniFileSize) {  // grew while being read
      ::close(fd);
      throw Error(TooLargeSettingsMessage(path));
    }
  }
  ::close(fd);
  return out;
}

namespace {

struct Decoded {
  std::u16string text;
  bool utf8Bom = false;
};

// Pairs bytes into units: 41 00 in little-endian order gives (0x00 << 8) | 0x41, the letter A. An
// odd last byte is dropped.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string t;
  t.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    t.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
  }
  return t;
}

// Tries the surest signs first: byte order marks, NUL bytes, valid UTF-8, code page 936, then each
// byte as the character of its number. UTF-8 comes before 936 because many UTF-8 sequences are
// valid there too and would turn into other characters.
Decoded DecodeFile(std::string_view bytes) {
  Decoded d;
  auto byteAt = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.substr(0, 3) == kUtf8Bom) {
    d.utf8Bom = true;
    bytes.remove_prefix(3);
  } else if (bytes.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE) {
    d.text = DecodeUtf16(bytes.substr(2), false);
    return d;
  } else if (bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
    d.text = DecodeUtf16(bytes.substr(2), true);
    return d;
  } else if (bytes.find('\0') != std::string_view::npos) {
    // No text of a settings file holds NUL: UTF-16 without a byte order
    // mark, whose ASCII characters have a NUL as their high byte.
    size_t evenNul = 0, oddNul = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == '\0') ++(i % 2 ? oddNul : evenNul);
    // In 41 00 3D 00 ("A=") both NULs are at odd places, so the text is little-endian; a tie is
    // read so too.
    d.text = DecodeUtf16(bytes, evenNul > oddNul);
    return d;
  }
  if (IsValidUtf8(bytes)) {
    d.text = Utf8ToUtf16(bytes);
  } else if (auto gbk = CodePageToUtf16(bytes, 936)) {
    d.text = std::move(*gbk);
  } else {
    d.text.assign(bytes.begin(), bytes.end());
    // Where char is signed, byte E9 was widened to FFE9; the cast brings it back to 00E9.
    for (auto& c : d.text) c = static_cast<unsigned char>(c);
  }
  return d;
}

struct Line {
  std::u16string text;  // without its line end
  std::u16string eol;   // u"\r\n", u"\n" or empty for a last line without one
};

std::vector<Line> SplitLines(std::u16string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string_view::npos) {
      lines.push_back({std::u16string(text.substr(pos)), u""});
      break;
    }
    std::u16string eol = u"\n";
    // A lone CR ends a line too. CR LF counts as one end, so no empty line arises between the two.
    if (text[end] == u'\r') eol = end + 1 < text.size() && text[end + 1] == u'\n' ? u"\r\n" : u"\r";
    lines.push_back({std::u16string(text.substr(pos, end - pos)), eol});
    pos = end + eol.size();
  }
  return lines;
}

// The section name of a "[name]" line.
std::optional<std::u16string> SectionName(std::u16string_view line) {
  // Text after the bracket is ignored: "[ Main ] x" names "Main". "[Main" is no header, "[]" is
  // one with an empty name.
  const std::u16string t = Trim(line);
  if (t.empty() || t[0] != u'[') return std::nullopt;
  const size_t close = t.find(u']');
  if (close == std::u16string::npos) return std::nullopt;
  return Trim(std::u16string_view(t).substr(1, close - 1));
}

// The key of a "key=value" line.
std::optional<std::u16string> KeyName(std::u16string_view line) {
  const size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) return std::nullopt;
  return Trim(line.substr(0, eq));
}

bool IsSectionKeyLine(std::u16string_view line, std::u16string_view key) {
  // A header wins over a key, as in TIniContents: "[a=b]" starts a section despite its =.
  if (SectionName(line)) return false;
  auto k = KeyName(line);
  return k && SameTextAscii(*k, key);
}

// Index of the first line of the first matching section, or npos.
size_t FindSection(const std::vector<Line>& lines, std::u16string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    auto name = SectionName(lines[i].text);
    if (name && SameTextAscii(*name, section)) return i;
  }
  return std::u16string::npos;
}

// One past the last line of the section that starts at header.
size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && !SectionName(lines[i].text)) ++i;
  return i;
}

// Quotes come off after the trimming, so spaces inside them stay part of the value. The size test
// keeps a lone quote from pairing with itself.
std::u16string CleanValue(std::u16string_view raw) {
  std::u16string v = Trim(raw);
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  if (v.size() > kMaxValue) {
    v.resize(kMaxValue);
    // Do not leave half of a surrogate pair at the cut.
    if (v.back() >= 0xD800 && v.back() <= 0xDBFF) v.pop_back();
  }
  return v;
}

// For root, access() grants writing whatever the mode, so the mode is tested too: 0444 has no
// write bit and counts as read-only.
bool IsReadOnly(const std::string& native, const struct stat& st) {
  return ::access(native.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0;
}

[[noreturn]] void ThrowWrite(const std::u16string& path, int err) { throw Error(UnableToWriteMessage(path, err)); }

}  // namespace

std::u16string NotRegularSettingsMessage(const std::u16string& path) {
  return u"The settings file is not a regular file:\r\n" + path;
}

std::u16string TooLargeSettingsMessage(const std::u16string& path) {
  return u"The settings file is larger than 1 MiB:\r\n" + path;
}

std::u16string UnableToWriteMessage(const std::u16string& path, int err) {
  return u"Unable to write to " + path + u": " + Utf8ToUtf16(std::strerror(err));
}

// Writes a temporary file beside the target and renames it over the target, so a reader sees the
// old contents or the new, not a part. On false, errno holds the reason.
bool WriteFileAtomically(const std::u16string& path, std::string_view bytes) {
  std::string target = PathToNative(path);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Update the file a link points to, not the link.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  mode_t mode = 0644;
  bool exists = false;
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) {
      errno = EISDIR;
      return false;
    }
    // A rename needs write access to the directory only; without this check a read-only file would
    // be replaced.
    if (IsReadOnly(target, old)) {
      errno = EACCES;
      return false;
    }
    exists = true;
    mode = old.st_mode & 07777;
  }
  struct stat dst;
  if (::stat(dir.c_str(), &dst) != 0) return false;
  if (IsReadOnly(dir, dst)) {
    errno = EACCES;
    return false;
  }

  // The temporary file is "." name ".tmp" pid "-" counter. Those of runs
  // killed before their rename go first.
  const std::string head = "." + name + ".tmp";
  // Gives the process id in a temporary name, or -1 for other names: for "a.ini",
  // ".a.ini.tmp123-4" gives 123 and ".a.ini.tmp123-" gives -1.
  RemoveLeftovers(dir, [&head](std::string_view n) -> long {
    if (n.size() <= head.size() || n.substr(0, head.size()) != head) return -1;
    const std::string_view rest = n.substr(head.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789", dash + 1) != std::string_view::npos)
      return -1;
    const long pid = ParseProcessId(rest.substr(0, dash));
    return pid > 0 ? pid : -1;
  });
  // The counter keeps names of one process's threads apart. When a name exists all the same,
  // O_EXCL fails with EEXIST and the next number is tried.
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "/" + head + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // Owner only while it is written; its final mode comes before the rename.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  RemoveOnSignal guard(tmp);

  // fchmod ignores the umask, so it is applied here for a new file: 0644 under umask 027 becomes
  // 0640.
  if (!exists) mode &= ~CurrentUmask();
  // The owner is set before the mode, since changing it can clear the set-user-ID and set-group-ID
  // bits.
  if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)!::fchown(fd, old.st_uid, old.st_gid);  // best effort: keep the owner
  // The data has to reach the disk before the rename, or a crash could leave the target empty or
  // partial.
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
  // Kept because close and unlink may change errno; the first failure is the one reported.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = err;
    return false;
  }
  // Makes the rename itself last through a crash. Failure is ignored, as the new file is already
  // in place.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// Takes leading spaces, a sign, then decimal digits, or hexadecimal ones after $, x or 0x. Nothing
// may follow: "-$10" gives -16, "12a" and "12 " give nullopt.
std::optional<int> IniStrToInt(std::u16string_view text) {
  std::u16string s(text);
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) s = u"$" + s.substr(2);
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  unsigned base = 10;
  if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return std::nullopt;
  // "-2147483648" fits an int, "2147483648" does not. Testing value against the limit after each
  // digit also keeps the next multiplication from overflowing 64 bits.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    unsigned d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return std::nullopt;
    value = value * base + d;
    if (value > limit) return std::nullopt;
  }
  return negative ? static_cast<int>(-static_cast<int64_t>(value)) : static_cast<int>(value);
}

// Lines before the first header or without = are dropped. Comments get no special treatment:
// ";a=1" is stored under the key ";a". Repeated sections and keys are kept in file order, and Find
// takes the first.
TIniContents::TIniContents(std::u16string_view text) {
  for (const Line& l : SplitLines(text)) {
    if (auto name = SectionName(l.text)) {
      FSections.push_back({std::move(*name), {}});
      continue;
    }
    if (FSections.empty()) continue;
    const size_t eq = l.text.find(u'=');
    if (eq == std::u16string::npos) continue;
    FSections.back().entries.push_back(
        {Trim(std::u16string_view(l.text).substr(0, eq)), CleanValue(std::u16string_view(l.text).substr(eq + 1))});
  }
}

std::optional<std::u16string> TIniContents::Find(std::u16string_view section, std::u16string_view key) const {
  // The first section of the name counts, as a write finds it.
  for (const Section& s : FSections) {
    if (!SameTextAscii(s.name, section)) continue;
    for (const auto& [k, v] : s.entries)
      if (SameTextAscii(k, key)) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

bool TIniContents::HasSection(std::u16string_view section) const {
  for (const Section& s : FSections)
    if (SameTextAscii(s.name, section)) return true;
  return false;
}

std::u16string TIniContents::ReadString(std::u16string_view section, std::u16string_view key,
                                        std::u16string_view def) const {
  auto v = Find(section, key);
  return v ? std::move(*v) : std::u16string(def);
}

// A missing key reads as "", which IniStrToInt refuses, so missing, malformed and out-of-range
// values all give def.
int TIniContents::ReadInteger(std::u16string_view section, std::u16string_view key, int def) const {
  return IniStrToInt(ReadString(section, key, u"")).value_or(def);
}

// Only numbers count: "2" is true, "0" is false, and a word such as "true" gives def.
bool TIniContents::ReadBool(std::u16string_view section, std::u16string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

TIniContents TIniFile::Read() const {
  const auto bytes = ReadSettingsBytes(FFilename);
  if (!bytes) return TIniContents();
  return TIniContents(DecodeFile(*bytes).text);
}

std::u16string TIniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view def) const {
  return Read().ReadString(section, key, def);
}

int TIniFile::ReadInteger(std::u16string_view section, std::u16string_view key, int def) const {
  return Read().ReadInteger(section, key, def);
}

bool TIniFile::ReadBool(std::u16string_view section, std::u16string_view key, bool def) const {
  return Read().ReadBool(section, key, def);
}

void TIniFile::WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  const std::string native = PathToNative(FFilename);
  Decoded d;
  struct stat st;
  if (::stat(native.c_str(), &st) == 0) {
    auto bytes = ReadSettingsBytes(FFilename);
    // An existing file that cannot be read must stop the write, or the new key alone would replace
    // its contents.
    if (!bytes) ThrowWrite(FFilename, errno);
    d = DecodeFile(*bytes);
  }
  auto lines = SplitLines(d.text);
  std::u16string eol = u"\r\n";
  for (const auto& l : lines)
    if (!l.eol.empty()) {
      eol = l.eol;
      break;
    }
  // The line is rebuilt whole: "Key = 1" becomes "Key=2", without the old spaces.
  const std::u16string newLine = std::u16string(key) + u"=" + std::u16string(value);

  const size_t header = FindSection(lines, section);
  if (header == std::u16string::npos) {
    // Without a line end, the last line and the new header would join, as in "a=1[New]".
    if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
    lines.push_back({u"[" + std::u16string(section) + u"]", eol});
    lines.push_back({newLine, eol});
  } else {
    const size_t end = SectionEnd(lines, header);
    size_t found = std::u16string::npos;
    for (size_t i = header + 1; i < end && found == std::u16string::npos; ++i)
      if (IsSectionKeyLine(lines[i].text, key)) found = i;
    if (found != std::u16string::npos) {
      lines[found].text = newLine;
    } else {
      // After the section's last non-blank line.
      size_t at = end;
      while (at > header + 1 && Trim(lines[at - 1].text).empty()) --at;
      if (lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
      // With the header at 0, "a=1" at 1, a blank line at 2 and the next header at 3, at steps
      // back from 3 to 2, so the blank line still parts the sections.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{newLine, eol});
    }
  }

  std::u16string text;
  for (const auto& l : lines) text += l.text + l.eol;
  std::string out = d.utf8Bom ? std::string(kUtf8Bom) : std::string();
  // The text goes out as UTF-8 whatever it was read as, so a UTF-16 or code page 936 file is
  // converted by its first write.
  out += Utf16ToUtf8(text);
  if (!WriteFileAtomically(FFilename, out)) ThrowWrite(FFilename, errno);
}

void TIniFile::WriteInteger(std::u16string_view section, std::u16string_view key, int value) {
  // The decimal text of an int is within what IniStrToInt accepts, so it reads back equal.
  WriteString(section, key, Ascii(std::to_string(value)));
}

}  // namespace rc
