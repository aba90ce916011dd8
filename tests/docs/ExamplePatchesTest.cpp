// The developer page on threads and readers shows its worked examples
// (docs/examples/*.patch, built and tested by tests/examples) in full; what
// it shows must be the patch that is built.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DocFiles.h"

namespace rc::docs {
namespace {

TEST(ExamplePatches, PageShowsEveryPatchAsBuilt) {
  const std::string page = Slurp(kSourceDir / "docs/threads.md");
  size_t shown = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir / "docs/examples")) {
    if (entry.path().extension() != ".patch") continue;
    const std::string name = "docs/examples/" + entry.path().filename().string();
    const std::string marker = "<!-- example: " + name + " -->\n```diff\n";
    const size_t at = page.find(marker);
    ASSERT_NE(at, std::string::npos) << "docs/threads.md does not show " << name;
    const size_t begin = at + marker.size();
    const size_t end = page.find("\n```\n", begin);
    ASSERT_NE(end, std::string::npos) << name;
    EXPECT_EQ(page.substr(begin, end + 1 - begin), Slurp(entry.path())) << name << " is shown otherwise than built";
    ++shown;
  }
  EXPECT_GE(shown, 1u);
}

}  // namespace
}  // namespace rc::docs
