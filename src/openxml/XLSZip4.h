// Read-only access to the ZIP package of an Open XML workbook: lists the
// members from the central directory, finds a member by its part name and
// extracts it, inflated.
//
// Supported: single-disk archives, with 32-bit sizes and offsets or with
// ZIP64 records (the ZIP64 end record through its locator, 64-bit sizes
// and offsets from the ZIP64 extra field of a central record), members
// stored (method 0) or deflated (method 8), no encryption.
//
// Stream position: the archive reads the caller's stream at absolute
// positions and leaves its position wherever the last read ended. Callers
// must not rely on the position after any call, and the stream must stay
// open (and unchanged) for as long as members are extracted from it.
//
// Member names are 8-bit strings in the archive. As text (GetName, lookups,
// messages) a name is decoded as UTF-8 when the member's flag bit 11 is set,
// otherwise every byte becomes the character of the same code.
//
// A damaged package lists no members and says why (Damage): a package that
// starts with a local header but has no end record (cut short), a central
// directory that cannot be read whole or holds a record without its
// signature, a ZIP64 locator pointing to no ZIP64 end record, a record whose
// all-ones size has no ZIP64 value, a local header that names another member
// than its central record, two members whose names look up alike. A stream
// that is no ZIP archive at all lists no members and has no damage.
//
// Extraction checks: a method other than stored/deflated or an encrypted
// member raises "Cannot process this file: <name> "; a member whose local
// header is missing, whose data lie beyond the end of the stream, or whose
// stored data are shorter than declared raises an error naming the member;
// deflated data that are corrupt raise "ZLib decompress error", data that
// end before the declared size an error naming the member; a declared size
// above kZipMaxMemberSize is refused, and so is a member that would take
// the package's members past what the package may inflate to
// (TZipInflateBudget). Every member's bytes must have the CRC-32 its
// directory entry declares, and a deflated member's stream must end exactly
// at the declared size; either fault raises an error naming the member once
// its last byte is out. Output is allocated at once only when the declared
// size is plausible for the compressed size, otherwise it grows as data
// inflate. Member names in messages are cut to 64 characters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Stream.h"

namespace rc {

// The end-of-central-directory record (22 bytes).
struct TEndOfCentralDir {
  static constexpr size_t kSize = 22;
  static constexpr uint32_t kSignature = 0x06054B50;  // "PK\5\6"

  uint32_t EndOfCentralDirSignature = 0;
  uint16_t NumberOfThisDisk = 0;
  uint16_t NumberOfTheDiskWithTheStart = 0;
  uint16_t TotalNumberOfEntriesOnThisDisk = 0;
  uint16_t TotalNumberOfEntries = 0;
  uint32_t SizeOfTheCentralDirectory = 0;
  uint32_t OffsetOfStartOfCentralDirectory = 0;
  uint16_t ZipfileCommentLength = 0;
};

// A central directory file header (46 fixed bytes) with its variable parts.
struct TCentralDirectoryFile {
  static constexpr size_t kFixedSize = 46;
  static constexpr uint32_t kSignature = 0x02014B50;  // "PK\1\2"

  uint32_t CentralFileHeaderSignature = 0;
  uint16_t VersionMadeBy = 0;
  uint16_t VersionNeededToExtract = 0;
  uint16_t GeneralPurposeBitFlag = 0;
  uint16_t CompressionMethod = 0;
  uint32_t LastModFileTimeDate = 0;  // time in the low, date in the high half
  uint32_t Crc32 = 0;
  // The sizes and the offset hold 32 bits in the record; a ZIP64 extra
  // field gives them 64.
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
  uint16_t FilenameLength = 0;
  uint16_t ExtraFieldLength = 0;
  uint16_t FileCommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalFileAttributes = 0;
  uint32_t ExternalFileAttributes = 0;
  uint64_t RelativeOffsetOfLocalHeader = 0;
  std::string FileName;
  std::string ExtraField;
  std::string FileComment;

  // Bytes the record takes in a central directory.
  uint64_t RecordSize() const { return kFixedSize + FileName.size() + ExtraField.size() + FileComment.size(); }
};

// A local file header (30 fixed bytes) with its name and extra field. The
// member's data are never read into it; a header whose signature was not
// found stays all zero.
struct TLocalFile {
  static constexpr size_t kFixedSize = 30;
  static constexpr uint32_t kSignature = 0x04034B50;  // "PK\3\4"

