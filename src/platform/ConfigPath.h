// Where Config.ini lives: beside the executable when it is there already or
// that folder can be written, otherwise in the user's configuration folder,
// $XDG_CONFIG_HOME/rostercheck/Config.ini (~/.config/rostercheck/Config.ini
// when XDG_CONFIG_HOME is unset, empty or not absolute). The folder there is
// created by the first write (mode 0700).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace rc {

struct TConfigPathProbe {
  // Value of an environment variable, nullopt when unset.
  std::function<std::optional<std::string>(const char*)> getEnv;
  // True when the file exists.
  std::function<bool(const std::u16string&)> fileExists;
  // True when files can be created in the folder.
  std::function<bool(const std::u16string&)> folderWritable;
};

// The probe of the real system (environment, file system).
TConfigPathProbe SystemConfigPathProbe();

// exeDir is the executable's folder with its trailing separator.
std::u16string ResolveConfigPath(const std::u16string& exeDir, const TConfigPathProbe& probe);
// For the running executable; the path is worked out anew on every call.
std::u16string ResolveConfigPath();

}  // namespace rc
