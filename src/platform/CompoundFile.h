// Read-only access to compound documents (structured storage files): the
// header, the sector allocation tables (DIFAT, FAT, mini FAT), the mini
// stream and the directory. Versions 3 (512-byte sectors) and 4 (4096-byte
// sectors) are read.
//
// The document is never copied into memory: only its tables (FAT, mini FAT,
// directory) are loaded, and streams are read from the source on demand.
// Every chain is followed with a visited set and bounded by the sectors the
// source actually holds; a damaged document raises rc::Error with a message
// of the form "Compound file: ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Stream.h"

namespace rc {

// One stream of a compound document, read through the sectors of its chain.
// The chain is resolved once when the stream is opened; a read costs one
// source read per run of contiguous sectors.
class TCompoundStream : public Stream {
 public:
  // unitOffsets[i] is the source offset of the i-th sector (of unitSize
  // bytes) of the stream; they must cover size bytes.
  TCompoundStream(std::shared_ptr<Stream> source, uint32_t unitSize, std::vector<uint64_t> unitOffsets,
                  uint64_t size);

  size_t Read(void* buf, size_t count) override;
  uint64_t Seek(int64_t offset, int origin) override;
  uint64_t Size() const override { return size_; }

 private:
  std::shared_ptr<Stream> source_;
  uint32_t unit_;
  std::vector<uint64_t> offsets_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

class TCompoundFile {
 public:
  // True when the stream starts with the compound document signature
  // D0 CF 11 E0 A1 B1 1A E1 followed by a sane header (version 3 or 4,
  // a byte order mark of FFFE or, swapped, FEFF, 512- or 4096-byte sectors,
  // 64-byte mini sectors) and holds at least the header. The position is restored.
  static bool IsCompoundFile(Stream& s);
  // The same for a file; false when the file cannot be opened.
  static bool IsCompoundFile(const std::u16string& path);

  // Reads the header and tables from a borrowed source, which must outlive
  // this object and every stream opened from it.
  explicit TCompoundFile(Stream& source);
  // Takes ownership of the source; opened streams keep it alive.
  explicit TCompoundFile(std::unique_ptr<Stream> source);
  // Opens a file read-only (no lock is taken). FileOpenError when it cannot
  // be opened.
  static std::unique_ptr<TCompoundFile> Open(const std::u16string& path);

  TCompoundFile(const TCompoundFile&) = delete;
  TCompoundFile& operator=(const TCompoundFile&) = delete;

  // Names of the children of the root storage (streams and storages), in
  // directory order.
  std::vector<std::u16string> TopLevelNames() const;
  // True when a top-level stream of that name exists (case-insensitive).
  bool HasStream(std::u16string_view name) const;
  // Opens a top-level stream by name, compared case-insensitively; nullptr
  // when no stream of that name is a child of the root storage. Several
  // streams of that name raise "Compound file: the root storage holds <n>
  // streams named "<name>"".
  std::unique_ptr<Stream> OpenStream(std::u16string_view name) const;

  uint32_t SectorSize() const { return sectorSize_; }
  uint16_t MajorVersion() const { return major_; }

 private:
  struct TDirEntry {
    std::u16string Name;
    uint8_t Type = 0;  // 0 unused, 1 storage, 2 stream, 5 root
    uint32_t Left = 0, Right = 0, Child = 0;
    uint32_t Start = 0;
    uint64_t Size = 0;
  };

  void Load();
  void ReadHeader();
  void LoadFAT();
  void LoadDirectory();
  void LoadMiniFAT() const;  // on first use: only small streams need it
  void WalkRoot();

  uint64_t SectorOffset(uint32_t sector) const;
  void ReadSector(uint32_t sector, uint8_t* out, const std::u16string& what) const;
  // Follows a FAT chain from start; stops after maxSectors sectors when
  // maxSectors is given, else at the end of chain. what names the chain in
  // messages.
  std::vector<uint32_t> FatChain(uint32_t start, const std::u16string& what, size_t maxSectors = SIZE_MAX) const;
  std::vector<uint32_t> MiniChain(uint32_t start, const std::u16string& what, size_t maxSectors) const;

  std::shared_ptr<Stream> source_;
  uint64_t fileSize_ = 0;
  uint16_t major_ = 0;
  uint32_t sectorSize_ = 512;
  uint32_t sectorShift_ = 9;
  uint32_t sectorCount_ = 0;  // sectors present in the file (last may be short)
  uint32_t numFatSectors_ = 0;
  uint32_t firstDirSector_ = 0;
  uint32_t firstMiniFatSector_ = 0;
  uint32_t numMiniFatSectors_ = 0;
  uint32_t firstDifatSector_ = 0;
  uint32_t numDifatSectors_ = 0;
  std::vector<uint32_t> headerDifat_;

  std::vector<uint32_t> fat_;
  std::vector<TDirEntry> dir_;
  std::vector<uint32_t> topLevel_;  // directory indexes of the root's children
  mutable bool miniLoaded_ = false;
  mutable std::vector<uint32_t> miniFat_;
  mutable std::vector<uint64_t> miniStreamOffsets_;  // source offset of every 64-byte mini sector
};

}  // namespace rc
