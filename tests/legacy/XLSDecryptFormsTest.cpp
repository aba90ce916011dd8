// CryptoAPI RC4 and XOR obfuscation of legacy workbooks, built byte by byte
// by the tests' encryptor: the workbook reads with its password (and with
// the default one where it was used), a wrong one is refused, and the
// independent decryptor decrypts the CryptoAPI stream to the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "legacy/LegacyReader.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "support/OfficeEncryptor.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

using test::ByteVec;

struct TRec {
  uint16_t type;
  ByteVec data;
};

// BOF of a workbook globals (5) or worksheet (0x10) substream, BIFF8 or BIFF5.
ByteVec Bof(uint16_t kind, bool biff8) {
  ByteVec d;
  test::PutLE(d, biff8 ? 0x0600 : 0x0500, 2);
  test::PutLE(d, kind, 2);
  test::PutLE(d, 0x0DBB, 2);
  test::PutLE(d, 0x07CC, 2);
  if (biff8) {
    test::PutLE(d, 0x000000C1, 4);  // file history
    test::PutLE(d, 0x00000306, 4);  // lowest version
  }
  return d;
}

ByteVec Number(uint16_t row, uint16_t col, double v) {
  ByteVec d;
  test::PutLE(d, row, 2);
  test::PutLE(d, col, 2);
  test::PutLE(d, 15, 2);
  uint8_t raw[8];
  std::memcpy(raw, &v, 8);
  d.insert(d.end(), raw, raw + 8);
  return d;
}

