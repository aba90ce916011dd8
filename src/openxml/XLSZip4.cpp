#include "openxml/XLSZip4.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/CaseFold.h"
#include "platform/Crc32.h"
#include "platform/Error.h"
#include "platform/Ahead.h"
#include "platform/Utf.h"

namespace rc {

namespace {

// Compressed bytes are read from the package in pieces of this size.
constexpr size_t kInflateInputChunk = 128 * 1024;

std::u16string Num(uint64_t v) { return Ascii(std::to_string(v)); }

// Reads exactly n bytes at pos; false when they are not all there.
bool ReadAt(Stream& s, uint64_t pos, void* buf, size_t n) {
  const uint64_t size = s.Size();
  if (pos > size || n > size - pos) return false;
  if (s.Seek(static_cast<int64_t>(pos), 0) != pos) return false;
  return n == 0 || s.Read(buf, n) == n;
}

bool ReadStringAt(Stream& s, uint64_t pos, size_t n, std::string& out) {
  const uint64_t size = s.Size();
  if (pos > size || n > size - pos) return false;  // before allocating
  out.assign(n, '\0');
  return ReadAt(s, pos, out.data(), n);
}

[[noreturn]] void CannotProcess(const std::u16string& name) { throw Error(u"Cannot process this file: " + name + u" "); }
[[noreturn]] void ZlibDecompressError() { throw Error("ZLib decompress error"); }

std::u16string Hex32(uint32_t v) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string s(8, u'0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

uint64_t LE64(const uint8_t* p) { return LE32(p) | (uint64_t{LE32(p + 4)} << 32); }

bool HasSig(const uint8_t* p, uint8_t c, uint8_t d) { return p[0] == 'P' && p[1] == 'K' && p[2] == c && p[3] == d; }

TEndOfCentralDir ParseEndRecord(const uint8_t* p) {
  ByteCursor c(p, TEndOfCentralDir::kSize);
  TEndOfCentralDir e;
  e.EndOfCentralDirSignature = c.u32();
  e.NumberOfThisDisk = c.u16();
  e.NumberOfTheDiskWithTheStart = c.u16();
  e.TotalNumberOfEntriesOnThisDisk = c.u16();
  e.TotalNumberOfEntries = c.u16();
  e.SizeOfTheCentralDirectory = c.u32();
  e.OffsetOfStartOfCentralDirectory = c.u32();
  e.ZipfileCommentLength = c.u16();
  return e;
}

void ParseCentralFixed(const uint8_t* p, TCentralDirectoryFile& f) {
  ByteCursor c(p, TCentralDirectoryFile::kFixedSize);
  f.CentralFileHeaderSignature = c.u32();
  f.VersionMadeBy = c.u16();
  f.VersionNeededToExtract = c.u16();
  f.GeneralPurposeBitFlag = c.u16();
  f.CompressionMethod = c.u16();
  f.LastModFileTimeDate = c.u32();
  f.Crc32 = c.u32();
  f.CompressedSize = c.u32();
  f.UncompressedSize = c.u32();
  f.FilenameLength = c.u16();
  f.ExtraFieldLength = c.u16();
  f.FileCommentLength = c.u16();
  f.DiskNumberStart = c.u16();
  f.InternalFileAttributes = c.u16();
  f.ExternalFileAttributes = c.u32();
  f.RelativeOffsetOfLocalHeader = c.u32();
}

void ParseLocalFixed(const uint8_t* p, TLocalFile& f) {
  ByteCursor c(p, TLocalFile::kFixedSize);
  f.LocalFileHeaderSignature = c.u32();
  f.VersionNeededToExtract = c.u16();
  f.GeneralPurposeBitFlag = c.u16();
  f.CompressionMethod = c.u16();
  f.LastModFileTimeDate = c.u32();
  f.Crc32 = c.u32();
  f.CompressedSize = c.u32();
  f.UncompressedSize = c.u32();
  f.FilenameLength = c.u16();
  f.ExtraFieldLength = c.u16();
}

// Reads the local header at pos with its name and extra field. False (and
// lf untouched) when the signature is not there or the header is cut off.
bool ReadLocalHeader(Stream& s, uint64_t pos, TLocalFile& lf) {
  uint8_t fixed[TLocalFile::kFixedSize];
  if (!ReadAt(s, pos, fixed, 4) || !HasSig(fixed, 3, 4)) return false;
  if (!ReadAt(s, pos, fixed, sizeof fixed)) return false;
  TLocalFile f;
  ParseLocalFixed(fixed, f);
  uint64_t at = pos + TLocalFile::kFixedSize;
  if (!ReadStringAt(s, at, f.FilenameLength, f.FileName)) return false;
  at += f.FilenameLength;
  if (!ReadStringAt(s, at, f.ExtraFieldLength, f.ExtraField)) return false;
  lf = std::move(f);
  return true;
}

// The end record search: up to three windows tested backwards from the end;
// the first signature met wins.
bool FindEndRecord(Stream& s, TEndOfCentralDir& eocd, uint64_t& found) {
  const int64_t size = static_cast<int64_t>(s.Size());
  if (size < static_cast<int64_t>(TEndOfCentralDir::kSize)) return false;
  struct Window {
    int64_t hi, lo;
  };
  Window windows[3];
  int count = 0;
  windows[count++] = {size - 22, size - 22 - std::min<int64_t>(size, 256)};
  if (size >= 1024) windows[count++] = {size - 278, size - 1302};
  if (size >= 65536) windows[count++] = {size - 1046, size - 66582};

  std::vector<uint8_t> buf;
  for (int w = 0; w < count; ++w) {
    const int64_t hi = windows[w].hi;
    const int64_t lo = std::max<int64_t>(windows[w].lo, 0);
    if (hi < lo) continue;
    // hi + 4 <= size - 18: the four bytes tested at hi are always there.
    buf.resize(static_cast<size_t>(hi - lo + 4));
    if (!ReadAt(s, static_cast<uint64_t>(lo), buf.data(), buf.size())) return false;
    int64_t p = hi;
    while (p >= lo) {
      const uint8_t* b = buf.data() + (p - lo);
      if (b[0] != 'P') {
        p -= 1;
      } else if (HasSig(b, 5, 6)) {
        uint8_t rec[TEndOfCentralDir::kSize];
        if (!ReadAt(s, static_cast<uint64_t>(p), rec, sizeof rec)) return false;
        eocd = ParseEndRecord(rec);
        found = static_cast<uint64_t>(p);
        return true;
      } else {
        // A signature cannot begin in the three bytes before this 'P'.
        p -= 4;
      }
    }
  }
  return false;
}

// Days from 0000-03-01 style civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// DOS time (low half) and date (high half) as days since 1899-12-30; 0 for
// a value that is no valid date and time.
double DosDateTimeToValue(uint32_t v) {
  const unsigned time = v & 0xFFFF, date = v >> 16;
  const unsigned day = date & 31, month = (date >> 5) & 15, year = 1980 + (date >> 9);
  const unsigned sec = (time & 31) * 2, min = (time >> 5) & 63, hour = time >> 11;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || min > 59 || sec > 59) return 0;
  const int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30);
  return static_cast<double>(days) + (hour * 3600.0 + min * 60.0 + sec) / 86400.0;
}

// Reads one member's data: checks the member, then yields exactly its
// declared uncompressed size in pieces, inflating deflated data as it goes.
// Every byte it yields goes into the member's CRC-32; once the last one is
// out, the CRC must match the directory's and a deflated stream must end
// right there (raw inflate reports the end of the deflate stream).
class MemberReader {
 public:
  MemberReader(const TZipcaskEntriesEntry& entry, Stream& stream) : s_(stream) {
    const TCentralDirectoryFile& c = entry.FCentralDirectoryFile;
    name_ = Quoted(entry.Name());
    if ((c.CompressionMethod != 0 && c.CompressionMethod != 8) || entry.FIsEncrypted) CannotProcess(name_);
    deflated_ = c.CompressionMethod == 8;
    inPos_ = LocateData(entry, stream, name_);
    inLeft_ = compressed_ = c.CompressedSize;
    total_ = c.UncompressedSize;
    crcDeclared_ = c.Crc32;
    if (total_ > kZipMaxMemberSize)
      throw Error(u"ZIP member " + name_ + u" declares " + Num(total_) + u" bytes, more than the " +
                  Num(kZipMaxMemberSize) + u" bytes a member may hold");
    if (!deflated_ && total_ > inLeft_)
      throw Error(u"ZIP member " + name_ + u": stored data hold " + Num(inLeft_) + u" bytes, " + Num(total_) +
                  u" declared");
    // What the member inflates to is charged before anything is allocated
    // for it (the checks below make the declared size the real one).
    if (entry.FBudget) entry.FBudget->Charge(name_, total_);
    if (deflated_) {
      if (inflateInit2(&z_.zs, -MAX_WBITS) != Z_OK) ZlibDecompressError();
      z_.init = true;
    }
    if (total_ == 0) Finish();
  }
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  uint64_t Total() const { return total_; }
  bool Deflated() const { return deflated_; }

