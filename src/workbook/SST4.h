// The workbook's table of unique strings. Equal strings are stored once and
// found again through a flat hash index over their key bytes (text in its
// stored form, then formatting runs, then phonetic data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/LargeArray.h"
#include "platform/Prefault.h"
#include "workbook/Formats.h"

namespace rc {

struct TFontRun {
  int32_t Index;  // first character of the run
  int32_t Font;   // index into the workbook's font table
};

// One unique string, cut from the table's arena in 8-byte units: a 13-byte
// header, then the run count (2 bytes, when options bit 3 is set) and the
// phonetic block's size (4 bytes, when bit 2 is set), then the key bytes
// (text, runs, phonetic block). A plain text of 11 characters takes 24
// bytes in all. The header is packed, so no write of a field reaches past
// it into the text; write the header before the text.
struct [[gnu::packed]] TXLSString {
  int32_t Index;
  int32_t RefCount;
  uint32_t Len;     // characters (UTF-16 code units)
  uint8_t Options;  // 0x01 16-bit, 0x04 phonetic, 0x08 runs

  // Bytes of the counts between the header and the key bytes.
  static size_t CountBytes(uint8_t options) { return ((options >> 3) & 1) * 2 + ((options >> 2) & 1) * 4; }
  // Bytes of an entry with these options and this many key bytes.
  static size_t EntryBytes(uint8_t options, size_t keySize) { return sizeof(TXLSString) + CountBytes(options) + keySize; }

  uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this) + sizeof(TXLSString) + CountBytes(Options); }
  const uint8_t* Payload() const {
    return reinterpret_cast<const uint8_t*>(this) + sizeof(TXLSString) + CountBytes(Options);
  }
  uint16_t FormatCount() const {
    if (!(Options & 8)) return 0;
    uint16_t n;
    std::memcpy(&n, reinterpret_cast<const uint8_t*>(this) + sizeof(TXLSString), sizeof n);
    return n;
  }
  uint32_t PhoneticSize() const {
    if (!(Options & 4)) return 0;
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<const uint8_t*>(this) + sizeof(TXLSString) + ((Options >> 3) & 1) * 2, sizeof n);
    return n;
  }
  // Writes the counts that the options call for (runs and phonetic size
  // of other options are ignored).
  void SetCounts(uint16_t runs, uint32_t phonetic) {
    uint8_t* p = reinterpret_cast<uint8_t*>(this) + sizeof(TXLSString);
    if (Options & 8) {
      std::memcpy(p, &runs, sizeof runs);
      p += sizeof runs;
    }
    if (Options & 4) std::memcpy(p, &phonetic, sizeof phonetic);
  }
  size_t TextBytes() const { return (Options & 1) ? size_t{Len} * 2 : Len; }
  size_t KeySize() const { return TextBytes() + size_t{FormatCount()} * 8 + PhoneticSize(); }
  // Start of the runs; they follow the text and may be unaligned, so read
  // them with memcpy (TSST2::GetFont), never through this pointer.
  const uint8_t* RunBytes() const { return Payload() + TextBytes(); }
  bool Is16Bit() const { return Options & 1; }
  // The reference count as a word of its own, for counting it from several
  // threads (std::atomic_ref). The table cuts entries on 8-byte
  // boundaries, so the count is aligned there.
  int32_t& CountWord() { return *reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(this) + 4); }
};
static_assert(sizeof(TXLSString) == 13 && offsetof(TXLSString, RefCount) == 4);
using PXLSString = TXLSString*;

// The entries and the index that finds an equal one. Entries are cut from
// chunks of an arena the index owns (a released entry's room stays unused
// until Clear). The index is open addressing over (hash, entry) pairs:
// linear probing in a power-of-two array at most three quarters full,
// doubled when it fills; an entry is named by its chunk and its offset in
// 32 bits, so a slot is 8 bytes and a probe for a new string touches its
// slot alone. Any number of distinct entries with one hash are kept (the
// probe goes on past them).
class THashIndex {
 public:
  struct TSlot {
    uint32_t Hash;
    uint32_t Ref;  // kEmptyRef: a free slot
  };
  static constexpr uint32_t kEmptyRef = 0xFFFFFFFFu;

