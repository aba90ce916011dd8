// The cryptographic pieces of the encryption that office files use, over
// nettle: the hashes a file may declare (SHA-1, SHA-256, SHA-384, SHA-512),
// their HMAC, AES in ECB and CBC mode, the iterated password hash of
// package encryption, and the password verifier of XOR obfuscation.
// Key material is wiped when the objects that hold it go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rc {

enum class THashAlgorithm { Sha1, Sha256, Sha384, Sha512 };
inline constexpr size_t kMaxHashSize = 64;
inline constexpr size_t kAesBlock = 16;

size_t HashSize(THashAlgorithm a);

// Bytes that are overwritten with zeros before they are released.
class TSecretBytes {
 public:
  TSecretBytes() = default;
  explicit TSecretBytes(size_t n) : b_(n) {}
  TSecretBytes(const uint8_t* p, size_t n) : b_(p, p + n) {}
  ~TSecretBytes() { Wipe(); }
  TSecretBytes(TSecretBytes&& o) noexcept : b_(std::move(o.b_)) {}
  TSecretBytes& operator=(TSecretBytes&& o) noexcept;
  TSecretBytes(const TSecretBytes&) = delete;
  TSecretBytes& operator=(const TSecretBytes&) = delete;

  uint8_t* data() { return b_.data(); }
  const uint8_t* data() const { return b_.data(); }
  size_t size() const { return b_.size(); }
  bool empty() const { return b_.empty(); }
  std::span<const uint8_t> span() const { return b_; }
  void resize(size_t n);  // a shrink wipes what goes
  void Wipe();
  // The bytes, no longer wiped by this object.
  std::vector<uint8_t> Release() { return std::move(b_); }

 private:
  std::vector<uint8_t> b_;
};

// Overwrites n bytes so that the compiler keeps the stores.
void WipeBytes(void* p, size_t n);

// An incremental hash; Final gives HashSize bytes and starts afresh.
class THash {
 public:
  explicit THash(THashAlgorithm a);
  ~THash();
  THash(const THash&) = delete;
  THash& operator=(const THash&) = delete;
  size_t Size() const;
  void Update(std::span<const uint8_t> data);
  void Final(uint8_t* out);

 private:
  const void* meta_;
  alignas(16) uint8_t ctx_[256];
};

// The hash of the concatenated parts.
TSecretBytes HashOf(THashAlgorithm a, std::initializer_list<std::span<const uint8_t>> parts);

// HMAC with the hash a.
class THmac {
 public:
  THmac(THashAlgorithm a, std::span<const uint8_t> key);
  ~THmac();
  THmac(const THmac&) = delete;
  THmac& operator=(const THmac&) = delete;
  void Update(std::span<const uint8_t> data);
  TSecretBytes Final();

 private:
  const void* meta_;
  alignas(16) uint8_t outer_[256], inner_[256], state_[256];
};

// AES with a 16-, 24- or 32-byte key over whole blocks, in place. iv (16
// bytes) is used by CBC and ignored by ECB. False for another key size or a
// length that is not a whole number of blocks.
enum class TChaining { Ecb, Cbc };
bool AesDecrypt(std::span<const uint8_t> key, TChaining mode, const uint8_t* iv, uint8_t* data, size_t len);
bool AesEncrypt(std::span<const uint8_t> key, TChaining mode, const uint8_t* iv, uint8_t* data, size_t len);

// The password as UTF-16LE bytes.
TSecretBytes PasswordBytes(std::u16string_view password);

// The iterated password hash of package encryption: H0 = H(salt +
// password), then spins times H(i+1) = H(LE32(i) + H(i)). One key
// derivation; the keys of its uses are H(result + block key).
TSecretBytes SpunPasswordHash(THashAlgorithm a, std::span<const uint8_t> salt, std::u16string_view password,
                              uint32_t spins);

// XOR obfuscation (method 1): the password as the single bytes it is
// taken as (at most 15), its 16-bit verifier, and the 16-byte array that
// the data is obfuscated with, made from those bytes (padded with the
// format's fixed bytes) and the file's key: byte i is the password byte
// XOR the key's low (even i) or high (odd i) byte, rotated left by 2. A
// byte of data is decrypted as its stored value rotated left by 3, XOR the
// array's byte.
std::vector<uint8_t> XorPasswordBytes(std::u16string_view password);
uint16_t XorPasswordVerifier(std::span<const uint8_t> pw);
std::array<uint8_t, 16> XorObfuscationArray(std::span<const uint8_t> pw, uint16_t key);

}  // namespace rc
