// The workbook's table of unique strings. Equal strings are stored once and
// found again through a 256-way hash trie over their key bytes (text in its
// stored form, then formatting runs, then phonetic data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Prefault.h"
#include "workbook/Formats.h"

namespace rc {

struct TFontRun {
  int32_t Index;  // first character of the run
  int32_t Font;   // index into the workbook's font table
};

// One unique string. The payload (text, runs, phonetic block) follows the
// header in the same allocation.
struct TXLSString {
  int32_t Index;
  int32_t RefCount;
  uint32_t Len;            // characters (UTF-16 code units)
  uint8_t Options;         // 0x01 16-bit, 0x04 phonetic, 0x08 runs
  uint16_t FormatCount;    // runs
  uint32_t PhoneticSize;   // bytes
  uint32_t Hash;           // hash of the key bytes, computed once

  uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Payload() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  size_t TextBytes() const { return (Options & 1) ? size_t{Len} * 2 : Len; }
  size_t KeySize() const { return TextBytes() + size_t{FormatCount} * 8 + PhoneticSize; }
  // Start of the runs; they follow the text and may be unaligned, so read
  // them with memcpy (TSST2::GetFont), never through this pointer.
  const uint8_t* RunBytes() const { return Payload() + TextBytes(); }
  bool Is16Bit() const { return Options & 1; }
};
using PXLSString = TXLSString*;

struct TLinkedItem {
  TXLSString* Value;
  TLinkedItem* Next;
  uint32_t Hash;  // the entry's hash, so that a bucket is searched without touching entries
};

// 256-way trie node. Slots are kept packed behind a bitmap, in the node's
// own allocation, so a node with few filled slots costs little; logically
// every node has 256 slots. A slot holds a child node, a bucket of several
// entries (a chain of TLinkedItem) or, for a bucket of one, the entry
// itself; the low two bits of the slot tell which.
struct TTreeItem {
  enum : uintptr_t { kChain = 0, kChild = 1, kSingle = 2, kTagMask = 3 };
  uint8_t Level = 0;
  uint16_t Filled = 0;
  uint16_t Cap = 0;
  uint64_t Used[4] = {0, 0, 0, 0};

  uintptr_t* Slots() { return reinterpret_cast<uintptr_t*>(this + 1); }
  const uintptr_t* Slots() const { return reinterpret_cast<const uintptr_t*>(this + 1); }
  bool IsUsed(unsigned s) const { return (Used[s >> 6] >> (s & 63)) & 1; }
  bool IsChild(unsigned s) const { return IsUsed(s) && (Slots()[PackedIndex(s)] & kTagMask) == kChild; }
  size_t PackedIndex(unsigned s) const;
};

// The hash trie that owns the entries. Buckets hold at most 8 entries; a
// full bucket splits into a child node one level deeper. After the four
// hash bytes are used up (depth 3) a bucket grows instead, so nine or more
// distinct entries with one 32-bit hash are kept, never lost.
class THashTrie {
 public:
  static constexpr int kBucketMax = 8;
  static constexpr int kDeepestLevel = 3;

  THashTrie();
  ~THashTrie();
  THashTrie(const THashTrie&) = delete;
  THashTrie& operator=(const THashTrie&) = delete;

  // The entry with these key bytes, width (options bit 0) and length.
  TXLSString* Find(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len, uint32_t hash) const;
  void Insert(TXLSString* e);
  // The entry equal to the key, or, when there is none, the one make()
  // returns, inserted where the search ended (one walk down the trie).
  template <class Make>
  TXLSString* FindOrInsert(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len, uint32_t hash,
                           Make&& make);
  // Unlinks e (found by its hash); true when it was in the trie.
  bool Remove(TXLSString* e);
  void ClearTrie();
  // Every entry in the trie, in no particular order.
  template <class F>
  void ForEach(F&& f) const;
  const TTreeItem* Root() { return root_; }
  size_t NodeCount() const { return nodes_; }

 protected:
  static bool Equal(const TXLSString* a, const uint8_t* key, size_t keySize, uint8_t options, uint32_t len);
  TLinkedItem* NewLink(TXLSString* v, TLinkedItem* next);
  void FreeLink(TLinkedItem* l);

 private:
  void InsertAt(TTreeItem** where, TXLSString* e);
  // Puts value (tagged) into the empty slot s of node, which may move when
  // it grows (its place, parentSlot or else *where, follows).
  void PutSlot(TTreeItem** where, uintptr_t* parentSlot, TTreeItem* node, unsigned s, uintptr_t value);

 public:
  // Splitting the work by root slot: the subtrees below different root
  // slots are independent, so separate tries can fill them at once.
  // Moves the root's 256 slots (unpacked) into out, leaving it empty.
  void DetachRootSlots(uintptr_t* out);
  // Makes the root hold the given 256 slots (those not 0).
  void AttachRootSlots(const uintptr_t* slots);
  // For a trie about to take many entries: each empty root slot in
  // [lo, hi) gets a child whose slots all hold an empty child, so entries
  // go straight to the third level instead of filling and splitting
  // buckets first.
  void Presplit(unsigned lo, unsigned hi);
  // Takes over another trie's nodes and links (its root slots were
  // detached first).
  void AdoptStorage(THashTrie& other);

