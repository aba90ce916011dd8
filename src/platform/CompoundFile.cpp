/*
 * Reads the streams in the root storage of a compound file (the OLE2 container) from a seekable
 * Stream. Loading runs in a fixed order because each step uses what the one before left: header,
 * FAT, directory, then the walk that lists the root's children. Opening a stream turns its sector
 * chain into a list of absolute offsets, and reads then go through that list without returning to
 * the FAT. The mini stream and its FAT are loaded when the first small, non-empty stream is
 * opened. The file object and its streams share one source and its position, so each read seeks
 * first.
 */
#include "platform/CompoundFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/ByteCursor.h"
#include "platform/CaseFold.h"
#include "platform/Error.h"
#include "platform/Utf.h"

namespace rc {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kHeaderSize = 512;
// The highest value that is still a sector number; those above it are marks such as end of chain,
// so the chain walks test for them before using a value as an index.
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Marks an absent link in the directory; the chain walks also use it as "no previous sector yet".
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint32_t kDirEntrySize = 128;
// 109 entries of 4 bytes from offset 76 end at 76 + 436 = 512, exactly the end of the header.
constexpr uint32_t kHeaderDifatCount = 109;

std::u16string Num(uint64_t v) { return Ascii(std::to_string(v)); }

std::u16string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return Ascii(buf);
}

[[noreturn]] void Fail(const std::u16string& what) { throw Error(u"Compound file: " + what); }

// Storage names compare without regard to letter case.
bool SameName(std::u16string_view a, std::u16string_view b) { return EqualIgnoreCase(a, b); }

// Checks the fixed part of a header; returns an empty text when sane,
// otherwise what is wrong.
std::u16string CheckHeader(const uint8_t* h) {
  if (std::memcmp(h, kSignature, sizeof kSignature) != 0) return u"signature D0 CF 11 E0 A1 B1 1A E1 not found";
  const uint16_t major = LE16(h + 26);
  if (major != 3 && major != 4) return u"unsupported major version " + Num(major) + u" at offset 26";
  // The byte order field decides nothing (every field is little-endian);
  // some writers store its two bytes swapped.
  const uint16_t order = LE16(h + 28);
  if (order != 0xFFFE && order != 0xFEFF) return u"byte order mark " + Num(order) + u" at offset 28 (expected 65534)";
  const uint16_t shift = LE16(h + 30);
  if (shift != 9 && shift != 12) return u"sector shift " + Num(shift) + u" at offset 30 (expected 9 or 12)";
  const uint16_t mini = LE16(h + 32);
  // Shift 6 means 64 bytes, which is why the rest of the code can use kMiniSectorSize instead of a
  // value from the header.
  if (mini != 6) return u"mini sector shift " + Num(mini) + u" at offset 32 (expected 6)";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// TCompoundStream

TCompoundStream::TCompoundStream(std::shared_ptr<Stream> source, uint32_t unitSize, std::vector<uint64_t> unitOffsets,
                                 uint64_t size)
    : source_(std::move(source)), unit_(unitSize), offsets_(std::move(unitOffsets)), size_(size) {}

// Fetches neighbouring units with one source read. With 512-byte units at 1024, 1536 and 4096,
// reading 1200 bytes from position 100 starts at 1124 with a run of 412, grows it to 924 because
// 1536 follows 1024 directly, then takes the last 276 bytes from 4096.
size_t TCompoundStream::Read(void* buf, size_t count) {
  if (pos_ >= size_ || count == 0) return 0;
  // Cutting the request at size_ keeps idx inside offsets_, provided the list has a unit for every
  // started unit of the size, as OpenStream builds it.
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - pos_));
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < count) {
    size_t idx = static_cast<size_t>(pos_ / unit_);
    const uint32_t within = static_cast<uint32_t>(pos_ % unit_);
    const uint64_t runStart = offsets_[idx] + within;
    uint64_t runLen = unit_ - within;
    // Extend over sectors that follow each other in the source.
    while (runLen < count - done && idx + 1 < offsets_.size() && offsets_[idx + 1] == offsets_[idx] + unit_) {
      ++idx;
      runLen += unit_;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(runLen, count - done));
    // An absolute seek for each run, since another stream on the same source may have moved its
    // position in between.
    source_->Seek(static_cast<int64_t>(runStart), 0);
    const size_t got = source_->Read(out + done, take);
    done += got;
    // Advanced by what really arrived before the check below, so the reported offset is that of
    // the first missing byte.
    pos_ += got;
    if (got < take) Fail(u"stream data at offset " + Num(runStart + got) + u" lies beyond the end of the file");
  }
  return done;
}

