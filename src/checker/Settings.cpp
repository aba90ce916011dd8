#include "checker/Settings.h"

#include "platform/IniFile.h"

namespace rc {

TSettings LoadSettings(const std::u16string& iniPath) {
  const TIniFile ini(iniPath);
  const TSettings defaults;
  TSettings s;
  s.IdCardCol = ini.ReadInteger(u"Settings", u"IdCardNumber", defaults.IdCardCol);
  s.MobileCol = ini.ReadInteger(u"Settings", u"MobileNumber", defaults.MobileCol);
  s.UserNameCol = ini.ReadInteger(u"Settings", u"UserNameNumber", defaults.UserNameCol);
  s.AreaCode = ini.ReadString(u"Settings", u"AreaCode", defaults.AreaCode);
  s.isAnsi = ini.ReadBool(u"Settings", u"isAnsi", defaults.isAnsi);
  s.MaxRow = ini.ReadInteger(u"Settings", u"MaxRow", defaults.MaxRow);
  return s;
}

}  // namespace rc
