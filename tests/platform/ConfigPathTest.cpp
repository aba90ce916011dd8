#include "platform/ConfigPath.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace rc {
namespace {

struct Fake {
  std::map<std::string, std::string> env;
  std::set<std::u16string> files, writable;

  TConfigPathProbe Probe() const {
    TConfigPathProbe p;
    p.getEnv = [this](const char* n) -> std::optional<std::string> {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    p.fileExists = [this](const std::u16string& f) { return files.count(f) > 0; };
    p.folderWritable = [this](const std::u16string& d) { return writable.count(d) > 0; };
    return p;
  }
};

TEST(ConfigPath, Choices) {
  const std::u16string exe = u"/opt/rc/bin/";
  struct Case {
    const char* what;
    bool fileBeside, dirWritable;
    std::map<std::string, std::string> env;
    std::u16string want;
  };
  const Case cases[] = {
      {"existing file beside the executable", true, false, {{"HOME", "/home/u"}}, u"/opt/rc/bin/Config.ini"},
      {"writable executable folder", false, true, {{"HOME", "/home/u"}}, u"/opt/rc/bin/Config.ini"},
      {"XDG_CONFIG_HOME", false, false, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}},
       u"/cfg/rostercheck/Config.ini"},
      {"XDG_CONFIG_HOME with slash", false, false, {{"XDG_CONFIG_HOME", "/cfg/"}}, u"/cfg/rostercheck/Config.ini"},
      {"empty XDG_CONFIG_HOME", false, false, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}},
       u"/home/u/.config/rostercheck/Config.ini"},
      {"relative XDG_CONFIG_HOME", false, false, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}},
       u"/home/u/.config/rostercheck/Config.ini"},
      {"no home at all", false, false, {}, u"/opt/rc/bin/Config.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fake f;
    f.env = c.env;
    if (c.fileBeside) f.files.insert(exe + u"Config.ini");
    if (c.dirWritable) f.writable.insert(exe);
    EXPECT_EQ(ResolveConfigPath(exe, f.Probe()), c.want);
  }
}

TEST(ConfigPath, RealSystemUsesTheExecutableFolderWhenWritable) {
  // The test program's folder is the build folder, which is writable.
  EXPECT_EQ(ResolveConfigPath(), ExecutableDir() + u"Config.ini");
}

}  // namespace
}  // namespace rc
