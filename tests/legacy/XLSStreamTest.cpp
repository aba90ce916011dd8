/*
 * Exercises TXLSStream from opening a workbook through walking records, joining continuations and
 * decrypting, and ends with whole loads through TTabulon4. Input is either a fixture file or bytes
 * built in memory: Records serialises type and data pairs, Encryptor scrambles them where a test
 * needs it, and BuildCfb wraps the result in a compound document. Walk or a test's own loop reads
 * the records back as Rec values to compare with the input. Reading has a fixed order of header,
 * then body, then SetReadDecrypt straight after a FILEPASS body, because decryption must be on
 * before the next body is read.
 */
#include "legacy/XLSStream4.h"

#include <gtest/gtest.h>
#include <nettle/md5.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/LegacyReader.h"
#include "platform/ByteCursor.h"
#include "platform/CfbBuilder.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"
#include "workbook/Tabulon4.h"

namespace rc {
namespace {

using test::BuildCfb;
using test::Pattern;

// The fixture root is a compile-time macro, and the joined path is converted to UTF-16 because
// OpenStorageRead takes its path in that form.
std::u16string Fixture(const char* rel) { return Utf8ToUtf16(std::string(RC_FIXTURES_DIR) + "/" + rel); }

// One record without its length: Records derives the length field from data.size(), so the two
// cannot disagree.
struct Rec {
  uint16_t type;
  std::vector<uint8_t> data;
};

// Writes a 4-byte header, type then length, both low byte first, followed by the data. {0x000A,
// {}} becomes 0A 00 00 00. The length field holds 16 bits, so data must stay at or below 65535
// bytes or the header would no longer match it.
std::vector<uint8_t> Records(const std::vector<Rec>& recs) {
  std::vector<uint8_t> out;
  for (const auto& r : recs) {
    out.push_back(static_cast<uint8_t>(r.type));
    out.push_back(static_cast<uint8_t>(r.type >> 8));
    out.push_back(static_cast<uint8_t>(r.data.size()));
    out.push_back(static_cast<uint8_t>(r.data.size() >> 8));
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  return out;
}

// The 16-byte body of a BIFF8 BOF record. It begins with version 0x0600, and bytes 2 and 3 hold
// the substream type, 0x0005 for workbook globals. With its header the record takes 20 bytes, a
// figure the position sums in later tests rely on.
std::vector<uint8_t> Bof8() {
  return {0x00, 0x06, 0x05, 0x00, 0xBB, 0x0D, 0xCC, 0x07, 0xC1, 0x00, 0x00, 0x00, 0x06, 0x03, 0x00, 0x00};
}

// Walks a record stream as the record loop does: BOF records are taken as
// stored, a FILEPASS switches decryption on with the given password.
std::vector<Rec> Walk(TXLSStream& s, std::u16string_view password = {}, bool* accepted = nullptr) {
  std::vector<Rec> out;
  TBIFFHeader h;
  // A short header ends the walk, so the end of the stream and a cut-off header both stop it
  // without an error.
  while (s.ReadHeader(h) == 4) {
    Rec r{h.RecID, std::vector<uint8_t>(h.Length)};
    // The low byte is 0x09 in the BOF types of the different versions (0x0009, 0x0209, 0x0409,
    // 0x0809), so one mask catches them.
    const bool bof = (h.RecID & 0xFF) == 0x09;
    // BOF bodies stay plain inside an encrypted stream. They still occupy stream positions, so the
    // bytes after them must be decrypted as if the BOF had been counted.
    const size_t n = bof ? s.ReadUnencryptedSync(r.data.data(), h.Length) : s.Read(r.data.data(), h.Length);
    EXPECT_EQ(n, h.Length);
    // The FILEPASS body has just been read in plain form, and the switch has to happen before the
    // next body is read. If the password is refused, the walk stops and leaves the FILEPASS out of
    // the result. Without a FILEPASS, *accepted keeps the caller's starting value.
    if (h.RecID == 0x002F) {
      const bool ok = s.SetReadDecrypt(r.data.data(), r.data.size(), password);
      if (accepted) *accepted = ok;
      if (!ok) break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Opening

struct OpenCase {
  const char* file;
  TExcelVersion version;
  // Expected size of the record stream, where 0 means the size is not checked.
  uint64_t size;
};

TEST(XLSStreamOpen, FindsTheWorkbookStreamOrThePlainFile) {
  const std::vector<OpenCase> cases = {
      {"producers/libreoffice_biff8.xls", xvExcel97, 4907},
      {"producers/xlwt_biff8.xls", xvExcel97, 8192},
      {"producers/gnumeric_biff7_cp1252.xls", xvExcel50, 4558},
      {"real/biff5-rich-text-string.xls", xvExcel97, 4723},  // Book and WorkBook: WorkBook wins
      {"real/capitalized_wbook_stream.xls", xvExcel50, 0},   // a stream named BOOK
      {"real/biff4_no_format_no_window2.xls", xvExcel40, 2810},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TXLSStream s;
    EXPECT_EQ(s.OpenStorageRead(Fixture(c.file)), c.version);
    EXPECT_EQ(s.FileVersion(), c.version);
    if (c.size) {
      EXPECT_EQ(s.Size(), c.size);
    }
    // Opening has to look at the first record to tell the version, yet must leave the position at
    // 0. The peek below must not move it either, or the caller would miss the BOF.
    EXPECT_EQ(s.Pos(), 0u);
    EXPECT_EQ(s.PeekHeader() & 0xFF, 0x09);
    EXPECT_EQ(s.Pos(), 0u);
  }
}

TEST(XLSStreamOpen, RejectsWhatIsNotAWorkbook) {
  // One input is too short and the other is a ZIP-based workbook. Both must end in the same
  // message, and the stream must still report xvNone afterwards.
  for (const char* file : {"real/too_small.xls", "producers/openpyxl.xlsx"}) {
    SCOPED_TRACE(file);
    TXLSStream s;
    try {
      s.OpenStorageRead(Fixture(file));
      // ADD_FAILURE does not leave the function, so the version check after the try block still
      // runs.
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "The file is not an Excel workbook");
    }
    EXPECT_EQ(s.FileVersion(), xvNone);
  }
}

TEST(XLSStreamOpen, MissingFileGivesTheFileOpenError) {
  TXLSStream s;
  const std::u16string path = Fixture("real/no_such_workbook.xls");
  try {
    s.OpenStorageRead(path);
    ADD_FAILURE() << "opened";
  } catch (const FileOpenError& e) {
    // rfind with start 0 finds the text only at the very beginning, which makes this a prefix
    // test. What follows the quoted path is left open.
    EXPECT_EQ(e.message().rfind(u"Cannot open file \"" + path + u"\". ", 0), 0u) << e.what();
  }
}

TEST(XLSStreamOpen, PlainStreamsByTheirFirstBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    TExcelVersion version;  // xvNone: "The file is not an Excel workbook"
  };
  // The version comes from the high byte of the BOF type: 09 00 is type 0x0009 and gives
  // xvExcel21, 0x0209 gives xvExcel30 and 0x0409 gives xvExcel40. Type 0x0809 is accepted only
  // inside a compound document.
  const std::vector<Case> cases = {
      {{0x09, 0x00, 0x04, 0x00, 0, 0, 0, 0}, xvExcel21},
      {{0x09, 0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0}, xvExcel30},
      {{0x09, 0x04, 0x06, 0x00, 0, 0, 0, 0, 0, 0}, xvExcel40},
      {{0x09, 0x08, 0x10, 0x00}, xvNone},  // a BIFF5/8 BOF outside a compound document
      {{0x09, 0x06, 0x00, 0x00}, xvNone},
      {{0x0A, 0x00, 0x00, 0x00}, xvNone},
      {{0x09, 0x04, 0x06}, xvNone},  // too short for a header
      {{}, xvNone},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    MemoryStream ms(cases[i].bytes);
    TXLSStream s;
    if (cases[i].version == xvNone) {
      try {
        s.OpenStorageRead(ms);
        ADD_FAILURE() << "opened";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The file is not an Excel workbook");
      }
    } else {
      EXPECT_EQ(s.OpenStorageRead(ms), cases[i].version);
      EXPECT_EQ(s.Size(), cases[i].bytes.size());
    }
  }
}

TEST(XLSStreamOpen, CompoundDocumentNeedsAWorkbookStreamOpeningWithABOF) {
  // The stream is 24 bytes long: 20 for the BOF and 4 for the empty EOF record.
  const auto book = Records({{0x0809, Bof8()}, {0x000A, {}}});
  std::vector<uint8_t> noBof = book;
  // Changes the type of the first record from 0x0809 to 0x083C, so the stream no longer opens with
  // a BOF while the rest stays intact.
  noBof[0] = 0x3C;
  struct Case {
    std::vector<test::CfbStream> streams;
    TExcelVersion version;
  };
  // The stream name decides the version here: the same bytes give xvExcel97 under Workbook and
  // xvExcel50 under Book. Letter case does not matter, and Workbook is preferred whichever order
  // the streams come in. There is no fallback to Book when Workbook turns out to be unusable.
  const std::vector<Case> cases = {
      {{{u"Workbook", book}}, xvExcel97},
      {{{u"Book", book}}, xvExcel50},
      {{{u"WORKBOOK", book}, {u"Book", noBof}}, xvExcel97},
      {{{u"Book", book}, {u"Workbook", noBof}}, xvNone},  // Workbook is taken, and it is no record stream
      {{{u"Workbook", noBof}}, xvNone},
      {{{u"Workbook", {}}}, xvNone},
      {{{u"Sheet", book}}, xvNone},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto img = BuildCfb(cases[i].streams);
    MemoryStream ms(img.Bytes.data(), img.Bytes.size());
    TXLSStream s;
    if (cases[i].version == xvNone) {
      try {
        s.OpenStorageRead(ms);
        ADD_FAILURE() << "opened";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The file is not an Excel workbook");
      }
    } else {
      EXPECT_EQ(s.OpenStorageRead(ms), cases[i].version);
      // Size counts the bytes of the chosen stream, not those of the surrounding compound file
      // image.
      EXPECT_EQ(s.Size(), book.size());
    }
  }
}

TEST(XLSStreamOpen, DamagedCompoundDocumentReportsWhere) {
  // The records add up to 20 + 5004 + 4 = 5028 bytes. That is above the 4096-byte limit for the
  // mini stream, so the data lies in regular sectors and has a FAT chain to damage.
  auto img = BuildCfb({{u"Workbook", Records({{0x0809, Bof8()}, {0x00FC, Pattern(5000)}, {0x000A, {}}})}});
  // Links the stream's fourth sector back to its second, so the chain runs 0, 1, 2, 3, 1 and would
  // go round for ever without a loop check.
  img.SetFat(img.Start[0] + 3, img.Start[0] + 1);
  MemoryStream ms(img.Bytes.data(), img.Bytes.size());
  TXLSStream s;
  try {
    s.OpenStorageRead(ms);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    // The structural error must reach the caller as it is, not be replaced by the general message
    // that the file is no workbook. The sector number after the text is not pinned.
    EXPECT_NE(std::string(e.what()).find("Compound file: FAT chain of stream \"Workbook\" loops at sector"),
              std::string::npos)
        << e.what();
  }
}

TEST(XLSStreamOpen, CompoundSignatureWithABadHeaderSaysWhatIsWrong) {
  auto img = BuildCfb({{u"Workbook", Records({{0x0809, Bof8()}, {0x000A, {}}})}});
  // The shift is stored low byte first at offset 30, so this one byte changes it to 10. The
  // signature stays valid, which is why the error names the header field instead of rejecting the
  // file type.
  img.Bytes[30] = 10;  // sector shift
  MemoryStream ms(img.Bytes.data(), img.Bytes.size());
  TXLSStream s;
  try {
    s.OpenStorageRead(ms);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Compound file: sector shift 10 at offset 30 (expected 9 or 12)");
  }
}

// ---------------------------------------------------------------------------
// Records

TEST(XLSStreamRecords, WalksAProducerStreamToItsEnd) {
  TXLSStream s;
  ASSERT_EQ(s.OpenStorageRead(Fixture("producers/libreoffice_biff8.xls")), xvExcel97);
  const auto recs = Walk(s);
  // The walk must use up the stream exactly, so a wrong record length or leftover bytes would show
  // here.
  EXPECT_EQ(s.Pos(), s.Size());
  ASSERT_GT(recs.size(), 10u);
  EXPECT_EQ(recs.front().type, 0x0809);
  EXPECT_EQ(recs.back().type, 0x000A);
  EXPECT_EQ(s.PeekHeader(), 0);
  // Starts with non-zero fields so that the header is not already blank when the read at the end
  // returns 0.
  TBIFFHeader h{1, 1};
  EXPECT_EQ(s.ReadHeader(h), 0u);
}

TEST(XLSStreamRecords, SeekPosAndPeek) {
  // Layout by position: BOF 0..8, record 0x0200 at 8..24, EOF 24..28. A type 0x0409 BOF lets the
  // bytes be opened directly, without a compound document around them.
  MemoryStream ms(Records({{0x0409, {0, 0, 0x10, 0}}, {0x0200, Pattern(12)}, {0x000A, {}}}));
  TXLSStream s;
  ASSERT_EQ(s.OpenStorageRead(ms), xvExcel40);
  EXPECT_EQ(s.Seek(8, 0), 8u);
  EXPECT_EQ(s.PeekHeader(), 0x0200);
  EXPECT_EQ(s.Pos(), 8u);
  // The second argument is the origin: 0 is the start, 1 the current position and 2 the end. Here
  // 28 - 4 = 24.
  EXPECT_EQ(s.Seek(-4, 2), 24u);
  EXPECT_EQ(s.PeekHeader(), 0x000A);
  EXPECT_EQ(s.Seek(2, 1), 26u);
  EXPECT_EQ(s.PeekHeader(), 0);  // fewer than 4 bytes left
  EXPECT_EQ(s.Pos(), 26u);
  // Seeks outside the stream are clamped: 26 + 100 stops at 28, and 28 - 100 stops at 0.
  EXPECT_EQ(s.Seek(100, 1), 28u);
  EXPECT_EQ(s.Seek(-100, 1), 0u);
  uint8_t big[64];
  EXPECT_EQ(s.Read(big, sizeof big), 28u);  // short only at the end
}

TEST(XLSStreamRecords, RecordLargerThanTheReadBufferIsReadWhole) {
  // 200000 bytes do not fit a 16-bit length field, so the payload is appended raw, with no header
  // of its own, and reached by position.
  const auto payload = Pattern(200000, 3);
  std::vector<uint8_t> bytes = Records({{0x0409, {0, 0, 0x10, 0}}});
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  const auto tail = Records({{0x000A, {}}});
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  MemoryStream ms(bytes);
  TXLSStream s;
  ASSERT_EQ(s.OpenStorageRead(ms), xvExcel40);
  s.Seek(8, 0);
  std::vector<uint8_t> got(payload.size());
  // The small first read leaves the second one starting in the middle of buffered data, so it must
  // use what is left there before fetching more.
  ASSERT_EQ(s.Read(got.data(), 10), 10u);
  ASSERT_EQ(s.Read(got.data() + 10, got.size() - 10), got.size() - 10);
  EXPECT_EQ(got, payload);
  EXPECT_EQ(s.PeekHeader(), 0x000A);
}

// Continuation-aware reading of a drawing record split over continuations.
TEST(XLSStreamContinue, JoinsContinuationsAtTheFullRecordSize) {
  // 8224 bytes is the largest body a BIFF8 record may have. The first two parts are full and
  // therefore go on in another record, while the third ends the data with 300 bytes.
  const auto a = Pattern(8224, 4), b = Pattern(8224, 5), c = Pattern(300, 6);
  // A 0x0866 continuation carries 14 bytes of its own header before the data. They are filled with
  // 0xEE so that they would stand out if the joined read failed to skip them.
  std::vector<uint8_t> hfp(14, 0xEE);
  hfp.insert(hfp.end(), c.begin(), c.end());
  MemoryStream ms(Records({{0x0409, {0, 0, 0x10, 0}}, {0x00EB, a}, {0x003C, b}, {0x0866, hfp}, {0x000A, {}}}));
  TXLSStream s;
  ASSERT_EQ(s.OpenStorageRead(ms), xvExcel40);
  TBIFFHeader h;
  s.Seek(8, 0);
  ASSERT_EQ(s.ReadHeader(h), 4u);
  ASSERT_EQ(h.RecID, 0x00EB);
  // Called once the header is consumed, so the position is at the first body byte and the full
  // record size is counted from there.
  s.BeginCONTINUERead();
  EXPECT_TRUE(s.ReadCONTINUEActive());
  std::vector<uint8_t> got(a.size() + b.size() + c.size());
  ASSERT_EQ(s.Read(got.data(), 100), 100u);  // within the first record
  // Crosses both joins in one call: 8124 bytes left of the first record, 8224 of the second and
  // 300 of the third.
  ASSERT_EQ(s.Read(got.data() + 100, got.size() - 100), got.size() - 100);
  std::vector<uint8_t> want = a;
  want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), c.begin(), c.end());
  EXPECT_EQ(got, want);
  s.EndCONTINUERead();
  // After the joined read the position must be just behind the last continuation, ready for a
  // normal header read.
  ASSERT_EQ(s.ReadHeader(h), 4u);
  EXPECT_EQ(h.RecID, 0x000A);
}

TEST(XLSStreamContinue, MissingContinuationAndNestedBegin) {
  MemoryStream ms(Records({{0x0409, {0, 0, 0x10, 0}}, {0x00EC, Pattern(8224)}, {0x0200, Pattern(10)}}));
  TXLSStream s;
  ASSERT_EQ(s.OpenStorageRead(ms), xvExcel40);
  // Position 12 is the first body byte: 8 bytes of BOF plus the 4-byte header, which is jumped
  // over and not read through ReadHeader.
  s.Seek(12, 0);
  s.BeginCONTINUERead();
  try {
    s.BeginCONTINUERead();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "CONTINUE read active");
  }
  // Asks for 10 bytes more than the full record of 8224. The next record is 0x0200 and no
  // continuation, so the read must throw and not take its bytes as data. This also shows that the
  // refused second Begin left the first one active.
  std::vector<uint8_t> got(8234);
  try {
    s.Read(got.data(), got.size());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "CONTINUE record is missing");
  }
}

