// The tests' own encryptor of Open XML packages (agile and standard
// encryption) and of legacy workbook streams (CryptoAPI RC4, XOR
// obfuscation), so that encrypted files of every algorithm, hash and mode
// can be built byte by byte. The independent decryptor (tests/support/
// msoffcrypto_check.py) checks that what is built here is what the format
// says.
#pragma once

#include <nettle/arcfour.h>
#include <nettle/sha1.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CfbBuilder.h"
#include "platform/OfficeCrypto.h"
#include "support/Shell.h"

namespace rc::test {

using ByteVec = std::vector<uint8_t>;

// Appends the low bytes of v, lowest first: PutLE(b, 0x6801, 4) adds 01 68 00 00. Higher bytes of
// v are dropped silently, and bytes must not exceed 8, the width of v.
inline void PutLE(ByteVec& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Fixed filler for salts, keys and verifiers, so that a build gives the same file on every run.
// Seed 3 gives 3, 40, 77 and so on; at i = 8 the sum is 3 + 296 + 1 = 300, stored as 44. The i >>
// 3 term keeps the pattern from repeating every 256 bytes.
inline ByteVec TestBytes(size_t n, uint8_t seed) {
  ByteVec b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 37 * i + (i >> 3));
  return b;
}

// Fills up with zeros to a multiple of 16: 20 bytes become 32, while 16 stay 16 and none stay
// none. The padding does not tell its own length, so the true size has to be stored beside the
// data.
inline ByteVec PadToBlock(ByteVec b) {
  b.resize((b.size() + 15) / 16 * 16, 0);
  return b;
}

inline std::string Base64Text(const ByteVec& b) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (size_t i = 0; i < b.size(); i += 3) {
    // Bytes past the end count as zero here, and '=' replaces the characters that would hold
    // nothing else: the single byte FF gives v = FF0000 and the text "/w==".
    const uint32_t v =
        (uint32_t{b[i]} << 16) | (i + 1 < b.size() ? uint32_t{b[i + 1]} << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
    s += k[(v >> 18) & 63];
    s += k[(v >> 12) & 63];
    s += i + 1 < b.size() ? k[(v >> 6) & 63] : '=';
    s += i + 2 < b.size() ? k[v & 63] : '=';
  }
  return s;
}

inline const char* HashName(THashAlgorithm a) {
  switch (a) {
    case THashAlgorithm::Sha1:
      return "SHA1";
    case THashAlgorithm::Sha256:
      return "SHA256";
    case THashAlgorithm::Sha384:
      return "SHA384";
    case THashAlgorithm::Sha512:
      return "SHA512";
  }
  return "";
}

// Copies the digest out of its TSecretBytes into a plain vector, which callers can then cut or
// extend to the length of a key or an IV.
inline ByteVec Hash(THashAlgorithm a, std::initializer_list<std::span<const uint8_t>> parts) {
  const TSecretBytes h = HashOf(a, parts);
  return ByteVec(h.data(), h.data() + h.size());
}

// Works in place on its own copy of data. The result is a multiple of 16 long, so a 20-byte SHA-1
// digest comes out as 32 bytes. Only a pointer to iv is passed on, so iv must hold a full 16-byte
// block.
inline ByteVec CbcEncrypt(const ByteVec& key, const ByteVec& iv, ByteVec data) {
  data = PadToBlock(std::move(data));
  AesEncrypt(key, TChaining::Cbc, iv.data(), data.data(), data.size());
  return data;
}

// Spins and KeyBytes are both used for the derivation and written into the XML, so a reader learns
// them from the file. Integrity only decides whether the dataIntegrity element is written.
struct AgileOptions {
  THashAlgorithm Hash = THashAlgorithm::Sha512;
  size_t KeyBytes = 32;
  uint32_t Spins = 1000;
  std::u16string Password = u"secret";
  bool Integrity = true;
};

// The key of a use of the spun hash, as agile encryption derives it.
inline ByteVec AgileBlockKey(THashAlgorithm a, const ByteVec& spun, const ByteVec& block, size_t bytes) {
  // The digest is cut to the key's length or filled up with 0x36: SHA-512 with 32-byte keys loses
  // 32 bytes, SHA-1 with 32-byte keys gains 12 fill bytes.
  ByteVec k = Hash(a, {spun, block});
  k.resize(bytes, 0x36);
  return k;
}

// The EncryptedPackage stream and the EncryptionInfo stream of an agile
// encryption of package.
inline std::pair<ByteVec, ByteVec> AgileStreams(const ByteVec& package, const AgileOptions& o) {
  const THashAlgorithm h = o.Hash;
  const size_t hs = HashSize(h);
  // Two salts with separate jobs: pwSalt goes into the password hash and is the IV for the three
  // values encrypted under it, dataSalt goes into the IVs of the package and the HMAC values. The
  // key is what encrypts the package.
  const ByteVec dataSalt = TestBytes(16, 3), pwSalt = TestBytes(16, 91), key = TestBytes(o.KeyBytes, 17);
  // The slow spinning is done once; the three block keys below differ only in the constant hashed
  // after this result.
  const TSecretBytes spunS = SpunPasswordHash(h, pwSalt, o.Password, o.Spins);
  const ByteVec spun(spunS.data(), spunS.data() + spunS.size());
  const ByteVec verifierInput = TestBytes(16, 200);
  // The verifier and its hash let a reader test a password without touching the package: it
  // decrypts both, hashes the first and compares.
  const ByteVec encInput = CbcEncrypt(
      AgileBlockKey(h, spun, {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79}, o.KeyBytes), pwSalt, verifierInput);
  const ByteVec encHash =
      CbcEncrypt(AgileBlockKey(h, spun, {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e}, o.KeyBytes), pwSalt,
                 Hash(h, {verifierInput}));
  // The password only wraps the package key; the package itself is encrypted with that key.
  const ByteVec encKey =
      CbcEncrypt(AgileBlockKey(h, spun, {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6}, o.KeyBytes), pwSalt, key);
  ByteVec stream;
  // The plain size stands unencrypted in front, since the zero padding of the last segment cannot
  // be told from data.
  PutLE(stream, package.size(), 8);
  // Each 4096-byte segment is encrypted on its own, with an IV made from its number. A package of
  // 5000 bytes gives segments of 4096 and 904 bytes, the second padded to 912, so the stream is 8
  // + 4096 + 912 = 5016 bytes. An empty package leaves just the size.
  for (size_t off = 0, seg = 0; off < package.size(); off += 4096, ++seg) {
    ByteVec idx;
    PutLE(idx, seg, 4);
    ByteVec iv = Hash(h, {dataSalt, idx});
    iv.resize(16);
    const ByteVec part(package.begin() + static_cast<long>(off),
                       package.begin() + static_cast<long>(std::min(package.size(), off + 4096)));
    const ByteVec enc = CbcEncrypt(key, iv, part);
    stream.insert(stream.end(), enc.begin(), enc.end());
  }
  // The same derivation as a segment's IV, with a fixed block in place of the segment number.
  const auto iv = [&](const ByteVec& block) {
    ByteVec v = Hash(h, {dataSalt, block});
    v.resize(16);
    return v;
  };
  const ByteVec hmacKey = TestBytes(hs, 55);
  THmac mac(h, hmacKey);
  // The HMAC covers the finished stream, size field and padding included, so nothing may be added
  // to the stream after this.
  mac.Update(stream);
  const TSecretBytes hmacS = mac.Final();
  const ByteVec hmac(hmacS.data(), hmacS.data() + hmacS.size());
  // Both HMAC values are encrypted with the package key, so a reader can check them only after
  // unwrapping it.
  const ByteVec encHmacKey = CbcEncrypt(key, iv({0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6}), hmacKey);
  const ByteVec encHmacValue = CbcEncrypt(key, iv({0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33}), hmac);

  // Shared by keyData and encryptedKey, so the package and the password part state the same hash
  // and key size.
  const std::string common =
      " blockSize=\"16\" keyBits=\"" + std::to_string(o.KeyBytes * 8) + "\" hashSize=\"" + std::to_string(hs) +
      "\" cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"" + HashName(h) + "\"";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
      "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<keyData saltSize=\"16\"" +
      common + " saltValue=\"" + Base64Text(dataSalt) + "\"/>";
  if (o.Integrity)
    xml += "<dataIntegrity encryptedHmacKey=\"" + Base64Text(encHmacKey) + "\" encryptedHmacValue=\"" +
           Base64Text(encHmacValue) + "\"/>";
  xml +=
      "<keyEncryptors><keyEncryptor uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<p:encryptedKey spinCount=\"" +
      std::to_string(o.Spins) + "\" saltSize=\"16\"" + common + " saltValue=\"" + Base64Text(pwSalt) +
      "\" encryptedVerifierHashInput=\"" + Base64Text(encInput) + "\" encryptedVerifierHashValue=\"" +
      Base64Text(encHash) + "\" encryptedKeyValue=\"" + Base64Text(encKey) +
      "\"/></keyEncryptor></keyEncryptors></encryption>";
  ByteVec info;
  // Version 4.4 and a flags field make eight bytes before the XML, which runs to the end of the
  // stream without a length of its own.
  PutLE(info, 4, 2);
  PutLE(info, 4, 2);
  PutLE(info, 0x40, 4);
  info.insert(info.end(), xml.begin(), xml.end());
  return {stream, info};
}

// Takes info first, whereas AgileStreams returns the package stream first; both are ByteVec, so
// the compiler does not catch a swap.
inline ByteVec InEncryptedCompound(const ByteVec& info, const ByteVec& stream) {
  return BuildCfb({{u"EncryptionInfo", info}, {u"EncryptedPackage", stream}}).Bytes;
}

inline ByteVec AgileEncrypt(const ByteVec& package, const AgileOptions& o) {
  const auto [stream, info] = AgileStreams(package, o);
  return InEncryptedCompound(info, stream);
}

// Standard encryption: AES-ECB with the key SHA-1 derives in 50,000 spins.
inline ByteVec StandardEncrypt(const ByteVec& package, size_t keyBytes, const std::u16string& password) {
  const ByteVec salt = TestBytes(16, 71);
  const TSecretBytes spun = SpunPasswordHash(THashAlgorithm::Sha1, salt, password, 50000);
  const ByteVec block0 = {0, 0, 0, 0};
  const ByteVec hfinal = Hash(THashAlgorithm::Sha1, {spun.span(), block0});
  ByteVec x;
  // The digest is XORed into 64 bytes of each pad and hashed, giving 2 × 20 = 40 bytes, which are
  // then cut to the key. A 16-byte key comes from the first hash alone; a 32-byte key takes 12
  // bytes of the second.
  for (uint8_t pad : {uint8_t{0x36}, uint8_t{0x5c}}) {
    ByteVec buf(64, pad);
    for (size_t i = 0; i < hfinal.size(); ++i) buf[i] ^= hfinal[i];
    const ByteVec xi = Hash(THashAlgorithm::Sha1, {buf});
    x.insert(x.end(), xi.begin(), xi.end());
  }
  x.resize(keyBytes);
  // ECB has no IV, hence the null pointer.
  const auto ecb = [&](ByteVec d) {
    d = PadToBlock(std::move(d));
    AesEncrypt(x, TChaining::Ecb, nullptr, d.data(), d.size());
    return d;
  };
  const ByteVec verifier = TestBytes(16, 9);
  const ByteVec encVerifier = ecb(verifier);
  const ByteVec encHash = ecb(Hash(THashAlgorithm::Sha1, {verifier}));
  ByteVec header;
  // The ids of AES-128, AES-192 and AES-256. Any size other than 16 or 24 gets the last one, so
  // keyBytes has to be 16, 24 or 32.
  const uint32_t alg = keyBytes == 16 ? 0x660E : keyBytes == 24 ? 0x660F : 0x6610;
  PutLE(header, 0x24, 4);
  PutLE(header, 0, 4);
  PutLE(header, alg, 4);
  PutLE(header, 0x8004, 4);
  PutLE(header, keyBytes * 8, 4);
  PutLE(header, 0x18, 4);
  PutLE(header, 0, 4);
  PutLE(header, 0, 4);
  for (char16_t c : std::u16string(u"Microsoft Enhanced RSA and AES Cryptographic Provider")) PutLE(header, c, 2);
  PutLE(header, 0, 2);
  ByteVec info;
  PutLE(info, 4, 2);
  PutLE(info, 2, 2);
  PutLE(info, 0x24, 4);
  // Written once the header is complete, because the length includes the provider name and its
  // two-byte terminator.
  PutLE(info, header.size(), 4);
  info.insert(info.end(), header.begin(), header.end());
  PutLE(info, 16, 4);
  info.insert(info.end(), salt.begin(), salt.end());
  info.insert(info.end(), encVerifier.begin(), encVerifier.end());
  // The digest's real length; the encrypted hash that follows takes 32 bytes because of the block
  // padding.
  PutLE(info, 20, 4);
  info.insert(info.end(), encHash.begin(), encHash.end());
  ByteVec stream;
  PutLE(stream, package.size(), 8);
  // The package is encrypted in one piece, without segments.
  const ByteVec enc = ecb(package);
  stream.insert(stream.end(), enc.begin(), enc.end());
  return InEncryptedCompound(info, stream);
}

// The FILEPASS data of CryptoAPI RC4 (version 4.2) for password with a key
// of keyBits, and the encryption of a workbook stream's records after it.
struct CryptoApiXls {
  std::u16string Password;
  uint32_t KeyBits = 128;
  ByteVec Salt = TestBytes(16, 123);