  uint32_t LocalFileHeaderSignature = 0;
  uint16_t VersionNeededToExtract = 0;
  uint16_t GeneralPurposeBitFlag = 0;
  uint16_t CompressionMethod = 0;
  uint32_t LastModFileTimeDate = 0;
  uint32_t Crc32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FilenameLength = 0;
  uint16_t ExtraFieldLength = 0;
  std::string FileName;
  std::string ExtraField;
};

// Informational: the deflate level a member's flags announce.
enum class TZipCompressionType { ctNormal, ctMaximum, ctFast, ctSuperFast, ctNone, ctUnknown };

// Largest uncompressed member size the reader accepts (2 GiB).
inline constexpr uint64_t kZipMaxMemberSize = uint64_t{1} << 31;

// What the members of one package may inflate to in all: this many times
// the package's size plus kZipInflateAllowance. Real workbooks stay far
// below (docs/messages.md gives the largest ratio met).
inline constexpr uint64_t kZipInflateRatio = 200;
inline constexpr uint64_t kZipInflateAllowance = uint64_t{256} << 20;

// The bytes one package's members may still inflate to. Every extraction
// charges its member's declared size before anything is allocated for it
// (the extraction then yields exactly that size or raises); a charge past
// the limit raises an error naming the member. Safe for several threads.
class TZipInflateBudget {
 public:
  explicit TZipInflateBudget(uint64_t packageSize);
  uint64_t Limit() const { return limit_; }
  uint64_t Charged() const { return charged_.load(std::memory_order_relaxed); }
  void Charge(const std::u16string& member, uint64_t bytes);

 private:
  uint64_t packageSize_;
  uint64_t limit_;
  std::atomic<uint64_t> charged_{0};
};

using TZipChunkSink = std::function<void(const uint8_t*, size_t)>;
// A step run over one piece of a member: slot is the piece's place in the
// ring of buffers (0 to ring - 1), so work of one step can be kept beside
// the piece for the next.
using TZipPieceStep = std::function<void(size_t slot, const uint8_t*, size_t)>;

// How ExtractPiecesAhead works a member through: pieces of chunk bytes, a
// ring of that many buffers, and prepare run over each piece by one of
// `workers` threads before the piece is handed on (with no workers, by the
// inflating thread right after it inflated the piece).
struct TZipPiecePlan {
  size_t chunk = 256 * 1024;
  size_t ring = 4;
  unsigned workers = 0;
  TZipPieceStep prepare;  // may be empty (then workers is ignored)
};

// One member of the archive.
class TZipcaskEntriesEntry {
 public:
  TCentralDirectoryFile FCentralDirectoryFile;
  TLocalFile FLocalFile;
  bool FIsEncrypted = false;  // central flag bit 0
  bool FIsFolder = false;     // external attribute 0x10
  double FDate = 0;           // days since 1899-12-30, fraction = time of day
  TZipCompressionType FCompressionType = TZipCompressionType::ctUnknown;
  // The package's budget, shared by its members (none: no bound).
  std::shared_ptr<TZipInflateBudget> FBudget;

  // Derives the flags, date and compression type from the central record.
  void InitFromCentral();

  // The central file name as text (see the header comment).
  std::u16string Name() const;
  // The name in the form lookups compare (separators unified, prefixes
  // removed, case folded).
  const std::u16string& LookupKey() const { return FLookupKey; }

  // Reads the member's compressed bytes into dest (replacing its contents);
  // returns their number. Raises for a missing local header or data beyond
  // the end of the stream.
  size_t GetCompressedData(Stream& stream, std::vector<uint8_t>& dest) const;
  // Extracts the member, inflated, into dest (replacing its contents).
  void ExtractToVector(Stream& stream, std::vector<uint8_t>& dest) const;
  // Extracts the member in pieces of at most chunk bytes handed to sink, in
  // order; exactly UncompressedSize bytes in all unless an error is raised
  // (pieces already handed over stay handed over).
  void ExtractChunks(Stream& stream, const TZipChunkSink& sink, size_t chunk = 256 * 1024) const;
  // The same, with the member read and inflated on a thread of its own a few
  // pieces ahead of sink, which runs on the calling thread. Pieces and
  // errors come exactly as ExtractChunks gives them: an error of the member
  // is raised after every piece before it has been handed over; an error
  // the sink raises stops the thread and is passed on. The stream is used
  // by that thread only (nothing else may read it meanwhile, unless it is
  // safe for several threads). Without a thread to be had it is ExtractChunks.
  void ExtractChunksAhead(Stream& stream, const TZipChunkSink& sink, size_t chunk = 256 * 1024) const;
  // The same with a step between: plan.prepare runs over every piece on one
  // of plan.workers threads as soon as the piece is inflated, then sink over
  // it on the calling thread, in order, each with the piece's slot. A
  // member of one piece, or no thread to be had, runs both steps in turn on
  // the calling thread (slot 0). What prepare raises is passed on as an
  // error of the member at its piece.
  void ExtractPiecesAhead(Stream& stream, const TZipPiecePlan& plan, const TZipPieceStep& sink) const;

