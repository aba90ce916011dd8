// Memory for one large array read and written at random places (a hash
// index): mapped on its own and, where the system offers them, backed by
// huge pages, so that a random access seldom misses the address
// translation as well as the cache. Smaller arrays come from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace rc {

// Bytes from which an array is mapped on its own.
constexpr size_t kLargeArrayBytes = size_t{2} << 20;

void* MapLargeArray(size_t bytes);  // never null: raises std::bad_alloc
void UnmapLargeArray(void* p, size_t bytes);

// n elements of a trivial type, not initialised.
template <class T>
class TLargeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  TLargeArray() = default;
  explicit TLargeArray(size_t n) : n_(n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    p_ = static_cast<T*>(bytes >= kLargeArrayBytes ? MapLargeArray(bytes) : ::operator new(bytes));
  }
  ~TLargeArray() { Free(); }
  TLargeArray(TLargeArray&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  TLargeArray& operator=(TLargeArray&& o) noexcept {
    if (this != &o) {
      Free();
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  TLargeArray(const TLargeArray&) = delete;
  TLargeArray& operator=(const TLargeArray&) = delete;

  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  size_t size() const { return n_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { Free(); }

 private:
  void Free() {
    if (!p_) return;
    const size_t bytes = n_ * sizeof(T);
    if (bytes >= kLargeArrayBytes)
      UnmapLargeArray(p_, bytes);
    else
      ::operator delete(p_);
    p_ = nullptr;
    n_ = 0;
  }
  T* p_ = nullptr;
  size_t n_ = 0;
};

}  // namespace rc
