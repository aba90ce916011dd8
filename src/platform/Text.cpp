/*
 * Trims, pads, compares and replaces UTF-16 text, takes paths apart, and converts between UTF-16
 * and byte code pages. Conversions for UTF-8 (65001) and UTF-16LE (1200) are done directly; other
 * code pages go through iconv converters that each thread opens on first use and keeps. Because a
 * converter is used again, each conversion starts by resetting it and ends by flushing what it
 * still holds. Input that cannot be converted is replaced by a mark, while an empty optional means
 * that there is no converter for the code page.
 */
#include "platform/Text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "platform/Error.h"
#include "platform/Utf.h"

namespace rc {

namespace {

// Control characters count as blank along with the space; wider blanks such as U+00A0 and U+3000
// do not.
bool IsBlank(char16_t c) { return c <= 0x20; }
bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Index just past the last separator (0 when there is none).
size_t NameStart(std::u16string_view path) {
  // i is one past the unit looked at, so the unsigned count can stop at 0 without wrapping. For
  // "a/b.txt" the result is 2.
  for (size_t i = path.size(); i > 0; --i)
    if (IsSeparator(path[i - 1])) return i;
  return 0;
}

// Index of the extension's dot, or npos when the name has none.
size_t ExtStart(std::u16string_view path) {
  const size_t name = NameStart(path);
  // The search stops where the name starts, so a dot in a folder is no extension: "a.b/c" has
  // none. A leading dot does count, so ".x" is all extension.
  for (size_t i = path.size(); i > name; --i)
    if (path[i - 1] == u'.') return i - 1;
  return std::u16string_view::npos;
}

}  // namespace

std::u16string TrimLeft(std::u16string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return std::u16string(s.substr(b));
}

std::u16string TrimRight(std::u16string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return std::u16string(s.substr(0, e));
}

// The result points into the caller's text and is valid only as long as that is. The second loop
// stops at b, so text of blanks alone gives an empty view.
std::u16string_view TrimView(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::u16string Trim(std::u16string_view s) { return std::u16string(TrimView(s)); }

std::u16string AsciiUpper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = UpperAscii(c);
  return out;
}

std::u16string AsciiLower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = LowerAscii(c);
  return out;
}

void AsciiUpperInPlace(std::u16string& s) {
  for (auto& c : s) c = UpperAscii(c);
}

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

