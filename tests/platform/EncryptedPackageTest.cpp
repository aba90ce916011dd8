// Password-protected packages: every algorithm, hash and mode built by the
// tests' encryptor decrypts back to the same bytes, here and in the
// independent decryptor; wrong passwords, tampered packages and lying
// sizes are refused with their messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/CompoundFile.h"
#include "platform/EncryptedPackage.h"
#include "platform/Error.h"
#include "support/OfficeEncryptor.h"

namespace rc {
namespace {

using test::ByteVec;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty result and no error, so a missing output shows up
// later as a mismatch.
ByteVec ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const ByteVec& b) {
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // another process reads them.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A real package to encrypt: the independent decryptor insists on a ZIP.
const ByteVec& Package() {
  static const ByteVec p = ReadFile(std::string(RC_FIXTURES_DIR) + "/producers/xlsxwriter.xlsx");
  return p;
}

// Members are built in the order declared, and each is handed the one before it, so their order
// must not change. A damaged file makes the constructor throw.
struct Opened {
  MemoryStream stream;
  TCompoundFile cf;
  TEncryptedPackage pkg;
  explicit Opened(const ByteVec& file) : stream(file), cf(stream), pkg(cf) {}
};

// Returns the message of the Error that f raises, or an empty string when it raises none.
// Exceptions of other types pass through.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

class IndependentCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("rc-crypto-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The independent decryptor's plain bytes of file, or a skip.
  bool Decrypted(const std::string& kind, const ByteVec& file, const std::string& password, ByteVec& out) {
    const std::string in = (dir_ / "in.bin").string(), o = (dir_ / "out.bin").string();
    WriteFile(in, file);
    const int st = test::IndependentDecrypt(kind, in, password, o);
    // Status 77 means the decryptor is not available: out stays untouched and the caller skips.
    // Any other status but 0 is recorded as a failure together with the decryptor's log.
    if (st == 77) return false;
    EXPECT_EQ(st, 0) << test::Slurp(o + ".log");
    out = ReadFile(o);
    return true;
  }
  fs::path dir_;
};

TEST_F(IndependentCheck, EveryAgileAlgorithmAndHashDecryptsToThePackage) {
  bool skipped = false;
  for (const THashAlgorithm h :
       {THashAlgorithm::Sha1, THashAlgorithm::Sha256, THashAlgorithm::Sha384, THashAlgorithm::Sha512}) {
    for (const size_t keyBytes : {16u, 24u, 32u}) {
      SCOPED_TRACE(std::string(test::HashName(h)) + " AES-" + std::to_string(keyBytes * 8));
      const ByteVec file =
          test::AgileEncrypt(Package(), {.Hash = h, .KeyBytes = keyBytes, .Spins = 2000, .Password = u"口令 pw"});
      Opened o(file);
      EXPECT_TRUE(o.pkg.Agile());
      // The wrong password differs only in the case of its last letter. Refusing it must leave the
      // package able to accept the right one.
      EXPECT_FALSE(o.pkg.CheckPassword(u"口令 pW"));
      ASSERT_TRUE(o.pkg.CheckPassword(u"口令 pw"));
      const TSecretBytes plain = o.pkg.Decrypt();
      EXPECT_EQ(ByteVec(plain.data(), plain.data() + plain.size()), Package());
      ByteVec other;
      if (!Decrypted("package", file, "口令 pw", other)) {
        // Only noted here, because GTEST_SKIP leaves the test at once; the remaining combinations
        // still run through our own decryption.
        skipped = true;
        continue;
      }
      EXPECT_EQ(other, Package());
    }
  }
  if (skipped) GTEST_SKIP() << "python3-msoffcrypto-tool is not installed (scripts/install-deps installs it)";
}

TEST_F(IndependentCheck, EveryStandardKeySizeDecryptsToThePackage) {
  bool skipped = false;
  for (const size_t keyBytes : {16u, 24u, 32u}) {
    SCOPED_TRACE(keyBytes);
    // The key size is in bytes, so the three runs cover AES-128, AES-192 and AES-256.
    const ByteVec file = test::StandardEncrypt(Package(), keyBytes, u"Roster-2026");
    Opened o(file);
    EXPECT_FALSE(o.pkg.Agile());
    EXPECT_FALSE(o.pkg.CheckPassword(u"roster-2026"));
    ASSERT_TRUE(o.pkg.CheckPassword(u"Roster-2026"));
    const TSecretBytes plain = o.pkg.Decrypt();
    EXPECT_EQ(ByteVec(plain.data(), plain.data() + plain.size()), Package());
    ByteVec other;
    if (!Decrypted("package", file, "Roster-2026", other)) {
      skipped = true;
      continue;
    }
    EXPECT_EQ(other, Package());
  }
  if (skipped) GTEST_SKIP() << "python3-msoffcrypto-tool is not installed (scripts/install-deps installs it)";
}

TEST_F(IndependentCheck, RealAgileFileDecryptsAsTheIndependentDecryptorDecryptsIt) {
  const ByteVec file = ReadFile(std::string(RC_FIXTURES_DIR) + "/real/pass_protected.xlsx");
  Opened o(file);
  EXPECT_TRUE(o.pkg.Agile());
  EXPECT_EQ(o.pkg.SpinCount(), 100000u);
  // This is the password Excel tries by default; a file with a password of its own must refuse it.
  EXPECT_FALSE(o.pkg.CheckPassword(u"VelvetSweatshop"));
  ASSERT_TRUE(o.pkg.CheckPassword(u"123"));
  const TSecretBytes plainS = o.pkg.Decrypt();
  const ByteVec plain(plainS.data(), plainS.data() + plainS.size());
  ASSERT_GE(plain.size(), 4u);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 2), "PK");
  ByteVec other;
  if (!Decrypted("package", file, "123", other))
    GTEST_SKIP() << "python3-msoffcrypto-tool is not installed (scripts/install-deps installs it)";
  // The original package is not at hand for this file, so the other decryptor's output serves as
  // the reference.
  EXPECT_EQ(other, plain);
}

