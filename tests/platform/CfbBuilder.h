// Builds compound documents in memory for tests: FAT sectors first, the
// directory, a mini FAT and mini stream for streams under 4096 bytes, and
// the larger streams in ordinary sectors. The image records where its
// tables lie so that a test can damage them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rc::test {

// A name takes at most 31 characters: BuildCfb writes it with its terminator into 64 bytes, and
// the length field follows directly.
struct CfbStream {
  std::u16string Name;
  std::vector<uint8_t> Data;
};

// Holds the finished file and the offsets of its tables. The setters below overwrite single fields
// after the build and adjust nothing else, which is how a test makes one table contradict the
// others.
struct CfbImage {
  std::vector<uint8_t> Bytes;
  uint32_t SectorSize = 512;
  uint64_t FatOffset = 0;
  // Stays 0 when no stream lies in the mini stream; SetMiniFat would then write into the header.
  uint64_t MiniFatOffset = 0;
  uint64_t DirOffset = 0;
  // Counts in 64-byte mini sectors where InMini is set and in ordinary sectors otherwise. An empty
  // stream has kEnd here and InMini true.
  std::vector<uint32_t> Start;  // first (mini) sector of each stream, in order
  std::vector<bool> InMini;     // whether each stream lies in the mini stream

  // The header fills a whole sector before sector 0, so with 512-byte sectors sector 1 begins at
  // byte 1024.
  uint64_t SectorOffset(uint32_t s) const { return (static_cast<uint64_t>(s) + 1) * SectorSize; }
  // Writes little-endian whatever the host's byte order. The offset is not checked, so all four
  // bytes must lie inside Bytes.
  void Put32(uint64_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void SetHeader32(size_t off, uint32_t v) { Put32(off, v); }
  void SetFat(uint32_t index, uint32_t v) { Put32(FatOffset + 4ull * index, v); }
  void SetMiniFat(uint32_t index, uint32_t v) { Put32(MiniFatOffset + 4ull * index, v); }
  // Directory entry fields: 68 left, 72 right, 76 child, 116 start, 120 size.
  void SetDir(uint32_t entry, size_t field, uint32_t v) { Put32(DirOffset + 128ull * entry + field, v); }
};

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;

// Works in two passes: the first counts sectors so that the FAT size and every start are settled,
// the second fills the tables and copies the data. The shift is 9 or 12, for sectors of 512 or
// 4096 bytes.
inline CfbImage BuildCfb(const std::vector<CfbStream>& streams, uint32_t shift = 9) {
  CfbImage img;
  const uint32_t ss = 1u << shift;
  img.SectorSize = ss;
  const uint32_t entries = 1 + static_cast<uint32_t>(streams.size());
  // Rounds up to whole sectors: four streams and the root make 5 entries or 640 bytes, which is
  // two sectors of 512 but one of 4096.
  const uint32_t dirSectors = (entries * 128 + ss - 1) / ss;

  // Mini stream layout.
  uint32_t miniSectors = 0;
  for (const auto& s : streams) {
    const bool mini = s.Data.size() < 4096;
    img.InMini.push_back(mini);
    if (mini && !s.Data.empty()) miniSectors += static_cast<uint32_t>((s.Data.size() + 63) / 64);
  }
  const uint32_t miniBytes = miniSectors * 64;
  const uint32_t miniContainerSectors = (miniBytes + ss - 1) / ss;
  const bool haveMini = miniSectors > 0;

  // Sectors 0 .. fatSectors-1 hold the FAT (at most 109, all listed in
  // the header).
  uint32_t bigSectors = 0;
  for (size_t i = 0; i < streams.size(); ++i)
    if (!img.InMini[i]) bigSectors += static_cast<uint32_t>((streams[i].Data.size() + ss - 1) / ss);
  // The mini FAT gets one sector at most. With 512-byte sectors that is 128 entries, so the small
  // streams together may take no more than 128 mini sectors.
  const uint32_t others = dirSectors + (haveMini ? 1 : 0) + miniContainerSectors + bigSectors;
  // The FAT must also describe its own sectors, so its size depends on itself; the loop adds
  // sectors until the entries cover both.
  uint32_t fatSectors = 1;
  while (fatSectors * (ss / 4) < fatSectors + others) ++fatSectors;

  // From here next is the first unassigned sector. The order is FAT, directory, mini FAT, mini
  // stream, then the larger streams as the second pass meets them.
  uint32_t next = fatSectors;
  const uint32_t firstDir = next;
  next += dirSectors;
  const uint32_t miniFatSector = haveMini ? next++ : kEnd;
  const uint32_t firstMiniContainer = haveMini ? next : kEnd;
  next += miniContainerSectors;

  std::vector<uint32_t> fat(static_cast<size_t>(fatSectors) * (ss / 4), kFree);
  // Links count consecutive sectors: chain(6, 3) sets 6 to 7, 7 to 8 and 8 to kEnd. A count of 0
  // writes nothing.
  auto chain = [&](uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) fat[first + i] = i + 1 < count ? first + i + 1 : kEnd;
  };
  for (uint32_t i = 0; i < fatSectors; ++i) fat[i] = kFatSect;
  chain(firstDir, dirSectors);
  if (haveMini) {
    chain(miniFatSector, 1);
    chain(firstMiniContainer, miniContainerSectors);
  }

