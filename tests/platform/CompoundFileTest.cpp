/*
 * Tests the compound file reader on fixture files, on images built in memory, and on such images
 * after damage. In the built cases BuildCfb lays out the bytes, a test may patch header, FAT, mini
 * FAT or directory fields, a MemoryStream presents the result, and TCompoundFile parses it and
 * opens streams by name. Contents are drained through ReadAll and compared with the Pattern that
 * went in. Damage has to surface as an Error, either from the constructor or from OpenStream.
 */
#include "platform/CompoundFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/CfbBuilder.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"

namespace rc {
namespace {

using test::BuildCfb;
using test::CfbImage;
using test::Pattern;

std::u16string Fixture(const char* rel) { return Utf8ToUtf16(std::string(RC_FIXTURES_DIR) + "/" + rel); }

// Reads until a call returns less than chunk, so it relies on Read filling the buffer except at
// the end. A 1000-byte stream with chunk 1 takes 1000 full reads and a last one of 0. chunk must
// be at least 1, since with 0 the short-read test could not end the loop.
std::vector<uint8_t> ReadAll(Stream& s, size_t chunk) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    const size_t n = s.Read(buf.data(), buf.size());
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < chunk) break;
  }
  return out;
}

// Shortens or lengthens an image (lengthened with zero sectors).
void CutBy(CfbImage& m, size_t n) { m.Bytes.erase(m.Bytes.end() - static_cast<std::ptrdiff_t>(n), m.Bytes.end()); }
// n is the total size wanted, not an amount to add; an image already that long is left as it is.
void GrowTo(CfbImage& m, size_t n) {
  if (n > m.Bytes.size()) m.Bytes.insert(m.Bytes.end(), n - m.Bytes.size(), uint8_t{0});
}

// ---------------------------------------------------------------------------
// Producer and real-world files

struct FixtureCase {
  const char* file;
  std::vector<std::u16string> names;  // top-level names, in directory order
  const char16_t* stream;             // stream to open
  uint64_t size;                      // its size
};

TEST(CompoundFileFixtures, ListsTopLevelStreamsAndOpensTheWorkbookStream) {
  // An empty name list means the names of that file are not checked. The file listed twice holds
  // two workbook streams, told apart by their sizes.
  const std::vector<FixtureCase> cases = {
      {"producers/libreoffice_biff8.xls",
       {u"\x01" u"CompObj", u"\x01" u"Ole", u"\x05" u"DocumentSummaryInformation", u"\x05" u"SummaryInformation", u"Workbook"},
       u"Workbook", 4907},
      {"producers/libreoffice_rc4.xls", {}, u"Workbook", 4965},
      {"producers/xlwt_biff8.xls", {u"Workbook"}, u"Workbook", 8192},
      {"producers/gnumeric_biff8.xls", {}, u"Workbook", 5244},
      {"producers/gnumeric_biff7_cp1252.xls", {}, u"Book", 4558},
      {"real/any_sheets.xls", {}, u"Workbook", 25510},
      {"real/biff5-rich-text-string.xls", {}, u"WorkBook", 4723},
      {"real/biff5-rich-text-string.xls", {}, u"Book", 4061},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::u16string path = Fixture(c.file);
    ASSERT_TRUE(TCompoundFile::IsCompoundFile(path));
    auto cf = TCompoundFile::Open(path);
    if (!c.names.empty()) {
      auto names = cf->TopLevelNames();
      // Both lists are sorted first, so this checks which names are present and not their order.
      std::vector<std::u16string> sorted = names, expect = c.names;
      std::sort(sorted.begin(), sorted.end());
      std::sort(expect.begin(), expect.end());
      EXPECT_EQ(sorted, expect);
    }
    auto s = cf->OpenStream(c.stream);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Size(), c.size);
    // 777 is no multiple of 64 or 512, so reads start and stop inside sectors: the second one
    // covers bytes 777 to 1553.
    const auto bytes = ReadAll(*s, 777);
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(bytes[0], 0x09);  // a BOF record opens every workbook stream
  }
}