  // Produces exactly n more bytes into out, or raises.
  void Fill(uint8_t* out, size_t n) {
    if (n == 0) return;
    if (n > total_ - produced_) ThrowEndsEarly(total_);  // callers never ask for more
    if (!deflated_) {
      if (!ReadAt(s_, inPos_, out, n)) ThrowPastEnd(inPos_, n);
      inPos_ += n;
      inLeft_ -= n;
    } else {
      Inflate(out, n);
    }
    crc_ = Crc32(crc_, out, n);
    produced_ += n;
    if (produced_ == total_) Finish();
  }

  // Data position of the member: after its local header's name and extra
  // field. Raises when the local header is missing or the data run past the
  // end of the stream.
  static uint64_t LocateData(const TZipcaskEntriesEntry& entry, Stream& stream, const std::u16string& name) {
    const TCentralDirectoryFile& c = entry.FCentralDirectoryFile;
    uint8_t fixed[TLocalFile::kFixedSize];
    const uint64_t at = c.RelativeOffsetOfLocalHeader;
    if (!ReadAt(stream, at, fixed, sizeof fixed) || !HasSig(fixed, 3, 4))
      throw Error(u"ZIP member " + name + u" has no local header at offset " + Num(at));
    TLocalFile lf;
    ParseLocalFixed(fixed, lf);
    const uint64_t data = at + TLocalFile::kFixedSize + lf.FilenameLength + lf.ExtraFieldLength;
    const uint64_t size = stream.Size();
    if (data > size || c.CompressedSize > size - data)
      throw Error(u"ZIP member " + name + u": " + Num(c.CompressedSize) + u" bytes of data at offset " + Num(data) +
                  u" run past the end of the file (" + Num(size) + u" bytes)");
    return data;
  }

