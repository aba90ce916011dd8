#include "platform/Error.h"

#include "platform/Utf.h"

namespace rc {

Error::Error(std::u16string message) : message_(std::move(message)), utf8_(Utf16ToUtf8(message_)) {}

Error::Error(std::string_view utf8) : message_(Utf8ToUtf16(utf8)), utf8_(Utf16ToUtf8(message_)) {}

}  // namespace rc
