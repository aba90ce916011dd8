// docs/messages.md lists every message a user can see. Each entry is the
// first cell of a table row, in backticks, with <placeholders> for the
// parts that vary. The list and the sources are compared both ways:
// - every fixed part of a listed message is text of the sources' string
//   literals (a part may run over adjacent literals, as in "a" + "b");
// - every fixed message of the sources (Error, Fail or Usage called with a
//   single string literal, the Msg... constants, the command line's
//   fixed problem texts and its own texts in both languages, Tr(en, zh))
//   is part of a listed message, or is one with its placeholders filled
//   in.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "DocFiles.h"

namespace fs = std::filesystem;
using namespace rc::docs;

namespace {

struct SourceText {
  std::string code;                   // comments removed, literals as @S<n>@
  std::vector<std::string> literals;  // unescaped texts of the string literals
};

std::string Unescape(const std::string& body) {
  std::string s;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      s += body[i];
      continue;
    }
    const char c = body[++i];
    switch (c) {
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      default: s += c; break;
    }
  }
  return s;
}

// A small C++ lexer: enough to tell comments, string and character
// literals apart.
SourceText Lex(const std::string& src) {
  SourceText t;
  for (size_t i = 0; i < src.size();) {
    const char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      const size_t end = src.find("*/", i + 2);
      i = end == std::string::npos ? src.size() : end + 2;
    } else if (c == '"' || (c == '\'' && !(i > 0 && std::isdigit(static_cast<unsigned char>(src[i - 1]))))) {
      size_t k = i + 1;
      while (k < src.size() && src[k] != c && src[k] != '\n') k += src[k] == '\\' ? 2 : 1;
      if (c == '"') {
        t.code += "@S" + std::to_string(t.literals.size()) + "@";
        t.literals.push_back(Unescape(src.substr(i + 1, k - i - 1)));
      } else {
        t.code += "@C@";
      }
      i = k + 1;
    } else {
      t.code += c;
      ++i;
    }
  }
  return t;
}

struct Sources {
  std::vector<std::string> literals;  // of every source file
  std::vector<std::pair<std::string, std::string>> fixed;  // message, where
};

Sources ReadSources() {
  Sources s;
  static const std::regex kCall(R"(\b(Error|Fail|Usage)\(\s*(?:u8|u)?@S(\d+)@\s*\))");
  static const std::regex kConstant(R"(\bMsg\w+\s*=\s*(?:u8|u)?@S(\d+)@)");
  static const std::regex kProblem(R"(\breturn\s+@S(\d+)@\s*;)");
  for (const auto& e : fs::recursive_directory_iterator(kSourceDir / "src")) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string rel = fs::relative(e.path(), kSourceDir).string();
    const SourceText t = Lex(Slurp(e.path()));
    s.literals.insert(s.literals.end(), t.literals.begin(), t.literals.end());
    // The window's own texts are captions and labels; its messages come
    // from the checker and the engine.
    if (rel.rfind("src/gui/", 0) == 0) continue;
    auto collect = [&](const std::regex& re, int group) {
      for (std::sregex_iterator m(t.code.begin(), t.code.end(), re), end; m != end; ++m)
        s.fixed.emplace_back(t.literals[std::stoul((*m)[group].str())], rel);
    };
    collect(kCall, 2);
    collect(kConstant, 1);
    // The command line's option parser returns its problem texts.
    if (rel == "src/cli/main.cpp") collect(kProblem, 1);
    // The command line's own texts, English and Chinese (one-line ones:
    // help and usage are no messages); %s stands for what varies.
    static const std::regex kTr(R"(\bTr\(\s*@S(\d+)@\s*,\s*@S(\d+)@\s*\))");
    for (std::sregex_iterator m(t.code.begin(), t.code.end(), kTr), end; m != end; ++m)
      for (int g : {1, 2}) {
        const std::string& text = t.literals[std::stoul((*m)[g].str())];
        if (text.find('\n') == std::string::npos) s.fixed.emplace_back(text, rel);
      }
  }
  return s;
}

struct Listed {
  std::string text;
  int line;
};

std::vector<Listed> ListedMessages() {
  std::vector<Listed> out;
  const std::vector<std::string> lines = Lines(Slurp(kSourceDir / "docs" / "messages.md"));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind("| `", 0) != 0) continue;
    const size_t cellEnd = l.find(" |", 2);
    const std::string cell = l.substr(2, cellEnd == std::string::npos ? std::string::npos : cellEnd - 2);
    for (size_t a = cell.find('`'); a != std::string::npos;) {
      const size_t b = cell.find('`', a + 1);
      if (b == std::string::npos) break;
      out.push_back({cell.substr(a + 1, b - a - 1), static_cast<int>(i + 1)});
      a = cell.find('`', b + 1);
    }
  }
  return out;
}