// Any origin other than 0 or 1 counts from the end. The result is held within 0 and size_: in a
// stream of 100 bytes, 10 past the end gives 100.
uint64_t TCompoundStream::Seek(int64_t offset, int origin) {
  const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : static_cast<int64_t>(size_);
  int64_t p = base + offset;
  if (p < 0) p = 0;
  pos_ = std::min<uint64_t>(static_cast<uint64_t>(p), size_);
  return pos_;
}

// ---------------------------------------------------------------------------
// TCompoundFile

bool TCompoundFile::IsCompoundFile(Stream& s) {
  const uint64_t saved = s.Position();
  bool ok = false;
  if (s.Size() >= kHeaderSize) {
    uint8_t h[kHeaderSize];
    s.Seek(0, 0);
    // Only the fixed header fields are looked at, so true does not promise that Load succeeds; the
    // mini stream cutoff, for one, is tested only in ReadHeader.
    ok = s.Read(h, sizeof h) == sizeof h && CheckHeader(h).empty();
  }
  s.Seek(static_cast<int64_t>(saved), 0);
  return ok;
}

bool TCompoundFile::IsCompoundFile(const std::u16string& path) {
  try {
    FileStream f(path);
    return IsCompoundFile(f);
  } catch (const Error&) {
    // An Error while opening or reading the file counts as "not a compound file"; other exceptions
    // pass through.
    return false;
  }
}

// The source is borrowed: the empty deleter leaves it to the caller, who must keep it alive as
// long as this object and every stream opened from it.
TCompoundFile::TCompoundFile(Stream& source) : source_(&source, [](Stream*) {}) { Load(); }

// The source is owned, and shared with the streams opened later, so those may outlive this object.
TCompoundFile::TCompoundFile(std::unique_ptr<Stream> source) : source_(std::move(source)) { Load(); }

std::unique_ptr<TCompoundFile> TCompoundFile::Open(const std::u16string& path) {
  return std::make_unique<TCompoundFile>(std::make_unique<FileStream>(path));
}

void TCompoundFile::Load() {
  fileSize_ = source_->Size();
  ReadHeader();
  LoadFAT();
  LoadDirectory();
  WalkRoot();
}

void TCompoundFile::ReadHeader() {
  uint8_t h[kHeaderSize];
  source_->Seek(0, 0);
  if (fileSize_ < kHeaderSize || source_->Read(h, sizeof h) != sizeof h)
    Fail(u"the file holds " + Num(fileSize_) + u" bytes, too few for a 512-byte header");
  const std::u16string bad = CheckHeader(h);
  if (!bad.empty()) Fail(bad);
  major_ = LE16(h + 26);
  sectorShift_ = LE16(h + 30);
  // CheckHeader has limited the shift to 9 or 12, so a sector is 512 or 4096 bytes.
  sectorSize_ = 1u << sectorShift_;
  const uint32_t cutoff = LE32(h + 56);
  // OpenStream chooses between FAT and mini FAT by the constant, so a file with another cutoff
  // would have its streams looked up in the wrong table.
  if (cutoff != kMiniStreamCutoff) Fail(u"mini stream cutoff " + Num(cutoff) + u" at offset 56 (expected 4096)");
  numFatSectors_ = LE32(h + 44);
  firstDirSector_ = LE32(h + 48);
  firstMiniFatSector_ = LE32(h + 60);
  numMiniFatSectors_ = LE32(h + 64);
  firstDifatSector_ = LE32(h + 68);
  numDifatSectors_ = LE32(h + 72);
  headerDifat_.clear();
  for (uint32_t i = 0; i < kHeaderDifatCount; ++i) headerDifat_.push_back(LE32(h + 76 + 4 * i));

  // The header occupies the first sector; a short last sector still counts.
  const uint64_t body = fileSize_ > sectorSize_ ? fileSize_ - sectorSize_ : 0;
  // Rounded up: 1300 bytes with 512-byte sectors leave a body of 788, hence sectors 0 and 1, the
  // second only 276 bytes long. The cap keeps the count within 32 bits and reserved marks out of
  // the range of valid sectors.
  sectorCount_ = static_cast<uint32_t>(std::min<uint64_t>((body + sectorSize_ - 1) / sectorSize_, kMaxRegSect + 1ull));
}

