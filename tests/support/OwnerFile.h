// The owner file a spreadsheet program writes beside a workbook it has
// open ("~$" + the workbook's name), byte by byte: the user's name's length
// in a byte, the name padded with spaces to 53 bytes, its length and
// characters in UTF-16, zeros up to 165 bytes.
#pragma once

#include <string>

namespace rc::test {

inline std::string OwnerFileBytes(const std::string& user = "clerk") {
  std::string b(1, static_cast<char>(user.size()));
  b += user;
  b.resize(54, ' ');
  b += static_cast<char>(user.size());
  b += '\0';
  for (char c : user) {
    b += c;
    b += '\0';
  }
  b.resize(165, '\0');
  return b;
}

}  // namespace rc::test
