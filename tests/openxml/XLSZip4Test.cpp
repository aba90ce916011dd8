#include "openxml/XLSZip4.h"
#include "openxml/TestZip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"

namespace rc {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ zip builder

std::vector<uint8_t> RawDeflate(const std::string& data, int level = 6) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The output must have room for the whole stream, because the one Z_FINISH call below is
  // expected to return Z_STREAM_END. The surplus is trimmed afterwards to total_out.
  std::vector<uint8_t> out(deflateBound(&zs, data.size()) + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// One member to write. The optional fields replace single header values or the body while the rest
// is still computed from data, so a test can break exactly one thing. With body set, for example,
// the CRC-32 and the uncompressed size still describe data.
struct Member {
  std::string name;
  std::string data;
  uint16_t method = 8;  // 8 deflates data; any other value stores it as is
  // Combined with bit 3 when descriptor is set. Setting 8 here without descriptor gives a member
  // that announces a descriptor but has none, and whose local sizes stay filled in.
  uint16_t flags = 0;
  bool descriptor = false;                   // flag bit 3, zero local sizes, signed descriptor
  std::optional<uint32_t> declaredSize = std::nullopt;      // uncompressed size written in the headers
  std::optional<uint32_t> compressedSize = std::nullopt;    // compressed size written in the headers
  std::optional<std::vector<uint8_t>> body = std::nullopt;  // bytes written as the member's data
  std::optional<uint32_t> localOffset = std::nullopt;       // central record's local header offset
  std::optional<uint32_t> crc = std::nullopt;               // CRC-32 written in the headers
};

struct Options {
  bool central = true;      // central directory and end record
  size_t tailBytes = 0;     // bytes after the end record (its "comment")
  uint16_t disk = 0;        // NumberOfThisDisk of the end record
};

// Appends the low 16 bits in little-endian order, as the ZIP format requires, and drops higher
// bits. Put32 builds on it: 0x04034B50 comes out as the bytes 50 4B 03 04, that is "PK" followed
// by 3 and 4.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void PutStr(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

// Writes each member's local header and data to z and, in the same pass, its central record to
// dir. The directory can only be appended after the loop, when its offset and size are known.
// Header fields have fixed widths, so their order and count must not change: a local header takes
// 30 bytes before the name, a central record 46 and the end record 22.
std::vector<uint8_t> BuildZip(const std::vector<Member>& members, const Options& opt = {}) {
  std::vector<uint8_t> z;
  std::vector<uint8_t> dir;
  for (const Member& m : members) {
    // An explicit body wins over method, so a member can claim to be deflated while holding
    // truncated or invalid bytes.
    const std::vector<uint8_t> body =
        m.body ? *m.body : (m.method == 8 ? RawDeflate(m.data) : std::vector<uint8_t>(m.data.begin(), m.data.end()));
    // ZIP checksums cover the uncompressed data, so this is taken from data and not from body.
    const uint32_t crc = m.crc.value_or(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()))));
    const uint32_t csize = m.compressedSize.value_or(static_cast<uint32_t>(body.size()));
    const uint32_t usize = m.declaredSize.value_or(static_cast<uint32_t>(m.data.size()));
    const uint16_t flags = static_cast<uint16_t>(m.flags | (m.descriptor ? 8 : 0));
    // Taken before the header is appended, since the central record must point at the start of the
    // local header.
    const uint32_t offset = static_cast<uint32_t>(z.size());
    Put32(z, 0x04034B50);
    Put16(z, 20);
    Put16(z, flags);
    Put16(z, m.method);
    Put32(z, 0x5C210000);  // 2026-01-01 00:00
    // With a descriptor, the local header carries zeros for these three values. The real ones
    // follow the data and are also in the central record, which is where a reader has to look.
    Put32(z, m.descriptor ? 0 : crc);
    Put32(z, m.descriptor ? 0 : csize);
    Put32(z, m.descriptor ? 0 : usize);
    Put16(z, static_cast<uint32_t>(m.name.size()));
    // No extra field is written, so a member's data begin 30 bytes plus the name length after its
    // header. For "xl/x.xml" as first member that is 30 + 8 = 38, the offset quoted in one of the
    // expected messages of ExtractionFailures.
    Put16(z, 0);
    PutStr(z, m.name);
    z.insert(z.end(), body.begin(), body.end());
    if (m.descriptor) {
      Put32(z, 0x08074B50);
      Put32(z, crc);
      Put32(z, csize);
      Put32(z, usize);
    }
    Put32(dir, 0x02014B50);
    Put16(dir, 20);
    Put16(dir, 20);
    Put16(dir, flags);
    Put16(dir, m.method);
    Put32(dir, 0x5C210000);
    Put32(dir, crc);
    Put32(dir, csize);
    Put32(dir, usize);
    Put16(dir, static_cast<uint32_t>(m.name.size()));
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put32(dir, 0x20);
    // Only the central record is affected by localOffset. The local header stays where it was
    // written, so the two can be made to disagree.
    Put32(dir, m.localOffset.value_or(offset));
    PutStr(dir, m.name);
  }
  if (opt.central) {
    const uint32_t dirOffset = static_cast<uint32_t>(z.size());
    z.insert(z.end(), dir.begin(), dir.end());
    Put32(z, 0x06054B50);
    Put16(z, opt.disk);
    Put16(z, 0);
    Put16(z, static_cast<uint32_t>(members.size()));
    Put16(z, static_cast<uint32_t>(members.size()));
    Put32(z, static_cast<uint32_t>(dir.size()));
    Put32(z, dirOffset);
    // The length field has 16 bits, so a longer tail is declared as 65535 although more bytes
    // follow. The end-record tests use tails of up to 70000 bytes.
    Put16(z, static_cast<uint32_t>(std::min<size_t>(opt.tailBytes, 0xFFFF)));
  }
  // Runs whether or not the central directory was written.
  z.insert(z.end(), opt.tailBytes, 'c');
  return z;
}