uint64_t TCompoundFile::SectorOffset(uint32_t sector) const {
  // The + 1 steps over the header's sector: sector 2 of 512 bytes starts at 1536. Widening before
  // the shift keeps offsets beyond 4 GB intact.
  return (static_cast<uint64_t>(sector) + 1) << sectorShift_;
}

// out must have room for sectorSize_ bytes. A short last sector passes the range check but fails
// on the read, because tables and directory need whole sectors; only stream data may end in a
// short one.
void TCompoundFile::ReadSector(uint32_t sector, uint8_t* out, const std::u16string& what) const {
  if (sector >= sectorCount_) Fail(u"sector " + Num(sector) + u" of " + what + u" lies beyond the end of the file");
  const uint64_t off = SectorOffset(sector);
  source_->Seek(static_cast<int64_t>(off), 0);
  if (source_->Read(out, sectorSize_) != sectorSize_)
    Fail(u"sector " + Num(sector) + u" of " + what + u" at offset " + Num(off) + u" is cut short by the end of the file");
}

void TCompoundFile::LoadFAT() {
  // Checked before anything is sized from the declared count, so a damaged header cannot cause a
  // huge allocation.
  if (numFatSectors_ > sectorCount_)
    Fail(u"the header declares " + Num(numFatSectors_) + u" FAT sectors, but the file holds only " +
         Num(sectorCount_) + u" sectors");
  std::vector<uint32_t> fatSectors;
  for (uint32_t i = 0; i < kHeaderDifatCount && fatSectors.size() < numFatSectors_; ++i)
    fatSectors.push_back(headerDifat_[i]);

  // Further FAT sector numbers come from the DIFAT chain.
  const uint32_t perSector = sectorSize_ / 4;
  std::vector<uint8_t> buf(sectorSize_);
  std::vector<bool> seen(sectorCount_);
  uint32_t cur = firstDifatSector_;
  // Not entered when the header's own 109 entries suffice; the first DIFAT sector is then never
  // looked at.
  while (fatSectors.size() < numFatSectors_) {
    if (cur == kEndOfChain || cur > kMaxRegSect)
      Fail(u"the DIFAT ends after " + Num(fatSectors.size()) + u" of " + Num(numFatSectors_) + u" FAT sectors");
    if (cur >= sectorCount_) Fail(u"DIFAT chain points to sector " + Num(cur) + u" beyond the end of the file");
    if (seen[cur]) Fail(u"DIFAT chain loops at sector " + Num(cur));
    seen[cur] = true;
    ReadSector(cur, buf.data(), u"the DIFAT");
    // The last entry of a DIFAT sector is the link to the next one, so a 512-byte sector yields
    // 127 FAT sector numbers, not 128.
    for (uint32_t i = 0; i + 1 < perSector && fatSectors.size() < numFatSectors_; ++i)
      fatSectors.push_back(LE32(buf.data() + 4 * i));
    cur = LE32(buf.data() + 4 * (perSector - 1));
  }

  fat_.clear();
  fat_.reserve(static_cast<size_t>(fatSectors.size()) * perSector);  // bounded by the sectors present
  for (size_t i = 0; i < fatSectors.size(); ++i) {
    ReadSector(fatSectors[i], buf.data(), u"the FAT (FAT sector " + Num(i) + u")");
    // The sectors are joined in DIFAT order, so that fat_[n] holds the sector following sector n.
    for (uint32_t k = 0; k < perSector; ++k) fat_.push_back(LE32(buf.data() + 4 * k));
  }
}

