#include "cli/CliText.h"

#include <cstdio>

#include "platform/Utf.h"

namespace rc::cli {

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
      default: e.push_back(c);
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
  auto put = [&out](unsigned char c) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  };
  if (ascii)
    for (char16_t c : text) put(static_cast<unsigned char>(c));
  else
    for (unsigned char c : converted) put(c);
  out += '"';
}

std::string JsonString(std::u16string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

}  // namespace rc::cli
