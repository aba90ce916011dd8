// The malformed-file suite: every producer workbook truncated and with bytes
// flipped, and hand-made damage of each container and record kind. Every
// case ends in a read or an rc::Error; where the read is defined, its
// content is checked.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "checker/Verification.h"
#include "legacy/LegacyReader.h"
#include "openxml/OpenXmlReader.h"
#include "openxml/XLSReadXML4.h"
#include "openxml/XLSZip4.h"
#include "platform/CfbBuilder.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A path that cannot be opened gives an empty vector, not an error, because the iterators of a
// failed stream are equal at once. Binary mode keeps line-end bytes unchanged.
Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The length test comes first, so empty and one-byte inputs count as legacy files instead of being
// indexed past their end.
bool IsPackage(const Bytes& b) { return b.size() >= 2 && b[0] == 'P' && b[1] == 'K'; }

// Loads a workbook as the checker does and walks its first sheet. Returns
// the rc::Error message, or "" when the workbook was read.
std::string Load(const Bytes& b, rc::TTabulon4& xls, bool package) {
  // Only rc::Error becomes a message. Any other exception leaves Load, and that is what the
  // EXPECT_NO_THROW tests detect.
  try {
    if (package)
      rc::LoadXlsxFromMemory(xls, b.data(), b.size());
    else
      rc::LoadLegacyFromBytes(xls, b.data(), b.size());
  } catch (const rc::Error& e) {
    return e.what();
  }
  // The walk stands outside the try block: once a file has loaded, even an rc::Error thrown while
  // its cells are checked escapes and fails the test.
  rc::TSettings s;
  s.IdCardCol = 1;
  s.MobileCol = 2;
  s.MaxRow = 5000;
  (void)rc::CheckSheet(xls.GetSheet(0), u"x", s, true);
  (void)rc::fuzz::TouchCells(xls);
  return "";
}

// For callers that need only the message. The reader is chosen from the first two bytes, so a test
// that damages or cuts those bytes should name the reader itself through the other overload.
std::string Load(const Bytes& b) {
  rc::TTabulon4 xls;
  return Load(b, xls, IsPackage(b));
}

std::vector<fs::path> Fixtures() {
  std::vector<fs::path> files;
  for (const char* dir : {"producers", "real"})
    for (const auto& e : fs::directory_iterator(fs::path(RC_FIXTURES_DIR) / dir)) {
      const auto ext = e.path().extension();
      if (ext == ".xls" || ext == ".xlsx") files.push_back(e.path());
    }
  // Directory iteration has no specified order; sorting makes the failures of two runs come out in
  // the same sequence.
  std::sort(files.begin(), files.end());
  return files;
}

// -- every fixture, damaged ---------------------------------------------

TEST(MalformedFixtures, TruncatedAnywhereReadsOrFailsCleanly) {
  for (const auto& f : Fixtures()) {
    const Bytes whole = ReadFile(f);
    // Decided from the undamaged file, so that a cut to 0 or 1 bytes, which no longer shows "PK",
    // still goes to the reader of its own format.
    const bool package = IsPackage(whole);
    // Fixed cuts near the start of the file, among them one byte either side of 512. The loops
    // below add 47 evenly spaced cuts (for 9600 bytes: 200, 400, up to 9400) and the loss of the
    // last one to four bytes.
    std::vector<size_t> cuts = {0, 1, 7, 8, 22, 30, 511, 512, 513, 1024, 1536};
    for (size_t k = 1; k < 48; ++k) cuts.push_back(whole.size() * k / 48);
    for (size_t k = 1; k <= 4; ++k) cuts.push_back(whole.size() - k);
    for (size_t cut : cuts) {
      // Drops fixed cuts that a small fixture does not reach. It also drops size - k for a file
      // shorter than k, where the unsigned subtraction wraps to a huge value.
      if (cut >= whole.size()) continue;
      Bytes b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      rc::TTabulon4 xls;
      EXPECT_NO_THROW(Load(b, xls, package)) << f << " cut at " << cut;
    }
  }
}

