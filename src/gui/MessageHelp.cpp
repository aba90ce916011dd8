/*
 * Finds the explanation and hint for an error message by matching its lines against a constant
 * table of patterns. A pattern is cut into fixed text and placeholders, which are matched against
 * the whole line with backtracking. Among the patterns that match, the one with the most fixed
 * text wins, and what its placeholders captured is quoted into the explanation. A message of
 * several lines is tried from its last line upwards.
 */
#include "gui/MessageHelp.h"

#include <iterator>
#include <vector>

namespace rc {

namespace {

struct TEntry {
  std::u16string_view Message;
  std::u16string_view Explanation;
  std::u16string_view Hint;
};

const TEntry kEntries[] = {
#include "MessageHelpTable.inc"
};

// Lines with this prefix serve as a fallback in ExplainMessage.
constexpr std::u16string_view kRecordLine = u"Error on reading record # ";

// A pattern's pieces: fixed text, and placeholders such as <path>.
struct TPiece {
  bool Placeholder;
  std::u16string_view Text;  // the fixed text, or the placeholder's name with its brackets
};

// "Row <n>: bad" becomes "Row ", "<n>" and ": bad". The pieces are views into pattern, so its text
// must outlive them.
std::vector<TPiece> Pieces(std::u16string_view pattern) {
  std::vector<TPiece> out;
  size_t textFrom = 0, i = 0;
  auto flush = [&](size_t end) {
    if (end > textFrom) out.push_back({false, pattern.substr(textFrom, end - textFrom)});
  };
  while (i < pattern.size()) {
    if (pattern[i] == u'<') {
      // A placeholder is a short name of small letters; any other '<' is text.
      size_t k = i + 1;
      while (k < pattern.size() && k - i <= 12 && ((pattern[k] >= u'a' && pattern[k] <= u'z') || pattern[k] == u'_')) ++k;
      // The name needs 1 to 12 characters, so "<>" stays fixed text.
      if (k < pattern.size() && pattern[k] == u'>' && k > i + 1) {
        flush(i);
        out.push_back({true, pattern.substr(i, k - i + 1)});
        i = textFrom = k + 1;
        continue;
      }
    }
    ++i;
  }
  flush(pattern.size());
  return out;
}

// Matches pieces[k..] against text whole; captures[k] is what a placeholder
// stands for.
bool Match(const std::vector<TPiece>& pieces, size_t k, std::u16string_view text,
           std::vector<std::u16string_view>& captures) {
  // Both must end together, which makes the match cover the whole line.
  if (k == pieces.size()) return text.empty();
  const TPiece& p = pieces[k];
  if (!p.Placeholder) {
    if (!text.starts_with(p.Text)) return false;
    return Match(pieces, k + 1, text.substr(p.Text.size()), captures);
  }
  // A placeholder takes at least one character, as few as let the rest match.
  for (size_t n = 1; n <= text.size(); ++n) {
    // Shortest first: "<a> in <b>" against "x in y in z" gives "x" and "y in z". A failed try
    // leaves its capture behind, so captures count only after true is returned.
    captures[k] = text.substr(0, n);
    if (Match(pieces, k + 1, text.substr(n), captures)) return true;
  }
  return false;
}

}  // namespace

std::optional<TMessageHelp> ExplainMessageLine(std::u16string_view line) {
  while (!line.empty() && (line.back() == u' ' || line.back() == u'\r' || line.back() == u'\n')) line.remove_suffix(1);
  const TEntry* best = nullptr;
  size_t bestFixed = 0;
  std::vector<TPiece> bestPieces;
  std::vector<std::u16string_view> bestCaptures;
  for (const TEntry& e : kEntries) {
    std::vector<TPiece> pieces = Pieces(e.Message);
    std::vector<std::u16string_view> captures(pieces.size());
    if (!Match(pieces, 0, line, captures)) continue;
    size_t fixed = 0;
    for (const TPiece& p : pieces)
      if (!p.Placeholder) fixed += p.Text.size();
    // On a tie the earlier table entry stays.
    if (best && fixed <= bestFixed) continue;
    best = &e;
    bestFixed = fixed;
    bestPieces = std::move(pieces);
    bestCaptures = std::move(captures);
  }
  if (!best) return std::nullopt;
  TMessageHelp help{std::u16string(best->Explanation), std::u16string(best->Hint)};
  // A placeholder that stands once in the message is put into the text.
  for (size_t k = 0; k < bestPieces.size(); ++k) {
    if (!bestPieces[k].Placeholder) continue;
    size_t uses = 0;
    for (const TPiece& p : bestPieces) uses += p.Placeholder && p.Text == bestPieces[k].Text;
    // A name used twice may have captured two different texts, so it is left as written.
    if (uses != 1) continue;
    const std::u16string name(bestPieces[k].Text);
    const std::u16string value = u"“" + std::u16string(bestCaptures[k]) + u"”";
    // The search resumes behind the inserted value; a value containing the placeholder's own name
    // would otherwise be replaced without end.
    for (size_t at = 0; (at = help.Explanation.find(name, at)) != std::u16string::npos; at += value.size())
      help.Explanation.replace(at, name.size(), value);
  }
  return help;
}

size_t MessageHelpCount() { return std::size(kEntries); }
std::u16string_view MessageHelpPattern(size_t i) { return kEntries[i].Message; }

std::optional<TMessageHelp> ExplainMessage(std::u16string_view message) {
  std::vector<std::u16string_view> lines;
  size_t from = 0;
  // The end of the message counts as a line break, so the last line is taken too. Empty lines are
  // dropped.
  for (size_t i = 0; i <= message.size(); ++i) {
    if (i < message.size() && message[i] != u'\r' && message[i] != u'\n') continue;
    if (i > from) lines.push_back(message.substr(from, i - from));
    if (i + 1 < message.size() && message[i] == u'\r' && message[i + 1] == u'\n') ++i;
    from = i + 1;
  }
  std::optional<TMessageHelp> record;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto help = ExplainMessageLine(*it);
    if (!help) continue;
    if (!it->starts_with(kRecordLine)) return help;
    // Keeps the record line nearest the end and goes on looking for a cause above it.
    if (!record) record = std::move(help);
  }
  return record;
}

}  // namespace rc