 private:
  // Inflates exactly n bytes into out.
  void Inflate(uint8_t* out, size_t n) {
    z_stream& zs = z_.zs;
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(n);  // n <= kZipMaxMemberSize < UINT_MAX
    while (zs.avail_out > 0) {
      if (ended_) ThrowEndsEarly(produced_ + (n - zs.avail_out));
      // With every compressed byte taken, inflate may still hold output
      // (the rest of a match, a stored block): only a call that then makes
      // no progress shows the data cut short.
      if (zs.avail_in == 0) TakeInput();
      const uInt inBefore = zs.avail_in, outBefore = zs.avail_out;
      const int ret = inflate(&zs, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      if (ret != Z_OK && ret != Z_BUF_ERROR) ZlibDecompressError();
      if (zs.avail_in == inBefore && zs.avail_out == outBefore) NoProgress();
    }
  }

  // An inflate call that took no byte and gave none: without compressed
  // bytes left the stream is cut short, with some it is corrupt.
  [[noreturn]] void NoProgress() const {
    if (z_.zs.avail_in == 0 && inLeft_ == 0) ThrowCutShort();
    ZlibDecompressError();
  }

  // Reads the next piece of compressed bytes; false when none are left.
  bool TakeInput() {
    if (inLeft_ == 0) return false;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(inLeft_, kInflateInputChunk));
    in_.resize(k);
    if (!ReadAt(s_, inPos_, in_.data(), k)) ThrowPastEnd(inPos_, k);
    inPos_ += k;
    inLeft_ -= k;
    z_.zs.next_in = in_.data();
    z_.zs.avail_in = static_cast<uInt>(k);
    return true;
  }

