// The checker's start-up settings from section "Settings" of Config.ini.
#pragma once

#include <optional>
#include <string>

namespace rc {

struct TSettings {
  int IdCardCol = 0;    // 0-based sheet column of the ID number
  int MobileCol = 0;    // 0-based sheet column of the mobile number
  int UserNameCol = 0;  // 0-based sheet column of the person name
  std::u16string AreaCode = u"000";
  bool isAnsi = false;  // submission files in the ANSI code page instead of UTF-8
  int MaxRow = 0;       // highest allowed 0-based last-row index of sheet 0
  std::u16string FileName;  // the settings file the values come from; empty when made in code
  // The file exists but has no [Settings] section: it is no settings file
  // (a workbook given by mistake, "[Setting]" mistyped), and nothing in it
  // may be taken or written.
  bool NoSettingsSection = false;

  // Stricter checks beside the rules above, each off unless turned on.
  bool StrictBirthDate = false;  // "StrictBirthDate": the ID's birth date is real, 1900 to today
  bool StrictProvince = false;   // "StrictProvince": the ID begins with a province-level code
  bool StrictGender = false;     // "StrictGender": the gender column agrees with the ID's 17th digit
  bool StrictRepeats = false;    // "StrictRepeats": repeats across the workbooks of one run
  int GenderCol = -1;            // "GenderNumber": 0-based column of the gender; -1 none
  // The day the birth date may not pass, as yyyymmdd; 0: the local date
  // when the check runs.
  int Today = 0;

  bool AnyStrict() const { return StrictBirthDate || StrictProvince || StrictGender || StrictRepeats; }
};

// Reads "IdCardNumber", "MobileNumber", "UserNameNumber", "AreaCode",
// "isAnsi" and "MaxRow" in that order from one reading of the file;
// missing values keep the defaults; then the keys of the stricter checks
// ("StrictBirthDate", "StrictProvince", "StrictGender", "StrictRepeats",
// "GenderNumber"). Throws rc::Error when the file is
// refused (not a regular file, too large).
TSettings LoadSettings(const std::u16string& iniPath);

// The message that stops a run or a generation for a settings file with
// no [Settings] section, naming the file; nullopt when it has one (or is
// missing, when the defaults apply).
std::optional<std::u16string> SettingsSectionProblem(const TSettings& settings);

// The highest column a sheet can hold data in (column XFD).
inline constexpr int kHighestSheetColumn = 16383;

// The message that stops a verification run for these settings, or
// nullopt: a settings file without its section (SettingsSectionProblem),
// or a column setting that no sheet column can answer (below 0 or
// above kHighestSheetColumn). It names the key, its value and the file.
std::optional<std::u16string> ColumnSettingsProblem(const TSettings& settings);

}  // namespace rc
