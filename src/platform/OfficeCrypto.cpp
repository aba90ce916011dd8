#include "platform/OfficeCrypto.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hmac.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>

namespace rc {

namespace {

const nettle_hash* Meta(THashAlgorithm a) {
  switch (a) {
    case THashAlgorithm::Sha1:
      return &nettle_sha1;
    case THashAlgorithm::Sha256:
      return &nettle_sha256;
    case THashAlgorithm::Sha384:
      return &nettle_sha384;
    case THashAlgorithm::Sha512:
      return &nettle_sha512;
  }
  return &nettle_sha1;
}

static_assert(sizeof(sha512_ctx) <= 256 && sizeof(sha256_ctx) <= 256 && sizeof(sha1_ctx) <= 256,
              "hash contexts fit the buffers");

// One AES key schedule of either direction.
struct TAes {
  union {
    aes128_ctx a128;
    aes192_ctx a192;
    aes256_ctx a256;
  } ctx;
  nettle_cipher_func* f = nullptr;

  bool Set(std::span<const uint8_t> key, bool decrypt) {
    switch (key.size()) {
      case 16:
        decrypt ? aes128_set_decrypt_key(&ctx.a128, key.data()) : aes128_set_encrypt_key(&ctx.a128, key.data());
        f = decrypt ? reinterpret_cast<nettle_cipher_func*>(aes128_decrypt)
                    : reinterpret_cast<nettle_cipher_func*>(aes128_encrypt);
        return true;
      case 24:
        decrypt ? aes192_set_decrypt_key(&ctx.a192, key.data()) : aes192_set_encrypt_key(&ctx.a192, key.data());
        f = decrypt ? reinterpret_cast<nettle_cipher_func*>(aes192_decrypt)
                    : reinterpret_cast<nettle_cipher_func*>(aes192_encrypt);
        return true;
      case 32:
        decrypt ? aes256_set_decrypt_key(&ctx.a256, key.data()) : aes256_set_encrypt_key(&ctx.a256, key.data());
        f = decrypt ? reinterpret_cast<nettle_cipher_func*>(aes256_decrypt)
                    : reinterpret_cast<nettle_cipher_func*>(aes256_encrypt);
        return true;
      default:
        return false;
    }
  }
  ~TAes() { WipeBytes(&ctx, sizeof ctx); }
};

bool Aes(std::span<const uint8_t> key, TChaining mode, const uint8_t* iv, uint8_t* data, size_t len, bool decrypt) {
  if (len % kAesBlock != 0) return false;
  TAes aes;
  if (!aes.Set(key, decrypt)) return false;
  if (len == 0) return true;
  if (mode == TChaining::Ecb) {
    aes.f(&aes.ctx, len, data, data);
    return true;
  }
  uint8_t v[kAesBlock];
  std::memcpy(v, iv, kAesBlock);
  if (decrypt)
    cbc_decrypt(&aes.ctx, aes.f, kAesBlock, v, len, data, data);
  else
    cbc_encrypt(&aes.ctx, aes.f, kAesBlock, v, len, data, data);
  WipeBytes(v, sizeof v);
  return true;
}

}  // namespace

void WipeBytes(void* p, size_t n) {
  if (!p || n == 0) return;
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  while (n--) *q++ = 0;
}

TSecretBytes& TSecretBytes::operator=(TSecretBytes&& o) noexcept {
  if (this != &o) {
    Wipe();
    b_ = std::move(o.b_);
  }
  return *this;
}

void TSecretBytes::resize(size_t n) {
  if (n < b_.size()) WipeBytes(b_.data() + n, b_.size() - n);
  b_.resize(n);
}

void TSecretBytes::Wipe() {
  WipeBytes(b_.data(), b_.size());
  b_.clear();
}

size_t HashSize(THashAlgorithm a) { return Meta(a)->digest_size; }

THash::THash(THashAlgorithm a) : meta_(Meta(a)) { static_cast<const nettle_hash*>(meta_)->init(ctx_); }
THash::~THash() { WipeBytes(ctx_, sizeof ctx_); }
size_t THash::Size() const { return static_cast<const nettle_hash*>(meta_)->digest_size; }
void THash::Update(std::span<const uint8_t> data) {
  if (!data.empty()) static_cast<const nettle_hash*>(meta_)->update(ctx_, data.size(), data.data());
}
void THash::Final(uint8_t* out) {
  const auto* m = static_cast<const nettle_hash*>(meta_);
  m->digest(ctx_, m->digest_size, out);
}

TSecretBytes HashOf(THashAlgorithm a, std::initializer_list<std::span<const uint8_t>> parts) {
  THash h(a);
  for (const auto& p : parts) h.Update(p);
  TSecretBytes out(h.Size());
  h.Final(out.data());
  return out;
}

THmac::THmac(THashAlgorithm a, std::span<const uint8_t> key) : meta_(Meta(a)) {
  hmac_set_key(outer_, inner_, state_, static_cast<const nettle_hash*>(meta_), key.size(), key.data());
}
THmac::~THmac() {
  WipeBytes(outer_, sizeof outer_);
  WipeBytes(inner_, sizeof inner_);
  WipeBytes(state_, sizeof state_);
}
void THmac::Update(std::span<const uint8_t> data) {
  if (!data.empty()) hmac_update(state_, static_cast<const nettle_hash*>(meta_), data.size(), data.data());
}
TSecretBytes THmac::Final() {
  const auto* m = static_cast<const nettle_hash*>(meta_);
  TSecretBytes out(m->digest_size);
  hmac_digest(outer_, inner_, state_, m, m->digest_size, out.data());
  return out;
}

bool AesDecrypt(std::span<const uint8_t> key, TChaining mode, const uint8_t* iv, uint8_t* data, size_t len) {
  return Aes(key, mode, iv, data, len, true);
}
bool AesEncrypt(std::span<const uint8_t> key, TChaining mode, const uint8_t* iv, uint8_t* data, size_t len) {
  return Aes(key, mode, iv, data, len, false);
}

TSecretBytes PasswordBytes(std::u16string_view password) {
  TSecretBytes b(2 * password.size());
  for (size_t i = 0; i < password.size(); ++i) {
    b.data()[2 * i] = static_cast<uint8_t>(password[i]);
    b.data()[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
  }
  return b;
}

TSecretBytes SpunPasswordHash(THashAlgorithm a, std::span<const uint8_t> salt, std::u16string_view password,
                              uint32_t spins) {
  const TSecretBytes pw = PasswordBytes(password);
  THash h(a);
  const size_t n = h.Size();
  // in = LE32(i) + H(i): the hash is written straight behind the counter.
  uint8_t in[4 + kMaxHashSize];
  h.Update(salt);
  h.Update(pw.span());
  h.Final(in + 4);
  for (uint32_t i = 0; i < spins; ++i) {
    in[0] = static_cast<uint8_t>(i);
    in[1] = static_cast<uint8_t>(i >> 8);
    in[2] = static_cast<uint8_t>(i >> 16);
    in[3] = static_cast<uint8_t>(i >> 24);
    h.Update({in, 4 + n});
    h.Final(in + 4);
  }
  TSecretBytes out(in + 4, n);
  WipeBytes(in, sizeof in);
  return out;
}

std::vector<uint8_t> XorPasswordBytes(std::u16string_view password) {
  // A character is taken as its low byte, or its high byte when the low
  // one is zero; at most 15 count.
  std::vector<uint8_t> b;
  for (size_t i = 0; i < password.size() && b.size() < 15; ++i) {
    const uint8_t lo = static_cast<uint8_t>(password[i]);
    b.push_back(lo != 0 ? lo : static_cast<uint8_t>(password[i] >> 8));
  }
  return b;
}

uint16_t XorPasswordVerifier(std::span<const uint8_t> pw) {
  uint16_t v = 0;
  // The bytes from the last to the first, then the length.
  for (size_t k = pw.size() + 1; k-- > 0;) {
    const uint8_t b = k == 0 ? static_cast<uint8_t>(pw.size()) : pw[k - 1];
    const uint16_t carry = (v & 0x4000) ? 1 : 0;
    v = static_cast<uint16_t>((((v << 1) & 0x7FFF) | carry) ^ b);
  }
  return static_cast<uint16_t>(v ^ 0xCE4B);
}

std::array<uint8_t, 16> XorObfuscationArray(std::span<const uint8_t> pw, uint16_t key) {
  static constexpr uint8_t kPad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                       0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};
  std::array<uint8_t, 16> a{};
  const size_t len = std::min<size_t>(pw.size(), 15);
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t b = i < len ? pw[i] : kPad[i - len < 15 ? i - len : 14];
    const uint8_t k = (i & 1) ? static_cast<uint8_t>(key >> 8) : static_cast<uint8_t>(key);
    const uint8_t x = static_cast<uint8_t>(b ^ k);
    a[i] = static_cast<uint8_t>((x << 2) | (x >> 6));
  }
  return a;
}

}  // namespace rc
