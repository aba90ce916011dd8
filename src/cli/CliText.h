// Text forms of the command-line front end: escaped fields, engine
// messages, JSON strings.
#pragma once

#include <string>
#include <string_view>

namespace rc::cli {

// UTF-8 of text with backslash, tab, line feed and carriage return written
// as \\, \t, \n, \r (a lone surrogate becomes U+FFFD). With escapeStar, an
// asterisk becomes \* as well (the plain marking of faulty fields).
std::string EscapeField(std::u16string_view text, bool escapeStar = false);
// A faulty field without colour: *text* (asterisks inside escaped).
std::string MarkedField(std::u16string_view text);
// A window message in UTF-8 with its line breaks (CR LF, and a bare CR as
// the record loop writes it) as line feeds; the rest unchanged.
std::string MessageText(std::u16string_view text);
// A multi-line window message whose lines are escaped as fields and joined
// with line feeds (its CR LF pairs are its line breaks).
std::string EscapedMessageLines(std::u16string_view text);
// A JSON string literal, quotes included.
std::string JsonString(std::u16string_view text);
// The same appended to out.
void AppendJsonString(std::string& out, std::u16string_view text);

}  // namespace rc::cli