// Follows the links from start: with fat_[5] = 7 and fat_[7] the end mark, start 5 gives 5, 7. A
// start that is itself the end mark gives an empty chain. The walk stops quietly at maxSectors,
// and a chain may also end sooner, so callers who need a certain length must compare it.
std::vector<uint32_t> TCompoundFile::FatChain(uint32_t start, const std::u16string& what, size_t maxSectors) const {
  std::vector<uint32_t> chain;
  std::vector<bool> seen(sectorCount_);
  uint32_t prev = kNoStream;
  uint32_t cur = start;
  while (cur != kEndOfChain && chain.size() < maxSectors) {
    if (cur > kMaxRegSect)
      Fail(u"FAT chain of " + what + u" holds the reserved value " + Hex8(cur) +
           (prev == kNoStream ? std::u16string(u" as its first sector") : u" after sector " + Num(prev)));
    if (cur >= sectorCount_)
      Fail(u"FAT chain of " + what + u" points to sector " + Num(cur) + u" beyond the end of the file");
    // The FAT may describe fewer sectors than the file holds; without this test the lookup below
    // would run past fat_.
    if (cur >= fat_.size()) Fail(u"FAT chain of " + what + u" reaches sector " + Num(cur) + u", which the FAT does not cover");
    // As no sector may come twice, even a damaged chain ends after at most sectorCount_ steps.
    if (seen[cur]) Fail(u"FAT chain of " + what + u" loops at sector " + Num(cur));
    seen[cur] = true;
    chain.push_back(cur);
    prev = cur;
    cur = fat_[cur];
  }
  return chain;
}

// Every entry is kept, unused ones too, because Left, Right and Child are entry numbers and must
// match the index in dir_.
void TCompoundFile::LoadDirectory() {
  const std::vector<uint32_t> chain = FatChain(firstDirSector_, u"the directory");
  std::vector<uint8_t> buf(sectorSize_);
  const uint32_t perSector = sectorSize_ / kDirEntrySize;
  dir_.clear();
  for (uint32_t sector : chain) {
    ReadSector(sector, buf.data(), u"the directory");
    for (uint32_t k = 0; k < perSector; ++k) {
      const uint8_t* e = buf.data() + k * kDirEntrySize;
      TDirEntry d;
      const uint16_t nameBytes = LE16(e + 64);
      // The name field is 64 bytes, so a larger declared length is cut to 32 characters. The
      // length normally includes the closing zero: "Book" declares 10 bytes, and the loop below
      // stops at the fifth character.
      const size_t chars = std::min<size_t>(nameBytes / 2, 32);
      for (size_t i = 0; i < chars; ++i) {
        const char16_t c = LE16(e + 2 * i);
        if (c == 0) break;
        d.Name.push_back(c);
      }
      d.Type = e[66];
      d.Left = LE32(e + 68);
      d.Right = LE32(e + 72);
      d.Child = LE32(e + 76);
      d.Start = LE32(e + 116);
      // Version 3 files may leave garbage in the high half of the size.
      d.Size = major_ == 3 ? LE32(e + 120) : (static_cast<uint64_t>(LE32(e + 124)) << 32 | LE32(e + 120));
      dir_.push_back(std::move(d));
    }
  }
  // WalkRoot and LoadMiniFAT use dir_[0] without a further test and rely on this one.
  if (dir_.empty() || dir_[0].Type != 5) Fail(u"the directory has no root entry (directory entry 0)");
}