  // The declared size is out: the deflate stream must end here, and the
  // bytes must have the declared CRC-32.
  void Finish() {
    if (deflated_) {
      z_stream& zs = z_.zs;
      uint8_t extra = 0;
      while (!ended_) {
        if (zs.avail_in == 0) TakeInput();
        zs.next_out = &extra;
        zs.avail_out = 1;
        const uInt inBefore = zs.avail_in;
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (zs.avail_out == 0)
          throw Error(u"ZIP member " + name_ + u": the data inflate to more than the " + Num(total_) +
                      u" bytes declared");
        if (ret == Z_STREAM_END) ended_ = true;
        else if (ret != Z_OK && ret != Z_BUF_ERROR) ZlibDecompressError();
        else if (zs.avail_in == inBefore) NoProgress();
      }
    }
    if (crc_ != crcDeclared_)
      throw Error(u"ZIP member " + name_ + u" is damaged: its data have the CRC-32 " + Hex32(crc_) +
                  u", the package declares " + Hex32(crcDeclared_));
  }

  [[noreturn]] void ThrowEndsEarly(uint64_t at) const {
    throw Error(u"ZIP member " + name_ + u": the data end after " + Num(at) + u" of the " + Num(total_) +
                u" bytes declared");
  }
  [[noreturn]] void ThrowCutShort() const {
    throw Error(u"ZIP member " + name_ + u": its deflate data are cut short (the stream does not end within its " +
                Num(compressed_) + u" bytes)");
  }
  [[noreturn]] void ThrowPastEnd(uint64_t at, size_t n) const {
    throw Error(u"ZIP member " + name_ + u": cannot read " + Num(n) + u" bytes at offset " + Num(at) +
                u" (the file holds " + Num(s_.Size()) + u" bytes)");
  }

  // The inflate state, ended with the reader also when its constructor raises.
  struct ZStream {
    z_stream zs{};
    bool init = false;
    ZStream() = default;
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;
    ~ZStream() {
      if (init) inflateEnd(&zs);
    }
  };

  Stream& s_;
  std::u16string name_;
  bool deflated_ = false;
  bool ended_ = false;  // the deflate stream has ended
  uint64_t inPos_ = 0, inLeft_ = 0, total_ = 0, produced_ = 0;
  uint64_t compressed_ = 0;  // the member's compressed size
  uint32_t crc_ = 0, crcDeclared_ = 0;
  std::vector<uint8_t> in_;
  ZStream z_;
};

// Declared sizes up to this bound are believed at once and allocated in one
// piece; deflate cannot expand data by much more than 1032:1.
bool PlausibleSize(uint64_t declared, uint64_t compressed) { return declared <= compressed * 1100 + 64 * 1024; }

}  // namespace

// ---------------------------------------------------------------- budget

TZipInflateBudget::TZipInflateBudget(uint64_t packageSize)
    : packageSize_(packageSize), limit_(packageSize * kZipInflateRatio + kZipInflateAllowance) {}

static_assert(kZipInflateRatio == 200 && kZipInflateAllowance == uint64_t{256} << 20, "the message names the bound");

void TZipInflateBudget::Charge(const std::u16string& member, uint64_t bytes) {
  uint64_t was = charged_.load(std::memory_order_relaxed);
  do {
    if (bytes > limit_ - was)
      throw Error(u"ZIP member " + member + u" would take what the package inflates to past " + Num(limit_) +
                  u" bytes (200 times its " + Num(packageSize_) + u" bytes plus 256 MiB)");
  } while (!charged_.compare_exchange_weak(was, was + bytes, std::memory_order_relaxed));
}

// ---------------------------------------------------------------- names