// The fixed parts of a listed message, between its <placeholders>.
std::vector<std::string> FixedParts(const std::string& message) {
  static const std::regex kPlaceholder(R"(<[a-z][a-z0-9 _-]*>)");
  std::vector<std::string> parts;
  std::sregex_token_iterator it(message.begin(), message.end(), kPlaceholder, -1), end;
  for (; it != end; ++it)
    if (!it->str().empty()) parts.push_back(it->str());
  return parts;
}

// A listed message as a pattern: its fixed parts literally, each
// placeholder any text.
std::regex Pattern(const std::string& listed) {
  static const std::regex kPlaceholder(R"(<[a-z][a-z0-9 _-]*>)");
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  std::string re;
  std::sregex_token_iterator it(listed.begin(), listed.end(), kPlaceholder, {-1, 0}), end;
  for (; it != end; ++it) {
    const std::string piece = it->str();
    if (std::regex_match(piece, kPlaceholder))
      re += "[\\s\\S]+";
    else
      re += std::regex_replace(piece, kSpecial, "\\$&");
  }
  return std::regex(re);
}

// True when part is inside one literal, or is the end of one literal,
// then whole literals, then the start of one.
bool Covered(const std::string& part, const std::vector<std::string>& literals) {
  for (const auto& l : literals)
    if (l.find(part) != std::string::npos) return true;
  std::vector<bool> reach(part.size() + 1, false);
  for (const auto& l : literals)
    for (size_t j = 1; j <= std::min(l.size(), part.size()); ++j)
      if (l.compare(l.size() - j, j, part, 0, j) == 0) reach[j] = true;
  for (size_t i = 1; i < part.size(); ++i) {
    if (!reach[i]) continue;
    for (const auto& l : literals) {
      if (l.empty()) continue;
      if (part.compare(i, l.size(), l) == 0 && i + l.size() <= part.size()) reach[i + l.size()] = true;
      // The rest of the part begins a literal.
      if (l.size() > part.size() - i && l.compare(0, part.size() - i, part, i, part.size() - i) == 0) return true;
    }
  }
  return reach[part.size()];
}

TEST(MessageList, EveryListedMessageIsInTheSources) {
  const Sources src = ReadSources();
  const std::vector<Listed> listed = ListedMessages();
  ASSERT_GT(listed.size(), 20u) << "docs/messages.md lists no messages in its tables";
  for (const Listed& m : listed) {
    const std::vector<std::string> parts = FixedParts(m.text);
    EXPECT_FALSE(parts.empty()) << "messages.md:" << m.line << ": `" << m.text << "` has no fixed text";
    for (const std::string& p : parts)
      EXPECT_TRUE(Covered(p, src.literals))
          << "messages.md:" << m.line << ": \"" << p << "\" of `" << m.text << "` is in no source text";
  }
}

TEST(MessageList, EveryFixedMessageOfTheSourcesIsListed) {
  const Sources src = ReadSources();
  const std::vector<Listed> listed = ListedMessages();
  ASSERT_GT(src.fixed.size(), 20u) << "no fixed messages found in src/";
  std::vector<std::regex> patterns;
  for (const Listed& m : listed) patterns.push_back(Pattern(m.text));
  for (const auto& [message, where] : src.fixed) {
    bool found = false;
    // Either the message is part of a listed one, or a listed one with its
    // placeholders filled in is the message.
    for (size_t i = 0; i < listed.size() && !found; ++i)
      found = listed[i].text.find(message) != std::string::npos || std::regex_search(message, patterns[i]);
    EXPECT_TRUE(found) << where << ": \"" << message << "\" is not listed in docs/messages.md";
  }
}

TEST(MessageList, CoverageRunsOverAdjacentLiterals) {
  const std::vector<std::string> literals = {"Compound file: ", "stream \"", " declares ", "abc"};
  struct Case {
    const char* part;
    bool covered;
  } cases[] = {
      {"Compound file: stream \"", true},  // end of one literal, start of the next
      {"file: stream \"", true},
      {"Compound file: stream \" declares ", true},  // through a whole literal
      {"declares", true},
      {"Compound file: abd", false},
      {"stream x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Covered(c.part, literals), c.covered) << c.part;
}

}  // namespace