TEST(XLSStreamContinue, EndOfStreamInsideAJoinedReadReturnsFewer) {
  MemoryStream ms(Records({{0x0409, {0, 0, 0x10, 0}}, {0x00EC, Pattern(8224)}, {0x003C, Pattern(50)}}));
  TXLSStream s;
  ASSERT_EQ(s.OpenStorageRead(ms), xvExcel40);
  s.Seek(12, 0);
  s.BeginCONTINUERead();
  std::vector<uint8_t> got(9000);
  // 8224 + 50 = 8274: the continuation's header is skipped and not counted. Running out of stream
  // gives a short count, unlike a different record in the continuation's place, which throws.
  EXPECT_EQ(s.Read(got.data(), got.size()), 8274u);
}

// ---------------------------------------------------------------------------
// Decryption

TEST(XLSStreamDecrypt, ProducerFileDecryptsToTheSameRecordsAsItsPlainTwin) {
  TXLSStream enc, plain;
  ASSERT_EQ(enc.OpenStorageRead(Fixture("producers/libreoffice_rc4.xls")), xvExcel97);
  ASSERT_EQ(plain.OpenStorageRead(Fixture("producers/libreoffice_biff8.xls")), xvExcel97);
  bool accepted = false;
  auto e = Walk(enc, u"Roster-2026", &accepted);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(enc.IsEncrypted());
  EXPECT_EQ(enc.Pos(), enc.Size());
  auto p = Walk(plain);

  // The FILEPASS record is the only extra one.
  ASSERT_EQ(e.size(), p.size() + 1);
  ASSERT_EQ(e[1].type, 0x002F);
  // Takes the FILEPASS out so that both lists line up index by index in the loop below.
  e.erase(e.begin() + 1);
  size_t sst = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(e[i].type, p[i].type);
    ASSERT_EQ(e[i].data.size(), p[i].data.size());
    switch (p[i].type) {
      case 0x00E1:  // INTERFACEHDR: stored in plain, comes out garbled
        break;
      case 0x0085:  // BOUNDSHEET: the stream position differs and is stored in plain
        // Skips the 4-byte stream position and compares the rest of the record.
        EXPECT_TRUE(std::equal(e[i].data.begin() + 4, e[i].data.end(), p[i].data.begin() + 4));
        break;
      case 0x00FF:  // EXTSST: its stream positions lie past the 58-byte FILEPASS
        // The entries are 8 bytes long and start after a 2-byte field: 4 bytes of stream position,
        // then 4 bytes that must match unchanged. The shift of 58 is the FILEPASS header of 4 plus
        // its 54-byte body.
        for (size_t k = 2; k + 8 <= p[i].data.size(); k += 8) {
          EXPECT_EQ(LE32(e[i].data.data() + k), LE32(p[i].data.data() + k) + 58);
          EXPECT_TRUE(std::equal(e[i].data.begin() + k + 4, e[i].data.begin() + k + 8, p[i].data.begin() + k + 4));
        }
        break;
      default:
        EXPECT_EQ(e[i].data, p[i].data) << "record " << std::hex << p[i].type;
    }
    if (p[i].type == 0x00FC) ++sst;
  }
  // Makes sure the comparison covered a shared string table, so the test cannot pass on a file
  // that has none.
  EXPECT_EQ(sst, 1u);
}