void TCompoundFile::WalkRoot() {
  // In-order walk of the root's child tree (the directory's red-black tree
  // of siblings), guarded against loops and stray references.
  topLevel_.clear();
  std::vector<bool> seen(dir_.size());
  // The root counts as visited, so a link back to entry 0 is reported as a loop.
  seen[0] = true;
  std::vector<uint32_t> stack;
  // Must run before dir_[id] is touched: it proves the number is in range and new. from serves
  // only the message.
  auto enter = [&](uint32_t id, uint32_t from) {
    if (id >= dir_.size())
      Fail(u"directory entry " + Num(from) + u" refers to entry " + Num(id) + u", beyond the " + Num(dir_.size()) +
           u" entries present");
    if (seen[id]) Fail(u"directory loops at entry " + Num(id) + u" (reached again from entry " + Num(from) + u")");
    seen[id] = true;
  };
  uint32_t from = 0;
  uint32_t cur = dir_[0].Child;
  while (cur != kNoStream || !stack.empty()) {
    // Goes left as far as possible, stacking entries on the way. If the root's child is 3, with 1
    // to its left and 4 to its right, the list becomes 1, 3, 4.
    while (cur != kNoStream) {
      enter(cur, from);
      stack.push_back(cur);
      from = cur;
      cur = dir_[cur].Left;
    }
    cur = stack.back();
    stack.pop_back();
    // Type 1 is a storage, 2 a stream. Other types are left out, though their siblings are still
    // visited. The Child of a storage is not followed, so nested entries do not appear.
    if (dir_[cur].Type == 1 || dir_[cur].Type == 2) topLevel_.push_back(cur);
    from = cur;
    cur = dir_[cur].Right;
  }
}

void TCompoundFile::LoadMiniFAT() const {
  if (miniLoaded_) return;
  const TDirEntry& root = dir_[0];
  // The root entry's own Start and Size describe the mini stream, which is stored in ordinary
  // sectors.
  const uint64_t need = (root.Size + sectorSize_ - 1) / sectorSize_;
  const std::vector<uint32_t> chain = FatChain(root.Start, u"the mini stream", static_cast<size_t>(std::min<uint64_t>(need, SIZE_MAX)));
  if (static_cast<uint64_t>(chain.size()) * sectorSize_ < root.Size)
    Fail(u"the mini stream declares " + Num(root.Size) + u" bytes, but its FAT chain holds only " +
         Num(static_cast<uint64_t>(chain.size()) * sectorSize_));
  const uint64_t miniCount = root.Size / kMiniSectorSize;
  const uint32_t perSector = sectorSize_ / kMiniSectorSize;
  miniStreamOffsets_.clear();
  // Locates each mini sector in the file. With 512-byte sectors, 8 fit in one, so mini sector 19
  // lies in the third sector of the chain (19 / 8 = 2), 3 * 64 = 192 bytes in.
  for (uint64_t k = 0; k < miniCount; ++k)
    miniStreamOffsets_.push_back(SectorOffset(chain[static_cast<size_t>(k / perSector)]) +
                                 (k % perSector) * kMiniSectorSize);

  const std::vector<uint32_t> fatChain = FatChain(firstMiniFatSector_, u"the mini FAT");
  std::vector<uint8_t> buf(sectorSize_);
  miniFat_.clear();
  for (uint32_t sector : fatChain) {
    ReadSector(sector, buf.data(), u"the mini FAT");
    for (uint32_t k = 0; k < sectorSize_ / 4; ++k) miniFat_.push_back(LE32(buf.data() + 4 * k));
  }
  // Set last: if anything above raised an error, the next call starts again from cleared lists.
  miniLoaded_ = true;
}

// The counterpart of FatChain for mini sectors, whose numbers count within the mini stream, not
// the file. LoadMiniFAT must have run; before it both tables are empty and any sector number is
// refused.
std::vector<uint32_t> TCompoundFile::MiniChain(uint32_t start, const std::u16string& what, size_t maxSectors) const {
  std::vector<uint32_t> chain;
  std::vector<bool> seen(miniStreamOffsets_.size());
  uint32_t prev = kNoStream;
  uint32_t cur = start;
  while (cur != kEndOfChain && chain.size() < maxSectors) {
    if (cur > kMaxRegSect)
      Fail(u"mini FAT chain of " + what + u" holds the reserved value " + Hex8(cur) +
           (prev == kNoStream ? std::u16string(u" as its first sector") : u" after mini sector " + Num(prev)));
    if (cur >= miniStreamOffsets_.size())
      Fail(u"mini FAT chain of " + what + u" points to mini sector " + Num(cur) + u" beyond the end of the mini stream");
    if (cur >= miniFat_.size())
      Fail(u"mini FAT chain of " + what + u" reaches mini sector " + Num(cur) + u", which the mini FAT does not cover");
    if (seen[cur]) Fail(u"mini FAT chain of " + what + u" loops at mini sector " + Num(cur));
    seen[cur] = true;
    chain.push_back(cur);
    prev = cur;
    cur = miniFat_[cur];
  }
  return chain;
}