ByteVec Label(uint16_t row, uint16_t col, const std::string& text, bool biff8) {
  ByteVec d;
  test::PutLE(d, row, 2);
  test::PutLE(d, col, 2);
  test::PutLE(d, 15, 2);
  test::PutLE(d, text.size(), 2);
  if (biff8) d.push_back(0);  // 8-bit characters
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

// A stream: globals (BOF, FILEPASS, BOUNDSHEET, EOF) and one sheet with a
// number and a long label whose data crosses key blocks; the plain bytes,
// which bytes the format encrypts, and each byte's record length.
struct TBuilt {
  ByteVec plain;
  std::vector<bool> mask;
  std::vector<uint16_t> recordLength;
};

TBuilt Build(const ByteVec& filepass, bool biff8 = true) {
  const std::string longText(2500, 'x');
  const ByteVec boundsheet = biff8 ? ByteVec{0, 0, 0, 0, 0, 0, 1, 0, 'S'} : ByteVec{0, 0, 0, 0, 0, 0, 1, 'S'};
  std::vector<TRec> recs = {{0x0809, Bof(0x0005, biff8)},
                            {0x002F, filepass},
                            {0x0085, boundsheet},
                            {0x000A, {}},
                            {0x0809, Bof(0x0010, biff8)},
                            {0x0203, Number(0, 0, 42)},
                            {0x0204, Label(1, 0, longText, biff8)},
                            {0x0203, Number(2, 0, 7.5)},
                            {0x000A, {}}};
  TBuilt b;
  size_t sheetAt = 0;
  bool on = false;
  for (const TRec& r : recs) {
    if (r.type == 0x0809 && on) sheetAt = b.plain.size();
    test::PutLE(b.plain, r.type, 2);
    test::PutLE(b.plain, r.data.size(), 2);
    b.mask.insert(b.mask.end(), 4, false);
    b.recordLength.insert(b.recordLength.end(), 4, 0);
    for (size_t k = 0; k < r.data.size(); ++k) {
      b.plain.push_back(r.data[k]);
      const bool plainField = r.type == 0x0809 || (r.type == 0x0085 && k < 4);
      b.mask.push_back(on && !plainField);
      b.recordLength.push_back(static_cast<uint16_t>(r.data.size()));
    }
    if (r.type == 0x002F) on = true;
  }
  // The sheet's stream position in BOUNDSHEET (stored in plain).
  const size_t boundsheetData = 4 + recs[0].data.size() + 4 + filepass.size() + 4;
  for (int i = 0; i < 4; ++i) b.plain[boundsheetData + i] = static_cast<uint8_t>(sheetAt >> (8 * i));
  return b;
}

ByteVec InCompound(const ByteVec& stream, bool biff8 = true) {
  return test::BuildCfb({{biff8 ? u"Workbook" : u"Book", stream}}).Bytes;
}

// The cells read, or the error.
std::string Read(const ByteVec& file, const std::u16string& password) {
  TTabulon4 xls;
  xls.SetPassword(password);
  try {
    LoadLegacyFromBytes(xls, file.data(), file.size());
  } catch (const Error& e) {
    return std::string("error ") + e.what();
  }
  TSheet& s = xls.GetSheet(0);
  return Utf16ToUtf8(s.AsString(0, 0)) + " " + std::to_string(Utf16ToUtf8(s.AsString(0, 1)).size()) + " " +
         Utf16ToUtf8(s.AsString(0, 2));
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(LegacyDecryptForms, CryptoApiOfEveryKeySizeReadsAndMatchesTheIndependentDecryptor) {
  const auto dir = std::filesystem::temp_directory_path() / ("rc-capi-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  bool skipped = false;
  for (const uint32_t bits : {40u, 56u, 64u, 128u}) {
    for (const std::u16string& password : {std::u16string(u"Roster-2026"), std::u16string(u"VelvetSweatshop")}) {
      SCOPED_TRACE(std::to_string(bits) + " " + Utf16ToUtf8(password));
      test::CryptoApiXls enc{.Password = password, .KeyBits = bits};
      TBuilt b = Build(enc.FilePass());
      ByteVec stream = b.plain;
      enc.Apply(stream, b.mask);
      const ByteVec file = InCompound(stream);
      // The default password opens without one being given.
      EXPECT_EQ(Read(file, password == u"VelvetSweatshop" ? u"" : password), "42 2500 7.5");
      if (password != u"VelvetSweatshop") {
        EXPECT_TRUE(EndsWith(Read(file, u"roster-2026"), "\rInvalid password"));
        EXPECT_TRUE(EndsWith(Read(file, u""), "\rFile is encrypted. Password required."));
      }
      const std::string in = (dir / "in.xls").string(), out = (dir / "out.bin").string();
      std::ofstream(in, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      const int st = test::IndependentDecrypt("xls", in, Utf16ToUtf8(password), out);
      if (st == 77) {
        skipped = true;
        continue;
      }
      ASSERT_EQ(st, 0) << test::Slurp(out + ".log");
      // The tool blanks the FILEPASS record (type and data, its length kept).
      ByteVec want = b.plain;
      const size_t fp = 4 + 16;
      want[fp] = want[fp + 1] = 0;
      std::fill(want.begin() + static_cast<long>(fp + 4),
                want.begin() + static_cast<long>(fp + 4 + enc.FilePass().size()), 0);
      const std::string got = test::Slurp(out);
      EXPECT_EQ(ByteVec(got.begin(), got.end()), want);
    }
  }
  std::filesystem::remove_all(dir);
  if (skipped) GTEST_SKIP() << "python3-msoffcrypto-tool is not installed (scripts/install-deps installs it)";
}

TEST(LegacyDecryptForms, XorObfuscationReadsWithItsPassword) {
  struct Case {
    std::u16string password, given;
    const char* result;
  };
  const Case cases[] = {
      {u"abc", u"abc", "42 2500 7.5"},
      {u"Roster-2026", u"Roster-2026", "42 2500 7.5"},
      {u"fifteen-chars-x", u"fifteen-chars-x", "42 2500 7.5"},
      // Only the first 15 characters count.
      {u"fifteen-chars-xyz", u"fifteen-chars-x", "42 2500 7.5"},
      {u"VelvetSweatshop", u"", "42 2500 7.5"},
      {u"abc", u"abd", "\rInvalid password"},
      {u"abc", u"", "\rFile is encrypted. Password required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.password) + " / " + Utf16ToUtf8(c.given));
    test::XorXls enc{.Password = c.password};
    TBuilt b = Build(enc.FilePass());
    ByteVec stream = b.plain;
    enc.Apply(stream, b.mask, b.recordLength);
    EXPECT_TRUE(EndsWith(Read(InCompound(stream), c.given), c.result)) << Read(InCompound(stream), c.given);
  }
  // Before BIFF8 the record holds only key and verifier.
  test::XorXls enc{.Password = u"Roster-2026"};
  TBuilt b = Build(enc.FilePass(false), false);
  ByteVec stream = b.plain;
  enc.Apply(stream, b.mask, b.recordLength);
  EXPECT_EQ(Read(InCompound(stream, false), u"Roster-2026"), "42 2500 7.5");
  EXPECT_TRUE(EndsWith(Read(InCompound(stream, false), u"roster-2026"), "\rInvalid password"));
}

// The format's published example: password "abc", key 20810.
TEST(LegacyDecryptForms, XorVerifierAndArrayOfThePublishedExample) {
  const std::vector<uint8_t> pw = XorPasswordBytes(u"abc");
  EXPECT_EQ(XorPasswordVerifier(pw), 52250);
  const std::array<uint8_t, 16> want = {0xAC, 0xCC, 0xA4, 0xAB, 0xD6, 0xBA, 0xC3, 0xBA,
                                        0xD6, 0xA3, 0x2B, 0x45, 0xD3, 0x79, 0x29, 0xBB};
  EXPECT_EQ(XorObfuscationArray(pw, 20810), want);
}

}  // namespace
}  // namespace rc