TEST(XLSStreamDecrypt, WrongPasswordIsRefusedAndChangesNothing) {
  // Near misses of the right password: a different letter case, another digit, no text, and a
  // trailing space.
  for (const char16_t* pw : {u"roster-2026", u"Roster-2025", u"", u"Roster-2026 "}) {
    TXLSStream s;
    ASSERT_EQ(s.OpenStorageRead(Fixture("producers/libreoffice_rc4.xls")), xvExcel97);
    // Starts as true so that the false checked below must have come from SetReadDecrypt.
    bool accepted = true;
    Walk(s, pw, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(s.IsEncrypted());
  }
  TXLSStream s;
  // 20 bytes are too few for the 54-byte body, so the call must refuse it before using the fields
  // beyond the end. A null pointer with length 0 is refused in the same way.
  const uint8_t shortPass[20] = {1, 0};
  EXPECT_FALSE(s.SetReadDecrypt(shortPass, sizeof shortPass, u"x"));
  EXPECT_FALSE(s.SetReadDecrypt(nullptr, 0, u"x"));
}

// An independent RC4 and the key derivation, to encrypt byte-built streams.
class Rc4 {
 public:
  // Key setup: fills the table with 0..255, then swaps entries under control of the key, which
  // repeats when it is shorter than 256 bytes. The casts to uint8_t give the wrap at 256 that the
  // algorithm needs.
  explicit Rc4(const uint8_t* key, size_t len) {
    for (int k = 0; k < 256; ++k) s_[k] = static_cast<uint8_t>(k);
    uint8_t j = 0;
    for (int k = 0; k < 256; ++k) {
      j = static_cast<uint8_t>(j + s_[k] + key[k % len]);
      std::swap(s_[k], s_[j]);
    }
  }
  // Returns the next key stream byte and advances the state, so bytes come out strictly in order.
  // To reach offset n, the n bytes before it must be drawn first.
  uint8_t Next() {
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    return s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
  }

 private:
  uint8_t s_[256];
  uint8_t i_ = 0, j_ = 0;
};

std::array<uint8_t, 16> Md5Of(const std::vector<uint8_t>& v) {
  md5_ctx c;
  md5_init(&c);
  md5_update(&c, v.size(), v.data());
  std::array<uint8_t, 16> d;
  md5_digest(&c, 16, d.data());
  return d;
}

// Writes the encrypted form that the reader has to undo. The salt is a fixed pattern, so a given
// password yields the same bytes in each run. Its initialiser runs before the constructor body,
// which already needs it.
struct Encryptor {
  std::vector<uint8_t> h1base;  // first 5 bytes of the intermediate key
  std::vector<uint8_t> salt = Pattern(16, 77);

  explicit Encryptor(std::u16string_view password) {
    std::vector<uint8_t> pw;
    // Keeps at most 31 UTF-16 units, low byte first. substr shortens the count by itself when the
    // password is shorter.
    for (char16_t c : password.substr(0, 31)) {
      pw.push_back(static_cast<uint8_t>(c));
      pw.push_back(static_cast<uint8_t>(c >> 8));
    }
    const auto h0 = Md5Of(pw);
    std::vector<uint8_t> buf;
    // Hashes 16 copies of 5 password hash bytes plus the 16 salt bytes, 336 bytes in total. Only
    // the first 5 bytes of that digest go into the block keys.
    for (int i = 0; i < 16; ++i) {
      buf.insert(buf.end(), h0.begin(), h0.begin() + 5);
      buf.insert(buf.end(), salt.begin(), salt.end());
    }
    const auto h1 = Md5Of(buf);
    h1base.assign(h1.begin(), h1.begin() + 5);
  }
  // Makes the 1024 key bytes of one block. The RC4 key is the MD5 of the 5 base bytes followed by
  // the block number, low byte first, so a block can be produced without the ones before it.
  std::vector<uint8_t> KeyStream(uint32_t block) const {
    std::vector<uint8_t> k = h1base;
    for (int i = 0; i < 4; ++i) k.push_back(static_cast<uint8_t>(block >> (8 * i)));
    const auto key = Md5Of(k);
    Rc4 rc4(key.data(), key.size());
    std::vector<uint8_t> ks(1024);
    for (auto& b : ks) b = rc4.Next();
    return ks;
  }
  // Builds the 54-byte body: 6 fixed bytes, the salt, the encrypted verifier and its encrypted
  // hash. Both are covered by one run of block 0, the verifier with key bytes 0..15 and the hash
  // with 16..31, regardless of where the record lies in the stream. A reader accepts a password
  // when the decrypted verifier hashes to the decrypted hash.
  std::vector<uint8_t> FilePass() const {
    const auto verifier = Pattern(16, 78);
    const auto hash = Md5Of(verifier);
    const auto ks = KeyStream(0);
    std::vector<uint8_t> fp = {1, 0, 1, 0, 1, 0};
    fp.insert(fp.end(), salt.begin(), salt.end());
    for (int i = 0; i < 16; ++i) fp.push_back(verifier[i] ^ ks[i]);
    for (int i = 0; i < 16; ++i) fp.push_back(hash[i] ^ ks[16 + i]);
    return fp;
  }
  // Encrypts the data of every record after the FILEPASS, except BOF data.
  std::vector<uint8_t> Encrypt(const std::vector<Rec>& recs) const {
    std::vector<uint8_t> out = Records(recs);
    std::vector<std::vector<uint8_t>> keys;  // key stream of every block
    size_t pos = 0;
    bool on = false;
    for (const auto& r : recs) {
      // Headers stay plain but still use up key positions, so they are counted without being
      // changed.
      pos += 4;
      if (on && (r.type & 0xFF) != 0x09)
        for (size_t k = 0; k < r.data.size(); ++k) {
          // The key byte depends on the absolute stream position: position 1581 uses block 1, byte
          // 557.
          const size_t p = pos + k;
          while (keys.size() <= p / 1024) keys.push_back(KeyStream(static_cast<uint32_t>(keys.size())));
          out[p] ^= keys[p / 1024][p % 1024];
        }
      pos += r.data.size();
      // Set after the record has been handled, so the FILEPASS itself stays readable.
      if (r.type == 0x002F) on = true;
    }
    return out;
  }
};

TEST(XLSStreamDecrypt, ByteBuiltStreamAcrossKeyBlocks) {
  const std::u16string password = u"open sesame";
  Encryptor enc(password);
  // Positions: BOF 0..20, FILEPASS 20..78, then a record whose data crosses
  // 1024, one whose header straddles 2048, a sheet BOF, a drawing record
  // with a continuation, and records after a 4096 boundary.
  std::vector<Rec> recs = {{0x0809, Bof8()}, {0x002F, enc.FilePass()}};
  recs.push_back({0x00FC, Pattern(1500, 20)});        // data 82..1582 crosses 1024
  // The data begins at 1586 and is 460 bytes long, so it ends at 2046 and the next header has two
  // bytes on each side of 2048.
  recs.push_back({0x0031, Pattern(2048 - 1586 - 2, 21)});  // next header at 2046..2050
  recs.push_back({0x0203, Pattern(14, 22)});
  recs.push_back({0x0809, Bof8()});  // a sheet BOF inside the encrypted stream
  recs.push_back({0x00EC, Pattern(8224, 23)});
  recs.push_back({0x003C, Pattern(700, 24)});
  recs.push_back({0x0200, Pattern(14, 25)});
  recs.push_back({0x000A, {}});
  auto img = BuildCfb({{u"Workbook", enc.Encrypt(recs)}});
  MemoryStream ms(img.Bytes.data(), img.Bytes.size());

  TXLSStream s;
  ASSERT_EQ(s.OpenStorageRead(ms), xvExcel97);
  std::vector<Rec> got;
  TBIFFHeader h;
  while (s.ReadHeader(h) == 4) {
    Rec r{h.RecID, std::vector<uint8_t>(h.Length)};
    if ((h.RecID & 0xFF) == 0x09) {
      s.ReadUnencryptedSync(r.data.data(), h.Length);
    } else if (h.RecID == 0x00EC) {
      // Drawing: joined with its continuation, read in uneven pieces.
      s.BeginCONTINUERead();
      r.data.resize(8224 + 700);
      size_t at = 0;
      // The pieces add up to 8924. The second covers bytes 1000..8300 and so passes the join at
      // 8224, while the third lies wholly in the continuation.
      for (size_t piece : {1000u, 7300u, 624u}) at += s.Read(r.data.data() + at, piece);
      ASSERT_EQ(at, r.data.size());
      s.EndCONTINUERead();
    } else if (h.RecID == 0x00FC) {
      // Read in pieces, one of them ending exactly on the 1024 boundary.
      size_t at = 0;
      // The data starts at position 82, so 82 + 100 + 842 = 1024. The single byte read next is the
      // first one of key block 1.
      for (size_t piece : {100u, 1024u - 82 - 100, 1u, 557u}) at += s.Read(r.data.data() + at, piece);
      ASSERT_EQ(at, r.data.size());
    } else {
      ASSERT_EQ(s.Read(r.data.data(), h.Length), h.Length);
    }
    if (h.RecID == 0x002F) {
      // The body was read in plain just above. From here on Read must return decrypted bytes.
      ASSERT_TRUE(s.SetReadDecrypt(r.data.data(), r.data.size(), password));
    }
    got.push_back(std::move(r));
  }
  std::vector<Rec> want = recs;
  want.erase(want.begin() + 7);  // the CONTINUE was joined into the drawing record
  // Index 6 is still the drawing record after the erase. Its expected data gets the continuation's
  // 700 bytes appended.
  want[6].data.insert(want[6].data.end(), recs[7].data.begin(), recs[7].data.end());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, want[i].type);
    EXPECT_EQ(got[i].data, want[i].data);
  }

  // The key stream follows the position: reading a record again after a
  // seek back gives the same plain bytes.
  s.Seek(82, 0);
  // Position 82 lies inside block 0, so the reader must rebuild that block's key stream and move
  // 82 bytes into it. One read now has to give what four pieces gave before.
  std::vector<uint8_t> again(1500);
  ASSERT_EQ(s.Read(again.data(), again.size()), again.size());
  EXPECT_EQ(again, recs[2].data);
}