std::u16string ZipNormaliseName(std::u16string_view name) {
  std::u16string s(name);
  std::replace(s.begin(), s.end(), u'\\', u'/');
  size_t p = s.find(u":/");
  if (p != std::u16string::npos) s.erase(0, p + 2);
  p = s.find(u"//");
  if (p != std::u16string::npos) {
    s.erase(0, p + 2);
    for (int i = 0; i < 2; ++i) {
      p = s.find(u'/');
      if (p != std::u16string::npos) s.erase(0, p + 1);
    }
  }
  for (char16_t& c : s) c = FoldChar(c);
  return s;
}

// ---------------------------------------------------------------- entry

void TZipcaskEntriesEntry::InitFromCentral() {
  const TCentralDirectoryFile& c = FCentralDirectoryFile;
  FIsEncrypted = (c.GeneralPurposeBitFlag & 0x0001) != 0;
  FIsFolder = (c.ExternalFileAttributes & 0x10) != 0;
  FDate = DosDateTimeToValue(c.LastModFileTimeDate);
  if (c.CompressionMethod == 8 || c.CompressionMethod == 9) {
    switch (c.GeneralPurposeBitFlag & 0x06) {
      case 0: FCompressionType = TZipCompressionType::ctNormal; break;
      case 2: FCompressionType = TZipCompressionType::ctMaximum; break;
      case 4: FCompressionType = TZipCompressionType::ctFast; break;
      default: FCompressionType = TZipCompressionType::ctSuperFast; break;
    }
  } else {
    FCompressionType = TZipCompressionType::ctUnknown;
  }
  FLookupKey = ZipNormaliseName(Name());
}

std::u16string TZipcaskEntriesEntry::Name() const {
  const std::string& n = FCentralDirectoryFile.FileName;
  if (FCentralDirectoryFile.GeneralPurposeBitFlag & 0x0800) return Utf8ToUtf16(n);
  std::u16string out;
  out.reserve(n.size());
  for (char ch : n) out.push_back(static_cast<char16_t>(static_cast<uint8_t>(ch)));
  return out;
}

size_t TZipcaskEntriesEntry::GetCompressedData(Stream& stream, std::vector<uint8_t>& dest) const {
  const uint64_t data = MemberReader::LocateData(*this, stream, Quoted(Name()));
  const size_t n = FCentralDirectoryFile.CompressedSize;  // checked against the stream size
  std::vector<uint8_t> out(n);
  if (!ReadAt(stream, data, out.data(), n))
    throw Error(u"ZIP member " + Quoted(Name()) + u": cannot read its " + Num(n) + u" bytes of data");
  dest = std::move(out);
  return n;
}

void TZipcaskEntriesEntry::ExtractToVector(Stream& stream, std::vector<uint8_t>& dest) const {
  MemberReader r(*this, stream);
  const uint64_t total = r.Total();
  std::vector<uint8_t> out;
  if (!r.Deflated() || PlausibleSize(total, FCentralDirectoryFile.CompressedSize)) {
    out.resize(static_cast<size_t>(total));
    r.Fill(out.data(), out.size());
  } else {
    // An unlikely ratio: grow with the data actually inflated.
    size_t have = 0;
    while (have < total) {
      const size_t next = static_cast<size_t>(std::min<uint64_t>(total, std::max<uint64_t>(have * 2, 1 << 20)));
      out.resize(next);
      r.Fill(out.data() + have, next - have);
      have = next;
    }
  }
  dest = std::move(out);
}

void TZipcaskEntriesEntry::ExtractChunks(Stream& stream, const TZipChunkSink& sink, size_t chunk) const {
  MemberReader r(*this, stream);
  if (chunk == 0) chunk = 256 * 1024;
  uint64_t left = r.Total();
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(chunk, left)));
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, left));
    r.Fill(buf.data(), n);
    left -= n;
    sink(buf.data(), n);
  }
}

void TZipcaskEntriesEntry::ExtractChunksAhead(Stream& stream, const TZipChunkSink& sink, size_t chunk) const {
  TZipPiecePlan plan;
  plan.chunk = chunk;
  ExtractPiecesAhead(stream, plan, [&](size_t, const uint8_t* p, size_t n) { sink(p, n); });
}