TEST(MalformedFixtures, FlippedBytesReadOrFailCleanly) {
  for (const auto& f : Fixtures()) {
    const Bytes whole = ReadFile(f);
    const bool package = IsPackage(whole);
    // Restarted for each file, so the damage done to one fixture does not depend on which others
    // exist. The state must not be zero, because this generator would then stay at zero.
    uint32_t x = 2463534242u;
    for (int round = 0; round < 40; ++round) {
      Bytes b = whole;
      // A few bytes at once, spread by a fixed generator: header fields,
      // table entries and record lengths all get hit over the rounds.
      for (int k = 0; k < 1 + round % 4; ++k) {
        // One xorshift step on 32 bits. Rounds 0 to 3 change one to four bytes, and then the
        // pattern repeats.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // The remainder picks the byte and the top three bits of x pick the bit; odd rounds also
        // flip the high bit. With x >> 29 equal to 3 the mask is 0x08 in an even round and 0x88 in
        // an odd one. It is never zero, so each step changes its byte. The fixture must not be
        // empty, or the remainder divides by zero.
        b[x % b.size()] ^= static_cast<uint8_t>(1u << (x >> 29) | (round & 1 ? 0x80 : 0));
      }
      rc::TTabulon4 xls;
      EXPECT_NO_THROW(Load(b, xls, package)) << f << " round " << round;
    }
  }
}

// -- legacy record streams built by hand ---------------------------------