  THashIndex() = default;
  ~THashIndex() = default;
  THashIndex(const THashIndex&) = delete;
  THashIndex& operator=(const THashIndex&) = delete;

  // The entry with these key bytes, width (options bit 0) and length.
  TXLSString* Find(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len, uint32_t hash) const;
  // Room for n entries in all without the index growing.
  void ReserveEntries(size_t n);
  // Unlinks e (found by its hash); true when it was in the index.
  bool Remove(const TXLSString* e, uint32_t hash);
  // Every entry in the index, in no particular order.
  template <class F>
  void ForEach(F&& f) const;
  // Entries in the index.
  size_t Count() const { return count_; }
  // Slots of the index (0 before the first entry).
  size_t Capacity() const { return mask_ ? mask_ + 1 : 0; }
  // Drops every entry and the index.
  void ClearIndex();

 protected:
  static bool Equal(const TXLSString* a, const uint8_t* key, size_t keySize, uint8_t options, uint32_t len);
  // Fresh room for an entry of bytes in all (header not written) and the
  // entry's name in the index.
  TXLSString* Allocate(size_t bytes, uint32_t& ref);
  // The slot where the probe for hash starts, fetched into the cache.
  void Prefetch(uint32_t hash) const;
  // The entry equal to the key; when there is none, make(ref) gives a new
  // entry and its name, which goes in where the probe ended.
  template <class Make>
  TXLSString* FindOrInsert(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len, uint32_t hash,
                           Make&& make);

 private:
  TXLSString* At(uint32_t ref) const {
    return reinterpret_cast<TXLSString*>(chunks_[ref >> kUnitBits].mem.get() + (size_t{ref & kUnitMask} << 3));
  }
  size_t Home(uint32_t hash) const { return static_cast<size_t>((uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> shift_); }
  void Rehash(size_t capacity);

  static constexpr unsigned kUnitBits = 17;  // 8-byte units in a small chunk
  static constexpr uint32_t kUnitMask = (1u << kUnitBits) - 1;
  struct Chunk {
    std::unique_ptr<uint8_t[]> mem;
    size_t size, used;
  };
  std::vector<Chunk> chunks_;
  size_t current_ = SIZE_MAX;  // the chunk small entries are cut from
  size_t smallChunks_ = 0;
  TChunksAhead ahead_;
  TLargeArray<TSlot> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;  // 64 - log2 of the capacity
  size_t count_ = 0;
};

class TSST2 : public THashIndex {
 public:
  explicit TSST2(TXFonts* fonts = nullptr);
  ~TSST2();

  void Clear();
  void SetFonts(TXFonts* fonts) { FFonts = fonts; }

  // The table is being filled on a thread of its own while the load reads
  // on (a large shared-strings part read beside the worksheets): until
  // EndFilling nothing else touches it, and the cells that need its entries
  // wait for them (TSheets settles them at the end of the load). complete:
  // every item went in; otherwise the cells that waited are dropped.
  void BeginFilling() { filling_ = kFilling; }
  void EndFilling(bool complete) { filling_ = complete ? kComplete : kFillFailed; }
  bool Filling() const { return filling_ == kFilling; }
  bool FillFailed() const { return filling_ == kFillFailed; }