void TZipcaskEntriesEntry::ExtractPiecesAhead(Stream& stream, const TZipPiecePlan& plan,
                                              const TZipPieceStep& sink) const {
  const size_t chunk = plan.chunk == 0 ? 256 * 1024 : plan.chunk;
  const uint64_t total = FCentralDirectoryFile.UncompressedSize;
  // A member of one piece is inflated here, in turn.
  TAheadSteps steps;
  steps.ahead = total > chunk;
  steps.mappers = plan.workers;
  steps.ring = plan.ring;
  // The slots are the caller's; the member is opened by the side that
  // fills them, on its first piece.
  std::vector<std::vector<uint8_t>> buf(steps.ahead ? steps.Ring() : 1);
  for (auto& b : buf) b.resize(static_cast<size_t>(std::min<uint64_t>(chunk, total)));
  std::vector<size_t> size(buf.size());
  std::optional<MemberReader> r;
  uint64_t left = 0;
  steps.fill = [&](size_t slot) {
    if (!r) {
      r.emplace(*this, stream);
      left = r->Total();
    }
    if (left == 0) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, left));
    if (buf[slot].size() < n) buf[slot].resize(n);
    r->Fill(buf[slot].data(), n);
    left -= n;
    size[slot] = n;
    return true;
  };
  if (plan.prepare) steps.map = [&](size_t slot) { plan.prepare(slot, buf[slot].data(), size[slot]); };
  steps.drain = [&](size_t slot) { sink(slot, buf[slot].data(), size[slot]); };
  RunAhead(steps);
}

// ---------------------------------------------------------------- entries

void TZipcaskEntries::Clear() {
  FItems.clear();
  FIsZipFile = false;
  FLocalHeaderNumFiles = 0;
}

const TZipcaskEntriesEntry& TZipcaskEntries::operator[](int index) const {
  if (index < 0 || index >= Count())
    throw Error(u"ZIP member index " + Ascii(std::to_string(index)) + u" is out of range (" + Num(FItems.size()) +
                u" members)");
  return FItems[static_cast<size_t>(index)];
}

TZipParseResult TZipcaskEntries::ParseZip(Stream& stream) {
  Clear();
  TZipParseResult r;
  if (FindEndRecord(stream, r.EndOfCentralDir, r.EndOfCentralDirPos)) {
    const TEndOfCentralDir& e = r.EndOfCentralDir;
    r.DirEntries = e.TotalNumberOfEntriesOnThisDisk;
    r.DirSize = e.SizeOfTheCentralDirectory;
    r.DirOffset = e.OffsetOfStartOfCentralDirectory;
    r.Damage = ReadZip64EndRecord(stream, r);
    if (r.Damage.empty()) r.Damage = ReadCentralDirectory(stream, r);
    if (r.Damage.empty()) r.HasBadEntries = !ReadLocalHeaders(stream, r.Damage);
    if (r.Damage.empty()) r.Damage = FindDuplicate();
    FIsZipFile = r.Damage.empty();
    if (!FIsZipFile) FItems.clear();  // nothing is read from a damaged directory
  } else if (uint8_t sig[4]; ReadAt(stream, 0, sig, 4) && HasSig(sig, 3, 4)) {
    // A package cut short (or with its end damaged): the members its
    // directory would list cannot be known, so none is read.
    r.Damage = u"The ZIP package has no end-of-central-directory record (the file of " + Num(stream.Size()) +
               u" bytes is cut short or damaged)";
  }
  r.IsZipFile = FIsZipFile;
  auto budget = std::make_shared<TZipInflateBudget>(stream.Size());
  for (TZipcaskEntriesEntry& e : FItems) e.FBudget = budget;
  return r;
}

