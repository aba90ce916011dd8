#include "cli/CliText.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "platform/Utf.h"

namespace rc::cli {

bool ChineseMessages() {
  // The first variable that is set and not empty decides alone: LC_ALL=C with LANG=zh_CN.UTF-8
  // gives false.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v[0] == 'z' && v[1] == 'h' && (v[2] == '_' || v[2] == '\0' || v[2] == '.' || v[2] == '@');
  }
  return false;
}

const char* Tr(const char* en, const char* zh) {
  // Evaluated once, so a later change of the environment has no effect.
  static const bool chinese = ChineseMessages();
  return chinese ? zh : en;
}

std::string Format(std::string_view fmt, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    // Inserted text is not scanned again, so a "%s" inside a file name stays as it is; once args
    // run out, a further "%s" is copied unchanged.
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += fmt[i];
    }
  }
  return out;
}

namespace {

// Width of one character. wcwidth knows the widths only in a UTF-8
// locale; elsewhere the East Asian wide ranges count two.
int CharWidth(char32_t c) {
  const int w = ::wcwidth(static_cast<wchar_t>(c));
  // A negative width means the locale does not know the character or it is not printable.
  if (w >= 0) return w;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                    (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// Calls f(char, byte length) for each character of utf8; false from f stops.
template <class F>
void EachChar(std::string_view utf8, F&& f) {
  const std::u16string u = Utf8ToUtf16(utf8);
  size_t bytes = 0;
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
    }
    // Computed from the character, so offsets fit the input only when it is valid UTF-8; FitWidth
    // normalizes its text first for this reason.
    const size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (!f(c, bytes, len)) return;
    bytes += len;
  }
}

}  // namespace

int DisplayWidth(std::string_view utf8) {
  // wcswidth of the whole text where the locale knows every character.
  std::wstring w;
  EachChar(utf8, [&](char32_t c, size_t, size_t) {
    w.push_back(static_cast<wchar_t>(c));
    return true;
  });
  const int all = ::wcswidth(w.c_str(), w.size());
  // A single unknown character makes wcswidth return -1 for the whole text; the widths are then
  // added up one by one.
  if (all >= 0) return all;
  int n = 0;
  for (wchar_t c : w) n += CharWidth(static_cast<char32_t>(c));
  return n;
}

std::string FitWidth(std::string_view utf8, int width) {
  const std::string text = Utf16ToUtf8(Utf8ToUtf16(utf8));  // bad bytes as U+FFFD, as shown
  int used = 0;
  size_t end = 0;
  EachChar(text, [&](char32_t c, size_t at, size_t len) {
    const int w = CharWidth(c);
    // A wide character is not split: two of them in 3 columns leave one, using 2.
    if (used + w > width) return false;
    used += w;
    end = at + len;
    return true;
  });
  return text.substr(0, end);
}

namespace {

// Appends the escape of a control character that has no short form: its
// bytes in UTF-8 as \ and three octal digits each, as ls -b writes them
// (U+001B as \033, U+009B as \302\233).
void AppendOctalEscape(std::u16string& e, char16_t c) {
  const std::string bytes = Utf16ToUtf8(std::u16string_view(&c, 1));
  for (unsigned char b : bytes) {
    e += u'\\';
    e += static_cast<char16_t>(u'0' + (b >> 6));
    e += static_cast<char16_t>(u'0' + ((b >> 3) & 7));
    e += static_cast<char16_t>(u'0' + (b & 7));
  }
}

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

std::string EscapeField(std::u16string_view text, bool escapeStar) {
  std::u16string e;
  e.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'\\': e += u"\\\\"; break;
      case u'\t': e += u"\\t"; break;
      case u'\n': e += u"\\n"; break;
      case u'\r': e += u"\\r"; break;
      case u'*':
        if (escapeStar) {
          e += u"\\*";
          break;
        }
        [[fallthrough]];
      default:
        if (IsControl(c))
          AppendOctalEscape(e, c);
        else
          e.push_back(c);
    }
  }
  return Utf16ToUtf8(e);
}

std::string MarkedField(std::u16string_view text) {
  std::string s = "*";
  s += EscapeField(text, true);
  s += '*';
  return s;
}

std::string MessageText(std::u16string_view text) {
  std::u16string m;
  m.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      m.push_back(u'\n');
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (text[i] == u'\n') {
      m.push_back(u'\n');
    } else if (IsControl(text[i])) {
      // Text quoted from a file never reaches the terminal raw.
      AppendOctalEscape(m, text[i]);
    } else {
      m.push_back(text[i]);
    }
  }
  return Utf16ToUtf8(m);
}

std::string EscapedMessageLines(std::u16string_view text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t p = text.find(u"\r\n", start);
    out += EscapeField(text.substr(start, p == std::u16string_view::npos ? std::u16string_view::npos : p - start));
    if (p == std::u16string_view::npos) break;
    out += '\n';
    start = p + 2;
  }
  return out;
}

void AppendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  // Plain ASCII goes straight through; anything else is converted first.
  bool ascii = true;
  for (char16_t c : text)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  std::string converted;
  if (!ascii) converted = Utf16ToUtf8(text);
  auto hex = [&out](unsigned c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\u%04x", c);
    out += b;
  };
  auto put = [&](unsigned char c) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          hex(c);
        else
          out.push_back(static_cast<char>(c));
    }
  };
  if (ascii) {
    for (char16_t c : text) put(static_cast<unsigned char>(c));
  } else {
    for (size_t i = 0; i < converted.size(); ++i) {
      const auto c = static_cast<unsigned char>(converted[i]);
      // C1 controls (U+0080 .. U+009F, C2 80 .. C2 9F) escaped as well: a
      // terminal showing the document would act on them.
      if (c == 0xC2 && i + 1 < converted.size() && static_cast<unsigned char>(converted[i + 1]) < 0xA0) {
        hex(static_cast<unsigned char>(converted[++i]));
        continue;
      }
      put(c);
    }
  }
  out += '"';
}

std::string JsonString(std::u16string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

}  // namespace rc::cli