void Put16(Bytes& b, uint32_t v) {
  // Low byte first: 0x0809 is stored as 09 08. Bits above the sixteenth are dropped.
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Appends id, length and body. The length is taken from the body, so a record that lies about its
// length has to be written by hand with Put16. Bodies must stay below 65536 bytes for the length
// field to hold.
void Rec(Bytes& s, uint16_t id, const Bytes& data) {
  Put16(s, id);
  Put16(s, static_cast<uint32_t>(data.size()));
  s.insert(s.end(), data.begin(), data.end());
}
// The 16-byte body of a BIFF8 BOF record. Workbook passes 0x0005 for the globals and 0x0010 for
// the worksheet.
Bytes Bof(uint16_t type) {
  Bytes d;
  Put16(d, 0x0600);
  Put16(d, type);
  Put16(d, 3515);
  Put16(d, 1996);
  Put32(d, 0);
  Put32(d, 6);
  return d;
}
// A compressed (8-bit) Unicode string with a 16-bit count.
Bytes Str16(const std::string& s) {
  Bytes d;
  Put16(d, static_cast<uint32_t>(s.size()));
  // Option byte: 0 for one byte per character, 1 for two. With the count before it the header is
  // three bytes, so "Hello" takes eight in all.
  d.push_back(0);
  d.insert(d.end(), s.begin(), s.end());
  return d;
}
// The second row and column are one past the last used, so a sheet with the single cell A1 is (0,
// 1, 0, 1). No order is enforced, which lets tests pass inverted ranges.
Bytes Dimensions(uint32_t r1, uint32_t r2, uint16_t c1, uint16_t c2) {
  Bytes d;
  Put32(d, r1);
  Put32(d, r2);
  Put16(d, c1);
  Put16(d, c2);
  Put16(d, 0);
  return d;
}
// The cell carries no text, only a zero-based index into the shared string table (record 0x00FC)
// of the globals.
Bytes LabelSst(uint16_t row, uint16_t col, uint32_t index) {
  Bytes d;
  Put16(d, row);
  Put16(d, col);
  Put16(d, 15);
  Put32(d, index);
  return d;
}

// A BIFF8 workbook stream: globals (extra records, then one BOUNDSHEET)
// and one worksheet (its records).
Bytes Workbook(const Bytes& globals, const Bytes& sheet, uint32_t boundsheetOffset = 0xFFFFFFFF) {
  Bytes s;
  Rec(s, 0x0809, Bof(0x0005));
  s.insert(s.end(), globals.begin(), globals.end());
  Bytes bs;
  // Where the BOUNDSHEET body will begin: four bytes of record header follow the current end. It
  // must be taken before Rec appends the record, as its first field is overwritten below.
  const size_t offsetAt = s.size() + 4;
  // Holds the place of the worksheet's stream position, which is not known until the globals are
  // complete.
  Put32(bs, 0);
  bs.push_back(0);
  bs.push_back(0);
  bs.push_back(2);  // name "S1", 8-bit
  bs.push_back(0);
  bs.push_back('S');
  bs.push_back('1');
  Rec(s, 0x0085, bs);
  Rec(s, 0x000A, {});
  // 0xFFFFFFFF asks for the true position. At this point the globals have just been closed, so the
  // size of the stream is where the worksheet's BOF goes. Moving this line before the EOF record
  // or after the next BOF would give a wrong offset. Any other value is stored as given.
  const uint32_t at = boundsheetOffset == 0xFFFFFFFF ? static_cast<uint32_t>(s.size()) : boundsheetOffset;
  for (int i = 0; i < 4; ++i) s[offsetAt + i] = static_cast<uint8_t>(at >> (8 * i));
  Rec(s, 0x0809, Bof(0x0010));
  s.insert(s.end(), sheet.begin(), sheet.end());
  Rec(s, 0x000A, {});
  return rc::fuzz::WorkbookFile(s.data(), s.size());
}

// The missing strings must not turn into an error: the load succeeds and index 0 still finds the
// one string present.
TEST(MalformedLegacy, SstUniqueCountBeyondItsDataKeepsTheStringsPresent) {
  Bytes sst;
  Put32(sst, 0x7FFFFFFF);
  Put32(sst, 0x7FFFFFFF);  // declared unique strings: far more than the record holds
  const Bytes one = Str16("Zhang");
  sst.insert(sst.end(), one.begin(), one.end());
  Bytes g;
  Rec(g, 0x00FC, sst);
  Bytes sh;
  Rec(sh, 0x0200, Dimensions(0, 1, 0, 1));
  Rec(sh, 0x00FD, LabelSst(0, 0, 0));
  rc::TTabulon4 xls;
  ASSERT_EQ(Load(Workbook(g, sh), xls, false), "");
  EXPECT_EQ(xls.GetSheet(0).AsString(0, 0), u"Zhang");
}

TEST(MalformedLegacy, LabelSstIndexBeyondTheTableIsAnError) {
  Bytes sst;
  Put32(sst, 1);
  Put32(sst, 1);
  const Bytes one = Str16("Zhang");
  sst.insert(sst.end(), one.begin(), one.end());
  Bytes g;
  Rec(g, 0x00FC, sst);
  Bytes sh;
  // The table holds one string, so 0 is the only valid index. The test asks for some message, not
  // for a particular wording.
  Rec(sh, 0x00FD, LabelSst(0, 0, 5));
  EXPECT_NE(Load(Workbook(g, sh)), "");
}

// Strings whose characters continue in a CONTINUE record, split at every
// character boundary of every string (8-bit and 16-bit texts): each split
// reads back the same table.
TEST(MalformedLegacy, SstSplitAcrossContinueAtEveryCharacterBoundary) {
  struct TStr {
    std::u16string Text;
    bool Wide;
  };
  // Covers 8-bit, 16-bit and empty texts. The empty one has a single boundary, its end, and so
  // tests a split between two strings.
  const std::vector<TStr> strs = {{u"Alpha", false}, {u"张伟王芳", true}, {u"", false}, {u"Omega-7", false}};
  for (size_t si = 0; si < strs.size(); ++si) {
    for (size_t at = 0; at <= strs[si].Text.size(); ++at) {
      for (bool wideAfter : {false, true}) {
        Bytes first, cont;
        Put32(first, static_cast<uint32_t>(strs.size()));
        Put32(first, static_cast<uint32_t>(strs.size()));
        // Where the next bytes go. Once it is moved to cont it stays there, so all strings after
        // the split land in the CONTINUE record.
        Bytes* out = &first;
        for (size_t k = 0; k < strs.size(); ++k) {
          const auto& s = strs[k];
          // The count is that of the whole string, even when it is split. "Alpha" split at 2
          // leaves 05 00 00 'A' 'l' in the first record; the second starts 00 'p' 'h' 'a', or 01
          // 'p' 00 'h' 00 'a' 00 when it goes on in 16 bits.
          Put16(*out, static_cast<uint32_t>(s.Text.size()));
          out->push_back(s.Wide ? 1 : 0);
          bool wide = s.Wide;
          for (size_t c = 0; c < s.Text.size(); ++c) {
            if (k == si && c == at) {
              out = &cont;
              // A continued text starts with its option byte again; an
              // 8-bit text may go on in 16 bits.
              wide = s.Wide || wideAfter;
              out->push_back(wide ? 1 : 0);
            }
            if (wide)
              Put16(*out, s.Text[c]);
            else
              out->push_back(static_cast<uint8_t>(s.Text[c]));
          }
          // No option byte is written here: the text is complete, and the next string starts with
          // its own header.
          if (k == si && at == s.Text.size()) out = &cont;  // split at the string's end
        }
        Bytes g;
        Rec(g, 0x00FC, first);
        // Splitting at the end of the last string leaves nothing to continue, and then no CONTINUE
        // record is written.
        if (!cont.empty()) Rec(g, 0x003C, cont);
        Bytes sh;
        for (uint16_t k = 0; k < strs.size(); ++k) Rec(sh, 0x00FD, LabelSst(k, 0, k));
        rc::TTabulon4 xls;
        ASSERT_EQ(Load(Workbook(g, sh), xls, false), "") << "string " << si << " split at " << at;
        // AsString takes the column first and the row second; string k was placed in row k of
        // column 0.
        for (uint16_t k = 0; k < strs.size(); ++k)
          EXPECT_EQ(xls.GetSheet(0).AsString(0, k), strs[k].Text) << "string " << si << " split at " << at;
      }
    }
  }
}

// A CONTINUE record cut into the middle of a string header: no crash, a
// read or a clear error.
TEST(MalformedLegacy, SstSplitInsideAStringHeaderFailsCleanly) {
  // The table is 16 bytes: 8 of counts, 3 of string header, 5 of text. Cuts 9 and 10 fall inside
  // the header. Cuts 12 to 15 fall inside the text, and the second record then lacks the option
  // byte: at 13 it starts with the first 'l' of "llo" in that place.
  for (size_t cut = 8; cut < 8 + 3 + 5; ++cut) {
    Bytes all;
    Put32(all, 1);
    Put32(all, 1);
    const Bytes one = Str16("Hello");
    all.insert(all.end(), one.begin(), one.end());
    Bytes g;
    Rec(g, 0x00FC, Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)));
    Rec(g, 0x003C, Bytes(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end()));
    Bytes sh;
    Rec(sh, 0x00FD, LabelSst(0, 0, 0));
    EXPECT_NO_THROW(Load(Workbook(g, sh))) << cut;
  }
}