TEST(EncryptedPackage, TamperedPackageIsRefusedByItsHmac) {
  auto [stream, info] = test::AgileStreams(Package(), {.Spins = 10});
  // A flipped bit in the data, in the size field, and a segment added.
  const auto flip = [](ByteVec s, size_t at) {
    s[at] ^= 1;
    return s;
  };
  ByteVec longer = stream;
  longer.insert(longer.end(), 16, 0);
  // The first 8 bytes are the size field, so 8 + 5000 hits the data, which must be longer than
  // 5000 bytes. Flipping bit 0 of byte 1 shifts the little-endian size by 256.
  for (const ByteVec& s : {flip(stream, 8 + 5000), flip(stream, 1), longer}) {
    Opened o(test::InEncryptedCompound(info, s));
    // The password is verified from the info stream alone, so it is accepted even though the data
    // was altered; the refusal comes from Decrypt.
    ASSERT_TRUE(o.pkg.CheckPassword(u"secret"));
    const std::string e = ErrorOf([&] { o.pkg.Decrypt(); });
    EXPECT_NE(e.find("fails its integrity check"), std::string::npos) << e;
  }
  // Without a dataIntegrity element nothing can be checked, and the package reads.
  auto [plainStream, plainInfo] = test::AgileStreams(Package(), {.Spins = 10, .Integrity = false});
  Opened o(test::InEncryptedCompound(plainInfo, plainStream));
  ASSERT_TRUE(o.pkg.CheckPassword(u"secret"));
  EXPECT_EQ(o.pkg.Decrypt().size(), Package().size());
}