  // Salt and password are hashed once, with no spinning.
  ByteVec BaseHash() const {
    const TSecretBytes pw = PasswordBytes(Password);
    return Hash(THashAlgorithm::Sha1, {Salt, pw.span()});
  }
  ByteVec BlockKey(uint32_t block) const {
    ByteVec b;
    PutLE(b, block, 4);
    ByteVec k = Hash(THashAlgorithm::Sha1, {BaseHash(), b});
    k.resize(KeyBits / 8);
    // A 40-bit key is 5 digest bytes followed by 11 zeros, so RC4 is keyed with 16 bytes and not
    // 5.
    if (KeyBits == 40) k.resize(16, 0);
    return k;
  }
  ByteVec FilePass() const {
    ByteVec header;
    PutLE(header, 0x04, 4);  // flags: CryptoAPI
    PutLE(header, 0, 4);
    PutLE(header, 0x6801, 4);
    PutLE(header, 0x8004, 4);
    PutLE(header, KeyBits, 4);
    PutLE(header, 1, 4);
    PutLE(header, 0, 4);
    PutLE(header, 0, 4);
    for (char16_t c : std::u16string(u"Microsoft Base Cryptographic Provider v1.0")) PutLE(header, c, 2);
    PutLE(header, 0, 2);
    ByteVec f;
    PutLE(f, 1, 2);
    PutLE(f, 4, 2);
    PutLE(f, 2, 2);
    PutLE(f, 0x04, 4);
    PutLE(f, header.size(), 4);
    f.insert(f.end(), header.begin(), header.end());
    PutLE(f, 16, 4);
    f.insert(f.end(), Salt.begin(), Salt.end());
    const ByteVec verifier = TestBytes(16, 44);
    ByteVec vh = Hash(THashAlgorithm::Sha1, {verifier});
    const ByteVec k = BlockKey(0);
    arcfour_ctx rc4;
    arcfour_set_key(&rc4, k.size(), k.data());
    ByteVec ev(16), evh(20);
    // The verifier and its hash run through one cipher state: the hash takes keystream bytes 16 to
    // 35, so the key must not be set again between the two calls.
    arcfour_crypt(&rc4, 16, ev.data(), verifier.data());
    arcfour_crypt(&rc4, 20, evh.data(), vh.data());
    f.insert(f.end(), ev.begin(), ev.end());
    PutLE(f, 20, 4);
    f.insert(f.end(), evh.begin(), evh.end());
    return f;
  }
  // Encrypts byte i of stream when mask[i] says so (record data after
  // FILEPASS, but not BOF, FILEPASS, INTERFACEHDR or BOUNDSHEET positions).
  void Apply(ByteVec& stream, const std::vector<bool>& mask) const {
    // Blocks are counted from the start of the stream, not from FILEPASS, and each 1024 bytes get
    // a new key.
    for (size_t block = 0; block * 1024 < stream.size(); ++block) {
      const ByteVec k = BlockKey(static_cast<uint32_t>(block));
      arcfour_ctx rc4;
      arcfour_set_key(&rc4, k.size(), k.data());
      for (size_t i = block * 1024; i < std::min(stream.size(), (block + 1) * 1024); ++i) {
        uint8_t ks;
        const uint8_t zero = 0;
        // Encrypting a zero byte yields the keystream byte itself. It is drawn for unmasked bytes
        // too, because byte 1030 must meet byte 6 of block 1's keystream whatever was skipped
        // before it.
        arcfour_crypt(&rc4, 1, &ks, &zero);
        if (mask[i]) stream[i] ^= ks;
      }
    }
  }
};

// XOR obfuscation (method 1): the FILEPASS data and the obfuscation of the
// record data: the array index of a byte is its stream position plus its
// record's length, modulo 16; the byte is XORed with the array's byte and
// rotated right by 3.
struct XorXls {
  std::u16string Password;
  uint16_t Key = 0xA5C3;