 private:
  void SplitInto(uintptr_t& slot, uint8_t level, TXLSString* e);
  static TTreeItem* NewNode(uint8_t level, uint16_t cap);
  static void DeleteNode(TTreeItem* n);
  // Makes room for one more slot; returns the node (moved when it grew).
  TTreeItem* Grow(TTreeItem* n);
  TTreeItem* root_ = nullptr;
  size_t nodes_ = 0;
  std::vector<std::unique_ptr<TLinkedItem[]>> linkChunks_;
  size_t linkUsed_ = 0;
  TLinkedItem* freeLinks_ = nullptr;
};

class TSST2 : public THashTrie {
 public:
  explicit TSST2(TXFonts* fonts = nullptr);
  ~TSST2();

  void Clear();
  void SetFonts(TXFonts* fonts) { FFonts = fonts; }

  // A string set by a cell write (LABEL, inline or "str" texts).
  TXLSString* AddString(std::u16string_view ws);
  // Open XML shared strings, one call per si element.
  void BeginXML() { FTotalCount = 0; }
  void AddXML(std::u16string_view str);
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
  // The same, a plain text merged with the next bulk (the decoder of a
  // whole SST record uses it; the entry is at its position once entries
  // are asked for).
  void QueueRead(uint8_t options, const uint8_t* text, uint32_t len, const TFontRun* runs, uint16_t nruns,
                 const uint8_t* phonetic, uint32_t phoneticSize);
  void SetTotalCount(int32_t n) { FTotalCount = n; }
  // Room for n more strings read (the legacy table's count is known before
  // its strings are decoded).
  void ReserveRead(size_t n);

  // Position i of the index list; "List index out of bounds (%d)".
  TXLSString* GetSST(int32_t index);
  // Text at position i of the index list, empty when out of range.
  std::u16string GetItemByIndex(int32_t index);
  static std::u16string GetItem(const TXLSString* v);
  // Appends v's text to out (no allocation of a temporary).
  static void AppendItem(const TXLSString* v, std::u16string& out);
  bool Delete(TXLSString* v);
  void AfterFileRead() {
    Flush();
    FSST.clear();
    FSST.shrink_to_fit();
  }

  bool GetIsFormatted(const TXLSString* v) const { return v->Options & 8; }
  int GetFormatCount(const TXLSString* v) const { return (v->Options & 8) ? v->FormatCount : 0; }
  // The run at formatIndex, copied out: runs follow the text unaligned.
  TFontRun GetFont(const TXLSString* v, int formatIndex) const;

  int32_t TotalCount() const { return FTotalCount; }
  size_t IndexCount() const { return FSST.size(); }
  // The entry of every position of the index list (pending adds merged first).
  const std::vector<TXLSString*>& IndexList() {
    Flush();
    return FSST;
  }
  size_t UniqueCount() {
    Flush();
    return unique_;
  }
  // The trie as the adds so far left it (pending adds are merged first).
  const TTreeItem* Root() {
    Flush();
    return THashTrie::Root();
  }
  size_t NodeCount() {
    Flush();
    return THashTrie::NodeCount();
  }
  template <class F>
  void ForEach(F&& f) {
    Flush();
    THashTrie::ForEach(std::forward<F>(f));
  }
  TXLSString* Find(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len, uint32_t hash) {
    Flush();
    return THashTrie::Find(key, keySize, options, len, hash);
  }
  // Texts added but not merged yet.
  size_t PendingBulk() const { return bulkSlot_.size(); }
  // Merges the strings that wait in the bulk (on worker threads when they
  // are many) and ends a merging behind. Every operation that looks at
  // entries calls it first, so none of them is const: a const table is one
  // whose reader starts and waits for no merging.
  void Flush() {
    if (!bulkSlot_.empty() || behind_) FlushPending();
  }
  // Merging behind: from now on the plain texts that would wait in the bulk
  // (AddXML, plain QueueRead, AddString while strings are deferred) are
  // merged by `workers` threads of their own (and one that hashes them)
  // while more are added, each thread taking the texts of some root slots
  // in call order, so the table is the one merging one by one gives.
  // Anything that looks at entries, or any other add, waits for them first
  // and ends it. For a large part's texts added on a thread of their own;
  // the bulk is merged first (without threads to be had the texts wait in
  // the bulk as usual). expected is how many texts may come: for many
  // (kPresplitTexts and more) the merging threads' tries start with their
  // two upper levels made (Presplit).
  static constexpr size_t kPresplitTexts = size_t{1} << 19;
  void BeginMergeBehind(unsigned workers, size_t expected = 0);
  bool MergingBehind() const { return behind_ != nullptr; }
  // Hash of key bytes: CRC-32 without the final complement.
  static uint32_t HashOf(const uint8_t* key, size_t size);

