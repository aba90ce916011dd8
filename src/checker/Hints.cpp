/*
 * Turns the faults flagged on a listed row into Chinese explanations for the user. RowHints reads
 * the row's flags, gets the wording for a bad mobile, ID or name from that field's own function,
 * words repeats and strict findings itself, and tags each hint with its column; JoinHints flattens
 * such a list into one string. The ID and mobile functions first look for a mistake with a known
 * repair, such as full-width characters, and offer the corrected value; failing that they point to
 * the length, a position or the check character.
 */
#include "checker/Hints.h"

#include <string>

#include "checker/FieldRules.h"
#include "checker/StrictChecks.h"
#include "checker/Verification.h"
#include "platform/Text.h"
#include "platform/Utf.h"

namespace rc {

namespace {

std::u16string Num(size_t n) { return Ascii(std::to_string(n)); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsWideDigit(char16_t c) { return c >= 0xFF10 && c <= 0xFF19; }
bool IsWideLetter(char16_t c) { return (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A); }
constexpr char16_t kWideBlank = 0x3000;

// The full-width characters of a text named by kind, positions from 1:
// "第 7 位是全角数字", "第 3、4 位是全角字母".
void WideHints(std::u16string_view s, std::vector<std::u16string>& out) {
  struct Kind {
    bool (*is)(char16_t);
    const char16_t* name;
  };
  static const Kind kinds[] = {
      {IsWideDigit, u"全角数字"},
      {IsWideLetter, u"全角字母"},
      {[](char16_t c) { return c == kWideBlank; }, u"全角空格"},
  };
  // One hint per kind, not per character: "1２Ａ３" gives positions 2 and 4 as digits, then position
  // 3 as a letter.
  for (const Kind& k : kinds) {
    std::u16string at;
    for (size_t i = 0; i < s.size(); ++i) {
      if (!k.is(s[i])) continue;
      if (!at.empty()) at += u"、";
      at += Num(i + 1);
    }
    if (!at.empty()) out.push_back(u"第 " + at + u" 位是" + k.name);
  }
}

// Full-width digits and letters as their ASCII forms.
std::u16string Narrowed(std::u16string_view s) {
  // The full-width forms sit 0xFEE0 above ASCII, so U+FF11 becomes U+0031. Each character is
  // replaced in place and U+3000 is kept, so positions still match the original text.
  std::u16string n(s);
  for (char16_t& c : n)
    if (IsWideDigit(c) || IsWideLetter(c)) c = static_cast<char16_t>(c - 0xFEE0);
  return n;
}

bool HasWide(std::u16string_view s) {
  for (char16_t c : s)
    if (IsWideDigit(c) || IsWideLetter(c) || c == kWideBlank) return true;
  return false;
}

// A character as quoted in a hint: a blank or control by name.
std::u16string Quoted(char16_t c) {
  if (c == u' ') return u"空格";
  if (c < 0x20 || c == 0x7F) return u"控制字符";
  if (c == 0x00A0) return u"不换行空格";
  return u"“" + std::u16string(1, c) + u"”";
}

bool AllDigits(std::u16string_view s) {
  for (char16_t c : s)
    if (!IsDigit(c)) return false;
  return true;
}

}  // namespace

std::u16string IdCard18(std::u16string_view id15) {
  if (id15.size() != 15 || !AllDigits(id15)) return {};
  // The old form has a two-digit year, so "19" goes in after the six leading digits, which makes
  // the 17 that the check character is computed from. Fifteen ones become 11111119111111111 with
  // weighted sum 108; 108 % 11 is 9, which selects "3".
  std::u16string id = std::u16string(id15.substr(0, 6)) + u"19" + std::u16string(id15.substr(6));
  id += IdCardCheckChar(id);
  return id;
}

std::vector<std::u16string> IdCardHints(std::u16string_view id) {
  std::vector<std::u16string> out;
  if (id.empty()) {
    out.push_back(u"身份证号码为空");
    return out;
  }
  WideHints(id, out);
  const std::u16string n = AsciiUpper(Narrowed(id));
  // HasWide limits this to texts that narrowing really changed. A U+3000 survives Narrowed, so an
  // ID containing one fails here and goes on to the checks below.
  if (HasWide(id) && IsValidIdCard(n)) {
    out.push_back(u"改为半角后为 " + n);
    return out;
  }
  if (n.size() == 15 && AllDigits(n)) {
    out.push_back(u"这是 15 位的旧号码，18 位号码为 " + IdCard18(n));
    return out;
  }
  if (n.size() != 18) {
    out.push_back(u"长度为 " + Num(id.size()) + u" 位，应为 18 位");
    return out;
  }
  bool digits = true;
  for (size_t i = 0; i < 17; ++i) {
    // WideHints has already reported a full-width blank, so it gets no second hint, but it still
    // rules out computing a check character.
    if (IsDigit(n[i]) || n[i] == kWideBlank) {
      if (n[i] == kWideBlank) digits = false;
      continue;
    }
    digits = false;
    out.push_back(u"第 " + Num(i + 1) + u" 位" + Quoted(n[i]) + u"不是数字");
  }
  if (!digits) return out;
  // Reached only with 17 ASCII digits in front, as IdCardCheckChar requires; it ignores the 18th
  // character of n.
  const char16_t want = IdCardCheckChar(n);
  if (n[17] != want) out.push_back(u"校验码应为 " + std::u16string(1, want));
  return out;
}

std::vector<std::u16string> MobileHints(std::u16string_view mobile) {
  std::vector<std::u16string> out;
  WideHints(mobile, out);
  // Without blanks, dashes and the country code.
  std::u16string n;
  bool dropped = false;
  for (char16_t c : Narrowed(mobile)) {
    if (c == u' ' || c == kWideBlank || c == 0x00A0 || c == u'-' || c == 0xFF0D || c == 0x2013 || c == 0x2014) {
      dropped = true;
      continue;
    }
    n += c;
  }
  // A code is removed only when exactly 11 characters remain: "8613800000000" has 13 and loses
  // "86", while an 11-character number that happens to start with 86 is left whole. The full-width
  // plus has its own entry because Narrowed converts only digits and letters.
  for (std::u16string_view code : {u"+86", u"\uFF0B86", u"0086", u"86"}) {
    if (n.size() == 11 + code.size() && std::u16string_view(n).starts_with(code)) {
      n.erase(0, code.size());
      dropped = true;
      break;
    }
  }
  if ((dropped || HasWide(mobile)) && IsValidMobile(n)) {
    out.push_back(u"手机号码应为 " + n);
    return out;
  }
  if (n.size() != 11) {
    out.push_back(u"长度为 " + Num(n.size()) + u" 位，应为 11 位");
    return out;
  }
  // Stops at the first non-digit. Positions count within the cleaned n, whereas those from
  // WideHints count within the text as entered.
  for (size_t i = 0; i < n.size(); ++i)
    if (!IsDigit(n[i])) {
      out.push_back(u"第 " + Num(i + 1) + u" 位" + Quoted(n[i]) + u"不是数字");
      return out;
    }
  if (n[0] != u'1')
    out.push_back(u"第 1 位应为 1");
  else if (n[1] < u'3')
    out.push_back(u"第 2 位应为 3 到 9");
  return out;
}

std::vector<std::u16string> NameHints(std::u16string_view name) {
  std::vector<std::u16string> out;
  const std::u16string_view t = TrimView(name);
  if (t.empty())
    out.push_back(u"姓名为空");
  else if (t.size() < 2)
    out.push_back(u"姓名只有 1 个字");
  // The first three characters that are not allowed, by position.
  int named = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c > 0x00FF || c == 0x00B7) continue;
    // The fourth disallowed character adds no hint of its own; it appends "等" to the third, so out
    // cannot be empty here.
    if (++named > 3) {
      out.back() += u"等";
      break;
    }
    out.push_back(u"第 " + Num(i + 1) + u" 个字符是" + Quoted(c) + u"，姓名中不允许");
  }
  return out;
}