// The first file has a Book but no Workbook, so the lookup must ignore letter case without
// matching part of a name.
TEST(CompoundFileFixtures, NamesCompareCaseInsensitively) {
  auto cf = TCompoundFile::Open(Fixture("real/capitalized_wbook_stream.xls"));
  EXPECT_FALSE(cf->HasStream(u"Workbook"));
  EXPECT_TRUE(cf->HasStream(u"Book"));
  auto s = cf->OpenStream(u"book");
  ASSERT_NE(s, nullptr);
  uint8_t b[2];
  ASSERT_EQ(s->Read(b, 2), 2u);
  EXPECT_EQ(b[0], 0x09);

  auto both = TCompoundFile::Open(Fixture("real/biff5-rich-text-string.xls"));
  EXPECT_TRUE(both->HasStream(u"Workbook"));
  EXPECT_TRUE(both->HasStream(u"BOOK"));
  EXPECT_EQ(both->OpenStream(u"workbook")->Size(), 4723u);
  // An absent name gives null, not an Error, which keeps absence apart from damage.
  EXPECT_EQ(both->OpenStream(u"Missing"), nullptr);
}

TEST(CompoundFileFixtures, IsCompoundFileRejectsOtherFiles) {
  EXPECT_FALSE(TCompoundFile::IsCompoundFile(Fixture("real/too_small.xls")));
  EXPECT_FALSE(TCompoundFile::IsCompoundFile(Fixture("real/biff4_no_format_no_window2.xls")));
  EXPECT_FALSE(TCompoundFile::IsCompoundFile(Fixture("producers/openpyxl.xlsx")));
  EXPECT_FALSE(TCompoundFile::IsCompoundFile(Fixture("real/no_such_file.xls")));
}

TEST(CompoundFileFixtures, IsCompoundFileRestoresThePosition) {
  auto bytes = ReadWholeFile(Fixture("producers/xlwt_biff8.xls"));
  MemoryStream ms(bytes.data(), bytes.size());
  // Starting at 100 makes a check that merely rewinds to 0 fail here.
  ms.Seek(100, 0);
  EXPECT_TRUE(TCompoundFile::IsCompoundFile(ms));
  EXPECT_EQ(ms.Position(), 100u);
}

// ---------------------------------------------------------------------------
// Byte-built documents

class CompoundFileBuilt : public ::testing::TestWithParam<uint32_t> {};

// The sizes lie on both sides of the 4096-byte cutoff. Small fills 16 mini sectors of 64 bytes
// (1000 / 64 = 15.6), while Big takes 18 sectors of 512 bytes or 3 of 4096. The names are looked
// up in other letter case than they were stored.
TEST_P(CompoundFileBuilt, ReadsMiniAndRegularStreams) {
  const auto small = Pattern(1000, 1);  // mini stream
  const auto big = Pattern(9000, 2);    // ordinary sectors
  const auto tiny = Pattern(64, 3);     // exactly one mini sector
  CfbImage img = BuildCfb({{u"Small", small}, {u"Big", big}, {u"Tiny", tiny}, {u"Empty", {}}}, GetParam());
  MemoryStream ms(img.Bytes.data(), img.Bytes.size());
  ASSERT_TRUE(TCompoundFile::IsCompoundFile(ms));
  TCompoundFile cf(ms);
  EXPECT_EQ(cf.SectorSize(), 1u << GetParam());
  EXPECT_EQ(cf.TopLevelNames(), (std::vector<std::u16string>{u"Small", u"Big", u"Tiny", u"Empty"}));
  // The chunks run from single bytes, through one less than a mini sector and one whole 512-byte
  // sector, to more than any stream here holds.
  for (size_t chunk : {1u, 63u, 512u, 5000u, 65536u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(ReadAll(*cf.OpenStream(u"small"), chunk), small);
    EXPECT_EQ(ReadAll(*cf.OpenStream(u"BIG"), chunk), big);
    EXPECT_EQ(ReadAll(*cf.OpenStream(u"Tiny"), chunk), tiny);
  }
  auto e = cf.OpenStream(u"Empty");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Size(), 0u);

  // Seeking lands inside a sector of the chain.
  auto s = cf.OpenStream(u"Big");
  // Origin 2 counts from the end: 9000 - 10 = 8990, so the 32-byte read below can return only 10.
  EXPECT_EQ(s->Seek(-10, 2), 8990u);
  uint8_t tail[32];
  ASSERT_EQ(s->Read(tail, sizeof tail), 10u);
  EXPECT_TRUE(std::equal(tail, tail + 10, big.end() - 10));
  // Bytes 4000 to 5199 cross sector boundaries at either size: they begin 416 bytes into the
  // eighth 512-byte sector, or 96 bytes before the end of the first 4096-byte one.
  s->Seek(4000, 0);
  uint8_t mid[1200];
  ASSERT_EQ(s->Read(mid, sizeof mid), sizeof mid);
  EXPECT_TRUE(std::equal(mid, mid + sizeof mid, big.begin() + 4000));
}