TEST(MalformedLegacy, HugeOrInvertedDimensionsDoNotMakeTheWalkUnbounded) {
  struct TCase {
    uint32_t r1, r2;
    uint16_t c1, c2;
  };
  // In turn: the largest range, one that ends at the top of the number range, one whose first row
  // and column lie after the last, an empty one, and one that starts at row 1048576 and column
  // 16384.
  const TCase cases[] = {{0, 0xFFFFFFFF, 0, 0xFFFF}, {0xFFFFFFF0, 0xFFFFFFFF, 0xFFF0, 0xFFFF}, {500, 3, 9, 2},
                         {0, 0, 0, 0}, {1048576, 1048577, 16384, 16385}};
  for (const auto& c : cases) {
    Bytes sh;
    Rec(sh, 0x0200, Dimensions(c.r1, c.r2, c.c1, c.c2));
    rc::TTabulon4 xls;
    const std::string msg = Load(Workbook({}, sh), xls, false);
    if (!msg.empty()) continue;  // refused with a message
    // Load has already walked the sheet with a limit of 5000 rows. This second walk uses a smaller
    // limit so that the number of rows returned can be checked against it.
    rc::TSettings s;
    s.MaxRow = 1000;
    const rc::TFileResult f = rc::CheckSheet(xls.GetSheet(0), u"x", s, true);
    EXPECT_LE(f.Rows.size(), 1000u) << c.r1 << ".." << c.r2;
  }
}

// The offset points far outside the stream, while the worksheet's records still follow the globals
// directly. The sheet's name and its cell must both be read all the same.
TEST(MalformedLegacy, BoundsheetOffsetPastTheEndIsNotFollowed) {
  Bytes sh;
  Rec(sh, 0x0200, Dimensions(0, 1, 0, 1));
  // Unlike the shared-string cell, this one holds its text itself: row, column, format index, then
  // the counted string.
  Bytes lbl;
  Put16(lbl, 0);
  Put16(lbl, 0);
  Put16(lbl, 15);
  const Bytes t = Str16("Hi");
  lbl.insert(lbl.end(), t.begin(), t.end());
  Rec(sh, 0x0204, lbl);  // LABEL
  rc::TTabulon4 xls;
  ASSERT_EQ(Load(Workbook({}, sh, 0x7FFFFFF0), xls, false), "");
  EXPECT_EQ(xls.GetSheet(0).Name(), u"S1");
  EXPECT_EQ(xls.GetSheet(0).AsString(0, 0), u"Hi");
}

