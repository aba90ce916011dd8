/*
 * Decrypts a package stored encrypted in a compound document, in either of two schemes: agile,
 * described by XML, and standard, described by a binary header. The constructor parses
 * EncryptionInfo into the algorithms, salts and encrypted verifier fields, and keeps the
 * EncryptedPackage stream open. CheckPassword must come next: it derives keys from the password,
 * tests them against the verifier and on success stores the package key in key_. Decrypt then uses
 * that key to turn the whole stream into plaintext in memory, and refuses to run while key_ is
 * empty. Malformed descriptions raise rc::Error, whereas a wrong password just makes CheckPassword
 * return false.
 */
#include "platform/EncryptedPackage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ByteCursor.h"
#include "platform/Error.h"

namespace rc {

namespace {

// In the agile scheme the package is encrypted in pieces of this size, each with its own IV. It is
// a multiple of the AES block, so cutting here never splits a block.
constexpr size_t kSegment = 4096;
// These constants are hashed with a shared secret or salt so that each use gets a different
// result. The first three go through BlockKey to make keys from the password hash; the two HMAC
// ones go through Iv to make IVs from the data salt.
constexpr uint8_t kVerifierInputBlock[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr uint8_t kVerifierHashBlock[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr uint8_t kKeyValueBlock[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
constexpr uint8_t kHmacKeyBlock[8] = {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
constexpr uint8_t kHmacValueBlock[8] = {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

// Raised for a scheme or algorithm that is not handled, while Damaged is for contents that
// contradict themselves or are cut short. Both must stay noreturn in effect: HashAttr and Base64
// leave a variable unset on the branches that call them.
[[noreturn]] void Unknown() { throw Error("Can not read file, unknown type of encryption."); }
[[noreturn]] void Damaged(const std::string& what) {
  throw Error("The encryption information of the encrypted package is damaged: " + what);
}

std::string Num(uint64_t v) { return std::to_string(v); }

uint64_t LE64(const uint8_t* p) { return static_cast<uint64_t>(LE32(p)) | (static_cast<uint64_t>(LE32(p + 4)) << 32); }

// -- the agile description: one small XML document whose few elements of
// interest carry everything in attributes.

struct TElement {
  std::string Name;  // local name
  std::vector<std::pair<std::string, std::string>> Attrs;
  // Ignores any namespace prefix, so "p:spinCount" answers to "spinCount". The pointer returned
  // points into Attrs and lasts only as long as the element is left unchanged; nullptr means the
  // attribute is absent.
  const std::string* Get(std::string_view local) const {
    for (const auto& [k, v] : Attrs) {
      const size_t colon = k.find(':');
      if ((colon == std::string::npos ? std::string_view(k) : std::string_view(k).substr(colon + 1)) == local)
        return &v;
    }
    return nullptr;
  }
};

// A colon counts as a name character, so a prefix stays attached to the name and is split off
// later.
bool NameChar(char c) {
  return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '=' && c != '>' && c != '/' && c != '<' && c != '"' &&
         c != '\'';
}

// The start tags of the document in order; comments, processing
// instructions and end tags are passed over.
std::vector<TElement> StartTags(std::string_view x) {
  std::vector<TElement> out;
  size_t i = 0;
  const auto space = [&] {
    while (i < x.size() && (x[i] == ' ' || x[i] == '\t' || x[i] == '\r' || x[i] == '\n')) ++i;
  };
  while ((i = x.find('<', i)) != std::string_view::npos) {
    ++i;
    if (i >= x.size()) break;
    if (x[i] == '?' || x[i] == '!' || x[i] == '/') {
      // A comment may contain '>', so its end is searched for as "-->". In that case i lands on
      // the remaining "->", which does no harm because the outer loop looks for the next '<'.
      const size_t end = x.substr(i, 3) == "!--" ? x.find("-->", i) : x.find('>', i);
      if (end == std::string_view::npos) Damaged("its XML ends inside a tag");
      i = end + 1;
      continue;
    }
    const size_t nameStart = i;
    while (i < x.size() && NameChar(x[i])) ++i;
    TElement e;
    std::string qname(x.substr(nameStart, i - nameStart));
    const size_t colon = qname.find(':');
    e.Name = colon == std::string::npos ? qname : qname.substr(colon + 1);
    for (;;) {
      space();
      if (i >= x.size()) Damaged("its XML ends inside a tag");
      // The closing '/' or '>' is not consumed; the outer search for '<' passes over it.
      if (x[i] == '>' || x[i] == '/') break;
      const size_t an = i;
      while (i < x.size() && NameChar(x[i])) ++i;
      std::string name(x.substr(an, i - an));
      space();
      if (name.empty() || i >= x.size() || x[i] != '=') Damaged("an attribute of <" + qname + "> has no value");
      ++i;
      space();
      if (i >= x.size() || (x[i] != '"' && x[i] != '\'')) Damaged("an attribute of <" + qname + "> is not quoted");
      const char q = x[i++];
      // The value runs to the same kind of quote that opened it, so it may hold the other kind, or
      // '<' and '>'. Entities are kept as written, not decoded.
      const size_t end = x.find(q, i);
      if (end == std::string_view::npos) Damaged("its XML ends inside an attribute");
      e.Attrs.emplace_back(std::move(name), std::string(x.substr(i, end - i)));
      i = end + 1;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Collects six bits per character and emits a byte whenever eight are ready. Bits left over at the
// end are dropped: "QQ==" gives 12 bits, hence the one byte 0x41 and four discarded bits. White
// space is skipped anywhere, and padding may be left out.
std::vector<uint8_t> Base64(const std::string& s, const char* what) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  bool ended = false;
  for (const char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ended = true;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    else
      Damaged(std::string(what) + " is not base64");
    // After the first '=' only more '=' or white space may follow.
    if (ended) Damaged(std::string(what) + " is not base64");
    // Old bits shifted out of the top of acc are already emitted; at most 14 bits are pending at a
    // time.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

// The reference points into e, so e must outlive its use.
const std::string& Need(const TElement& e, const char* attr) {
  const std::string* v = e.Get(attr);
  if (!v) Damaged("<" + e.Name + "> has no " + attr);
  return *v;
}

// Accepts plain decimal digits only, with lo and hi both inclusive. The limit of 10 digits keeps v
// far below the 64-bit limit, so the range test sees the true value and the cast loses nothing.
uint32_t NumberAttr(const TElement& e, const char* attr, uint32_t lo, uint32_t hi) {
  const std::string& s = Need(e, attr);
  uint64_t v = 0;
  if (s.empty() || s.size() > 10) Damaged("<" + e.Name + "> " + attr + " is not a number");
  for (const char c : s) {
    if (c < '0' || c > '9') Damaged("<" + e.Name + "> " + attr + " is not a number");
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < lo || v > hi) Damaged("<" + e.Name + "> " + attr + " " + s + " is out of range");
  return static_cast<uint32_t>(v);
}

THashAlgorithm HashAttr(const TElement& e) {
  const std::string& h = Need(e, "hashAlgorithm");
  THashAlgorithm a;
  if (h == "SHA1")
    a = THashAlgorithm::Sha1;
  else if (h == "SHA256")
    a = THashAlgorithm::Sha256;
  else if (h == "SHA384")
    a = THashAlgorithm::Sha384;
  else if (h == "SHA512")
    a = THashAlgorithm::Sha512;
  else
    Unknown();
  // The stated size must agree with the algorithm, for example 64 for SHA512, because later code
  // takes lengths from HashSize and not from the file.
  if (NumberAttr(e, "hashSize", 1, 64) != HashSize(a)) Damaged("<" + e.Name + "> hashSize does not fit " + h);
  return a;
}

// cipherAlgorithm AES with CBC chaining and 16-byte blocks; the key size.
size_t AesAttrs(const TElement& e) {
  if (Need(e, "cipherAlgorithm") != "AES" || Need(e, "cipherChaining") != "ChainingModeCBC") Unknown();
  if (NumberAttr(e, "blockSize", 1, 4096) != kAesBlock) Damaged("<" + e.Name + "> blockSize is not 16 for AES");
  const uint32_t bits = NumberAttr(e, "keyBits", 1, 4096);
  if (bits != 128 && bits != 192 && bits != 256) Damaged("<" + e.Name + "> keyBits " + Num(bits) + " is no AES key");
  return bits / 8;
}

// The minimum of 16 bytes matters to Iv, which copies a full block straight out of the salt.
std::vector<uint8_t> Salt(const TElement& e) {
  std::vector<uint8_t> s = Base64(Need(e, "saltValue"), "saltValue");
  if (s.size() != NumberAttr(e, "saltSize", 1, 65536)) Damaged("<" + e.Name + "> saltValue is not saltSize bytes");
  if (s.size() < kAesBlock) Damaged("<" + e.Name + "> saltValue is shorter than a block");
  return s;
}

// The key of a use of the spun hash: H(spun + block), cut or padded with
// 0x36 to the key size.
TSecretBytes BlockKey(THashAlgorithm a, const TSecretBytes& spun, const uint8_t (&block)[8], size_t bytes) {
  TSecretBytes k = HashOf(a, {spun.span(), block});
  const size_t had = k.size();
  k.resize(bytes);
  // A SHA-1 hash has 20 bytes, so for a 32-byte key bytes 20 to 31 become 0x36. When the hash is
  // longer than the key, resize has already cut it and the loop does nothing.
  for (size_t i = had; i < bytes; ++i) k.data()[i] = 0x36;
  return k;
}

// An IV: H(salt + block) cut to a block, or the salt's first block.
std::array<uint8_t, kAesBlock> Iv(THashAlgorithm a, const std::vector<uint8_t>& salt, std::span<const uint8_t> block) {
  std::array<uint8_t, kAesBlock> iv{};
  // An empty block selects the plain salt, as CheckAgile asks for; Decrypt passes a constant or a
  // segment number.
  if (block.empty()) {
    std::memcpy(iv.data(), salt.data(), kAesBlock);
  } else {
    const TSecretBytes h = HashOf(a, {salt, block});
    std::memcpy(iv.data(), h.data(), std::min(h.size(), kAesBlock));  // every hash is at least 20 bytes
  }
  return iv;
}

// Decrypts a copy and leaves enc untouched, so a password can be tried again. The result keeps its
// padding, and callers cut it to the length they need.
TSecretBytes CbcDecrypt(const TSecretBytes& key, const std::array<uint8_t, kAesBlock>& iv,
                        const std::vector<uint8_t>& enc, const char* what) {
  if (enc.empty() || enc.size() % kAesBlock != 0) Damaged(std::string(what) + " is not a whole number of blocks");
  TSecretBytes out(enc.data(), enc.size());
  AesDecrypt(key.span(), TChaining::Cbc, iv.data(), out.data(), out.size());
  return out;
}

// Looks at all n bytes instead of stopping at the first difference, so the time taken does not
// show how much matched. Both buffers must hold at least n bytes.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= static_cast<uint8_t>(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace

bool TEncryptedPackage::IsEncryptedPackage(const TCompoundFile& cf) {
  return cf.HasStream(u"EncryptionInfo") && cf.HasStream(u"EncryptedPackage");
}

TEncryptedPackage::TEncryptedPackage(const TCompoundFile& cf) {
  std::unique_ptr<Stream> info = cf.OpenStream(u"EncryptionInfo");
  // Kept open for Decrypt. If cf was built on a borrowed source, that source must therefore
  // outlive this object too.
  package_ = cf.OpenStream(u"EncryptedPackage");
  if (!info || !package_) Damaged("a stream is missing");
  const uint64_t size = info->Size();
  // Tested before the buffer is allocated, so a huge declared size costs no memory.
  if (size > kMaxEncryptionInfoBytes)
    Damaged("EncryptionInfo holds " + Num(size) + " bytes, more than the " + Num(kMaxEncryptionInfoBytes) + " read");
  std::vector<uint8_t> b(static_cast<size_t>(size));
  info->Seek(0, 0);
  if (info->Read(b.data(), b.size()) != b.size()) Damaged("EncryptionInfo is shorter than its size");
  ByteCursor c(b.data(), b.size());
  const uint16_t major = c.u16();
  const uint16_t minor = c.u16();
  const uint32_t flags = c.u32();
  if (!c.ok()) Damaged("EncryptionInfo is shorter than its version");
  // The version pair selects the scheme: 4.4 is agile, while 2.2, 3.2 and 4.2 are standard.
  // Anything else is unknown.
  if (major == 4 && minor == 4) {
    if (flags != 0x40) Damaged("the agile reserved field is not 0x40");
    agile_ = true;
    ReadAgile(c.here(), c.remaining());
  } else if (major >= 2 && major <= 4 && minor == 2) {
    ReadStandard(c.here(), c.remaining());
  } else {
    Unknown();
  }
}

TEncryptedPackage::~TEncryptedPackage() = default;

void TEncryptedPackage::ReadAgile(const uint8_t* xml, size_t len) {
  const std::vector<TElement> tags = StartTags(std::string_view(reinterpret_cast<const char*>(xml), len));
  // These point into tags, which must not change while they are in use. The first matching element
  // wins.
  const TElement *keyData = nullptr, *integrity = nullptr, *pw = nullptr;
  for (const TElement& e : tags) {
    if (e.Name == "keyData" && !keyData) keyData = &e;
    if (e.Name == "dataIntegrity" && !integrity) integrity = &e;
    // The password key encryptor's element; a certificate's has no spin count.
    if (e.Name == "encryptedKey" && e.Get("spinCount") && !pw) pw = &e;
  }
  if (!keyData) Damaged("it has no <keyData>");
  if (!pw) Unknown();  // no password opens it
  dataHash_ = HashAttr(*keyData);
  dataKeyBytes_ = AesAttrs(*keyData);
  dataSalt_ = Salt(*keyData);
  pwHash_ = HashAttr(*pw);
  pwKeyBytes_ = AesAttrs(*pw);
  pwSalt_ = Salt(*pw);
  // The upper limit bounds the hashing that a file can demand for one password attempt.
  spins_ = NumberAttr(*pw, "spinCount", 0, kMaxSpinCount);
  verifierInputEnc_ = Base64(Need(*pw, "encryptedVerifierHashInput"), "encryptedVerifierHashInput");
  verifierHashEnc_ = Base64(Need(*pw, "encryptedVerifierHashValue"), "encryptedVerifierHashValue");
  keyValueEnc_ = Base64(Need(*pw, "encryptedKeyValue"), "encryptedKeyValue");
  // CheckAgile shortens the decrypted key to dataKeyBytes_; with fewer bytes here, that resize
  // would lengthen it instead. The next test likewise guarantees enough bytes for SameBytes.
  if (keyValueEnc_.size() < dataKeyBytes_) Damaged("encryptedKeyValue is shorter than the key");
  if (verifierHashEnc_.size() < HashSize(pwHash_)) Damaged("encryptedVerifierHashValue is shorter than the hash");
  if (integrity) {
    haveIntegrity_ = true;
    hmacKeyEnc_ = Base64(Need(*integrity, "encryptedHmacKey"), "encryptedHmacKey");
    hmacValueEnc_ = Base64(Need(*integrity, "encryptedHmacValue"), "encryptedHmacValue");
    if (hmacValueEnc_.size() < HashSize(dataHash_)) Damaged("encryptedHmacValue is shorter than the hash");
  }
}

void TEncryptedPackage::ReadStandard(const uint8_t* p, size_t len) {
  ByteCursor c(p, len);
  const uint32_t headerSize = c.u32();
  // The five fields read from the header take 20 bytes, so the minimum of 32 keeps those reads
  // inside it.
  if (!c.ok() || headerSize < 32 || headerSize > c.remaining()) Damaged("the header size is out of range");
  // A separate cursor confines header reads to headerSize, while c moves on to the verifier
  // whatever else the header holds.
  ByteCursor h(c.here(), headerSize);
  c.skip(headerSize);
  const uint32_t flags = h.u32();
  h.u32();  // SizeExtra
  const uint32_t algId = h.u32();
  const uint32_t algIdHash = h.u32();
  uint32_t keyBits = h.u32();
  // The flags say CryptoAPI and AES; the algorithm is AES-128, -192 or -256
  // with SHA-1.
  if ((flags & 0x24) != 0x24 || (flags & 0x10)) Unknown();
  // Zero is accepted too; SHA-1 is used in both cases.
  if (algIdHash != 0 && algIdHash != 0x8004) Unknown();
  uint32_t wantBits = 0;
  switch (algId) {
    case 0:
      wantBits = 128;
      break;
    case 0x660E:
      wantBits = 128;
      break;
    case 0x660F:
      wantBits = 192;
      break;
    case 0x6610:
      wantBits = 256;
      break;
    default:
      Unknown();
  }
  // A key size of zero means the one implied by algId.
  if (keyBits == 0) keyBits = wantBits;
  if (keyBits != wantBits) Damaged("the key size " + Num(keyBits) + " does not fit the algorithm");
  pwKeyBytes_ = keyBits / 8;
  pwHash_ = THashAlgorithm::Sha1;
  // Standard encryption has a fixed spin count, so there is no field to read.
  spins_ = 50000;
  const uint32_t saltSize = c.u32();
  if (!c.ok() || saltSize != 16) Damaged("the verifier's salt is not 16 bytes");
  // The min keeps the copy inside the buffer when the input is short; the test after hashSize then
  // rejects such input.
  pwSalt_.assign(c.here(), c.here() + std::min<size_t>(16, c.remaining()));
  c.skip(16);
  verifierEnc_.assign(c.here(), c.here() + std::min<size_t>(16, c.remaining()));
  c.skip(16);
  const uint32_t hashSize = c.u32();
  // The 20-byte hash is stored encrypted as two whole AES blocks, hence the 32 bytes.
  if (!c.ok() || hashSize != 20 || c.remaining() < 32) Damaged("the verifier is cut short");
  verifierHashEncStd_.assign(c.here(), c.here() + 32);
}

bool TEncryptedPackage::CheckPassword(std::u16string_view password) {
  // Drops the key of an earlier successful attempt, so a wrong password now does not leave Decrypt
  // working with the old one.
  key_.Wipe();
  return agile_ ? CheckAgile(password) : CheckStandard(password);
}

// Runs the slow spun hash once and derives three keys from it: for the verifier input, for its
// hash and for the package key. The password is right when the hash of the decrypted input equals
// the decrypted hash.
bool TEncryptedPackage::CheckAgile(std::u16string_view password) {
  const TSecretBytes spun = SpunPasswordHash(pwHash_, pwSalt_, password, spins_);
  const auto iv = Iv(pwHash_, pwSalt_, {});
  const size_t hs = HashSize(pwHash_);
  const TSecretBytes input = CbcDecrypt(BlockKey(pwHash_, spun, kVerifierInputBlock, pwKeyBytes_), iv,
                                        verifierInputEnc_, "encryptedVerifierHashInput");
  const TSecretBytes want = CbcDecrypt(BlockKey(pwHash_, spun, kVerifierHashBlock, pwKeyBytes_), iv, verifierHashEnc_,
                                       "encryptedVerifierHashValue");
  // The verifier input is saltSize bytes, padded to whole blocks.
  const TSecretBytes got =
      HashOf(pwHash_, {std::span<const uint8_t>(input.data(), std::min(input.size(), pwSalt_.size()))});
  // Only hs bytes are compared because want may carry padding: a 20-byte SHA-1 hash occupies 32
  // bytes.
  if (!SameBytes(got.data(), want.data(), hs)) return false;
  TSecretBytes key =
      CbcDecrypt(BlockKey(pwHash_, spun, kKeyValueBlock, pwKeyBytes_), iv, keyValueEnc_, "encryptedKeyValue");
  key.resize(dataKeyBytes_);
  key_ = std::move(key);
  return true;
}

// Derives the AES key from the spun hash, then decrypts the verifier and its hash with it and
// compares. Unlike the agile scheme, this same key also decrypts the package.
bool TEncryptedPackage::CheckStandard(std::u16string_view password) {
  const TSecretBytes spun = SpunPasswordHash(THashAlgorithm::Sha1, pwSalt_, password, spins_);
  static constexpr uint8_t kBlock0[4] = {0, 0, 0, 0};
  const TSecretBytes final = HashOf(THashAlgorithm::Sha1, {spun.span(), kBlock0});
  uint8_t buf[64];
  // Two SHA-1 results of 20 bytes each are joined here, enough for the longest key of 32 bytes;
  // resize below cuts them to 16, 24 or 32.
  TSecretBytes x(40);
  for (int round = 0; round < 2; ++round) {
    std::memset(buf, round == 0 ? 0x36 : 0x5c, sizeof buf);
    for (size_t i = 0; i < final.size(); ++i) buf[i] ^= final.data()[i];
    const TSecretBytes xi = HashOf(THashAlgorithm::Sha1, {std::span<const uint8_t>(buf, sizeof buf)});
    std::memcpy(x.data() + 20 * round, xi.data(), 20);
  }
  // buf is a plain array holding key material, so it has to be cleared by hand.
  WipeBytes(buf, sizeof buf);
  x.resize(pwKeyBytes_);
  TSecretBytes v(verifierEnc_.data(), verifierEnc_.size());
  TSecretBytes vh(verifierHashEncStd_.data(), verifierHashEncStd_.size());
  AesDecrypt(x.span(), TChaining::Ecb, nullptr, v.data(), v.size());
  AesDecrypt(x.span(), TChaining::Ecb, nullptr, vh.data(), vh.size());
  const TSecretBytes h = HashOf(THashAlgorithm::Sha1, {v.span()});
  if (!SameBytes(h.data(), vh.data(), 20)) return false;
  key_ = std::move(x);
  return true;
}

// Needs a successful CheckPassword first. The stream is an 8-byte little-endian plaintext size
// followed by the ciphertext, and the result has exactly that plaintext size.
TSecretBytes TEncryptedPackage::Decrypt() {
  if (key_.empty()) throw Error("Invalid password", ErrorReason::InvalidPassword);
  const uint64_t streamSize = package_->Size();
  if (streamSize < 8) throw Error("The encrypted package is shorter than its size field");
  uint8_t head[8];
  package_->Seek(0, 0);
  if (package_->Read(head, 8) != 8) throw Error("The encrypted package is shorter than its size field");
  const uint64_t declared = LE64(head);
  const uint64_t held = streamSize - 8;
  // Rounds up to whole AES blocks: 5000 declared bytes need 5008 bytes of ciphertext.
  const uint64_t needed = (declared + kAesBlock - 1) / kAesBlock * kAesBlock;
  // Both tests are needed. For a declared size near the 64-bit limit the rounding wraps round to a
  // small value, and only the first test catches it.
  if (declared > held || needed > held)
    throw Error("The encrypted package declares " + Num(declared) + " bytes but its stream holds " + Num(held));
  if (streamSize > SIZE_MAX / 2) throw Error("The encrypted package is too large to be read");
  // The whole stream: the HMAC covers it, size field included.
  TSecretBytes data(static_cast<size_t>(streamSize));
  package_->Seek(0, 0);
  if (package_->Read(data.data(), data.size()) != data.size())
    throw Error("The encrypted package is shorter than its stream");
  // This has to come before decryption, which overwrites data in place, because the HMAC is taken
  // over the ciphertext.
  if (agile_ && haveIntegrity_) {
    const TSecretBytes hmacKey =
        CbcDecrypt(key_, Iv(dataHash_, dataSalt_, kHmacKeyBlock), hmacKeyEnc_, "encryptedHmacKey");
    const TSecretBytes hmacValue =
        CbcDecrypt(key_, Iv(dataHash_, dataSalt_, kHmacValueBlock), hmacValueEnc_, "encryptedHmacValue");
    const size_t hs = HashSize(dataHash_);
    // The decrypted HMAC key may be padded to whole blocks, so only its first hs bytes are used.
    THmac mac(dataHash_, {hmacKey.data(), std::min(hmacKey.size(), hs)});
    mac.Update(data.span());
    const TSecretBytes got = mac.Final();
    if (!SameBytes(got.data(), hmacValue.data(), hs))
      throw Error(
          "The encrypted package fails its integrity check (its HMAC does not match): it was changed after it was "
          "encrypted");
  }
  uint8_t* body = data.data() + 8;
  if (agile_) {
    for (uint64_t off = 0, seg = 0; off < needed; off += kSegment, ++seg) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kSegment, needed - off));
      // The segment number as four little-endian bytes, hashed with the salt to give the IV. With
      // 5008 bytes, segment 0 covers 4096 and segment 1 the remaining 912.
      const uint8_t idx[4] = {static_cast<uint8_t>(seg), static_cast<uint8_t>(seg >> 8),
                              static_cast<uint8_t>(seg >> 16), static_cast<uint8_t>(seg >> 24)};
      const auto iv = Iv(dataHash_, dataSalt_, idx);
      AesDecrypt(key_.span(), TChaining::Cbc, iv.data(), body + off, n);
    }
  } else {
    // ECB has neither IV nor chaining, so the body is decrypted in one call without segments.
    AesDecrypt(key_.span(), TChaining::Ecb, nullptr, body, static_cast<size_t>(needed));
  }
  // Source and destination overlap, being only 8 bytes apart, so memcpy would not do. The resize
  // then cuts off the block padding.
  std::memmove(data.data(), body, static_cast<size_t>(declared));
  data.resize(static_cast<size_t>(declared));
  return data;
}

}  // namespace rc