TEST(XLSStreamDecrypt, OnlyTheFirst31PasswordCharactersCount) {
  const std::u16string password = u"abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 characters
  Encryptor enc(password);
  const auto bytes = enc.Encrypt({{0x0809, Bof8()}, {0x002F, enc.FilePass()}, {0x0042, {0xB0, 0x04}}, {0x000A, {}}});
  struct Case {
    std::u16string pw;
    bool right;
  };
  // The significant part ends with the digit 4. Changing or dropping what follows makes no
  // difference, while losing the 31st character must be refused.
  const std::vector<Case> cases = {
      {password, true},
      {password.substr(0, 31), true},
      {password.substr(0, 31) + u"something else", true},
      {password.substr(0, 30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.pw));
    auto img = BuildCfb({{u"Workbook", bytes}});
    MemoryStream ms(img.Bytes.data(), img.Bytes.size());
    TXLSStream s;
    ASSERT_EQ(s.OpenStorageRead(ms), xvExcel97);
    bool accepted = false;
    const auto recs = Walk(s, c.pw, &accepted);
    EXPECT_EQ(accepted, c.right);
    if (c.right) {
      // The two-byte body lies after the FILEPASS, so seeing it in plain proves that the accepted
      // key really decrypts.
      ASSERT_EQ(recs.size(), 4u);
      EXPECT_EQ(recs[2].data, (std::vector<uint8_t>{0xB0, 0x04}));
    }
  }
}