TEST(MalformedLegacy, RecordLengthPastTheStreamEndIsAnError) {
  Bytes sh;
  Put16(sh, 0x0203);  // NUMBER claiming more bytes than follow
  Put16(sh, 0x2000);
  // The only two bytes of a body declared as 8192 long. The stream is put together here without
  // Workbook, which would append further records after it.
  Put16(sh, 0);
  Bytes s;
  Rec(s, 0x0809, Bof(0x0005));
  s.insert(s.end(), sh.begin(), sh.end());
  const Bytes file = rc::fuzz::WorkbookFile(s.data(), s.size());
  EXPECT_NE(Load(file), "");
}

// -- FILEPASS forms ------------------------------------------------------

Bytes Rc4Fixture() { return ReadFile(fs::path(RC_FIXTURES_DIR) / "producers/libreoffice_rc4.xls"); }

std::string LoadWithPassword(const Bytes& b, const std::u16string& pw, rc::TTabulon4& xls) {
  // The password must be set before the load, since Load reads the whole file in one call.
  xls.SetPassword(pw);
  return Load(b, xls, false);
}

// Shows that the password opens the undamaged fixture, which gives the damage test further down
// its meaning.
TEST(MalformedFilepass, Rc4WithTheRightPasswordReadsTheRoster) {
  rc::TTabulon4 xls;
  ASSERT_EQ(LoadWithPassword(Rc4Fixture(), u"Roster-2026", xls), "");
  EXPECT_EQ(xls.GetSheet(0).AsString(0, 1), u"张伟");
  EXPECT_EQ(xls.GetSheet(0).AsString(1, 1), u"110101198503120113");
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test must come first, as the subtraction would wrap for a text shorter than the tail.
  // An empty tail matches every text, so the forms test handles that case apart.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(MalformedFilepass, FormsThatCannotBeReadSayWhy) {
  // The FILEPASS record of the fixture stream, rewritten in other forms.
  Bytes sh;
  // The first 16-bit number of each body selects the form: 0 for XOR, 1 for RC4, where a following
  // 2 instead of 1 means CryptoAPI. The value 2 in the last body is no known form. The filler
  // bytes only bring the bodies to length.
  Bytes xorBody = {0, 0, 0x34, 0x12, 0x78, 0x56};
  Bytes cryptoApi = {1, 0, 2, 0, 2, 0};
  cryptoApi.resize(200, 0x11);
  Bytes rc4Wrong = {1, 0, 1, 0, 1, 0};
  rc4Wrong.resize(54, 0x42);
  Bytes unknown = {2, 0, 1, 0};
  struct TCase {
    Bytes Body;
    std::string Tail;
  };
  const TCase cases[] = {{xorBody, "Invalid password"},
                         {cryptoApi, "Invalid password"},
                         {rc4Wrong, "Invalid password"},
                         {unknown, "Can not read file, unknown type of encryption."},
                         {Bytes{1}, ""}};
  for (const auto& c : cases) {
    Bytes g;
    // The records after this one are left unencrypted, so the expected message has to come from
    // the handling of FILEPASS itself.
    Rec(g, 0x002F, c.Body);
    rc::TTabulon4 xls;
    const std::string msg = LoadWithPassword(Workbook(g, sh), u"Roster-2026", xls);
    if (c.Tail.empty())
      EXPECT_NE(msg, "");  // too short to read
    else
      EXPECT_TRUE(EndsWith(msg, c.Tail)) << msg;
  }
}

TEST(MalformedFilepass, EncryptedFixtureDamagedReadsOrFailsCleanly) {
  const Bytes whole = Rc4Fixture();
  // An odd step shares no factor with 512, so the damaged byte moves through different positions
  // within the sectors instead of hitting the same field each time.
  for (size_t at = 0; at < whole.size(); at += 97) {
    Bytes b = whole;
    b[at] ^= 0x5A;
    rc::TTabulon4 xls;
    EXPECT_NO_THROW(LoadWithPassword(b, u"Roster-2026", xls)) << at;
  }
}

// -- compound documents with damaged tables ------------------------------