std::u16string ReplaceAll(std::u16string_view s, std::u16string_view from, std::u16string_view to) {
  // An empty from would be found at pos each time without moving it on, and the loop would not
  // end.
  if (from.empty()) return std::u16string(s);
  std::u16string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = s.find(from, pos);
    if (hit == std::u16string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the match in s, so inserted text is not searched again: "aaa" with
    // "aa" replaced by "a" gives "aa".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::u16string PadRight(std::u16string_view s, size_t width) {
  std::u16string out(s);
  // The width counts UTF-16 units, and text already that long is returned uncut.
  if (out.size() < width) out.append(width - out.size(), u' ');
  return out;
}

std::u16string PadLeft(std::u16string_view s, size_t width) {
  std::u16string out;
  if (s.size() < width) out.assign(width - s.size(), u' ');
  out.append(s);
  return out;
}

// The precision sets the least number of digits and leaves the sign out of it: -5 with 3 digits
// gives "-005". Longer values are not cut, and 0 with 0 digits gives empty text. The limit of 64
// keeps the digits, a sign and the final zero within buf.
std::u16string ZeroPad(int value, int digits) {
  if (digits < 0) digits = 0;
  if (digits > 64) digits = 64;
  char buf[96];
  const int n = std::snprintf(buf, sizeof buf, "%.*d", digits, value);
  return Ascii(std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

std::u16string TodayYYYYMMDD(const std::tm& t) {
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give "20240105".
  const int n = std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return Ascii(std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

std::u16string TodayYYYYMMDD(std::chrono::system_clock::time_point now) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm t{};
  // The date is that of the local time zone. This form fills the caller's own t, where localtime
  // would use storage shared between threads.
  localtime_r(&tt, &t);
  return TodayYYYYMMDD(t);
}

std::u16string TodayYYYYMMDD() { return TodayYYYYMMDD(std::chrono::system_clock::now()); }

std::u16string ExtractFileName(std::u16string_view path) { return std::u16string(path.substr(NameStart(path))); }

std::u16string ExtractFileExt(std::u16string_view path) {
  const size_t dot = ExtStart(path);
  return dot == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(dot));
}

std::u16string ExtractFilePath(std::u16string_view path) { return std::u16string(path.substr(0, NameStart(path))); }

std::u16string ChangeFileExt(std::u16string_view path, std::u16string_view ext) {
  const size_t dot = ExtStart(path);
  std::u16string out(path.substr(0, dot == std::u16string_view::npos ? path.size() : dot));
  out.append(ext);
  return out;
}

std::u16string ExtractFileBaseName(std::u16string_view path) { return ChangeFileExt(ExtractFileName(path), u""); }

std::string PathToNative(std::u16string_view path) { return Utf16ToNative(path); }

std::u16string ExecutablePath() {
  for (size_t size = 256; size <= 65536; size *= 2) {
    std::vector<char> buf(size);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without saying so and adds no final zero. A buffer filled to the
    // brim may therefore hold a cut path, and the next round tries twice the size; past 65536 the
    // result is empty.
    if (static_cast<size_t>(n) < buf.size()) return NativeToUtf16(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  return {};
}

std::u16string ExecutableDir() { return ExtractFilePath(ExecutablePath()); }

bool HasNonUtf8Bytes(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; });
}

// Goes back to the name's bytes and decides the encoding run by run, so a path whose parts were
// written in different encodings can still be shown. The result is for display: it need not
// convert back to the same bytes.
std::u16string DisplayName(std::u16string_view text) {
  if (!HasNonUtf8Bytes(text)) return std::u16string(text);
  const std::string bytes = Utf16ToNative(text);
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = i;
    while (end < bytes.size() && static_cast<uint8_t>(bytes[end]) >= 0x40) ++end;
    // Bytes below 0x40, among them '/', '.', digits and the space, are copied as they are and end
    // a run. The second byte of a two-byte GB18030 character is 0x40 or above, so a run does not
    // split one.
    if (end == i) {
      out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i++])));
      continue;
    }
    const std::string_view run(bytes.data() + i, end - i);
    // UTF-8 is tried first because its rules are strict, while many valid UTF-8 runs would also
    // decode as GB18030, into the wrong characters.
    if (IsValidUtf8(run)) {
      out += Utf8ToUtf16(run);
    } else if (auto gb = CodePageToUtf16(run, 54936); gb && gb->find(u'\uFFFD') == std::u16string::npos) {
      out += *gb;
    } else {
      // Neither reading fits, or GB18030 has no converter here.
      out += Utf8ToUtf16(run);
    }
    i = end;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Code pages

