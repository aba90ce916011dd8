// Where Config.ini lives and how a user's first one comes about.
//
// Look-up: Config.ini beside the executable when that file exists (a build
// folder, a portable copy); otherwise the user's configuration folder,
// $XDG_CONFIG_HOME/rostercheck/Config.ini, or
// ~/.config/rostercheck/Config.ini when XDG_CONFIG_HOME is unset, empty or
// not absolute (the home folder from HOME, else from the user database).
//
// The installation puts a default Config.ini in share/rostercheck/. When
// the user's file does not exist yet, PrepareDefaultConfig makes it from
// that default: the missing folders mode 0700, the file mode 0600.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rc {

struct TConfigPathProbe {
  // Value of an environment variable, nullopt when unset.
  std::function<std::optional<std::string>(const char*)> getEnv;
  // True when something of that name exists (a file, a folder, a link).
  std::function<bool(const std::u16string&)> fileExists;
  // The user's home folder from the user database, nullopt when unknown.
  std::function<std::optional<std::string>()> userHome;
};

// The probe of the real system (environment, file system, user database).
TConfigPathProbe SystemConfigPathProbe();

// exeDir is the executable's folder with its trailing separator.
std::u16string ResolveConfigPath(const std::u16string& exeDir, const TConfigPathProbe& probe);
// For the running executable; the path is worked out anew on every call.
std::u16string ResolveConfigPath();

// The installed default settings for an executable in exeDir, in the order
// they are tried: share/rostercheck/Config.ini beside the executable's
// bin/ folder, then the one of the configured installation prefix.
std::vector<std::u16string> DefaultConfigCandidates(const std::u16string& exeDir);

struct TPreparedConfig {
  std::u16string Path;         // the settings file to use
  std::u16string CreatedFrom;  // the default it was made from by this call; empty when none was made
};

// What the caller does with the settings file: ReadAndWrite when it may
// write to it later (a submission keeps its serial numbers there), so its
// folder must exist; ReadOnly when it only reads it.
enum class TConfigUse { ReadAndWrite, ReadOnly };

// Makes path from the first of defaults that is a readable regular file
// when nothing of that name exists yet. Missing folders on the way are made
// (mode 0700); for ReadAndWrite even when no default is found, for ReadOnly
// only when the file is made. The file is made mode 0600 and never replaces
// one that appeared meanwhile. Throws rc::Error "Unable to write to <path>:
// <reason>" when the folder or the file cannot be made.
TPreparedConfig PrepareConfigFile(const std::u16string& path, const std::vector<std::u16string>& defaults,
                                  TConfigUse use = TConfigUse::ReadAndWrite);
// The look-up above, then PrepareConfigFile with the installed defaults.
TPreparedConfig PrepareDefaultConfig(TConfigUse use = TConfigUse::ReadAndWrite);

// Why a settings file named explicitly (on the command line) cannot be
// used: it does not exist, cannot be opened, is not a regular file, is empty
// or is larger than a settings file may be. nullopt when it can be used.
std::optional<std::u16string> ExplicitConfigProblem(const std::u16string& path);

}  // namespace rc