// The parameter is the sector shift: 9 gives 512-byte sectors and 12 gives 4096.
INSTANTIATE_TEST_SUITE_P(SectorSizes, CompoundFileBuilt, ::testing::Values(9u, 12u));

TEST(CompoundFileBuilt, ReadsFatSectorsListedInTheDifat) {
  // 110 FAT sectors: 109 in the header, the last one in a DIFAT sector. All
  // name the same FAT sector, which is harmless for reading.
  const auto big = Pattern(5000, 4);
  CfbImage img = BuildCfb({{u"Workbook", big}});
  const uint32_t difat = 130;
  // The header takes the first 512 bytes, so sector n starts at (n + 1) * 512. Holding sector 130
  // whole therefore needs 132 * 512 = 67584 bytes.
  GrowTo(img, static_cast<size_t>(difat + 2) * 512);
  img.SetHeader32(44, 110);
  for (uint32_t i = 0; i < 109; ++i) img.SetHeader32(76 + 4 * i, 0);
  img.SetHeader32(68, difat);
  img.SetHeader32(72, 1);
  // A 512-byte DIFAT sector holds 128 words: 127 FAT sector numbers, then the number of the next
  // DIFAT sector. Word 0 supplies the 110th FAT sector. The end mark must be written after this
  // loop, which would otherwise overwrite it with a free mark.
  for (uint32_t i = 0; i < 128; ++i) img.Put32(img.SectorOffset(difat) + 4 * i, i == 0 ? 0 : test::kFree);
  img.Put32(img.SectorOffset(difat) + 4 * 127, test::kEnd);
  MemoryStream ms(img.Bytes.data(), img.Bytes.size());
  TCompoundFile cf(ms);
  EXPECT_EQ(ReadAll(*cf.OpenStream(u"Workbook"), 4096), big);
}

TEST(CompoundFileBuilt, ByteOrderFieldSwappedIsRead) {
  // Some writers store the byte order field as FF FE read big-endian
  // (0xFEFF); every other field is little-endian all the same.
  const auto small = Pattern(1000, 12);
  const auto big = Pattern(5000, 13);
  for (const uint16_t order : {0xFFFE, 0xFEFF}) {
    SCOPED_TRACE(order);
    CfbImage img = BuildCfb({{u"Small", small}, {u"Workbook", big}});
    // The low byte goes first, so 0xFFFE is stored as FE FF, the usual form, and 0xFEFF as FF FE.
    img.Bytes[28] = static_cast<uint8_t>(order);
    img.Bytes[29] = static_cast<uint8_t>(order >> 8);
    MemoryStream ms(img.Bytes.data(), img.Bytes.size());
    ASSERT_TRUE(TCompoundFile::IsCompoundFile(ms));
    TCompoundFile cf(ms);
    EXPECT_EQ(ReadAll(*cf.OpenStream(u"Small"), 512), small);
    EXPECT_EQ(ReadAll(*cf.OpenStream(u"Workbook"), 512), big);
  }
}

TEST(CompoundFileBuilt, SeveralStreamsOfTheOpenedNameAreRefused) {
  // The first of two same-named streams need not be the one meant; only
  // the name asked for counts, other names may repeat.
  CfbImage img = BuildCfb({{u"Book", Pattern(300, 14)},
                           {u"Workbook", Pattern(5000, 15)},
                           {u"BOOK", Pattern(200, 16)},
                           {u"WORKBOOK", Pattern(900, 17)},
                           {u"Other", Pattern(100, 18)}});
  MemoryStream ms(img.Bytes.data(), img.Bytes.size());
  TCompoundFile cf(ms);
  EXPECT_TRUE(cf.HasStream(u"Workbook"));
  EXPECT_EQ(ReadAll(*cf.OpenStream(u"Other"), 512), Pattern(100, 18));
  // Each name matches two entries once letter case is ignored. The message repeats the name as it
  // was asked for, so "book" appears in lower case although the entries are Book and BOOK.
  for (const char16_t* name : {u"Workbook", u"book"}) {
    try {
      cf.OpenStream(name);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Compound file: the root storage holds 2 streams named \"" +
                                           Utf16ToUtf8(name) + "\"");
    }
  }
}