std::string Crc32Hex(const std::string& data) {
  // Eight digits and the terminating null. The zero padding and capitals must match the reader's
  // messages, because ExtractionFailures compares most of them exactly.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X",
                static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  return buf;
}

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Runs f and returns the message of the rc::Error it raises ("" if none).
template <class F>
std::string ErrorOf(F&& f) {
  // Only rc::Error is turned into text. An exception of another type passes through and fails the
  // calling test, so an extraction that lets a standard exception escape is noticed.
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// ------------------------------------------------------------ fixtures

// An encrypted .xlsx is a compound file, not a ZIP package: only the
// files that open with a local header are packages here.
bool StartsWithZipSignature(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char sig[4] = {};
  in.read(sig, 4);
  return in && sig[0] == 'P' && sig[1] == 'K' && sig[2] == 3 && sig[3] == 4;
}

std::vector<fs::path> FixturePackages() {
  std::vector<fs::path> out;
  for (const char* dir : {"producers", "real"})
    for (const auto& e : fs::directory_iterator(fs::path(RC_FIXTURES_DIR) / dir))
      if (e.path().extension() == ".xlsx" && StartsWithZipSignature(e.path())) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Member lists recorded for every package when the fixtures were made.
std::map<std::string, std::vector<std::string>> RecordedMembers() {
  // An unindented line of the form "name: ..." starts a package, and a following "    members: "
  // line adds that package's members. Names are split at white space, so a recorded name cannot
  // contain a blank.
  std::ifstream in(fs::path(RC_FIXTURES_DIR) / "producers" / "FACTS.txt");
  std::map<std::string, std::vector<std::string>> out;
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') {
      const size_t colon = line.find(": ");
      // An unindented line without ": " clears the current package, so that a later member line is
      // not credited to the wrong one. An empty line leaves it unchanged.
      current = colon == std::string::npos ? "" : line.substr(0, colon);
    } else if (line.rfind("    members: ", 0) == 0 && !current.empty()) {
      // 13 is the length of the "    members: " prefix: four blanks, eight characters and one
      // blank.
      std::istringstream names(line.substr(13));
      std::string n;
      while (names >> n) out[current].push_back(n);
    }
  }
  return out;
}

// Accepts an optional UTF-8 byte order mark and then requires '<' at once, so leading white space
// or an empty vector gives false.
bool LooksLikeXml(const std::vector<uint8_t>& v) {
  size_t i = 0;
  if (v.size() >= 3 && v[0] == 0xEF && v[1] == 0xBB && v[2] == 0xBF) i = 3;
  return i < v.size() && v[i] == '<';
}

TEST(XLSZip4Fixtures, EveryPackageListsItsRecordedMembersAndExtractsThem) {
  const auto recorded = RecordedMembers();
  const auto packages = FixturePackages();
  ASSERT_FALSE(packages.empty());
  for (const fs::path& p : packages) {
    SCOPED_TRACE(p.filename().string());
    // Declared before the archive, so it is destroyed after it. The extractions below take no
    // stream argument and rely on the one given to LoadFromStream.
    FileStream file(Utf8ToUtf16(p.string()));
    TXLSZipArchive zip;
    zip.LoadFromStream(file);
    EXPECT_TRUE(zip.IsZipFile());
    EXPECT_FALSE(zip.HasBadEntries());

    std::vector<std::string> names;
    for (int i = 0; i < zip.Count(); ++i) names.push_back(Utf16ToUtf8(zip.GetName(i)));
    const auto it = recorded.find(p.filename().string());
    // Must stop the test here, since the next line dereferences the iterator. A package added to
    // the fixtures therefore needs an entry in FACTS.txt as well.
    ASSERT_NE(it, recorded.end());
    // Compares order as well as content: GetName(i) must follow the recorded sequence.
    EXPECT_EQ(names, it->second);

    std::vector<uint8_t> wb;
    zip.Read(u"xl/workbook.xml", wb);
    EXPECT_TRUE(LooksLikeXml(wb));
    EXPECT_NE(Text(wb).find("<sheet"), std::string::npos);

    // Every member inflates to its declared size with the recorded CRC.
    for (int i = 0; i < zip.Count(); ++i) {
      const auto& c = zip.Zipcask().Entries()[i].FCentralDirectoryFile;
      const std::vector<uint8_t> data = zip.ExtractToVector(i);
      EXPECT_EQ(data.size(), c.UncompressedSize) << names[i];
      EXPECT_EQ(crc32(0, data.data(), static_cast<uInt>(data.size())), c.Crc32) << names[i];
    }
  }
}

// In this package each member has flag bit 3 set and an uncompressed size of 0 in its local
// header. A reader that trusted the local header would return nothing, so the size has to come
// from the central record. The other flag, 0x0800, marks names stored as UTF-8.
TEST(XLSZip4Fixtures, DataDescriptorMembersUseTheCentralSizes) {
  FileStream file(Utf8ToUtf16(std::string(RC_FIXTURES_DIR) + "/producers/libreoffice.xlsx"));
  TXLSZipArchive zip;
  zip.LoadFromStream(file);
  ASSERT_EQ(zip.Count(), 10);
  for (int i = 0; i < zip.Count(); ++i) {
    const TZipcaskEntriesEntry& e = zip.Zipcask().Entries()[i];
    EXPECT_TRUE(e.FCentralDirectoryFile.GeneralPurposeBitFlag & 0x0008);
    EXPECT_TRUE(e.FCentralDirectoryFile.GeneralPurposeBitFlag & 0x0800);
    EXPECT_EQ(e.FLocalFile.LocalFileHeaderSignature, TLocalFile::kSignature);
    EXPECT_EQ(e.FLocalFile.UncompressedSize, 0u);
  }
  std::vector<uint8_t> sheet;
  zip.Read(u"xl/worksheets/sheet1.xml", sheet);
  EXPECT_EQ(sheet.size(), zip.Zipcask().Entries()[zip.Find(u"xl/worksheets/sheet1.xml")]
                              .FCentralDirectoryFile.UncompressedSize);
  EXPECT_NE(Text(sheet).find("<dimension ref=\"A1:C21\""), std::string::npos);
}

