#include "gui/PasswordCache.h"

#include <algorithm>

namespace rc {

void TPasswordCache::Add(const std::u16string& password) {
  if (password.empty() || std::find(passwords_.begin(), passwords_.end(), password) != passwords_.end()) return;
  // Room enough that a growing list does not leave moved copies behind.
  if (passwords_.capacity() == 0) passwords_.reserve(16);
  passwords_.push_back(password);
}

void TPasswordCache::Clear() {
  for (std::u16string& p : passwords_) Wipe(p);
  passwords_.clear();
}

void TPasswordCache::Wipe(std::u16string& s) {
  // Through a volatile pointer, so that the stores are not left out as
  // dead before the text is freed.
  volatile char16_t* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = u'\0';
  s.clear();
}

}  // namespace rc