 private:
  std::u16string FLookupKey;
};

// What a parse found besides the entries.
struct TZipParseResult {
  TEndOfCentralDir EndOfCentralDir;
  uint64_t EndOfCentralDirPos = 0;
  // The directory as the end record (or the ZIP64 end record) gives it.
  bool Zip64 = false;
  uint64_t DirEntries = 0, DirSize = 0, DirOffset = 0;
  bool IsZipFile = false;
  bool HasBadEntries = false;
  std::u16string Damage;  // why a package lists no members (see the header comment)
};

// The ordered list of members, in central-directory order.
class TZipcaskEntries {
 public:
  bool FIsZipFile = false;
  int FLocalHeaderNumFiles = 0;  // kept at 0: members come from the directory only

  // Clears the list and parses the archive on stream. Never raises for a
  // stream that is not a ZIP archive.
  TZipParseResult ParseZip(Stream& stream);
  void Clear();

  // Index of the first member whose name matches, or -1.
  int IndexOf(std::u16string_view name) const;
  void ExtractToVector(int index, Stream& stream, std::vector<uint8_t>& dest) const;

  int Count() const { return static_cast<int>(FItems.size()); }
  const TZipcaskEntriesEntry& operator[](int index) const;

 private:
  // Each returns the damage found ("" for none).
  std::u16string ReadZip64EndRecord(Stream& stream, TZipParseResult& r);
  std::u16string ReadCentralDirectory(Stream& stream, const TZipParseResult& r);
  std::u16string FindDuplicate() const;
  // False when a local header is missing; damage set for one that names
  // another member.
  bool ReadLocalHeaders(Stream& stream, std::u16string& damage);

  std::vector<TZipcaskEntriesEntry> FItems;
};

// The archive over a stream the caller owns.
class TZipcask {
 public:
  TEndOfCentralDir FEndOfCentralDir;
  uint64_t FEndOfCentralDirPos = 0;

  // Closes, then parses stream. The stream stays the caller's.
  void Open(Stream& stream);
  // Clears the entries, forgets the stream.
  void Close();
  bool IsZipFile() const { return FIsZipFile; }
  bool HasBadEntries() const { return FHasBadEntries; }
  // Why a damaged package lists no members ("" when it is not damaged).
  const std::u16string& Damage() const { return FDamage; }
  const TZipcaskEntries& Entries() const { return FEntries; }
  // The stream of the open archive; raises when none is open.
  Stream& GetStream() const;

 private:
  Stream* FStream = nullptr;
  bool FIsZipFile = false;
  bool FHasBadEntries = false;
  std::u16string FDamage;
  TZipcaskEntries FEntries;
};

// The facade the part reader uses.
class TXLSZipArchive {
 public:
  // Closes any previous archive and opens stream. A stream that is not a
  // ZIP archive gives an archive without entries (no exception).
  void LoadFromStream(Stream& stream);
  // Index of the member with the part name, or -1.
  int Find(std::u16string_view name) const;
  // Extracts the named member into dest; raises "Can not find file %s in
  // ZIP" when there is none.
  void Read(std::u16string_view name, std::vector<uint8_t>& dest) const;
  std::vector<uint8_t> ExtractToVector(int index) const;
  void ExtractChunks(int index, const TZipChunkSink& sink, size_t chunk = 256 * 1024) const;

  int Count() const { return FZip.Entries().Count(); }
  std::u16string GetName(int index) const;
  bool IsZipFile() const { return FZip.IsZipFile(); }
  bool HasBadEntries() const { return FZip.HasBadEntries(); }
  const std::u16string& Damage() const { return FZip.Damage(); }
  const TZipcask& Zipcask() const { return FZip; }

 private:
  TZipcask FZip;
};

// The form a member name takes for lookups (exposed for tests): '\' as '/',
// everything through the first ":/" removed, then for a "//" everything
// through it and through the next two '/' removed; case folded.
std::u16string ZipNormaliseName(std::u16string_view name);

}  // namespace rc