std::u16string TZipcaskEntries::ReadZip64EndRecord(Stream& stream, TZipParseResult& r) {
  // The locator sits right before the end record; without one the 32-bit
  // record is the whole story.
  constexpr size_t kLocatorSize = 20, kRecordSize = 56;
  if (r.EndOfCentralDirPos < kLocatorSize) return {};
  uint8_t loc[kLocatorSize];
  const uint64_t locAt = r.EndOfCentralDirPos - kLocatorSize;
  if (!ReadAt(stream, locAt, loc, sizeof loc) || !HasSig(loc, 6, 7)) return {};
  const uint64_t at = LE64(loc + 8);
  uint8_t rec[kRecordSize];
  if (!ReadAt(stream, at, rec, sizeof rec) || !HasSig(rec, 6, 6) || at + kRecordSize > locAt)
    return u"The ZIP package's ZIP64 end record is damaged: its locator at offset " + Num(locAt) +
           u" points to offset " + Num(at) + u", where no ZIP64 end record lies";
  r.Zip64 = true;
  r.DirEntries = LE64(rec + 24);
  r.DirSize = LE64(rec + 40);
  r.DirOffset = LE64(rec + 48);
  return {};
}

namespace {

// Takes the 64-bit values of a ZIP64 extra field (header 0x0001) for the
// central fields that hold their all-ones mark, in the order the format
// gives them; false when the field is missing or too short for them.
bool ApplyZip64Extra(TCentralDirectoryFile& c) {
  const bool usize = c.UncompressedSize == 0xFFFFFFFF, csize = c.CompressedSize == 0xFFFFFFFF,
             offset = c.RelativeOffsetOfLocalHeader == 0xFFFFFFFF;
  if (!usize && !csize && !offset) return true;
  const auto* p = reinterpret_cast<const uint8_t*>(c.ExtraField.data());
  size_t left = c.ExtraField.size();
  while (left >= 4) {
    const uint16_t id = LE16(p), len = LE16(p + 2);
    if (len > left - 4) return false;
    if (id == 0x0001) {
      const uint8_t* q = p + 4;
      size_t have = len;
      for (auto [wanted, field] : {std::pair{usize, &c.UncompressedSize}, std::pair{csize, &c.CompressedSize},
                                   std::pair{offset, &c.RelativeOffsetOfLocalHeader}}) {
        if (!wanted) continue;
        if (have < 8) return false;
        *field = LE64(q);
        q += 8;
        have -= 8;
      }
      return true;
    }
    p += 4 + len;
    left -= 4 + size_t{len};
  }
  return false;
}

}  // namespace

std::u16string TZipcaskEntries::ReadCentralDirectory(Stream& stream, const TZipParseResult& r) {
  uint64_t pos = r.DirOffset;
  const uint64_t count = r.DirEntries;
  auto damaged = [&](uint64_t i, uint64_t at, std::u16string_view what) {
    return u"The ZIP package's central directory is damaged: entry " + Num(i + 1) + u" of " + Num(count) +
           u" at offset " + Num(at) + u" " + std::u16string(what);
  };
  // Each record is read from bytes present before its entry is made, so the
  // list never outgrows the stream whatever the count says.
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t fixed[TCentralDirectoryFile::kFixedSize];
    const uint64_t at = pos;
    if (!ReadAt(stream, pos, fixed, sizeof fixed)) return damaged(i, at, u"runs past the end of the file");
    if (!HasSig(fixed, 1, 2)) return damaged(i, at, u"is no central directory record");
    TZipcaskEntriesEntry e;
    TCentralDirectoryFile& c = e.FCentralDirectoryFile;
    ParseCentralFixed(fixed, c);
    pos += sizeof fixed;
    if (!ReadStringAt(stream, pos, c.FilenameLength, c.FileName)) return damaged(i, at, u"runs past the end of the file");
    pos += c.FilenameLength;
    if (!ReadStringAt(stream, pos, c.ExtraFieldLength, c.ExtraField)) return damaged(i, at, u"runs past the end of the file");
    pos += c.ExtraFieldLength;
    if (!ReadStringAt(stream, pos, c.FileCommentLength, c.FileComment)) return damaged(i, at, u"runs past the end of the file");
    pos += c.FileCommentLength;
    if (!ApplyZip64Extra(c)) return damaged(i, at, u"has no ZIP64 extra field for its 64-bit sizes");
    e.InitFromCentral();
    FItems.push_back(std::move(e));
  }
  return {};
}