// Storages and streams together, in the order of the walk; a name held by several entries appears
// several times.
std::vector<std::u16string> TCompoundFile::TopLevelNames() const {
  std::vector<std::u16string> names;
  for (uint32_t id : topLevel_) names.push_back(dir_[id].Name);
  return names;
}

// Storages do not count. True also when several streams share the name, a case in which OpenStream
// raises an error.
bool TCompoundFile::HasStream(std::u16string_view name) const {
  for (uint32_t id : topLevel_)
    if (dir_[id].Type == 2 && SameName(dir_[id].Name, name)) return true;
  return false;
}

// Returns nullptr when no stream has the name; damage is raised as an Error. The whole chain is
// resolved and checked here, but no stream data is read yet.
std::unique_ptr<Stream> TCompoundFile::OpenStream(std::u16string_view name) const {
  const TDirEntry* entry = nullptr;
  size_t found = 0;
  for (uint32_t id : topLevel_)
    if (dir_[id].Type == 2 && SameName(dir_[id].Name, name)) {
      if (!entry) entry = &dir_[id];
      ++found;
    }
  if (!entry) return nullptr;
  // Which of several streams of one name is the real one cannot be told:
  // reading the first would read from a place the file may not mean.
  if (found > 1)
    Fail(u"the root storage holds " + Num(found) + u" streams named \"" + std::u16string(name) + u"\"");

  const std::u16string what = u"stream \"" + entry->Name + u"\"";
  const uint64_t size = entry->Size;
  // The size alone decides where Start points: below 4096 bytes it is a mini sector number, from
  // 4096 on an ordinary sector number.
  const bool mini = size < kMiniStreamCutoff;
  const uint32_t unit = mini ? kMiniSectorSize : sectorSize_;
  // Rounded up without overflow: a version 4 size may come near 2^64.
  const uint64_t need = size / unit + (size % unit != 0);
  std::vector<uint64_t> offsets;
  // An empty stream needs no units; its Start is ignored and the offset list stays empty.
  if (need > 0) {
    if (mini) {
      // Has to come before MiniChain and before miniStreamOffsets_ is used.
      LoadMiniFAT();
      // A chain longer than the size needs is accepted and its surplus not followed; only one that
      // is too short is an error.
      const std::vector<uint32_t> chain = MiniChain(entry->Start, what, static_cast<size_t>(need));
      if (chain.size() < need)
        Fail(what + u" declares " + Num(size) + u" bytes, but its mini FAT chain holds only " +
             Num(static_cast<uint64_t>(chain.size()) * unit));
      for (uint32_t c : chain) offsets.push_back(miniStreamOffsets_[c]);
    } else {
      const std::vector<uint32_t> chain = FatChain(entry->Start, what, static_cast<size_t>(need));
      if (chain.size() < need)
        Fail(what + u" declares " + Num(size) + u" bytes, but its FAT chain holds only " +
             Num(static_cast<uint64_t>(chain.size()) * unit));
      for (uint32_t c : chain) offsets.push_back(SectorOffset(c));
    }
    // Only the file's last sector may be short; the stream must not need
    // the part of it that is missing.
    for (size_t i = 0; i < offsets.size(); ++i) {
      // Full units except perhaps the last: a 1000-byte stream has 16 mini sectors, and for i = 15
      // only 1000 - 960 = 40 bytes must exist.
      const uint64_t bytes = std::min<uint64_t>(unit, size - static_cast<uint64_t>(i) * unit);
      if (offsets[i] + bytes > fileSize_)
        Fail(what + u" is cut short: its data at offset " + Num(offsets[i]) + u" lies beyond the end of the file");
    }
  }
  return std::make_unique<TCompoundStream>(source_, unit, std::move(offsets), size);
}

}  // namespace rc
