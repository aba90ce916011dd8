// Text forms of the command-line front end: escaped fields, engine
// messages, JSON strings.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace rc::cli {

// UTF-8 of text with backslash, tab, line feed and carriage return written
// as \\, \t, \n, \r, every other control character (C0, DEL, C1) as the
// octal escapes of its UTF-8 bytes (\033, \302\233), as ls -b writes them,
// so that no text from a file can steer the terminal (a lone surrogate
// becomes U+FFFD). With escapeStar, an asterisk becomes \* as well (the
// plain marking of faulty fields).
std::string EscapeField(std::u16string_view text, bool escapeStar = false);
// A faulty field without colour: *text* (asterisks inside escaped).
std::string MarkedField(std::u16string_view text);
// A window message in UTF-8 with its line breaks (CR LF, and a bare CR as
// the record loop writes it) as line feeds, other control characters
// escaped as in EscapeField; the rest unchanged.
std::string MessageText(std::u16string_view text);
// A multi-line window message whose lines are escaped as fields and joined
// with line feeds (its CR LF pairs are its line breaks).
std::string EscapedMessageLines(std::u16string_view text);
// True when the tool's own texts are Chinese: the locale's messages
// category (LC_ALL, else LC_MESSAGES, else LANG) is zh_*.
bool ChineseMessages();
// The tool's own text (help, usage errors, prompts) in the user's
// language: zh when ChineseMessages(), else en.
const char* Tr(const char* en, const char* zh);
// fmt with each "%s" replaced by the next of args, in order.
std::string Format(std::string_view fmt, std::initializer_list<std::string_view> args);
// Columns a terminal gives text (UTF-8): wide (CJK) characters count two,
// controls none.
int DisplayWidth(std::string_view utf8);
// The longest start of text (UTF-8) that fits width columns.
std::string FitWidth(std::string_view utf8, int width);

// A JSON string literal, quotes included; C0 and C1 controls and DEL as
// \u escapes.
std::string JsonString(std::u16string_view text);
// The same appended to out.
void AppendJsonString(std::string& out, std::u16string_view text);

}  // namespace rc::cli