TEST(MalformedCompound, ChainsAndSectorsOutOfBoundsAreErrors) {
  const Bytes stream = ReadFile(fs::path(RC_SOURCE_DIR) / "fuzz/corpus/biff/xlwt_biff8.bin");
  ASSERT_GT(stream.size(), 4096u);  // in ordinary sectors
  const Bytes small(stream.begin(), stream.begin() + 2000);  // in the mini stream
  using rc::test::BuildCfb;
  struct TCase {
    const char* What;
    std::function<void(rc::test::CfbImage&)> Damage;
    bool Mini;
  };
  // SetFat and SetMiniFat change the link that follows a sector: pointing the third sector of a
  // chain at its first makes a loop of three. SetDir changes directory entry 1, the stream's,
  // where offset 116 is the start sector and 120 the low half of the size.
  const TCase cases[] = {
      {"FAT cycle", [](rc::test::CfbImage& i) { i.SetFat(i.Start[0] + 2, i.Start[0]); }, false},
      {"FAT self loop", [](rc::test::CfbImage& i) { i.SetFat(i.Start[0], i.Start[0]); }, false},
      {"mini FAT cycle", [](rc::test::CfbImage& i) { i.SetMiniFat(i.Start[0] + 3, i.Start[0]); }, true},
      {"sector beyond the end", [](rc::test::CfbImage& i) { i.SetFat(i.Start[0] + 1, 100000); }, false},
      {"start beyond the end", [](rc::test::CfbImage& i) { i.SetDir(1, 116, 0x00FFFFF0); }, false},
      {"size larger than the chain", [](rc::test::CfbImage& i) { i.SetDir(1, 120, 0x7FFFFFF0); }, false},
      {"mini size larger than the chain", [](rc::test::CfbImage& i) { i.SetDir(1, 120, 4000); }, true},
      {"directory cycle", [](rc::test::CfbImage& i) { i.SetFat(i.Start.empty() ? 0 : 1, 1); }, false},
      {"DIFAT cycle",
       [](rc::test::CfbImage& i) {
         // More FAT sectors than the header lists, the rest in a DIFAT
         // sector (the stream's last) whose next-sector link is itself.
         const uint32_t last = static_cast<uint32_t>(i.Bytes.size() / i.SectorSize) - 2;
         // The header itself lists at most 109 FAT sectors, so a count of 200 sends the reader to
         // the DIFAT chain. Offset 68 names the first sector of that chain and 72 gives its
         // length.
         i.SetHeader32(44, 200);
         i.SetHeader32(68, last);
         i.SetHeader32(72, 3);
         // A 512-byte DIFAT sector has 128 entries: 127 FAT sector numbers, all set to 0 here, and
         // the link to the next DIFAT sector in the last.
         for (uint32_t k = 0; k < 128; ++k) i.Put32(i.SectorOffset(last) + 4 * k, k == 127 ? last : 0);
       },
       false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one kind of damage does not hide another.
    auto img = BuildCfb({{u"Workbook", c.Mini ? small : stream}});
    c.Damage(img);
    const std::string msg = Load(img.Bytes);
    // Stricter than the fixture tests: here a successful read is a failure too.
    EXPECT_NE(msg, "") << c.What;
  }
}

// -- ZIP packages ---------------------------------------------------------

struct TMember {
  std::string Name;
  std::string Data;
  bool Deflate = true;
};

Bytes Deflated(const std::string& s) {
  z_stream z{};
  // Negative window bits give raw deflate data without the zlib header and checksum, which is the
  // form a ZIP member has.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so the single deflate call with Z_FINISH can complete; the vector is
  // cut to the written size afterwards.
  Bytes out(deflateBound(&z, s.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP archive; patch may change the fixed fields of every central record
// (at its offset) before the archive is closed.
Bytes Zip(const std::vector<TMember>& members,
          const std::function<void(Bytes&, size_t central, size_t local)>& patch = nullptr) {
  Bytes out, dir;
  std::vector<size_t> locals, centrals;
  for (const auto& m : members) {
    const Bytes data = m.Deflate ? Deflated(m.Data) : Bytes(m.Data.begin(), m.Data.end());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.Data.data()), static_cast<uInt>(m.Data.size())));
    // Local and central headers share most fields. The central one has two more bytes after the
    // signature, which puts its compressed size at offset 20, the uncompressed size at 24 and the
    // local header's offset at 42.
    auto fixed = [&](Bytes& b, bool central) {
      Put32(b, central ? 0x02014B50 : 0x04034B50);
      if (central) Put16(b, 20);
      Put16(b, 20);
      Put16(b, 0);
      Put16(b, m.Deflate ? 8 : 0);
      Put32(b, 0);
      Put32(b, crc);
      Put32(b, static_cast<uint32_t>(data.size()));
      Put32(b, static_cast<uint32_t>(m.Data.size()));
      Put16(b, static_cast<uint32_t>(m.Name.size()));
      Put16(b, 0);
      if (central) {
        Put16(b, 0);
        Put16(b, 0);
        Put16(b, 0);
        Put32(b, 0);
        Put32(b, static_cast<uint32_t>(locals.back()));
      }
      b.insert(b.end(), m.Name.begin(), m.Name.end());
    };
    // Must come before both calls of fixed: the central record stores locals.back() as the
    // position of this member's local header.
    locals.push_back(out.size());
    fixed(out, false);
    out.insert(out.end(), data.begin(), data.end());
    centrals.push_back(dir.size());
    fixed(dir, true);
  }
  const size_t dirAt = out.size();
  out.insert(out.end(), dir.begin(), dir.end());
  // The central records are now at their final place in out, so patch receives offsets into the
  // whole archive. It may overwrite bytes but must not change the length, because dirAt and the
  // later offsets would no longer fit.
  if (patch)
    for (size_t i = 0; i < members.size(); ++i) patch(out, dirAt + centrals[i], locals[i]);
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(members.size()));
  Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, static_cast<uint32_t>(dir.size()));
  Put32(out, static_cast<uint32_t>(dirAt));
  Put16(out, 0);
  return out;
}