// A damaged document: the mutation and the text the error must hold.
struct FaultCase {
  const char* name;
  std::function<void(CfbImage&)> damage;
  const char* message;
};

TEST(CompoundFileFaults, RaiseAClearError) {
  const auto small = Pattern(1000, 5);  // mini sectors 0..15
  // 7096 bytes need 14 ordinary sectors, which hold 14 * 512 = 7168. Those are the figures in the
  // case that declares 7096 + 2048 = 9144 bytes.
  const auto big = Pattern(3000 + 4096, 6);
  // SetDir takes an entry index, a byte offset within the entry and a value: 68 and 72 are the
  // left and right siblings, 120 the stream size. Entry 0 is the root, so Small is entry 1 and Big
  // entry 2, whereas Start counts streams only and Big is Start[1].
  const std::vector<FaultCase> cases = {
      {"FAT cycle", [](CfbImage& m) { m.SetFat(m.Start[1] + 2, m.Start[1]); },
       "FAT chain of stream \"Big\" loops at sector "},
      {"FAT points beyond the file", [](CfbImage& m) { m.SetFat(m.Start[1] + 1, 5000); },
       "FAT chain of stream \"Big\" points to sector 5000 beyond the end of the file"},
      {"FAT chain ends on a free entry", [](CfbImage& m) { m.SetFat(m.Start[1] + 1, test::kFree); },
       "FAT chain of stream \"Big\" holds the reserved value FFFFFFFF after sector "},
      {"stream larger than its chain", [](CfbImage& m) { m.SetDir(2, 120, 7096 + 2048); },
       "stream \"Big\" declares 9144 bytes, but its FAT chain holds only 7168"},
      {"mini FAT cycle", [](CfbImage& m) { m.SetMiniFat(3, 1); },
       "mini FAT chain of stream \"Small\" loops at mini sector 1"},
      {"mini FAT beyond the mini stream", [](CfbImage& m) { m.SetMiniFat(0, 900); },
       "mini FAT chain of stream \"Small\" points to mini sector 900 beyond the end of the mini stream"},
      {"mini stream larger than its chain", [](CfbImage& m) { m.SetDir(1, 120, 2000); },
       "stream \"Small\" declares 2000 bytes, but its mini FAT chain holds only 1024"},
      {"directory loop", [](CfbImage& m) { m.SetDir(2, 72, 1); }, "directory loops at entry 1"},
      {"directory loop to the root", [](CfbImage& m) { m.SetDir(2, 68, 0); }, "directory loops at entry 0"},
      {"directory reference out of range", [](CfbImage& m) { m.SetDir(1, 72, 77); },
       "directory entry 1 refers to entry 77, beyond the 4 entries present"},
      {"directory chain loops", [](CfbImage& m) { m.SetFat(1, 1); }, "FAT chain of the directory loops at sector 1"},
      {"no root entry", [](CfbImage& m) { m.Bytes[m.DirOffset + 66] = 1; }, "the directory has no root entry"},
      {"sector beyond the end of the file",
       [](CfbImage& m) { CutBy(m, 2 * m.SectorSize); },
       "FAT chain of stream \"Big\" points to sector "},
      {"last sector cut short", [](CfbImage& m) { CutBy(m, 200); },
       "stream \"Big\" is cut short: its data at offset "},
      {"sector shift", [](CfbImage& m) { m.Bytes[30] = 10; }, "sector shift 10 at offset 30 (expected 9 or 12)"},
      {"mini sector shift", [](CfbImage& m) { m.Bytes[32] = 7; }, "mini sector shift 7 at offset 32 (expected 6)"},
      {"major version", [](CfbImage& m) { m.Bytes[26] = 5; }, "unsupported major version 5"},
      {"byte order", [](CfbImage& m) { m.Bytes[28] = 0xFF; }, "byte order mark 65535 at offset 28 (expected 65534)"},
      {"mini stream cutoff", [](CfbImage& m) { m.SetHeader32(56, 8192); }, "mini stream cutoff 8192"},
      {"FAT sector count", [](CfbImage& m) { m.SetHeader32(44, 100000); },
       "the header declares 100000 FAT sectors, but the file holds only "},
      {"FAT sector beyond the file", [](CfbImage& m) { m.SetHeader32(76, 4000); },
       "sector 4000 of the FAT (FAT sector 0) lies beyond the end of the file"},
      {"DIFAT cycle",
       [](CfbImage& m) {
         const uint32_t difat = 239;
         GrowTo(m, static_cast<size_t>(difat + 2) * 512);
         // The header lists 109 FAT sectors and one DIFAT sector 127 more, so the 237th forces a
         // step to the next DIFAT sector, which is this one again. The file is grown first so that
         // it has more than 237 sectors; otherwise the declared count alone would be refused.
         m.SetHeader32(44, 109 + 127 + 1);
         for (uint32_t i = 0; i < 109; ++i) m.SetHeader32(76 + 4 * i, 0);
         m.SetHeader32(68, difat);
         for (uint32_t i = 0; i < 127; ++i) m.Put32(m.SectorOffset(difat) + 4 * i, 0);
         m.Put32(m.SectorOffset(difat) + 4 * 127, difat);
       },
       "DIFAT chain loops at sector 239"},
      {"DIFAT ends early",
       [](CfbImage& m) {
         GrowTo(m, static_cast<size_t>(200) * 512);
         // With the chain ending at once, only the 109 header slots can supply FAT sectors, and 41
         // of the 150 stay unnamed. Growing the file to 200 sectors' length keeps the count itself
         // plausible.
         m.SetHeader32(44, 150);
         m.SetHeader32(68, test::kEnd);
       },
       "the DIFAT ends after 109 of 150 FAT sectors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because the damage changes the image in place.
    CfbImage img = BuildCfb({{u"Small", small}, {u"Big", big}, {u"Other", Pattern(200, 7)}});
    c.damage(img);
    MemoryStream ms(img.Bytes.data(), img.Bytes.size());
    try {
      TCompoundFile cf(ms);
      // Nothing is read from the streams: opening them must be enough to find a broken chain or
      // data that is cut short.
      cf.OpenStream(u"Small");
      cf.OpenStream(u"Big");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.rfind("Compound file: ", 0), 0u) << msg;
      EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
  }
}

TEST(CompoundFileFaults, DamagedSmallStreamDoesNotSpoilALargeOne) {
  // The mini stream tables are loaded only for the streams that live there.
  const auto big = Pattern(5000, 8);
  CfbImage img = BuildCfb({{u"Small", Pattern(100, 9)}, {u"Workbook", big}});
  img.SetMiniFat(0, 0);  // the small stream's chain loops on itself
  MemoryStream ms(img.Bytes.data(), img.Bytes.size());
  TCompoundFile cf(ms);
  EXPECT_EQ(ReadAll(*cf.OpenStream(u"Workbook"), 1000), big);
  // The same reader that just served Workbook refuses Small, so the fault is raised at this open
  // and not by the constructor.
  EXPECT_THROW(cf.OpenStream(u"Small"), Error);
}

TEST(CompoundFileFaults, EveryTruncatedPrefixFailsCleanly) {
  CfbImage img = BuildCfb({{u"Small", Pattern(700, 10)}, {u"Workbook", Pattern(4500, 11)}});
  // Lengths start at an empty file. As 37 shares no factor with 512, the cuts fall at shifting
  // places within the sectors. A prefix may still open, or may raise Error; an exception of
  // another type escapes the catch and fails the test.
  for (size_t len = 0; len < img.Bytes.size(); len += 37) {
    MemoryStream ms(img.Bytes.data(), len);
    try {
      TCompoundFile cf(ms);
      for (const char16_t* n : {u"Small", u"Workbook"}) {
        auto s = cf.OpenStream(n);
        if (s) ReadAll(*s, 512);
      }
    } catch (const Error&) {
    }
  }
}

}  // namespace
}  // namespace rc
