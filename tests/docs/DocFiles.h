// Reading the user documentation (README.md, docs/*.md) and the program's
// sources for the documentation tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rc::docs {

inline const std::filesystem::path kSourceDir = RC_SOURCE_DIR;

// A file that cannot be opened gives an empty string and no error, so callers see it as a file
// without lines.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Line ends are dropped and a final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
// A carriage return stays in its line.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// README.md first, then docs/*.md in name order.
inline std::vector<std::filesystem::path> DocumentFiles() {
  std::vector<std::filesystem::path> files = {kSourceDir / "README.md"};
  std::vector<std::filesystem::path> more;
  if (std::filesystem::is_directory(kSourceDir / "docs"))
    for (const auto& e : std::filesystem::directory_iterator(kSourceDir / "docs"))
      if (e.is_regular_file() && e.path().extension() == ".md") more.push_back(e.path());
  // Directory iteration has no defined order; sorting makes runs and failure output repeatable.
  std::sort(more.begin(), more.end());
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

}  // namespace rc::docs
