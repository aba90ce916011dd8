// Every ```console block of README.md and docs/*.md is run: its "$ " lines
// are commands, the lines after each one its expected output (stdout and
// stderr together). A block runs in a fresh folder holding a copy of
// examples/ and of the program as build/bin/rostercheck, so the examples
// write nothing into the repository. In expected output, YYYYMMDD stands
// for the eight digits of today's date.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DocFiles.h"

namespace fs = std::filesystem;
using namespace rc::docs;

namespace {

struct Command {
  std::string line;  // without "$ "
  std::vector<std::string> expected;
};

struct Block {
  std::string where;  // file:line of the opening fence
  std::vector<Command> commands;
  std::string problem;  // set when the block cannot be understood
};

// A fence counts only when the whole line equals the opening marker, so an indented one is passed
// over. What is wrong with a block is recorded in it, not thrown, so the test can report it
// together with its place.
std::vector<Block> ConsoleBlocks(const fs::path& file) {
  std::vector<Block> blocks;
  const std::vector<std::string> lines = Lines(Slurp(file));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "```console") continue;
    Block b;
    b.where = file.filename().string() + ":" + std::to_string(i + 1);
    size_t k = i + 1;
    for (; k < lines.size() && lines[k] != "```"; ++k) {
      if (lines[k].rfind("$ ", 0) == 0) {
        b.commands.push_back({lines[k].substr(2), {}});
      } else if (b.commands.empty()) {
        b.problem = "output before the first \"$ \" line";
      } else {
        b.commands.back().expected.push_back(lines[k]);
      }
    }
    // Running off the end means no closing fence was met. This replaces an earlier problem, while
    // a missing command is reported only when nothing else is wrong.
    if (k == lines.size()) b.problem = "the block is not closed";
    if (b.commands.empty() && b.problem.empty()) b.problem = "the block holds no command";
    blocks.push_back(std::move(b));
    // k stands on the closing fence, which the loop's own step then skips. Without this the
    // block's lines would be scanned again.
    i = k;
  }
  return blocks;
}

// expected with each YYYYMMDD matching eight digits; the rest exactly.
bool LineMatches(const std::string& expected, const std::string& actual) {
  static const std::string kDate = "YYYYMMDD";
  size_t e = 0, a = 0;
  while (true) {
    const size_t d = expected.find(kDate, e);
    // The literal text up to the next placeholder, or to the end: "a/YYYYMMDD1.Txt" gives the
    // pieces "a/" and "1.Txt".
    const std::string piece = expected.substr(e, d == std::string::npos ? std::string::npos : d - e);
    if (actual.compare(a, piece.size(), piece) != 0) return false;
    a += piece.size();
    if (d == std::string::npos) return a == actual.size();
    // Stops at the first missing or non-digit character, so a never passes the end of actual and
    // the next compare starts in range.
    for (int n = 0; n < 8; ++n, ++a)
      if (a >= actual.size() || actual[a] < '0' || actual[a] > '9') return false;
    e = d + kDate.size();
  }
}

// Quotes text for the shell. A single quote cannot stand inside single quotes, so it closes them,
// adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Q(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class ConsoleExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rc-docs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the commands of one block in a fresh copy; returns each command's
  // output lines.
  std::vector<std::vector<std::string>> RunBlock(const Block& b, size_t index) {
    // index must differ between the blocks of one test, because copy_file refuses a target that
    // exists.
    const fs::path work = fs::path(dir_) / ("block" + std::to_string(index));
    fs::create_directories(work / "build" / "bin");
    fs::copy(kSourceDir / "examples", work / "examples", fs::copy_options::recursive);
    fs::copy_file(fs::path(RC_BINARY_DIR) / "bin" / "rostercheck", work / "build" / "bin" / "rostercheck");
    fs::permissions(work / "build" / "bin" / "rostercheck", fs::perms::owner_all, fs::perm_options::add);

    // Echoed on a line of its own before each command to cut the combined output apart. A
    // command's output must end in a newline, or the next marker is glued to it and not
    // recognised.
    const std::string marker = "@@rostercheck-docs-command@@";
    std::string script = "cd " + Q(work.string()) + " || exit 99\n" + "export HOME=" + Q(work.string()) +
                         " LC_ALL=C.UTF-8 PATH=" + Q((work / "build" / "bin").string()) +
                         ":\"$PATH\"\nunset NO_COLOR XDG_CONFIG_HOME\nexec 2>&1 </dev/null\n";
    // The last status is saved before the echo and set again by the subshell, so a documented
    // command that prints $? sees its predecessor's status and not the echo's.
    for (const Command& c : b.commands)
      script += "__s=$?; echo " + marker + "; (exit $__s)\n" + c.line + "\n";
    const fs::path scriptPath = work / "block.sh";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before bash opens it.
    std::ofstream(scriptPath) << script;

    std::string out;
    FILE* p = ::popen(("bash " + Q(scriptPath.string())).c_str(), "r");
    // A block that reaches this point has at least one command, so an empty result fails the
    // caller's size check.
    if (!p) return {};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);

    std::vector<std::vector<std::string>> result;
    for (const std::string& line : Lines(out)) {
      if (line == marker) {
        result.emplace_back();
      } else if (!result.empty()) {
        result.back().push_back(line);
      }
    }
    return result;
  }

  std::string dir_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST_F(ConsoleExamples, EveryConsoleBlockGivesTheOutputShown) {
  size_t blocks = 0, index = 0;
  for (const fs::path& file : DocumentFiles()) {
    for (const Block& b : ConsoleBlocks(file)) {
      SCOPED_TRACE(b.where);
      ++blocks;
      ASSERT_EQ(b.problem, "");
      const auto got = RunBlock(b, index++);
      // A command that ends the shell early leaves fewer markers than commands. Stopping here also
      // keeps got[c] in range below.
      ASSERT_EQ(got.size(), b.commands.size()) << "the block's script did not run through";
      for (size_t c = 0; c < b.commands.size(); ++c) {
        const auto& want = b.commands[c].expected;
        bool same = want.size() == got[c].size();
        for (size_t l = 0; same && l < want.size(); ++l) same = LineMatches(want[l], got[c][l]);
        EXPECT_TRUE(same) << "$ " << b.commands[c].line << "\n--- documented:\n"
                          << Joined(want) << "--- actual:\n"
                          << Joined(got[c]);
      }
    }
  }
  // The README's examples are there and were found.
  EXPECT_GT(blocks, 3u);
}

// In the second case the eight digits taken are 20261221, which leaves 23000010.Txt where
// 123000010.Txt is expected.
TEST(ConsoleExampleMatching, DatePlaceholderTakesEightDigitsOnly) {
  struct Case {
    const char* expected;
    const char* actual;
    bool match;
  } cases[] = {
      {"examples/YYYYMMDD123000010.Txt", "examples/20261221123000010.Txt", true},
      {"examples/YYYYMMDD123000010.Txt", "examples/2026122123000010.Txt", false},
      {"examples/YYYYMMDD123000010.Txt", "examples/2026122a123000010.Txt", false},
      {"examples/YYYYMMDD123000010.Txt", "examples/20261221123000010.Txt ", false},
      {"abc", "abc", true},
      {"abc", "ab", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(LineMatches(c.expected, c.actual), c.match) << c.expected << " / " << c.actual;
}

}  // namespace