std::vector<THint> RowHints(const TListedRow& row, const std::vector<TFileResult>& files) {
  std::vector<THint> out;
  auto add = [&](int subItem, bool strict, std::u16string text) { out.push_back({subItem, strict, std::move(text)}); };
  // An index outside the list shows as "?" instead of reading past its end.
  auto fileName = [&](int index) {
    return index >= 0 && static_cast<size_t>(index) < files.size() ? files[index].Name : std::u16string(u"?");
  };
  const std::u16string_view mobile = row.MobileValue(), id = row.IdCardValue();
  // Mobile.
  if (row.MobileFault && !IsValidMobile(mobile))
    for (auto& h : MobileHints(mobile)) add(siMobile, false, std::move(h));
  if (row.MobileRepeat) add(siMobile, false, u"手机号码与本工作簿前面的行重复");
  if (row.Strict & sfMobileRepeat)
    add(siMobile, true, u"手机号码与工作簿 " + fileName(row.MobileRepeatFile()) + u" 中的重复");
  // ID.
  if (row.IdCardFault && !IsValidIdCard(id))
    for (auto& h : IdCardHints(id)) add(siIdCard, false, std::move(h));
  if (row.IdCardRepeat) add(siIdCard, false, u"身份证号码与本工作簿前面的行重复");
  // Positions 7 to 14 are converted without a digit check, so this flag must be set only on an ID
  // that has digits there. 19900230 splits into 1990, 2 and 30, which is no real date; a real date
  // from 1900 on is reported as later than today.
  if (row.Strict & sfBirthDate) {
    const std::u16string date(id.substr(6, 8));
    auto n = [&](size_t from, size_t len) {
      int v = 0;
      for (size_t k = from; k < from + len; ++k) v = v * 10 + (date[k] - u'0');
      return v;
    };
    const int y = n(0, 4), m = n(4, 2), d = n(6, 2);
    add(siIdCard, true,
        u"出生日期 " + date +
            (!IsRealDate(y, m, d) ? u" 不是真实的日期" : y < 1900 ? u" 早于 1900 年" : u" 晚于今天"));
  }
  if (row.Strict & sfProvince)
    add(siIdCard, true, u"前两位 " + std::u16string(id.substr(0, 2)) + u" 不是省级行政区划代码");
  if (row.Strict & sfGender) {
    const bool male = GenderOfId(id) == 1;
    const std::u16string gender(row.Gender());
    // A gender text that is not recognised is reported as such; otherwise the hint sets what digit
    // 17 says against what the column says.
    if (GenderOfText(gender) < 0)
      add(siIdCard, true, u"性别一栏“" + gender + u"”不是“男”或“女”");
    else
      add(siIdCard, true,
          std::u16string(u"第 17 位表示") + (male ? u"男" : u"女") + u"，性别一栏是“" + gender + u"”");
  }
  if (row.Strict & sfIdRepeat)
    add(siIdCard, true, u"身份证号码与工作簿 " + fileName(row.IdRepeatFile()) + u" 中的重复");
  // Name.
  if (row.NameFault)
    for (auto& h : NameHints(row.Name)) add(siUserName, false, std::move(h));
  return out;
}

// The prefix keeps strict findings distinguishable once JoinHints has merged them with the
// ordinary ones.
std::u16string HintText(const THint& hint) { return hint.Strict ? u"严格校验：" + hint.Text : hint.Text; }

std::u16string JoinHints(const std::vector<THint>& hints) {
  std::u16string s;
  for (const THint& h : hints) {
    if (!s.empty()) s += u"；";
    s += HintText(h);
  }
  return s;
}

}  // namespace rc
