// Chinese explanations of the reading engine's messages, for the window's
// read-error box. The table is made at build time from the message list of
// docs/messages.md (scripts/gen_message_help.py), so the page and the
// window say the same. Free of any toolkit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rc {

struct TMessageHelp {
  std::u16string Explanation;  // what the message means, in Chinese
  std::u16string Hint;         // what to do in the window; may be empty
};

// The entry one line of a message matches whole (its placeholders standing
// for any text, the texts they stand for put into the explanation); of
// several, the one with the most fixed text.
std::optional<TMessageHelp> ExplainMessageLine(std::u16string_view line);
// A whole message (lines separated by CR, LF or CR LF): the last line that
// is explained, the record line in front of a cause only when the cause is
// not.
std::optional<TMessageHelp> ExplainMessage(std::u16string_view message);

// The table's messages, as the page writes them.
size_t MessageHelpCount();
std::u16string_view MessageHelpPattern(size_t i);

}  // namespace rc