 private:
  TXLSString* Merge(uint8_t options, uint32_t len, int32_t index, int32_t refCount);
  TXLSString* Merge(uint8_t options, uint32_t len, int32_t index, int32_t refCount, uint32_t hash, const uint8_t* key,
                    size_t keySize, uint16_t runs, uint32_t phonetic);
  void FlushPending();
  // Plain strings from files (an Open XML package's shared strings, a
  // legacy SST record's plain texts, and while a file is read the texts
  // that cells add) get their entry at once and are merged in bulk when
  // entries are first needed. The bulk keeps each new entry, its index
  // list position and its root slot, in call order. A large bulk is merged
  // by several threads, each filling the subtrees of some root slots in
  // call order, so the result is the same as merging one by one.
  void FlushBulk();
  void HashBulkRange(size_t first, size_t last);
  void MergeBulkRange(THashTrie& trie, unsigned lo, unsigned hi, size_t& duplicates, size_t& forwards);
  // Merges one new entry of the bulk (pos: its index list position, or
  // kNoPosition) into trie; nullptr when it is new, else the earlier entry,
  // which gains the reference (an entry only cells hold is marked and
  // forwarded to it, counted in forwards).
  static TXLSString* MergeEntry(THashTrie& trie, TXLSString* e, uint32_t pos, size_t& forwards);
  void AppendBulk(uint8_t options, const uint8_t* key, size_t keySize, uint32_t len, int32_t index);
  // Appends a new entry to the index list and the bulk (or the merging
  // behind).
  void AppendBulkEntry(TXLSString* e);
  // Queues a new entry for the next bulk merge (pos: its index list
  // position, or kNoPosition).
  void QueueBulk(TXLSString* e, uint32_t pos);
  // A new entry holding the text in its stored form, written straight into
  // the entry.
  TXLSString* NewTextEntry(std::u16string_view ws, int32_t index, int32_t refCount);
  TXLSString* NewEntry(uint8_t options, const uint8_t* key, size_t keySize, uint32_t len, int32_t index,
                       int32_t refCount);
  // A new entry with its header written and room for payload bytes.
  TXLSString* NewBlankEntry(uint8_t options, size_t payload, uint32_t len, int32_t index, int32_t refCount);
  struct TBehind;
  std::unique_ptr<TBehind> behind_;
  void EndMergeBehind();
  static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;
  std::vector<TXLSString*> bulkEntry_;  // in call order
  std::vector<uint32_t> bulkPos_;       // index list position, or kNoPosition for AddString
  std::vector<uint8_t> bulkSlot_;
  bool deferStrings_ = false;
  size_t forwards_ = 0;

 public:
  // While a file is read, AddString merges in bulk too: it returns a new
  // entry at once, and when that entry turns out to repeat an earlier one
  // the new entry is marked and points at the earlier one; the component
  // then moves the cells over (Forwarded) before the read ends.
  void SetDeferStrings(bool on) {
    if (!on) Flush();
    deferStrings_ = on;
  }
  // Merges what is pending; the number of marked entries since the last call.
  size_t TakeForwards();
  // The entry a marked entry points at; any other entry itself.
  static TXLSString* Forwarded(TXLSString* e);
  static constexpr uint8_t kForwardedMark = 0x80;
  // Bulks of at least this many strings are merged by several threads.
  void SetParallelMin(size_t n) { parallelMin_ = n; }

 private:
  size_t parallelMin_ = 16384;
  TXLSString* Allocate(size_t payload);
  void UseFonts(const TXLSString* v, int delta);

  std::vector<TXLSString*> FSST;
  int32_t FTotalCount = 0;
  TXFonts* FFonts = nullptr;
  size_t unique_ = 0;
  std::vector<uint8_t> scratch_;  // key bytes of the string being added
  uint16_t pendingRuns_ = 0;      // header counts for the entry Merge may make
  uint32_t pendingPhonetic_ = 0;
  struct Chunk {
    std::unique_ptr<uint8_t[]> mem;
    size_t size, used;
  };
  std::vector<Chunk> chunks_;
  TChunksAhead ahead_;
};

template <class F>
void THashTrie::ForEach(F&& f) const {
  if (!root_) return;
  std::vector<const TTreeItem*> stack{root_};
  while (!stack.empty()) {
    const TTreeItem* n = stack.back();
    stack.pop_back();
    for (size_t k = 0; k < n->Filled; ++k) {
      const uintptr_t v = n->Slots()[k];
      const uintptr_t p = v & ~uintptr_t{TTreeItem::kTagMask};
      switch (v & TTreeItem::kTagMask) {
        case TTreeItem::kChild: stack.push_back(reinterpret_cast<const TTreeItem*>(p)); break;
        case TTreeItem::kSingle: f(reinterpret_cast<TXLSString*>(p)); break;
        default:
          for (auto* l = reinterpret_cast<const TLinkedItem*>(p); l; l = l->Next) f(l->Value);
      }
    }
  }
}

}  // namespace rc