  // A string set by a cell write (LABEL, inline or "str" texts).
  TXLSString* AddString(std::u16string_view ws);
  // The same for many cells' texts in a row, their slots fetched ahead:
  // text i has lens[i] characters of texts, one after another; out[i] is
  // what AddString would have returned for it.
  void AddStrings(std::u16string_view texts, const uint32_t* lens, size_t n, TXLSString** out);
  // Open XML shared strings, one call per si element.
  void BeginXML() { FTotalCount = 0; }
  void AddXML(std::u16string_view str);
  // The same for many plain items in a row: item i has lens[i] characters
  // of texts, one after another.
  void AddXMLs(std::u16string_view texts, const uint32_t* lens, size_t n);
  struct TRunText {
    std::u16string Text;
    int32_t Font;
  };
  void AddXMLRTF(std::u16string_view str, const std::vector<TRunText>& fonts);
  // A string decoded from a legacy SST record: appended to the index list
  // and merged. text holds len characters in the width that options bit 0
  // gives; runs' Font fields are font indexes (their usage goes up).
  TXLSString* AddRead(uint8_t options, const uint8_t* text, uint32_t len, const TFontRun* runs, uint16_t nruns,
                      const uint8_t* phonetic, uint32_t phoneticSize);
  // Plain strings of a legacy SST record, many in a row (options bit 0 the
  // width of each one's text; no runs, no phonetic data).
  struct TPlainRead {
    const uint8_t* Text;
    uint32_t Len;
    uint8_t Options;
  };
  void AddReads(const TPlainRead* items, size_t n);
  void SetTotalCount(int32_t n) { FTotalCount = n; }
  // Room for n more strings in the index list and the index (a count the
  // reader knows before the strings come, bounded by what the file holds).
  void ReserveRead(size_t n);

  // Position i of the index list; "List index out of bounds (%d)".
  TXLSString* GetSST(int32_t index) const;
  // Text at position i of the index list, empty when out of range.
  std::u16string GetItemByIndex(int32_t index) const;
  static std::u16string GetItem(const TXLSString* v);
  // Appends v's text to out (no allocation of a temporary).
  static void AppendItem(const TXLSString* v, std::u16string& out);
  bool Delete(TXLSString* v);
  void AfterFileRead() {
    FSST.clear();
    FSST.shrink_to_fit();
  }

  bool GetIsFormatted(const TXLSString* v) const { return v->Options & 8; }
  int GetFormatCount(const TXLSString* v) const { return v->FormatCount(); }
  // The run at formatIndex, copied out: runs follow the text unaligned.
  TFontRun GetFont(const TXLSString* v, int formatIndex) const;

  int32_t TotalCount() const { return FTotalCount; }
  size_t IndexCount() const { return FSST.size(); }
  // The entry of every position of the index list.
  const std::vector<TXLSString*>& IndexList() const { return FSST; }
  size_t UniqueCount() const { return Count(); }
  // Hash of key bytes: CRC-32 without the final complement.
  static uint32_t HashOf(const uint8_t* key, size_t size);

 private:
  // Merges the key bytes in scratch_ (one walk of the index); a new entry
  // gets this header.
  TXLSString* MergeScratch(uint8_t options, uint32_t len, int32_t index, int32_t refCount, uint16_t runs,
                           uint32_t phonetic);
  // Merges entries made ahead (hashes known, slots asked for) in order: each
  // goes at the end of the index list as itself or the earlier equal entry
  // (counted in the total count when counted).
  void MergeMade(TXLSString* const* made, const uint32_t* refs, const uint32_t* hashes, size_t n, bool counted);
  // A new entry with its header and counts written and room for keySize
  // key bytes; ref its name in the index.
  TXLSString* NewBlankEntry(uint8_t options, size_t keySize, uint32_t len, int32_t index, int32_t refCount,
                            uint32_t& ref, uint16_t runs = 0, uint32_t phonetic = 0);
  void UseFonts(const TXLSString* v, int delta);

  std::vector<TXLSString*> FSST;
  int32_t FTotalCount = 0;
  enum TFilling : uint8_t { kComplete, kFilling, kFillFailed };
  TFilling filling_ = kComplete;
  TXFonts* FFonts = nullptr;
  std::vector<uint8_t> scratch_;  // key bytes of the string being added
};

template <class F>
void THashIndex::ForEach(F&& f) const {
  if (!slots_) return;
  for (size_t i = 0; i <= mask_; ++i)
    if (slots_[i].Ref != kEmptyRef) f(At(slots_[i].Ref));
}

}  // namespace rc