TEST(EncryptedPackage, DeclaredSizeIsCheckedAgainstTheStreamBeforeAllocating) {
  const ByteVec file = test::StandardEncrypt(Package(), 16, u"pw");
  MemoryStream src(file);
  TCompoundFile cf(src);
  ByteVec stream(cf.OpenStream(u"EncryptedPackage")->Size());
  cf.OpenStream(u"EncryptedPackage")->Read(stream.data(), stream.size());
  ByteVec info(cf.OpenStream(u"EncryptionInfo")->Size());
  cf.OpenStream(u"EncryptionInfo")->Read(info.data(), info.size());
  struct Case {
    uint64_t declared;
    const char* error;
  };
  const size_t held = stream.size() - 8;
  // One byte more than the stream holds is refused, and exactly what it holds is accepted. A null
  // error means that decryption must succeed. The first case, 2 to the power 62, could not be
  // allocated, so the size must be compared before any buffer is made.
  for (const Case& c : {Case{uint64_t{1} << 62, "declares 4611686018427387904 bytes but its stream holds "},
                        Case{held + 1, "bytes but its stream holds"}, Case{held, nullptr}}) {
    ByteVec s = stream;
    // Writes the size field low byte first over the first 8 bytes and leaves the encrypted data
    // alone.
    for (int i = 0; i < 8; ++i) s[i] = static_cast<uint8_t>(c.declared >> (8 * i));
    Opened o(test::InEncryptedCompound(info, s));
    ASSERT_TRUE(o.pkg.CheckPassword(u"pw"));
    const std::string e = ErrorOf([&] { o.pkg.Decrypt(); });
    if (c.error)
      EXPECT_NE(e.find(c.error), std::string::npos) << e;
    else
      EXPECT_EQ(e, "");
  }
  // Three bytes cannot hold the 8-byte size field, yet the password still checks out because the
  // info stream is intact.
  Opened shortStream(test::InEncryptedCompound(info, ByteVec{1, 2, 3}));
  ASSERT_TRUE(shortStream.pkg.CheckPassword(u"pw"));
  EXPECT_EQ(ErrorOf([&] { shortStream.pkg.Decrypt(); }), "The encrypted package is shorter than its size field");
}

TEST(EncryptedPackage, DescriptionsNotReadOrDamagedAreNamed) {
  auto [stream, info] = test::AgileStreams(Package(), {.Spins = 10});
  // The XML description follows 8 bytes of version and flags, which withXml puts back in front of
  // the changed text.
  const std::string xml(info.begin() + 8, info.end());
  const auto withXml = [&](std::string x) {
    ByteVec i(info.begin(), info.begin() + 8);
    i.insert(i.end(), x.begin(), x.end());
    return i;
  };
  // Replaces each occurrence, searching from the start again every time, so to must not contain
  // from or the loop would not end. For this reason the spinCount case includes the closing quote:
  // "10" with its quotes does not occur in "10000001".
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string x = xml;
    size_t at;
    while ((at = x.find(from)) != std::string::npos) x.replace(at, from.size(), to);
    return withXml(x);
  };
  const std::string unknown = "Can not read file, unknown type of encryption.";
  struct Case {
    ByteVec info;
    std::string error;
  };
  const Case cases[] = {
      {replaced("ChainingModeCBC", "ChainingModeCFB"), unknown},
      {replaced("\"AES\"", "\"RC2\""), unknown},
      {replaced("SHA512", "MD5"), unknown},
      {replaced("spinCount=", "spinCounts="), unknown},  // no password key encryptor
      {replaced("spinCount=\"10\"", "spinCount=\"10000001\""), "spinCount 10000001 is out of range"},
      {replaced("keyBits=\"256\"", "keyBits=\"100\""), "keyBits 100 is no AES key"},
      {replaced("hashSize=\"64\"", "hashSize=\"32\""), "hashSize does not fit SHA512"},
      {replaced("saltSize=\"16\"", "saltSize=\"17\""), "saltValue is not saltSize bytes"},
      {withXml(xml.substr(0, xml.size() / 2)), "damaged"},
      {ByteVec{4, 0, 3, 0, 0, 0, 0, 0}, unknown},  // extensible encryption
      {ByteVec{4, 0}, "shorter than its version"},
  };
  // The error must come from building the package object, before a password is offered. Only part
  // of the message is compared.
  for (const Case& c : cases) {
    const std::string e = ErrorOf([&] {
      MemoryStream m(test::InEncryptedCompound(c.info, stream));
      TCompoundFile cf(m);
      TEncryptedPackage p(cf);
    });
    EXPECT_NE(e.find(c.error), std::string::npos) << e << " / " << c.error;
  }
}

}  // namespace
}  // namespace rc
