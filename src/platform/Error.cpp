#include "platform/Error.h"

#include <cstring>

#include "platform/Utf.h"

namespace rc {

Error::Error(std::u16string message, ErrorReason reason)
    : message_(std::move(message)), utf8_(Utf16ToUtf8(message_)), reason_(reason) {}

Error::Error(std::string_view utf8, ErrorReason reason)
    : message_(Utf8ToUtf16(utf8)), utf8_(Utf16ToUtf8(message_)), reason_(reason) {}

std::u16string FileOpenMessage(const std::u16string& path, int err) {
  return u"Cannot open file \"" + path + u"\". " + Utf8ToUtf16(std::strerror(err));
}

std::u16string NotRegularFileMessage(const std::u16string& path) {
  return u"Cannot open file \"" + path + u"\". It is not a regular file (a FIFO, socket or device)";
}

std::u16string Quoted(std::u16string_view text) {
  if (text.size() <= kQuotedChars) return std::u16string(text);
  size_t keep = kQuotedChars;
  if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;  // the pair's first half
  return std::u16string(text.substr(0, keep)) + u"\u2026";
}

std::u16string QuotedUtf8(std::string_view utf8) {
  // A character takes at most 4 bytes: a few more than that many for 64
  // characters tell whether there are more.
  constexpr size_t kBytes = 4 * kQuotedChars + 8;
  if (utf8.size() <= kBytes) return Quoted(Utf8ToUtf16(utf8));
  std::u16string head = Utf8ToUtf16(utf8.substr(0, kBytes));
  // The cut may fall inside a character; what it decodes to lies past the
  // 64 kept, since the bytes before hold more than 64 characters' worth.
  if (head.size() <= kQuotedChars) head.push_back(u'\uFFFD');
  return Quoted(head);
}

}  // namespace rc