// Find is expected to ignore case, treat backslashes as slashes, and drop a drive prefix or a
// leading slash. It neither trims blanks nor matches on the last part of a path. GetName still
// returns the name as the package spells it.
TEST(XLSZip4Fixtures, LookupNormalisesTheSoughtName) {
  FileStream file(Utf8ToUtf16(std::string(RC_FIXTURES_DIR) + "/producers/xlsxwriter.xlsx"));
  TXLSZipArchive zip;
  zip.LoadFromStream(file);
  const int sheet1 = zip.Find(u"xl/worksheets/sheet1.xml");
  const int styles = zip.Find(u"xl/styles.xml");
  ASSERT_GE(sheet1, 0);
  ASSERT_GE(styles, 0);
  EXPECT_EQ(zip.GetName(sheet1), u"xl/worksheets/sheet1.xml");
  // A leading "//" is read as a network path whose first two parts are server and share.
  // "//server/share/xl/styles.xml" leaves "xl/styles.xml" and is found, while "//xl/styles.xml"
  // loses both of its parts and leaves nothing to find.
  const struct {
    std::u16string sought;
    int expected;
  } cases[] = {
      {u"XL/WORKSHEETS/SHEET1.XML", sheet1},
      {u"Xl/Worksheets/Sheet1.xml", sheet1},
      {u"/xl/styles.xml", styles},
      {u"xl\\styles.xml", styles},
      {u"C:\\xl\\styles.xml", styles},
      {u"//server/share/xl/styles.xml", styles},
      {u"//xl/styles.xml", -1},  // "//" drops two more levels
      {u"", -1},
      {u"xl/styles.xml ", -1},
      {u"xl/worksheets/sheet9.xml", -1},
      {u"styles.xml", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(zip.Find(c.sought), c.expected) << Utf16ToUtf8(c.sought);
  // Find reports a missing name with -1, but Read raises, and its message repeats the sought name.
  EXPECT_EQ(ErrorOf([&] {
              std::vector<uint8_t> d;
              zip.Read(u"xl/missing.xml", d);
            }),
            "Can not find file xl/missing.xml in ZIP");
}

// ------------------------------------------------------------ byte-built

struct Opened {
  MemoryStream stream;
  TXLSZipArchive zip;
  explicit Opened(std::vector<uint8_t> bytes) : stream(std::move(bytes)) { zip.LoadFromStream(stream); }
};

TEST(XLSZip4Built, BackslashAndUtf8Names) {
  Opened o(BuildZip({{.name = "xl\\worksheets\\sheet1.xml", .data = "<worksheet/>"},
                     {.name = "XL/Styles.xml", .data = "styles"},
                     {.name = "caf\xC3\xA9/\xC3\x89T\xC3\x89.xml", .data = "utf8", .flags = 0x0800},
                     {.name = "latin/\xC9T\xC9.xml", .data = "bytes"}}));
  ASSERT_EQ(o.zip.Count(), 4);
  EXPECT_EQ(o.zip.Find(u"xl/worksheets/sheet1.xml"), 0);
  EXPECT_EQ(o.zip.Find(u"xl/styles.xml"), 1);
  EXPECT_EQ(Text(o.zip.ExtractToVector(o.zip.Find(u"xl/styles.xml"))), "styles");
  EXPECT_EQ(o.zip.GetName(2), u"caf\u00E9/\u00C9T\u00C9.xml");
  EXPECT_EQ(o.zip.Find(u"CAF\u00C9/\u00E9t\u00E9.XML"), 2);
  EXPECT_EQ(o.zip.GetName(3), u"latin/\u00C9T\u00C9.xml");
  EXPECT_EQ(o.zip.Find(u"latin/\u00E9t\u00E9.xml"), 3);
}

// Pads a package with a stored filler member to at least `size` bytes.
std::vector<Member> Padded(size_t size) {
  // The filler is stored, not deflated, so the package grows by exactly the requested number of
  // bytes.
  return {{.name = "xl/workbook.xml", .data = "<workbook/>"},
          {.name = "pad.bin", .data = std::string(size, 'p'), .method = 0}};
}

TEST(XLSZip4Built, EndRecordSearchWindows) {
  const struct {
    const char* what;
    size_t pad;
    size_t tail;  // bytes after the end record
    bool found;
    uint16_t disk = 0;
  } cases[] = {
      {"tail 0, small package", 0, 0, true},
      // A 'P' four bytes into the record: the search steps back from it
      // exactly onto the signature.
      {"'P' right after the signature", 0, 4, true, 'P'},
      {"tail 300 in window 2, package of 1024 to 2047 bytes", 520, 300, true},
      {"tail 256 in window 1", 2000, 256, true},
      {"tail 300 in window 2 (package >= 1024)", 2000, 300, true},
      {"tail 1280 in window 2", 2000, 1280, true},
      {"tail 300 in a package under 1024 bytes", 100, 300, false},
      {"tail 40000 in window 3", 70000, 40000, true},
      {"record at S-66582, the last position", 70000, 66560, true},
      {"record at S-66583", 70000, 66561, false},
      {"record 70000 bytes before the end", 70000, 70000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.pad == 520) {
      ASSERT_LT(BuildZip(Padded(c.pad), {.tailBytes = c.tail}).size(), 2048u);
    }
    Opened o(BuildZip(Padded(c.pad), {.tailBytes = c.tail, .disk = c.disk}));
    // Without the end record the members are not known: the package is
    // damaged and lists none.
    EXPECT_EQ(o.zip.IsZipFile(), c.found);
    if (c.found) {
      EXPECT_EQ(o.zip.Count(), 2);
      EXPECT_FALSE(o.zip.HasBadEntries());
      EXPECT_EQ(o.zip.Damage(), u"");
      EXPECT_EQ(o.zip.Zipcask().FEndOfCentralDir.EndOfCentralDirSignature, TEndOfCentralDir::kSignature);
      EXPECT_EQ(o.zip.Zipcask().FEndOfCentralDirPos, o.stream.Size() - 22 - c.tail);
      EXPECT_EQ(Text(o.zip.ExtractToVector(o.zip.Find(u"xl/workbook.xml"))), "<workbook/>");
    } else {
      EXPECT_EQ(o.zip.Count(), 0);
      EXPECT_EQ(Utf16ToUtf8(o.zip.Damage()), "The ZIP package has no end-of-central-directory record (the file of " +
                                                 std::to_string(o.stream.Size()) + " bytes is cut short or damaged)");
    }
  }
}

// Opening something that is not a ZIP raises nothing; it leaves an archive without entries, on
// which Find still answers -1.
TEST(XLSZip4Built, NotAZipGivesNoEntries) {
  const std::vector<uint8_t> fourMembers = BuildZip(Padded(10));
  std::vector<uint8_t> badDirectory = fourMembers;
  // The last two bytes of the end record are the comment length, so the third from the end is the
  // top byte of the directory offset, which becomes at least 0xFF000000. The local headers are
  // intact, yet no entries are expected: once an end record is found, an unreadable directory does
  // not start the walk.
  badDirectory[badDirectory.size() - 3] = 0xFF;  // directory offset beyond the end
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"10 bytes", std::vector<uint8_t>(10, 'P')},
      {"a local signature only", {'P', 'K', 3, 4, 0, 0}},
      {"text", std::vector<uint8_t>(5000, 'P')},
      {"end record, unreadable directory", badDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream s(c.bytes);
    TXLSZipArchive zip;
    EXPECT_NO_THROW(zip.LoadFromStream(s));
    EXPECT_FALSE(zip.IsZipFile());
    EXPECT_EQ(zip.Count(), 0);
    EXPECT_EQ(zip.Find(u"xl/workbook.xml"), -1);
  }
}

// One archive object is loaded twice. The second load finds nothing, and the two members of the
// first must not remain visible.
TEST(XLSZip4Built, ReopeningForgetsThePreviousArchive) {
  MemoryStream a(BuildZip(Padded(10)));
  MemoryStream b(std::vector<uint8_t>(10, 0));
  TXLSZipArchive zip;
  zip.LoadFromStream(a);
  EXPECT_EQ(zip.Count(), 2);
  zip.LoadFromStream(b);
  EXPECT_EQ(zip.Count(), 0);
  EXPECT_FALSE(zip.IsZipFile());
}

// Gives each case one member with a single defect and expects opening to succeed and the
// extraction to raise. The defect is therefore reported by the member's own extraction, in the
// same words through ExtractToVector, ExtractChunks and ExtractChunksAhead.
TEST(XLSZip4Built, ExtractionFailures) {
  // The length is 11 + 5000 + 12 = 5023 bytes. The expected messages contain this number and its
  // neighbours 5024 and 5011 as literals, so changing the text means changing them too.
  const std::string xml = "<sheetData>" + std::string(5000, 'r') + "</sheetData>";
  std::vector<uint8_t> deflated = RawDeflate(xml);
  std::vector<uint8_t> truncated(deflated.begin(), deflated.begin() + deflated.size() / 2);
  // The 0xFF body fails at once because its first bits select a block type that deflate reserves.
  // For stored data the declared size limits what is read: "abc" declared as 2 bytes yields "ab",
  // which only the CRC-32 exposes, while 4 declared bytes are refused for lack of data. Cases with
  // prefix set compare only the start of the message.
  const struct {
    const char* what;
    Member member;
    std::string message;  // exact, or the start of it when `prefix`
    bool prefix;
  } cases[] = {
      {"method 12", {.name = "xl/x.xml", .data = "BZh9", .method = 12}, "Cannot process this file: xl/x.xml ", false},
      {"encrypted", {.name = "xl/x.xml", .data = xml, .flags = 1}, "Cannot process this file: xl/x.xml ", false},
      {"truncated deflate data",
       {.name = "xl/x.xml", .data = xml, .body = truncated},
       "ZIP member xl/x.xml: its deflate data are cut short (the stream does not end within its " +
           std::to_string(truncated.size()) + " bytes)",
       false},
      {"corrupt deflate data",
       {.name = "xl/x.xml", .data = xml, .body = std::vector<uint8_t>(64, 0xFF)},
       "ZLib decompress error",
       false},
      {"declared size larger than the data",
       {.name = "xl/x.xml", .data = xml, .declaredSize = static_cast<uint32_t>(xml.size() + 1)},
       "ZIP member xl/x.xml: the data end after 5023 of the 5024 bytes declared",
       false},
      // The stream goes on past the declared size: the member would be cut
      // off silently (its last rows lost) without the end check.
      {"declared size smaller than the data",
       {.name = "xl/x.xml", .data = xml, .declaredSize = static_cast<uint32_t>(xml.size() - 12)},
       "ZIP member xl/x.xml: the data inflate to more than the 5011 bytes declared",
       false},
      {"declared size 0 for data",
       {.name = "xl/x.xml", .data = xml, .declaredSize = 0},
       "ZIP member xl/x.xml: the data inflate to more than the 0 bytes declared",
       false},
      {"deflated data with another CRC-32",
       {.name = "xl/x.xml", .data = xml, .crc = 0x12345678},
       "ZIP member xl/x.xml is damaged: its data have the CRC-32 " + Crc32Hex(xml) +
           ", the package declares 12345678",
       false},
      {"stored data with another CRC-32",
       {.name = "xl/x.xml", .data = "abc", .method = 0, .crc = 0xDEADBEEF},
       "ZIP member xl/x.xml is damaged: its data have the CRC-32 " + Crc32Hex("abc") +
           ", the package declares DEADBEEF",
       false},
      {"stored data declared shorter than they are",
       {.name = "xl/x.xml", .data = "abc", .method = 0, .declaredSize = 2},
       "ZIP member xl/x.xml is damaged: its data have the CRC-32 " + Crc32Hex("ab") + ", the package declares " +
           Crc32Hex("abc"),
       false},
      // A few bytes may not claim 2 GiB: the package's inflate budget
      // refuses before anything is allocated.
      {"declared 2 GiB - 1 from a few bytes",
       {.name = "xl/x.xml", .data = xml, .declaredSize = 0x7FFFFFFF},
       "ZIP member xl/x.xml would take what the package inflates to past ",
       true},
      {"declared over 2 GiB",
       {.name = "xl/x.xml", .data = xml, .declaredSize = 0x80000001},
       "ZIP member xl/x.xml declares 2147483649 bytes",
       true},
      {"compressed size beyond the end",
       {.name = "xl/x.xml", .data = xml, .compressedSize = 1u << 30},
       "ZIP member xl/x.xml: 1073741824 bytes of data at offset 38 run past the end of the file",
       true},
      {"stored, fewer bytes than declared",
       {.name = "xl/x.xml", .data = "abc", .method = 0, .declaredSize = 4},
       "ZIP member xl/x.xml: stored data hold 3 bytes, 4 declared",
       false},
      {"no local header",
       {.name = "xl/x.xml", .data = "abc", .method = 0, .localOffset = 5},
       "ZIP member xl/x.xml has no local header at offset 5",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o(BuildZip({c.member}));
    // Even the member without a local header is listed, so its error has to come from the
    // extraction.
    ASSERT_EQ(o.zip.Count(), 1);
    const std::string got = ErrorOf([&] { o.zip.ExtractToVector(0); });
    if (c.prefix)
      EXPECT_EQ(got.substr(0, c.message.size()), c.message);
    else
      EXPECT_EQ(got, c.message);
    // The chunked extraction applies the same checks.
    size_t delivered = 0;
    const std::string chunked =
        ErrorOf([&] { o.zip.ExtractChunks(0, [&](const uint8_t*, size_t n) { delivered += n; }, 1000); });
    if (c.prefix)
      EXPECT_EQ(chunked.substr(0, c.message.size()), c.message);
    else
      EXPECT_EQ(chunked, c.message);
    // Read ahead on a thread: the same pieces before the same error.
    size_t aheadDelivered = 0;
    const std::string ahead = ErrorOf([&] {
      o.zip.Zipcask().Entries()[0].ExtractChunksAhead(
          o.stream, [&](const uint8_t*, size_t n) { aheadDelivered += n; }, 1000);
    });
    // The error text and the number of bytes delivered before it must not depend on whether a
    // thread reads ahead. Bytes that reached the sink before a failure are not taken back, so a
    // caller has to discard them itself.
    EXPECT_EQ(ahead, chunked);
    EXPECT_EQ(aheadDelivered, delivered);
  }
}

// Every extraction is charged to the package: 200 times its size plus
// 256 MiB in all. Extracting a 1 MiB member of a package of a few KiB
// again and again reaches the bound after 256 extractions, and the next
// is refused before it inflates anything.
TEST(XLSZip4Built, PackageInflatesAtMostItsBudget) {
  const std::string mib(1 << 20, ' ');
  Opened o(BuildZip({{.name = "xl/x.xml", .data = mib}}));
  const uint64_t size = o.stream.Size();
  // This reference is used only before the archive is loaded again at the end of the test, since
  // loading replaces the entries.
  const auto& entry = o.zip.Zipcask().Entries()[0];
  ASSERT_TRUE(entry.FBudget);
  EXPECT_EQ(entry.FBudget->Limit(), 200 * size + (uint64_t{256} << 20));
  // Integer division gives the number of whole members that fit. The package is so small that 200
  // times its size adds less than one further MiB to the 256.
  const uint64_t fits = entry.FBudget->Limit() / mib.size();
  for (uint64_t i = 0; i < fits; ++i) ASSERT_EQ(o.zip.ExtractToVector(0).size(), mib.size()) << i;
  size_t delivered = 0;
  EXPECT_EQ(ErrorOf([&] { o.zip.ExtractChunks(0, [&](const uint8_t*, size_t n) { delivered += n; }); }),
            "ZIP member xl/x.xml would take what the package inflates to past " +
                std::to_string(entry.FBudget->Limit()) + " bytes (200 times its " + std::to_string(size) +
                " bytes plus 256 MiB)");
  // The charge is made before the first piece is handed out, so a refused extraction leaves the
  // sink untouched.
  EXPECT_EQ(delivered, 0u);
  // A package opened again starts afresh.
  o.zip.LoadFromStream(o.stream);
  EXPECT_EQ(o.zip.ExtractToVector(0).size(), mib.size());
}

// A central record pointing at offset 1, where no local header starts, is kept in the list with a
// zero local signature and marks the archive as bad. The other member remains readable.
TEST(XLSZip4Built, MissingLocalHeaderIsListedAndMarked) {
  Opened o(BuildZip({{.name = "a.xml", .data = "abc"}, {.name = "b.xml", .data = "def", .localOffset = 1}}));
  ASSERT_EQ(o.zip.Count(), 2);
  EXPECT_TRUE(o.zip.IsZipFile());
  EXPECT_TRUE(o.zip.HasBadEntries());
  EXPECT_EQ(o.zip.Zipcask().Entries()[1].FLocalFile.LocalFileHeaderSignature, 0u);
  EXPECT_EQ(Text(o.zip.ExtractToVector(0)), "abc");
}

TEST(XLSZip4Built, StoredAndHighRatioMembersRead) {
  const std::string big(4 * 1024 * 1024, 'a');
  const std::vector<uint8_t> packed = RawDeflate(big, 9);
  // 4 MiB are 4194304 bytes, so the packed form may take at most 4194 bytes for the ratio to reach
  // 1000. Highly repetitive data must not be refused for its ratio alone.
  ASSERT_GE(big.size() / packed.size(), 1000u);  // the ratio under test
  Opened o(BuildZip({{.name = "stored.xml", .data = "<a>stored</a>", .method = 0},
                     {.name = "big.xml", .data = big},
                     {.name = "empty.xml", .data = ""},
                     {.name = "xl/", .data = "", .method = 0}}));
  EXPECT_EQ(Text(o.zip.ExtractToVector(0)), "<a>stored</a>");
  EXPECT_EQ(Text(o.zip.ExtractToVector(1)), big);
  // A deflated empty member still has a few bytes of stream, while the stored folder entry after
  // it has none. Both must give an empty vector and no error.
  EXPECT_TRUE(o.zip.ExtractToVector(2).empty());
  EXPECT_TRUE(o.zip.ExtractToVector(3).empty());
  EXPECT_EQ(ErrorOf([&] { o.zip.ExtractToVector(4); }), "ZIP member index 4 is out of range (4 members)");
}

// Runs a deflated and a stored copy of the same text through piece sizes from one byte to twice
// the member. Pieces may be smaller than asked for but never larger, and joined in order they give
// the member.
TEST(XLSZip4Built, ChunksConcatenateToTheMember) {
  std::string xml;
  for (int i = 0; i < 5000; ++i) xml += "<c r=\"A" + std::to_string(i) + "\"/>";
  Opened o(BuildZip({{.name = "s.xml", .data = xml}, {.name = "t.xml", .data = xml, .method = 0}}));
  for (int index : {0, 1}) {
    for (size_t chunk : {size_t{1}, size_t{1000}, size_t{256 * 1024}, xml.size() * 2}) {
      std::string joined;
      size_t largest = 0;
      o.zip.ExtractChunks(
          index,
          [&](const uint8_t* p, size_t n) {
            joined.append(reinterpret_cast<const char*>(p), n);
            largest = std::max(largest, n);
          },
          chunk);
      EXPECT_EQ(joined, xml);
      EXPECT_LE(largest, chunk);
      if (chunk < 1000) continue;  // a thread hand-over per byte proves nothing more
      std::string ahead;
      o.zip.Zipcask().Entries()[index].ExtractChunksAhead(
          o.stream, [&](const uint8_t* p, size_t n) { ahead.append(reinterpret_cast<const char*>(p), n); }, chunk);
      EXPECT_EQ(ahead, xml);
    }
  }
  // An error of the sink stops the reading thread and comes through.
  int pieces = 0;
  // Raises from the sink at its third call. The count must still be 3 afterwards, which shows that
  // no further piece is delivered once the sink has failed.
  const std::string error = ErrorOf([&] {
    o.zip.Zipcask().Entries()[0].ExtractChunksAhead(
        o.stream,
        [&](const uint8_t*, size_t) {
          if (++pieces == 3) throw Error("stop here");
        },
        100);
  });
  EXPECT_EQ(error, "stop here");
  EXPECT_EQ(pieces, 3);
}

// Every piece size gives the member: a piece may end where inflate has
// taken the last compressed byte but still holds output (the rest of a
// match), which is no cut-short stream. (The relationships part below, so
// deflated, ended that way at pieces of 1, 3, 5, 11, 15, 25 ... bytes.)
TEST(XLSZip4Built, EveryPieceSizeGivesTheMember) {
  std::string text = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 1; i <= 5; ++i)
    text += "<Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet" + std::to_string(i) + ".xml\"/>";
  text += "</Relationships>";
  const std::string runs(3000, 'r');
  Opened o(BuildZip({{.name = "text.xml", .data = text}, {.name = "runs.xml", .data = runs},
                     {.name = "stored.xml", .data = text.substr(0, 500), .method = 0}}));
  for (int index = 0; index < 3; ++index) {
    const std::string want = index == 0 ? text : index == 1 ? runs : text.substr(0, 500);
    for (size_t chunk = 1; chunk <= want.size() + 1; ++chunk) {
      std::string joined;
      const std::string error = ErrorOf([&] {
        o.zip.ExtractChunks(index, [&](const uint8_t* p, size_t n) { joined.append(reinterpret_cast<const char*>(p), n); },
                            chunk);
      });
      ASSERT_EQ(error, "") << "member " << index << ", pieces of " << chunk;
      ASSERT_EQ(joined, want) << "member " << index << ", pieces of " << chunk;
    }
  }
}

// A step between inflating and the sink: every piece is prepared, in its
// slot, before the sink sees it, by preparing threads or (none asked for)
// by the inflating thread; what the step raises comes at its piece.
TEST(XLSZip4Built, PiecesPreparedBeforeTheSink) {
  std::string xml;
  for (int i = 0; i < 5000; ++i) xml += "<c r=\"A" + std::to_string(i) + "\"/>";
  Opened o(BuildZip({{.name = "s.xml", .data = xml}}));
  const TZipcaskEntriesEntry& e = o.zip.Zipcask().Entries()[0];
  for (unsigned workers : {0u, 1u, 3u}) {
    for (size_t chunk : {size_t{1000}, xml.size()}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, pieces of " + std::to_string(chunk));
      TZipPiecePlan plan;
      plan.chunk = chunk;
      plan.workers = workers;
      // Gives 2, 4 and 8 slots for 0, 1 and 3 workers. The vector below has one string per slot,
      // and at() raises if a slot number reaches the ring size.
      plan.ring = 2 * workers + 2;
      std::vector<std::string> seen(plan.ring);  // what the step saw, by slot
      // May run on several threads at once. No lock is needed, because pieces in flight occupy
      // different slots and so write to different strings.
      plan.prepare = [&](size_t slot, const uint8_t* p, size_t n) {
        seen.at(slot).assign(reinterpret_cast<const char*>(p), n);
      };
      std::string joined;
      size_t mismatches = 0;
      e.ExtractPiecesAhead(o.stream, plan, [&](size_t slot, const uint8_t* p, size_t n) {
        const std::string piece(reinterpret_cast<const char*>(p), n);
        if (seen.at(slot) != piece) ++mismatches;
        joined += piece;
      });
      EXPECT_EQ(joined, xml);
      EXPECT_EQ(mismatches, 0u);
    }
  }
  // The step fails at the fourth piece: three pieces reach the sink first.
  for (unsigned workers : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    TZipPiecePlan plan;
    plan.chunk = 1000;
    plan.workers = workers;
    std::atomic<int> prepared{0};
    plan.prepare = [&](size_t, const uint8_t* p, size_t) {
      ++prepared;
      // Recognises the fourth piece by its first seven characters. Elements 0 to 99 take 1190
      // characters and the next ones 13 each, so offset 3000 falls three characters into element
      // 239 and the piece begins with r="A239.
      if (std::string_view(reinterpret_cast<const char*>(p), 7) == xml.substr(3000, 7)) throw Error("bad piece");
    };
    size_t delivered = 0;
    EXPECT_EQ(
        ErrorOf([&] { e.ExtractPiecesAhead(o.stream, plan, [&](size_t, const uint8_t*, size_t n) { delivered += n; }); }),
        "bad piece");
    // With two workers, later pieces may be prepared before the failing one raises. The sink still
    // receives exactly the three pieces in front of it, 3 * 1000 bytes.
    EXPECT_EQ(delivered, 3000u);
  }
}

// A damaged directory lists no member and names its damage; its
// undamaged twin opens.
TEST(XLSZip4Built, DamagedDirectoriesListNoMembers) {
  const std::vector<Member> two = {{.name = "a.xml", .data = "abc"}, {.name = "b.xml", .data = "def", .method = 0}};
  const std::vector<uint8_t> twin = BuildZip(two);
  {
    Opened o(twin);
    EXPECT_TRUE(o.zip.IsZipFile());
    EXPECT_EQ(o.zip.Count(), 2);
    EXPECT_EQ(o.zip.Damage(), u"");
  }
  // Offsets in the twin: a.xml's local header at 0 (30 + 5 + 5 bytes of
  // data), b.xml's at 40 (30 + 5 + 3), the directory at 78.
  std::vector<uint8_t> badSignature = twin;
  badSignature[78 + 51 + 1] = 'X';  // the second central record's signature
  std::vector<uint8_t> dirPastEnd = twin;
  dirPastEnd[twin.size() - 4] = 0x01;  // directory offset 78 + 65536
  std::vector<uint8_t> noZip64Record = twin;
  {
    // A ZIP64 locator before the end record that points at the directory.
    std::vector<uint8_t> locator = {'P', 'K', 6, 7, 0, 0, 0, 0, 78, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    noZip64Record.insert(noZip64Record.end() - 22, locator.begin(), locator.end());
  }
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string damage;
  } cases[] = {
      {"no end record (cut short)", BuildZip(two, {.central = false}),
       "The ZIP package has no end-of-central-directory record (the file of 78 bytes is cut short or damaged)"},
      {"cut inside the directory", std::vector<uint8_t>(twin.begin(), twin.end() - 30),
       "The ZIP package has no end-of-central-directory record (the file of " + std::to_string(twin.size() - 30) +
           " bytes is cut short or damaged)"},
      {"a central record without its signature", badSignature,
       "The ZIP package's central directory is damaged: entry 2 of 2 at offset 129 is no central directory record"},
      {"directory past the end", dirPastEnd,
       "The ZIP package's central directory is damaged: entry 1 of 2 at offset 65614 runs past the end of the file"},
      {"local header of another member", BuildZip({two[0], {.name = "b.xml", .data = "def", .localOffset = 0}}),
       "ZIP member b.xml: its local header at offset 0 names a.xml"},
      {"two members of one name", BuildZip({two[0], two[1], {.name = "A.XML", .data = "xyz"}}),
       "The ZIP package holds two members named A.XML (entries 1 and 3 of its central directory)"},
      {"one name with backslashes", BuildZip({{.name = "xl/a.xml", .data = "1"}, {.name = "xl\\a.xml", .data = "2"}}),
       "The ZIP package holds two members named xl\\a.xml (entries 1 and 2 of its central directory)"},
      {"an all-ones size without its ZIP64 value", BuildZip({two[0], {.name = "b.xml", .data = "def", .declaredSize = 0xFFFFFFFF}}),
       "The ZIP package's central directory is damaged: entry 2 of 2 at offset 131 has no ZIP64 extra field for its "
       "64-bit sizes"},
      {"a ZIP64 locator pointing at no ZIP64 end record", noZip64Record,
       "The ZIP package's ZIP64 end record is damaged: its locator at offset 180 points to offset 78, where no ZIP64 "
       "end record lies"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o(c.bytes);
    EXPECT_FALSE(o.zip.IsZipFile());
    EXPECT_EQ(o.zip.Count(), 0);
    EXPECT_EQ(Utf16ToUtf8(o.zip.Damage()), c.damage);
  }
}

// ZIP64 records as some writers make them for small files: all-ones sizes,
// offsets and counts, the values in ZIP64 extra fields and the ZIP64 end
// record.
TEST(XLSZip4Built, Zip64PackagesRead) {
  const std::string xml(5000, 'x');
  const std::string bytes = testzip::Zip({{"xl/workbook.xml", "<workbook/>"}, {"xl/worksheets/sheet1.xml", xml},
                                          {"stored.bin", "stored", 0}},
                                         testzip::Form::Zip64);
  Opened o(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(o.zip.Damage(), u"");
  ASSERT_TRUE(o.zip.IsZipFile());
  ASSERT_EQ(o.zip.Count(), 3);
  const TCentralDirectoryFile& c = o.zip.Zipcask().Entries()[1].FCentralDirectoryFile;
  EXPECT_EQ(c.UncompressedSize, xml.size());
  EXPECT_GT(c.RelativeOffsetOfLocalHeader, 0u);
  EXPECT_EQ(Text(o.zip.ExtractToVector(0)), "<workbook/>");
  EXPECT_EQ(Text(o.zip.ExtractToVector(1)), xml);
  EXPECT_EQ(Text(o.zip.ExtractToVector(2)), "stored");
  // The same package cut before its ZIP64 end record's last bytes.
  const std::string plain = testzip::Zip({{"xl/workbook.xml", "<workbook/>"}});
  Opened p(std::vector<uint8_t>(plain.begin(), plain.end()));
  EXPECT_EQ(p.zip.Count(), 1);
}

// The compression type comes from the flag bits of a deflated member, here 2, which reads as
// ctMaximum; a stored member gives ctUnknown. Bit 0 is clear, so the member does not count as
// encrypted.
TEST(XLSZip4Built, EntryFlagsAndDate) {
  Opened o(BuildZip({{.name = "a.xml", .data = "x", .flags = 2}, {.name = "b.xml", .data = "y", .method = 0}}));
  const TZipcaskEntriesEntry& a = o.zip.Zipcask().Entries()[0];
  EXPECT_EQ(a.FCompressionType, TZipCompressionType::ctMaximum);
  EXPECT_FALSE(a.FIsEncrypted);
  EXPECT_FALSE(a.FIsFolder);
  // The date is a count of days from 1899-12-30, with the time of day as fraction, here zero.
  EXPECT_DOUBLE_EQ(a.FDate, 46023.0);  // 2026-01-01
  EXPECT_EQ(o.zip.Zipcask().Entries()[1].FCompressionType, TZipCompressionType::ctUnknown);
}

TEST(XLSZip4Built, GetCompressedDataReturnsTheRawBytes) {
  const std::string xml(1000, 'q');
  Opened o(BuildZip({{.name = "a.xml", .data = xml}}));
  std::vector<uint8_t> raw;
  const size_t n = o.zip.Zipcask().Entries()[0].GetCompressedData(o.stream, raw);
  // Compressing the same text again with the same settings gives the same bytes, so the comparison
  // shows that the body comes back without being inflated and without header bytes.
  EXPECT_EQ(raw, RawDeflate(xml));
  EXPECT_EQ(n, raw.size());
}

}  // namespace
}  // namespace rc

namespace rc {
namespace {

// Every prefix of a real package (so also every cut through the central
// directory and the end record) opens without raising, and each member it
// lists either extracts or raises rc::Error.
TEST(XLSZip4Fixtures, EveryTruncatedPrefixFailsCleanly) {
  for (const char* file : {"producers/gnumeric.xlsx", "producers/libreoffice.xlsx"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> whole = ReadWholeFile(Utf8ToUtf16(std::string(RC_FIXTURES_DIR) + "/" + file));
    ASSERT_GT(whole.size(), 1000u);
    size_t damaged = 0;
    for (size_t n = 0; n < whole.size(); ++n) {
      MemoryStream s(whole.data(), n);
      TXLSZipArchive zip;
      ASSERT_NO_THROW(zip.LoadFromStream(s)) << n;
      // Every prefix from the first local header on is damage, never a
      // package read in part.
      if (n >= 4) {
        EXPECT_FALSE(zip.IsZipFile()) << n;
        EXPECT_NE(zip.Damage(), u"") << n;
      }
      if (!zip.Damage().empty()) ++damaged;
      for (int i = 0; i < zip.Count(); ++i) {
        try {
          const std::vector<uint8_t> data = zip.ExtractToVector(i);
          EXPECT_EQ(data.size(), zip.Zipcask().Entries()[i].FCentralDirectoryFile.UncompressedSize);
        } catch (const Error&) {
        }
      }
    }
    EXPECT_EQ(damaged, whole.size() - 4);
  }
}

}  // namespace
}  // namespace rc
