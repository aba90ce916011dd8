#include "platform/ConfigPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Text.h"
#include "platform/Utf.h"

namespace rc {

namespace {

constexpr char16_t kFileName[] = u"Config.ini";

std::u16string WithSlash(std::u16string dir) {
  if (!dir.empty() && dir.back() != u'/') dir.push_back(u'/');
  return dir;
}

}  // namespace

TConfigPathProbe SystemConfigPathProbe() {
  TConfigPathProbe p;
  p.getEnv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  p.fileExists = [](const std::u16string& path) {
    struct stat st;
    return ::stat(PathToNative(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  p.folderWritable = [](const std::u16string& dir) {
    const std::string n = PathToNative(dir.empty() ? u"." : dir);
    struct stat st;
    return ::stat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0222) != 0 &&
           ::access(n.c_str(), W_OK) == 0;
  };
  return p;
}

std::u16string ResolveConfigPath(const std::u16string& exeDir, const TConfigPathProbe& probe) {
  const std::u16string beside = exeDir + kFileName;
  if (!exeDir.empty() && (probe.fileExists(beside) || probe.folderWritable(exeDir))) return beside;

  std::u16string base;
  if (auto xdg = probe.getEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    base = WithSlash(Utf8ToUtf16(*xdg));
  } else if (auto home = probe.getEnv("HOME"); home && !home->empty()) {
    base = WithSlash(Utf8ToUtf16(*home)) + u".config/";
  } else {
    return beside;  // no home folder to fall back on
  }
  return base + u"rostercheck/" + kFileName;
}

std::u16string ResolveConfigPath() { return ResolveConfigPath(ExecutableDir(), SystemConfigPathProbe()); }

}  // namespace rc
