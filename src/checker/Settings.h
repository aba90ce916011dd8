// The checker's start-up settings from section "Settings" of Config.ini.
#pragma once

#include <string>

namespace rc {

struct TSettings {
  int IdCardCol = 0;    // 0-based sheet column of the ID number
  int MobileCol = 0;    // 0-based sheet column of the mobile number
  int UserNameCol = 0;  // 0-based sheet column of the person name
  std::u16string AreaCode = u"000";
  bool isAnsi = false;  // submission files in the ANSI code page instead of UTF-8
  int MaxRow = 0;       // highest allowed 0-based last-row index of sheet 0
};

// Reads "IdCardNumber", "MobileNumber", "UserNameNumber", "AreaCode",
// "isAnsi" and "MaxRow" in that order; missing values keep the defaults.
TSettings LoadSettings(const std::u16string& iniPath);

}  // namespace rc
