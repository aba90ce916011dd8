/*
 * Loads the settings and words the reasons for which they cannot be used. LoadSettings does not
 * reject a file that lacks its section but only sets a flag, which SettingsSectionProblem turns
 * into a message. ColumnSettingsProblem asks that first and then tests the column numbers, so a
 * verification run needs only the one call.
 */
#include "checker/Settings.h"

#include <sys/stat.h>

#include <string>

#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/Utf.h"

namespace rc {

TSettings LoadSettings(const std::u16string& iniPath) {
  const TIniContents ini = TIniFile(iniPath).Read();
  // A fresh object supplies the fallbacks, so the initialisers in the header stay the only place
  // where defaults are set.
  const TSettings defaults;
  TSettings s;
  s.IdCardCol = ini.ReadInteger(u"Settings", u"IdCardNumber", defaults.IdCardCol);
  s.MobileCol = ini.ReadInteger(u"Settings", u"MobileNumber", defaults.MobileCol);
  s.UserNameCol = ini.ReadInteger(u"Settings", u"UserNameNumber", defaults.UserNameCol);
  s.AreaCode = ini.ReadString(u"Settings", u"AreaCode", defaults.AreaCode);
  s.isAnsi = ini.ReadBool(u"Settings", u"isAnsi", defaults.isAnsi);
  s.MaxRow = ini.ReadInteger(u"Settings", u"MaxRow", defaults.MaxRow);
  s.StrictBirthDate = ini.ReadBool(u"Settings", u"StrictBirthDate", defaults.StrictBirthDate);
  s.StrictProvince = ini.ReadBool(u"Settings", u"StrictProvince", defaults.StrictProvince);
  s.StrictGender = ini.ReadBool(u"Settings", u"StrictGender", defaults.StrictGender);
  s.StrictRepeats = ini.ReadBool(u"Settings", u"StrictRepeats", defaults.StrictRepeats);
  s.GenderCol = ini.ReadInteger(u"Settings", u"GenderNumber", defaults.GenderCol);
  s.FileName = iniPath;
  if (!ini.HasSection(u"Settings")) {
    struct stat st;
    // Only a file that exists sets the flag; a missing one leaves it false and the defaults apply.
    s.NoSettingsSection = ::stat(PathToNative(iniPath).c_str(), &st) == 0;
  }
  return s;
}

std::optional<std::u16string> SettingsSectionProblem(const TSettings& settings) {
  if (!settings.NoSettingsSection) return std::nullopt;
  return u"设置文件中没有 [Settings] 一节，不是校验程序的设置文件：\r\n" + settings.FileName;
}

std::optional<std::u16string> ColumnSettingsProblem(const TSettings& settings) {
  // Comes first because without the section the columns hold their default 0, which would pass the
  // range test.
  if (auto problem = SettingsSectionProblem(settings)) return problem;
  const std::pair<const char16_t*, int> columns[] = {
      {u"UserNameNumber", settings.UserNameCol},
      {u"IdCardNumber", settings.IdCardCol},
      {u"MobileNumber", settings.MobileCol},
  };
  // Reports the first bad column in the order listed: 16383 passes, 16384 and -1 do not.
  for (const auto& [key, value] : columns) {
    if (value >= 0 && value <= kHighestSheetColumn) continue;
    static_assert(kHighestSheetColumn == 16383, "the message names the highest column");
    std::u16string m = u"设置文件中的列号超出范围：" + std::u16string(key) + u"=" + Ascii(std::to_string(value)) +
                       u"（列号从 0 数起，最大为 16383）";
    if (!settings.FileName.empty()) m += u"\r\n" + settings.FileName;
    return m;
  }
  return std::nullopt;
}

}  // namespace rc
