// An immutable open-addressing hash map from names to their positions in a
// fixed list. Built once; lookups compare the exact bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace rc {

class XmlNameTable {
 public:
  XmlNameTable(const std::string_view* names, int count) : names_(names) {
    for (int16_t& s : single_) s = -1;
    size_t cap = 16;
    while (cap < static_cast<size_t>(count) * 4) cap <<= 1;
    slots_.assign(cap, -1);
    mask_ = cap - 1;
    for (int i = 0; i < count; ++i) {
      if (names[i].size() == 1) single_[static_cast<unsigned char>(names[i][0]) & 0x7F] = static_cast<int16_t>(i);
      size_t h = Hash(names[i]) & mask_;
      while (slots_[h] >= 0) h = (h + 1) & mask_;
      slots_[h] = static_cast<int16_t>(i);
    }
  }

  // Position of name in the list, -1 when it is not there.
  int Find(std::string_view name) const noexcept {
    if (name.size() == 1) {
      const unsigned char c = static_cast<unsigned char>(name[0]);
      return c < 0x80 ? single_[c] : -1;
    }
    size_t h = Hash(name) & mask_;
    for (;;) {
      const int id = slots_[h];
      if (id < 0) return -1;
      if (names_[id] == name) return id;
      h = (h + 1) & mask_;
    }
  }

 private:
  static size_t Hash(std::string_view s) noexcept {
    uint32_t h = 2166136261u;
    for (unsigned char ch : s) h = (h ^ ch) * 16777619u;
    return h ^ (h >> 15);
  }

  const std::string_view* names_;
  std::vector<int16_t> slots_;
  int16_t single_[128];  // names of one character, the most frequent ones
  size_t mask_ = 0;
};

}  // namespace rc
