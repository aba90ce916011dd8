// Runs every fuzz target's body over the files of fuzz/corpus/<target>/
// (the seeds) and fuzz/regressions/<target>/ (inputs of faults found and
// mended). Each must end in a read or an rc::Error; a failed property or
// another exception names the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTarget.h"

namespace {

namespace fs = std::filesystem;

const char* const kTargets[] = {"cfb", "biff", "filepass", "zip", "xml", "xmlparts", "read", "xlsxpaths", "fieldrules"};

std::vector<fs::path> FilesOf(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class Replay : public ::testing::TestWithParam<const char*> {};

TEST_P(Replay, SeedsAndFindingsReadOrFailCleanly) {
  const std::string name = GetParam();
  const auto it = rc::fuzz::Registry().find(name);
  ASSERT_NE(it, rc::fuzz::Registry().end()) << "no fuzz body registered as " << name;
  const fs::path root = fs::path(RC_SOURCE_DIR) / "fuzz";
  const auto seeds = FilesOf(root / "corpus" / name);
  EXPECT_FALSE(seeds.empty()) << "no seeds for " << name;
  auto files = seeds;
  const auto found = FilesOf(root / "regressions" / name);
  files.insert(files.end(), found.begin(), found.end());
  for (const auto& f : files) {
    const auto data = Bytes(f);
    try {
      it->second(data.data(), data.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << f << ": " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