  ByteVec FilePass(bool biff8 = true) const {
    const std::vector<uint8_t> pw = XorPasswordBytes(Password);
    ByteVec f;
    // BIFF8 puts a two-byte type, 0 for XOR, ahead of the key and verifier: 6 bytes in all,
    // against 4 without it.
    if (biff8) PutLE(f, 0, 2);
    PutLE(f, Key, 2);
    PutLE(f, XorPasswordVerifier(pw), 2);
    return f;
  }
  // recordLength[i]: the length of the record whose data holds byte i.
  void Apply(ByteVec& stream, const std::vector<bool>& mask, const std::vector<uint16_t>& recordLength) const {
    const std::vector<uint8_t> pw = XorPasswordBytes(Password);
    const auto a = XorObfuscationArray(pw, Key);
    for (size_t i = 0; i < stream.size(); ++i) {
      if (!mask[i]) continue;
      // Byte 20 of the stream, in a record of length 8, uses array entry (20 + 8) % 16 = 12.
      const uint8_t x = static_cast<uint8_t>(stream[i] ^ a[(i + recordLength[i]) % 16]);
      // The rotation turns 0x0B into 0x61. A reader undoes the steps in reverse: rotate left by 3,
      // then XOR.
      stream[i] = static_cast<uint8_t>((x >> 3) | (x << 5));
    }
  }
};

// Runs the independent decryptor over path (a package or .xls file):
// status 0 and the decrypted bytes in outPath; 77 when it is not
// installed.
inline int IndependentDecrypt(const std::string& kind, const std::string& path, const std::string& password,
                              const std::string& outPath) {
  const std::string script = std::string(RC_SOURCE_DIR) + "/tests/support/msoffcrypto_check.py";
  // Debian's interpreter, which the Debian package of the tool serves.
  const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // Both outputs of the tool go to a log beside outPath, where the reason for a failed run can be
  // read.
  const std::string cmd = python + " " + Q(script) + " " + kind + " " + Q(path) + " " + Q(password) + " " + Q(outPath) +
                          " >" + Q(outPath + ".log") + " 2>&1";
  const int st = std::system(cmd.c_str());
  // std::system gives a wait status, not an exit code; -1 stands for a shell that did not exit
  // normally or could not be started.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace rc::test