  std::vector<uint32_t> miniFat(ss / 4, kFree);
  std::vector<uint8_t> miniData(static_cast<size_t>(miniContainerSectors) * ss, 0);
  std::vector<std::vector<uint8_t>> bigData;
  std::vector<uint32_t> bigStart;
  uint32_t miniNext = 0;
  for (size_t i = 0; i < streams.size(); ++i) {
    const auto& d = streams[i].Data;
    if (d.empty()) {
      img.Start.push_back(kEnd);
    } else if (img.InMini[i]) {
      const uint32_t n = static_cast<uint32_t>((d.size() + 63) / 64);
      img.Start.push_back(miniNext);
      // The same linking as chain, but in mini sector numbers and in the mini FAT.
      for (uint32_t k = 0; k < n; ++k) miniFat[miniNext + k] = k + 1 < n ? miniNext + k + 1 : kEnd;
      std::memcpy(miniData.data() + 64ull * miniNext, d.data(), d.size());
      miniNext += n;
    } else {
      const uint32_t n = static_cast<uint32_t>((d.size() + ss - 1) / ss);
      img.Start.push_back(next);
      chain(next, n);
      next += n;
    }
  }

  const uint32_t totalSectors = next;
  // The extra sector is the header. Zero filling also supplies the padding after each stream and
  // the terminators of the directory names.
  img.Bytes.assign(static_cast<size_t>(totalSectors + 1) * ss, 0);
  uint8_t* h = img.Bytes.data();
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(h, sig, 8);
  auto put16 = [&](uint64_t off, uint16_t v) {
    img.Bytes[off] = static_cast<uint8_t>(v);
    img.Bytes[off + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(24, 0x3E);
  put16(26, shift == 12 ? 4 : 3);
  put16(28, 0xFFFE);
  put16(30, static_cast<uint16_t>(shift));
  put16(32, 6);
  img.Put32(40, shift == 12 ? dirSectors : 0);
  img.Put32(44, fatSectors);
  img.Put32(48, firstDir);
  img.Put32(56, 4096);
  img.Put32(60, miniFatSector);
  img.Put32(64, haveMini ? 1 : 0);
  img.Put32(68, kEnd);
  img.Put32(72, 0);
  // The FAT occupies the first sectors, so slot i simply names sector i. The 109 slots end at byte
  // 512.
  for (uint32_t i = 0; i < 109; ++i) img.Put32(76 + 4 * i, i < fatSectors ? i : kFree);

  img.FatOffset = img.SectorOffset(0);
  for (size_t i = 0; i < fat.size(); ++i) img.Put32(img.FatOffset + 4 * i, fat[i]);

  img.DirOffset = img.SectorOffset(firstDir);
  auto entry = [&](uint32_t idx, const std::u16string& name, uint8_t type, uint32_t right, uint32_t child,
                   uint32_t start, uint32_t size) {
    const uint64_t e = img.DirOffset + 128ull * idx;
    for (size_t k = 0; k < name.size(); ++k) put16(e + 2 * k, name[k]);
    // The length is in bytes and includes the terminator: "Root Entry" has 10 characters and gives
    // 22.
    put16(e + 64, static_cast<uint16_t>(name.empty() ? 0 : 2 * (name.size() + 1)));
    img.Bytes[e + 66] = type;
    img.Bytes[e + 67] = 1;  // black
    img.Put32(e + 68, kFree);
    img.Put32(e + 72, right);
    img.Put32(e + 76, child);
    img.Put32(e + 116, start);
    img.Put32(e + 120, size);
  };
  // Blanks each slot of the directory sectors first, so that those left over after the last stream
  // read as unused entries.
  for (uint32_t i = 0; i < dirSectors * ss / 128; ++i) entry(i, u"", 0, kFree, kFree, 0, 0);
  // The root entry locates the mini stream. Its size is the exact number of mini sector bytes, not
  // rounded up to the container's sectors.
  entry(0, u"Root Entry", 5, kFree, streams.empty() ? kFree : 1, firstMiniContainer, miniBytes);
  // Siblings form a plain list through their right links, in input order and not sorted by name.
  // With three streams entry 1 leads to 2, 2 to 3, and 3 to kFree.
  for (uint32_t i = 0; i < streams.size(); ++i)
    entry(i + 1, streams[i].Name, 2, i + 2 < entries ? i + 2 : kFree, kFree, img.Start[i],
          static_cast<uint32_t>(streams[i].Data.size()));

  if (haveMini) {
    img.MiniFatOffset = img.SectorOffset(miniFatSector);
    for (size_t i = 0; i < miniFat.size(); ++i) img.Put32(img.MiniFatOffset + 4 * i, miniFat[i]);
    std::memcpy(img.Bytes.data() + img.SectorOffset(firstMiniContainer), miniData.data(), miniData.size());
  }
  for (size_t i = 0; i < streams.size(); ++i)
    if (!img.InMini[i] && !streams[i].Data.empty())
      std::memcpy(img.Bytes.data() + img.SectorOffset(img.Start[i]), streams[i].Data.data(), streams[i].Data.size());
  return img;
}

// Deterministic filler bytes.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  // Equal arguments give equal bytes. The output takes bits 16 to 23 because the low bits of such
  // a generator repeat after short periods.
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace rc::test