bool TZipcaskEntries::ReadLocalHeaders(Stream& stream, std::u16string& damage) {
  bool allFound = true;
  for (TZipcaskEntriesEntry& e : FItems) {
    const uint64_t at = e.FCentralDirectoryFile.RelativeOffsetOfLocalHeader;
    if (!ReadLocalHeader(stream, at, e.FLocalFile)) {
      e.FLocalFile = TLocalFile{};
      allFound = false;
      continue;
    }
    // The header the directory points to must be this member's, not
    // another's read under this name.
    const TLocalFile& lf = e.FLocalFile;
    if (lf.FileName != e.FCentralDirectoryFile.FileName) {
      std::u16string local;
      for (char ch : lf.FileName) local.push_back(static_cast<char16_t>(static_cast<uint8_t>(ch)));
      if ((lf.GeneralPurposeBitFlag & 0x0800) != 0) local = Utf8ToUtf16(lf.FileName);
      if (ZipNormaliseName(local) != e.LookupKey()) {
        damage = u"ZIP member " + Quoted(e.Name()) + u": its local header at offset " + Num(at) + u" names " +
                 Quoted(local);
        return false;
      }
    }
  }
  return allFound;
}

std::u16string TZipcaskEntries::FindDuplicate() const {
  // Two members of one name: which of them a lookup finds decides what is
  // read, so the package is not read at all.
  std::unordered_map<std::u16string_view, size_t> seen;
  seen.reserve(FItems.size());
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::u16string& key = FItems[i].LookupKey();
    if (key.empty() || FItems[i].FIsFolder) continue;
    const auto [it, fresh] = seen.emplace(key, i);
    if (!fresh)
      return u"The ZIP package holds two members named " + Quoted(FItems[i].Name()) + u" (entries " +
             Num(it->second + 1) + u" and " + Num(i + 1) + u" of its central directory)";
  }
  return {};
}

int TZipcaskEntries::IndexOf(std::u16string_view name) const {
  std::u16string key = ZipNormaliseName(name);
  if (key.empty()) return -1;
  if (key[0] == u'/') key.erase(0, 1);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].LookupKey() == key) return static_cast<int>(i);
  return -1;
}

void TZipcaskEntries::ExtractToVector(int index, Stream& stream, std::vector<uint8_t>& dest) const {
  (*this)[index].ExtractToVector(stream, dest);
}

// ---------------------------------------------------------------- archive

void TZipcask::Open(Stream& stream) {
  Close();
  FStream = &stream;
  TZipParseResult r = FEntries.ParseZip(stream);
  FEndOfCentralDir = r.EndOfCentralDir;
  FEndOfCentralDirPos = r.EndOfCentralDirPos;
  FIsZipFile = r.IsZipFile;
  FHasBadEntries = r.HasBadEntries;
  FDamage = std::move(r.Damage);
}

void TZipcask::Close() {
  FEntries.Clear();
  FStream = nullptr;
  FIsZipFile = false;
  FHasBadEntries = false;
  FDamage.clear();
  FEndOfCentralDir = TEndOfCentralDir{};
  FEndOfCentralDirPos = 0;
}

Stream& TZipcask::GetStream() const {
  if (!FStream) throw Error("No ZIP archive is open");
  return *FStream;
}

// ---------------------------------------------------------------- facade

void TXLSZipArchive::LoadFromStream(Stream& stream) { FZip.Open(stream); }

int TXLSZipArchive::Find(std::u16string_view name) const { return FZip.Entries().IndexOf(name); }

void TXLSZipArchive::Read(std::u16string_view name, std::vector<uint8_t>& dest) const {
  const int index = Find(name);
  if (index < 0) throw Error(u"Can not find file " + Quoted(name) + u" in ZIP");
  FZip.Entries().ExtractToVector(index, FZip.GetStream(), dest);
}

std::vector<uint8_t> TXLSZipArchive::ExtractToVector(int index) const {
  std::vector<uint8_t> out;
  FZip.Entries().ExtractToVector(index, FZip.GetStream(), out);
  return out;
}

void TXLSZipArchive::ExtractChunks(int index, const TZipChunkSink& sink, size_t chunk) const {
  FZip.Entries()[index].ExtractChunks(FZip.GetStream(), sink, chunk);
}

std::u16string TXLSZipArchive::GetName(int index) const { return FZip.Entries()[index].Name(); }

}  // namespace rc
