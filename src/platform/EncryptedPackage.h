// A password-protected Open XML package: a compound document whose
// "EncryptionInfo" stream describes the encryption and whose
// "EncryptedPackage" stream holds the package encrypted. Agile encryption
// (AES in CBC mode, the hash, salt and spin count the file declares, an
// HMAC over the encrypted stream) and standard encryption (AES in ECB mode,
// SHA-1, 50,000 spins) are read. The plain package is made in memory only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/CompoundFile.h"
#include "platform/OfficeCrypto.h"
#include "platform/Stream.h"

namespace rc {

// EncryptionInfo streams of real files take a few kilobytes; one past this
// is refused before it is read.
inline constexpr uint64_t kMaxEncryptionInfoBytes = 1 << 20;
// The largest spin count the format allows.
inline constexpr uint32_t kMaxSpinCount = 10'000'000;

class TEncryptedPackage {
 public:
  // True when the document has both streams.
  static bool IsEncryptedPackage(const TCompoundFile& cf);

  // Reads and checks the encryption description. Raises "Can not read
  // file, unknown type of encryption." for a form not read here, and a
  // message naming the fault for a damaged description.
  explicit TEncryptedPackage(const TCompoundFile& cf);
  ~TEncryptedPackage();
  TEncryptedPackage(const TEncryptedPackage&) = delete;
  TEncryptedPackage& operator=(const TEncryptedPackage&) = delete;

  bool Agile() const { return agile_; }
  uint32_t SpinCount() const { return spins_; }

  // Checks a password at the cost of one key derivation; when it is right
  // the package key is kept for Decrypt and true is returned.
  bool CheckPassword(std::u16string_view password);

  // After a right password: the plain package. The declared size is checked
  // against the stream before anything is allocated; an agile package whose
  // HMAC does not match is refused.
  TSecretBytes Decrypt();

 private:
  void ReadAgile(const uint8_t* xml, size_t len);
  void ReadStandard(const uint8_t* p, size_t len);
  bool CheckAgile(std::u16string_view password);
  bool CheckStandard(std::u16string_view password);

  std::unique_ptr<Stream> package_;
  bool agile_ = false;

  // Agile: the package key's parameters (keyData) and the password key's
  // (encryptedKey).
  THashAlgorithm dataHash_ = THashAlgorithm::Sha1;
  size_t dataKeyBytes_ = 0;
  std::vector<uint8_t> dataSalt_;
  std::vector<uint8_t> hmacKeyEnc_, hmacValueEnc_;
  bool haveIntegrity_ = false;
  THashAlgorithm pwHash_ = THashAlgorithm::Sha1;
  size_t pwKeyBytes_ = 0;
  uint32_t spins_ = 0;
  std::vector<uint8_t> pwSalt_;
  std::vector<uint8_t> verifierInputEnc_, verifierHashEnc_, keyValueEnc_;

  // Standard: salt and verifier.
  std::vector<uint8_t> verifierEnc_, verifierHashEncStd_;

  TSecretBytes key_;  // the package key, once a password was right
};

}  // namespace rc