// A workbook saved with only a password to modify: encrypted with the
// format's default password, it opens without one being given or asked
// for. A password that is given is taken as it is.
TEST(XLSStreamDecrypt, DefaultPasswordOpensWithoutAsking) {
  // Builds a small complete workbook: globals with one sheet entry, then a sheet with a single
  // number, all encrypted under the given password.
  auto workbook = [](const std::u16string& password) {
    Encryptor enc(password);
    std::vector<uint8_t> sheetBof = Bof8();
    // Substream type 0x0010 marks a worksheet, in place of the 0x0005 for globals.
    sheetBof[2] = 0x10;
    // The sheet's stream position in the first four bytes is left at zero. The name follows at the
    // end as one 8-bit character.
    std::vector<uint8_t> boundsheet = {0, 0, 0, 0, 0, 0, 1, 0, 'S'};
    // Row 0, column 0 and format index 15, followed by the 8-byte value 42 that AsString(0, 0)
    // must show.
    std::vector<uint8_t> number = {0, 0, 0, 0, 15, 0};
    double v = 42;
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    number.insert(number.end(), raw, raw + 8);
    const auto stream = enc.Encrypt({{0x0809, Bof8()}, {0x002F, enc.FilePass()}, {0x0085, boundsheet},
                                     {0x000A, {}}, {0x0809, sheetBof}, {0x0203, number}, {0x000A, {}}});
    return BuildCfb({{u"Workbook", stream}}).Bytes;
  };
  const auto velvet = workbook(u"VelvetSweatshop");
  struct Case {
    const char* what;
    std::u16string password;
    bool handler;
    const char* error;  // nullptr: opens
  };
  const std::vector<Case> cases = {
      {"no password, no event", u"", false, nullptr},
      {"no password, an event", u"", true, nullptr},
      // The default is tried first, whatever password is given.
      {"another password given", u"velvetsweatshop", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTabulon4 xls;
    xls.SetPassword(c.password);
    bool asked = false;
    // The handler supplies no password and just records that it was called, which must not happen
    // while the default fits.
    if (c.handler) xls.OnPassword = [&](TTabulon4&, std::u16string&) { asked = true; };
    try {
      LoadLegacyFromBytes(xls, velvet.data(), velvet.size());
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(Utf16ToUtf8(xls.GetSheet(0).AsString(0, 0)), "42");
    } catch (const Error& e) {
      // With a null expected error, a thrown one ends the test here and prints its text.
      ASSERT_NE(c.error, nullptr) << e.what();
      const std::string m = e.what();
      EXPECT_EQ(m.substr(m.size() - std::strlen(c.error)), c.error) << m;
    }
    EXPECT_FALSE(asked);
  }
  // A real password is still needed where the default does not fit.
  const auto other = workbook(u"Roster-2026");
  TTabulon4 xls;
  try {
    LoadLegacyFromBytes(xls, other.data(), other.size());
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    // Neither a password nor a handler is set, so loading has to fail. The search is for a part of
    // the text because other words may come before the line break.
    EXPECT_NE(std::string(e.what()).find("\rFile is encrypted. Password required."), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace rc