void Patch32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

const char* const kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>";
const char* const kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
// rId1 must match the r:id in kWorkbook, and the target, taken relative to xl/, must match the
// sheet's member name in Package.
const char* const kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/></Relationships>";
const char* const kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

// The sheet stays last: one test takes it with members.back(), and another expects it to be entry
// 5.
std::vector<TMember> Package(const std::string& sheetXml) {
  return {{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRootRels}, {"xl/workbook.xml", kWorkbook},
          {"xl/_rels/workbook.xml.rels", kWorkbookRels}, {"xl/worksheets/sheet1.xml", sheetXml}};
}

// The inner text is inserted as it is, without escaping, so tests can pass broken XML. The closing
// tags are still added after it.
std::string Sheet(const std::string& inner) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + inner +
         "</sheetData></worksheet>";
}

// The control for the tests below: with no damage the package reads, so an error there comes from
// what they change.
TEST(MalformedZip, HandMadePackageReads) {
  rc::TTabulon4 xls;
  ASSERT_EQ(Load(Zip(Package(Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Hi</t></is></c></row>"))), xls,
                 true),
            "");
  EXPECT_EQ(xls.GetSheet(0).AsString(0, 0), u"Hi");
}

// A member of 3 MiB of ordinary sheet XML that deflates about 1000:1 is a
// real workbook and reads.
TEST(MalformedZip, HighlyCompressedMemberStillReads) {
  std::string filler(3u << 20, ' ');
  const auto members = Package(Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Hi</t></is></c></row>" + filler));
  const Bytes zip = Zip(members);
  // Checks the input, not the reader: 3 MiB divided by more than 300 means the whole archive must
  // stay near 10 KB or less.
  ASSERT_GT(members.back().Data.size() / zip.size(), 300u);
  rc::TTabulon4 xls;
  ASSERT_EQ(Load(zip, xls, true), "");
  EXPECT_EQ(xls.GetSheet(0).AsString(0, 0), u"Hi");
}

TEST(MalformedZip, SizesBeyondTheFileAreErrors) {
  const auto members = Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
  struct TCase {
    const char* What;
    size_t Field;  // offset in the central record
    uint32_t Value;
  };
  const TCase cases[] = {{"compressed size", 20, 0x7FFFFFF0},
                         {"uncompressed size", 24, 0xFFFFFFF0},
                         {"local header offset", 42, 0x7FFFFFF0}};
  for (const auto& c : cases) {
    // The change is made in every member's central record, while the local headers keep the true
    // values, so the two disagree.
    const Bytes zip = Zip(members, [&](Bytes& b, size_t central, size_t) { Patch32(b, central + c.Field, c.Value); });
    EXPECT_NE(Load(zip), "") << c.What;
    // The archive alone: extraction of every member raises or gives its size.
    rc::MemoryStream s(zip.data(), zip.size());
    rc::TXLSZipArchive a;
    // Outside the try block: opening the archive must succeed despite the false sizes, and only
    // the extraction of a member may raise rc::Error.
    a.LoadFromStream(s);
    for (int i = 0; i < a.Count(); ++i) {
      try {
        (void)a.ExtractToVector(i);
      } catch (const rc::Error&) {
      }
    }
  }
}

// Which of two members of one name a lookup finds would decide what is
// read: the package is refused.
TEST(MalformedZip, DuplicateNamesAreRefused) {
  auto members = Package(Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>First</t></is></c></row>"));
  rc::TTabulon4 twin;
  ASSERT_EQ(Load(Zip(members), twin, true), "");
  EXPECT_EQ(twin.GetSheet(0).AsString(0, 0), u"First");
  // Appended after the five members of Package, the twin becomes the sixth, hence entries 5 and 6,
  // counted from 1, in the message below.
  members.push_back({"xl/worksheets/sheet1.xml",
                     Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Second</t></is></c></row>")});
  rc::TTabulon4 xls;
  EXPECT_EQ(Load(Zip(members), xls, true),
            "The ZIP package holds two members named xl/worksheets/sheet1.xml (entries 5 and 6 of its central directory)");
}

// -- XML -------------------------------------------------------------------

TEST(MalformedXml, NestedOneHundredThousandDeepNeedsNoRecursion) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<c>";
  for (int i = 0; i < 100000; ++i) deep += "</c>";
  // Run once with the nested elements as the whole part and once inside a row, where the sheet
  // reader expects cells.
  for (const std::string& part : {deep, Sheet("<row r=\"1\">" + deep + "</row>")}) {
    rc::TTabulon4 xls;
    try {
      rc::LoadXmlPartsFromMemory(xls, part, part);
    } catch (const rc::Error&) {
    }
    rc::TTabulon4 pkg;
    EXPECT_NO_THROW(Load(Zip(Package(part)), pkg, true));
  }
  // Unclosed: the tree is released from any depth.
  rc::TTabulon4 xls;
  try {
    // Half of the 700000 characters is all 100000 start tags (300000) and 12500 end tags (50000),
    // so 87500 elements are still open when the text stops nesting.
    rc::LoadXmlPartsFromMemory(xls, "", Sheet(deep.substr(0, deep.size() / 2)));
  } catch (const rc::Error&) {
  }
}

TEST(MalformedXml, UnterminatedTagsAndQuotesEndCleanly) {
  const std::string good = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Hi</t></is></c></row>";
  // In the first case the closing tags added by Sheet fall inside the open attribute value, as no
  // further quote follows. The cases without Sheet simply stop in the middle of a construct.
  const std::string cases[] = {
      Sheet("<row r=\"1\"><c r=\"A1"),
      Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Hi"),
      "<worksheet><sheetData><row",
      "<worksheet><sheetData><row r=\"1",
      "<worksheet><!-- never closed",
      "<worksheet><![CDATA[ never closed",
      "<worksheet><!DOCTYPE x [ <!ENTITY a \"b\">",
      "<?xml version=\"1.0",
      Sheet(good) + "</sheetData></worksheet></x>",
      "\"\"\"<<<>>>\"",
  };
  for (const auto& sheet : cases) {
    rc::TTabulon4 xls;
    try {
      // The shared strings part is left unclosed as well, so both parts are damaged in the same
      // load.
      rc::LoadXmlPartsFromMemory(xls, "<sst><si><t>never closed", sheet);
    } catch (const rc::Error&) {
    }
    rc::TTabulon4 pkg;
    EXPECT_NO_THROW(Load(Zip(Package(sheet)), pkg, true)) << sheet;
  }
  // Every prefix of a good sheet.
  const std::string whole = Sheet(good);
  // Runs from the empty text up to and including the complete sheet, so the input ends once after
  // each character.
  for (size_t n = 0; n <= whole.size(); ++n) {
    rc::TTabulon4 xls;
    try {
      rc::LoadXmlPartsFromMemory(xls, "", whole.substr(0, n));
    } catch (const rc::Error&) {
    }
  }
}

}  // namespace