namespace {

// iconv names to try for a code page, best first.
std::vector<const char*> IconvNames(int cp) {
  static const char* const kIso[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
                                     "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9"};
  static const char* const kWin[] = {"CP1250", "CP1251", "CP1252", "CP1253", "CP1254",
                                     "CP1255", "CP1256", "CP1257", "CP1258"};
  // The tables follow the numbers without gaps: 1252 takes kWin[2], "CP1252", and 28592 takes
  // kIso[1], "ISO-8859-2". A new entry must keep that order.
  if (cp >= 1250 && cp <= 1258) return {kWin[cp - 1250]};
  if (cp >= 28591 && cp <= 28599) return {kIso[cp - 28591]};
  switch (cp) {
    case 437: return {"CP437"};
    case 850: return {"CP850"};
    case 852: return {"CP852"};
    case 866: return {"CP866"};
    case 874: return {"CP874", "TIS-620"};
    case 932: return {"CP932", "WINDOWS-31J", "SHIFT_JIS"};
    case 936: return {"CP936", "GBK"};
    case 949: return {"CP949", "UHC", "EUC-KR"};
    case 950: return {"CP950", "BIG5"};
    case 1201: return {"UTF-16BE"};
    case 10000: return {"MACINTOSH"};
    case 20127: return {"ASCII"};
    case 20866: return {"KOI8-R"};
    case 20932: return {"EUC-JP"};
    case 21866: return {"KOI8-U"};
    case 28603: return {"ISO-8859-13"};
    case 28605: return {"ISO-8859-15"};
    case 51932: return {"EUC-JP"};
    case 51936: return {"EUC-CN", "GB2312"};
    case 51949: return {"EUC-KR"};
    case 54936: return {"GB18030"};
    // No names means no converter. 65001 and 1200 end here too, so callers must deal with them
    // before asking for one.
    default: return {};
  }
}

// One converter direction, opened on first use and kept for the thread.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1 cast to its type, not as null, so a null test would not find
  // it.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Returns the cached converter for codepage (decode: code page -> UTF-16LE,
// else UTF-16LE -> code page), or nullptr when none can be opened.
Converter* ConverterFor(int codepage, bool decode) {
  // One cache for each thread, since a converter carries state between calls and must not be used
  // by two threads at once. The pointer returned belongs to the cache and must stay on this
  // thread.
  thread_local std::map<std::pair<int, bool>, std::unique_ptr<Converter>> cache;
  auto key = std::make_pair(codepage, decode);
  auto it = cache.find(key);
  if (it == cache.end()) {
    std::unique_ptr<Converter> conv;
    for (const char* name : IconvNames(codepage)) {
      auto c = decode ? std::make_unique<Converter>("UTF-16LE", name) : std::make_unique<Converter>(name, "UTF-16LE");
      if (c->ok()) {
        conv = std::move(c);
        break;
      }
    }
    // A failure is stored as well, as a null entry, so the names are not tried again at each call.
    it = cache.emplace(key, std::move(conv)).first;
  }
  return it->second.get();
}

void AppendUtf16Le(std::u16string& out, const unsigned char* p, size_t n) {
  // The low byte comes first: 0x41 0x00 gives U+0041. An odd last byte is left out, and
  // DecodeUtf16Le marks it with U+FFFD.
  for (size_t i = 0; i + 1 < n; i += 2) out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
}

std::u16string DecodeUtf16Le(std::string_view bytes) {
  std::u16string out;
  AppendUtf16Le(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (bytes.size() % 2) out.push_back(0xFFFD);
  return out;
}

std::string EncodeUtf16Le(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::u16string Decode(iconv_t cd, std::string_view bytes) {
  // The converter may still be in the state where an earlier text left it; this puts it back to
  // the start.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::u16string out;
  unsigned char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* o = reinterpret_cast<char*>(buf);
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    // Taken at once, because appending to out may allocate and change errno.
    const int err = errno;
    // Done before the result is looked at, since iconv also writes what it converted ahead of an
    // error.
    AppendUtf16Le(out, buf, sizeof buf - oLeft);
    if (r != static_cast<size_t>(-1)) break;
    // buf was full. iconv has moved in and inLeft on, so the next round continues with buf empty
    // again.
    if (err == E2BIG) continue;
    // One mark stands for each offending byte: 0x41 0xFF 0x42 read as ASCII gives 'A', U+FFFD,
    // 'B'.
    out.push_back(0xFFFD);
    if (err == EILSEQ) {
      // Skip the offending byte and go on from a clean state.
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    break;  // EINVAL: an incomplete sequence at the end
  }
  char* o = reinterpret_cast<char*>(buf);
  size_t oLeft = sizeof buf;
  // Without input, iconv hands over what it still holds back, such as a letter kept in case a
  // combining mark follows. Without this call the last character could be lost.
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  AppendUtf16Le(out, buf, sizeof buf - oLeft);
  return out;
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string Encode(iconv_t cd, std::u16string_view s) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  const std::string src = EncodeUtf16Le(s);
  char buf[4096];
  char* in = const_cast<char*>(src.data());
  size_t inLeft = src.size();
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    const int err = errno;
    out.append(buf, sizeof buf - oLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (err == E2BIG) continue;
    // A character the code page lacks (or a lone surrogate) becomes '?';
    // a surrogate pair counts as one character.
    out.push_back('?');
    // Only an invalid character is skipped. A high surrogate ending the text is an incomplete one,
    // so its '?' is the last thing added.
    if (err != EILSEQ) break;
    // Turns the bytes left into an index into s: with 10 bytes in src and 6 left, 4 are done and
    // the unit is s[2]. This holds because src has exactly two bytes for each unit of s.
    const size_t unit = (src.size() - inLeft) / 2;
    size_t skip = 1;
    if (IsHigh(s[unit]) && unit + 1 < s.size() && IsLow(s[unit + 1])) skip = 2;
    in += 2 * skip;
    inLeft -= 2 * skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  // Writes what the converter holds back and, for encodings with shift states, the return to the
  // initial one.
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buf, sizeof buf - oLeft);
  return out;
}

}  // namespace

bool CodePageAvailable(int codepage) {
  if (codepage == 65001 || codepage == 1200) return true;
  // Both directions must open, as text is often converted and read back. The converters opened for
  // the test stay in this thread's cache.
  return ConverterFor(codepage, true) != nullptr && ConverterFor(codepage, false) != nullptr;
}

std::optional<std::u16string> CodePageToUtf16(std::string_view bytes, int codepage) {
  if (codepage == 65001) return Utf8ToUtf16(bytes);
  if (codepage == 1200) return DecodeUtf16Le(bytes);
  Converter* c = ConverterFor(codepage, true);
  // Empty only for want of a converter; undecodable bytes show up as U+FFFD in the text instead.
  if (!c) return std::nullopt;
  return Decode(c->get(), bytes);
}

std::optional<std::string> Utf16ToCodePage(std::u16string_view s, int codepage) {
  if (codepage == 65001) return Utf16ToUtf8(s);
  if (codepage == 1200) return EncodeUtf16Le(s);
  Converter* c = ConverterFor(codepage, false);
  if (!c) return std::nullopt;
  return Encode(c->get(), s);
}

// Case, dashes, underscores and spaces are dropped before comparing, so "iso_8859-1" becomes
// "ISO88591". Names in the table must be written in that form or they would never match.
int CodePageOfCharset(std::string_view charset) {
  std::string n;
  for (char ch : charset) {
    if (ch == '-' || ch == '_' || ch == ' ') continue;
    n.push_back(UpperAscii(ch));
  }
  struct Entry {
    const char* name;
    int cp;
  };
  static const Entry kTable[] = {
      {"GB18030", 54936}, {"GBK", 936},        {"GB2312", 936},     {"EUCCN", 936},       {"CP936", 936},
      {"BIG5", 950},      {"BIG5HKSCS", 950},  {"CP950", 950},      {"EUCKR", 949},       {"CP949", 949},
      {"UHC", 949},       {"SHIFTJIS", 932},   {"SJIS", 932},       {"CP932", 932},       {"WINDOWS31J", 932},
      {"EUCJP", 20932},   {"ISO885913", 28603}, {"ISO885915", 28605}, {"KOI8R", 20866},    {"KOI8U", 21866},
      {"TIS620", 874},    {"CP874", 874},
  };
  for (const auto& e : kTable)
    if (n == e.name) return e.cp;
  // "ISO88591" ends in '1' and gives 28591. The length test keeps out two-digit parts; 13 and 15
  // are in the table above.
  if (n.size() == 8 && n.compare(0, 7, "ISO8859") == 0 && n[7] >= '1' && n[7] <= '9') return 28590 + (n[7] - '0');
  for (const char* prefix : {"CP", "WINDOWS"}) {
    const std::string p(prefix);
    if (n.size() == p.size() + 4 && n.compare(0, p.size(), p) == 0) {
      const std::string num = n.substr(p.size());
      // With four characters on both sides, comparing as text orders them like numbers and lets
      // only a digit from 0 to 8 come last. "WINDOWS-1251" gives 1251, while "CP1259" falls
      // through to 936.
      if (num >= "1250" && num <= "1258" && num.compare(0, 3, "125") == 0) return std::atoi(num.c_str());
    }
  }
  return 936;  // UTF-8, ASCII (C, POSIX) and anything unknown
}

int SystemAnsiCodePage() {
  // The empty name takes the locale from the environment, and a locale object of its own leaves
  // the process's locale unchanged for other threads.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc != static_cast<locale_t>(0)) {
    // Copied into a string, because the text belongs to loc and goes with freelocale.
    const std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return CodePageOfCharset(codeset);
  }
  // The locale named by the environment is not installed: take its
  // character set from the name itself ("zh_CN.GB18030@euro").
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    // An empty variable counts as unset. The first one that is set decides, even when it names no
    // character set: LC_ALL "zh_CN" gives 936 without a look at LANG.
    if (!v || !*v) continue;
    std::string_view name(v);
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) return 936;
    name = name.substr(dot + 1);
    // "zh_CN.GB18030@euro" leaves "GB18030", which gives 54936. Without an '@', find returns npos
    // and the whole rest is taken.
    return CodePageOfCharset(name.substr(0, name.find('@')));
  }
  return 936;
}

// Pads by width in the code page's bytes, not in characters: in 936, two Chinese characters take 4
// bytes, so a width of 6 adds two spaces and the result has 4 units. Longer text is not cut.
std::u16string PadAnsi(std::u16string_view text, size_t widthBytes, int codepage) {
  auto bytes = Utf16ToCodePage(text, codepage);
  if (!bytes) throw Error("Code page " + std::to_string(codepage) + " is not available");
  if (bytes->size() < widthBytes) bytes->append(widthBytes - bytes->size(), ' ');
  // The text returned has been through the code page, so a character it lacks comes back as '?'.
  auto back = CodePageToUtf16(*bytes, codepage);
  if (!back) throw Error("Code page " + std::to_string(codepage) + " is not available");
  return *back;
}

}  // namespace rc
