// A bounds-checked reader over a byte range with a sticky failure flag:
// read many fields, check ok() once. The offset never moves past the end,
// and a read that does not fit yields zeros and marks the cursor failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace rc {

class ByteCursor {
 public:
  ByteCursor() = default;
  ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteCursor(std::span<const uint8_t> s) : data_(s.data()), size_(s.size()) {}

  bool ok() const { return ok_; }
  size_t offset() const { return off_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - off_; }
  const uint8_t* data() const { return data_; }
  const uint8_t* here() const { return data_ + off_; }

  // Can n more bytes be read?
  bool has(size_t n) const { return ok_ && n <= size_ - off_; }

  void seek(size_t off) {
    if (off > size_) {
      ok_ = false;
      off_ = size_;
    } else {
      off_ = off;
    }
  }
  void skip(size_t n) {
    if (!has(n)) {
      ok_ = false;
      off_ = size_;
    } else {
      off_ += n;
    }
  }

  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  uint16_t u16() { return static_cast<uint16_t>(get(2)); }
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  uint64_t u64() { return get(8); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  double f64() {
    const uint64_t v = u64();
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }

  // Points at the next n bytes and skips them; nullptr (and failed) when
  // they do not exist.
  const uint8_t* bytes(size_t n) {
    if (!has(n)) {
      ok_ = false;
      off_ = size_;
      return nullptr;
    }
    const uint8_t* p = data_ + off_;
    off_ += n;
    return p;
  }

  // Little-endian value of width bytes at absolute offset off, 0 when
  // outside the range (does not move or fail the cursor).
  static uint64_t PeekLE(const uint8_t* p, size_t size, size_t off, size_t width) {
    if (off > size || width > size - off) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[off + i]) << (8 * i);
    return v;
  }

 private:
  uint64_t get(size_t n) {
    if (!has(n)) {
      ok_ = false;
      off_ = size_;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(data_[off_ + i]) << (8 * i);
    off_ += n;
    return v;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t off_ = 0;
  bool ok_ = true;
};

inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace rc
