// The passwords accepted during one run, tried first on the next encrypted
// workbook of the same run before its user is asked. Held in memory only;
// every text is overwritten when the cache is cleared or goes.
#pragma once

#include <string>
#include <vector>

namespace rc {

class TPasswordCache {
 public:
  TPasswordCache() = default;
  ~TPasswordCache() { Clear(); }
  TPasswordCache(const TPasswordCache&) = delete;
  TPasswordCache& operator=(const TPasswordCache&) = delete;

  size_t Size() const { return passwords_.size(); }
  const std::u16string& At(size_t i) const { return passwords_[i]; }
  // Adds an accepted password unless it is held already.
  void Add(const std::u16string& password);
  // Overwrites and forgets every password.
  void Clear();

  // Overwrites a text's characters, then empties it.
  static void Wipe(std::u16string& s);

 private:
  std::vector<std::u16string> passwords_;
};

}  // namespace rc
