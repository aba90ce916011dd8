/*
 * Keeps shared strings in an arena of chunks and finds them by content through a hash index with
 * linear probing. An adding method brings the text into its stored form, hashes the whole payload
 * and lets FindOrInsert return the equal entry or index a new one. The batch methods do this in
 * groups, so that slots are fetched before they are probed. Methods that read a table also append
 * to FSST, which maps a position to its entry and repeats the pointer for a repeated text. Delete
 * takes an entry out of the index, but its memory stays until Clear.
 */
#include "workbook/SST4.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "platform/Crc32.h"
#include "platform/Error.h"

namespace rc {

namespace {

// References count offsets in units of 8 bytes, so a chunk of this size has 2^17 = 131072 of them;
// an offset must stay below 1 << kUnitBits or it would run into the chunk number.
constexpr size_t kChunkSize = size_t{1} << 20;
constexpr size_t kSmallChunks = 2;  // then the next chunk is made ready ahead
// Chunk numbers that fit a slot's entry name (the last name is kEmptyRef).
constexpr size_t kMaxChunks = (size_t{1} << 15) - 1;
// Capacities start here and double, so they stay powers of two, as the masks in the probes
// require.
constexpr size_t kMinCapacity = 16;
// Entries made ahead of their merge: their slots are fetched meanwhile.
constexpr size_t kMergeGroup = 32;

}  // namespace

// ---------------------------------------------------------------- THashIndex

bool THashIndex::Equal(const TXLSString* a, const uint8_t* key, size_t keySize, uint8_t options, uint32_t len) {
  // The key bytes alone do not tell the text: the four 8-bit characters
  // 'a', U+0000, 'b', U+0000 have the bytes of the 16-bit "ab", and a text
  // followed by runs has the bytes of a longer plain text. Equal entries
  // therefore also agree in width and length.
  return ((a->Options ^ options) & 1) == 0 && a->Len == len && a->KeySize() == keySize &&
         (keySize == 0 || std::memcmp(a->Payload(), key, keySize) == 0);
}

TXLSString* THashIndex::Allocate(size_t bytes, uint32_t& ref) {
  // Rounded up to whole units of 8 bytes, which keeps entries aligned and lets ref leave out the
  // low three bits: 21 bytes take 24.
  const size_t need = (bytes + 7) & ~size_t{7};
  // A size near the top of size_t wraps to a small number when rounded.
  if (need < bytes) throw std::bad_alloc();
  if (need > kChunkSize / 4) {
    // A large entry gets a chunk of its own.
    if (chunks_.size() >= kMaxChunks) throw std::bad_alloc();
    // This chunk counts as full from the start and current_ is left alone, so small entries go on
    // filling the chunk they were in.
    chunks_.push_back({std::unique_ptr<uint8_t[]>(new uint8_t[need]), need, need});
    ref = static_cast<uint32_t>(chunks_.size() - 1) << kUnitBits;
    return reinterpret_cast<TXLSString*>(chunks_.back().mem.get());
  }
  // An entry never spans two chunks. What is left of the old chunk stays unused, which is less
  // than a quarter of it, because larger entries took the branch above.
  if (current_ == SIZE_MAX || chunks_[current_].size - chunks_[current_].used < need) {
    if (chunks_.size() >= kMaxChunks) throw std::bad_alloc();
    // Not zeroed: every entry's header and payload are written when it is
    // made. A large table's chunks are made present ahead.
    ++smallChunks_;
    chunks_.push_back({smallChunks_ > kSmallChunks ? ahead_.Take(kChunkSize)
                                                   : std::unique_ptr<uint8_t[]>(new uint8_t[kChunkSize]),
                       kChunkSize, 0});
    current_ = chunks_.size() - 1;
  }
  Chunk& c = chunks_[current_];
  // With 4096 bytes used in chunk 2, the reference is 2 << kUnitBits with 512 in its low bits.
  ref = static_cast<uint32_t>(current_ << kUnitBits) | static_cast<uint32_t>(c.used >> 3);
  auto* p = reinterpret_cast<TXLSString*>(c.mem.get() + c.used);
  c.used += need;
  return p;
}

// capacity must be a power of two with room for the present entries and a free slot. The new array
// is made before a member changes, so a failed allocation leaves the index as it was. For 64 slots
// mask_ is 63 and shift_ is 58.
void THashIndex::Rehash(size_t capacity) {
  TLargeArray<TSlot> fresh(capacity);
  for (size_t i = 0; i < capacity; ++i) fresh[i].Ref = kEmptyRef;
  const size_t old = slots_ ? mask_ + 1 : 0;
  mask_ = capacity - 1;
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  // Only the slots are read: each keeps its entry's hash.
  for (size_t i = 0; i < old; ++i) {
    if (slots_[i].Ref == kEmptyRef) continue;
    size_t j = Home(slots_[i].Hash);
    while (fresh[j].Ref != kEmptyRef) j = (j + 1) & mask_;
    // Indexed entries all differ, so the first free slot will do and no texts are compared.
    fresh[j] = slots_[i];
  }
  slots_ = std::move(fresh);
}

void THashIndex::ReserveEntries(size_t n) {
  if (n > (size_t{1} << 30)) n = size_t{1} << 30;
  // The same limit of three quarters as in FindOrInsert: 13 entries are more than the 12 that 16
  // slots may hold, so 32 slots are made. The index never shrinks here.
  size_t cap = kMinCapacity;
  while (cap / 4 * 3 < n) cap *= 2;
  if (cap > Capacity()) Rehash(cap);
}

void THashIndex::Prefetch(uint32_t hash) const {
  if (slots_) __builtin_prefetch(&slots_[Home(hash)]);
}

TXLSString* THashIndex::Find(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len, uint32_t hash) const {
  if (!slots_) return nullptr;
  // The loop ends because the load limit in FindOrInsert always leaves empty slots.
  for (size_t i = Home(hash);; i = (i + 1) & mask_) {
    const TSlot s = slots_[i];
    if (s.Ref == kEmptyRef) return nullptr;
    // The slot's hash is compared first, so the entry's own memory is touched only when the hashes
    // agree.
    if (s.Hash == hash) {
      TXLSString* e = At(s.Ref);
      if (Equal(e, key, keySize, options, len)) return e;
    }
  }
}

// make runs at most once, and only when no equal entry exists. It must set its ref argument and
// must not change the index, since slot i is already chosen. Callers use it to learn whether the
// entry is new.
template <class Make>
TXLSString* THashIndex::FindOrInsert(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len,
                                     uint32_t hash, Make&& make) {
  if (!slots_) Rehash(kMinCapacity);
  size_t i = Home(hash);
  for (;; i = (i + 1) & mask_) {
    const TSlot s = slots_[i];
    if (s.Ref == kEmptyRef) break;
    if (s.Hash == hash) {
      TXLSString* e = At(s.Ref);
      if (Equal(e, key, keySize, options, len)) return e;
    }
  }
  // At least a quarter of the slots stays empty: the 13th entry in 16 slots doubles them. The slot
  // found above belonged to the old array, so it is sought again, without comparing since the text
  // is known to be absent.
  if (count_ + 1 > (mask_ + 1) / 4 * 3) {
    Rehash((mask_ + 1) * 2);
    for (i = Home(hash); slots_[i].Ref != kEmptyRef; i = (i + 1) & mask_) {
    }
  }
  uint32_t ref;
  TXLSString* e = make(ref);
  // Filled only after make has returned: if it throws, the slot is still empty and count_ still
  // right.
  slots_[i] = {hash, ref};
  ++count_;
  return e;
}

// The entry is matched by address, not by text, and hash must be the one it was inserted with, or
// the probe starts at the wrong slot.
bool THashIndex::Remove(const TXLSString* e, uint32_t hash) {
  if (!slots_) return false;
  size_t i = Home(hash);
  for (;; i = (i + 1) & mask_) {
    const TSlot s = slots_[i];
    if (s.Ref == kEmptyRef) return false;
    if (s.Hash == hash && At(s.Ref) == e) break;
  }
  // The slots after it that would no longer be found move back, so that
  // no probe meets a gap before its entry.
  for (size_t j = i;;) {
    j = (j + 1) & mask_;
    if (slots_[j].Ref == kEmptyRef) break;
    const size_t k = Home(slots_[j].Hash);
    // An entry stays when its home k lies after the hole i and not after j, going round the end.
    // With the hole at 5, an entry in slot 7 stays if its home is 6 and moves if it is 5 or 4.
    // With the hole at 15, an entry in slot 0 stays if its home is 0 and moves if it is 15.
    const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i].Ref = kEmptyRef;
  --count_;
  return true;
}

// Frees the chunks, so every entry pointer handed out before is dead afterwards. Resetting
// current_ to SIZE_MAX makes the next Allocate start a new chunk.
void THashIndex::ClearIndex() {
  slots_.reset();
  mask_ = 0;
  shift_ = 64;
  count_ = 0;
  ahead_.Drop();
  chunks_.clear();
  current_ = SIZE_MAX;
  smallChunks_ = 0;
}

// ---------------------------------------------------------------- TSST2

TSST2::TSST2(TXFonts* fonts) : FFonts(fonts) {}

TSST2::~TSST2() = default;

// The key is the whole payload, with runs and phonetic data. An empty key has a fixed hash and is
// not read, so it may be null.
uint32_t TSST2::HashOf(const uint8_t* key, size_t size) {
  if (size == 0) return 0xFFFFFFFFu;
  return ~Crc32(0, key, size);
}

// FSST points into the chunks that ClearIndex frees, so the two are emptied together.
void TSST2::Clear() {
  FTotalCount = 0;
  filling_ = kComplete;
  FSST.clear();
  ClearIndex();
}

namespace {

// The stored form of a text: 8-bit when every character is at most U+00FF,
// else 16-bit little-endian.
bool NeedsWide(std::u16string_view ws) {
  // A single character above U+00FF makes the whole text wide, as the width is one bit for the
  // entry.
  return std::any_of(ws.begin(), ws.end(), [](char16_t c) { return c > 0xFF; });
}
// Writes ws in its stored form to out (room for size() or 2 * size() bytes).
void WriteStored(std::u16string_view ws, bool wide, uint8_t* __restrict out) {
  // Text and bytes never overlap: saying so lets the compiler convert many
  // characters a step.
  const char16_t* __restrict t = ws.data();
  const size_t n = ws.size();
  if (wide) {
    for (size_t i = 0; i < n; ++i) {
      // Low byte first: U+20AC becomes AC 20.
      out[2 * i] = static_cast<uint8_t>(t[i] & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(t[i] >> 8);
    }
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(t[i]);
  }
}

// Text in its stored form; its width bit.
uint8_t StoreText(std::u16string_view ws, std::vector<uint8_t>& out) {
  const bool wide = NeedsWide(ws);
  out.resize(wide ? ws.size() * 2 : ws.size());
  WriteStored(ws, wide, out.data());
  return wide ? 1 : 0;
}

void CheckLength(size_t n) {
  // Entries hold their length in 32 bits, so this comes before the casts to uint32_t in the adding
  // methods.
  if (n > 0xFFFFFFF0u) throw Error("String too long for the shared string table");
}

}  // namespace

// Expects the complete key in scratch_. index and refCount apply to a new entry only; a repeat
// keeps its first Index and gains one reference, whatever refCount says.
TXLSString* TSST2::MergeScratch(uint8_t options, uint32_t len, int32_t index, int32_t refCount, uint16_t runs,
                                uint32_t phonetic) {
  const uint32_t h = HashOf(scratch_.data(), scratch_.size());
  bool made = false;
  TXLSString* e = FindOrInsert(scratch_.data(), scratch_.size(), options, len, h, [&](uint32_t& ref) {
    made = true;
    TXLSString* n = NewBlankEntry(options, scratch_.size(), len, index, refCount, ref, runs, phonetic);
    if (!scratch_.empty()) std::memcpy(n->Payload(), scratch_.data(), scratch_.size());
    return n;
  });
  if (!made) ++e->RefCount;
  return e;
}

// The payloads must be complete, as they serve as keys. FSST gains one pointer for each item,
// repeats included, so positions keep matching the items: the texts a, b, a give e0, e1, e0.
void TSST2::MergeMade(TXLSString* const* made, const uint32_t* refs, const uint32_t* hashes, size_t n,
                      bool counted) {
  for (size_t k = 0; k < n; ++k) {
    TXLSString* e = made[k];
    bool fresh = false;
    TXLSString* found = FindOrInsert(e->Payload(), e->KeySize(), e->Options, e->Len, hashes[k], [&](uint32_t& ref) {
      fresh = true;
      ref = refs[k];
      return e;
    });
    // A repeat: the earlier entry gains the reference; this entry's room
    // stays unused in the arena.
    if (!fresh) ++found->RefCount;
    FSST.push_back(found);
    if (counted) ++FTotalCount;
  }
}

// The entry gets no place in FSST; a new one carries 0xFFFF as its Index, while a repeat of a text
// read earlier keeps its position.
TXLSString* TSST2::AddString(std::u16string_view ws) {
  CheckLength(ws.size());
  ++FTotalCount;
  const uint8_t opt = StoreText(ws, scratch_);
  return MergeScratch(opt, static_cast<uint32_t>(ws.size()), 0xFFFF, 1, 0, 0);
}

// texts holds the texts back to back and lens their lengths in characters. out receives one
// pointer for each text, and equal texts receive the same one.
void TSST2::AddStrings(std::u16string_view texts, const uint32_t* lens, size_t n, TXLSString** out) {
  uint32_t hash[kMergeGroup];
  // Offsets rather than pointers, because scratch_ may move as it grows. The extra element holds
  // the end, so that at[j + 1] - at[j] is also the size of the last text.
  size_t at[kMergeGroup + 1];
  uint8_t opt[kMergeGroup];
  size_t off = 0;
  for (size_t first = 0; first < n; first += kMergeGroup) {
    const size_t g = std::min(kMergeGroup, n - first);
    // The stored forms and hashes first, the slots fetched meanwhile.
    scratch_.clear();
    size_t k = 0;
    for (; k < g; ++k) {
      const std::u16string_view ws = texts.substr(off, lens[first + k]);
      if (ws.size() > 0xFFFFFFF0u) break;  // the texts before it go in first
      off += ws.size();
      const bool wide = NeedsWide(ws);
      at[k] = scratch_.size();
      scratch_.resize(at[k] + (wide ? ws.size() * 2 : ws.size()));
      WriteStored(ws, wide, scratch_.data() + at[k]);
      opt[k] = wide ? 1 : 0;
      hash[k] = HashOf(scratch_.data() + at[k], scratch_.size() - at[k]);
      Prefetch(hash[k]);
    }
    at[k] = scratch_.size();
    for (size_t j = 0; j < k; ++j) {
      ++FTotalCount;
      const uint8_t* key = scratch_.data() + at[j];
      const size_t size = at[j + 1] - at[j];
      const uint32_t len = lens[first + j];
      bool made = false;
      TXLSString* e = FindOrInsert(key, size, opt[j], len, hash[j], [&](uint32_t& ref) {
        made = true;
        TXLSString* ne = NewBlankEntry(opt[j], size, len, 0xFFFF, 1, ref);
        if (size) std::memcpy(ne->Payload(), key, size);
        return ne;
      });
      if (!made) ++e->RefCount;
      out[first + j] = e;
    }
    // k falls short of g only when a text was too long; the call then throws, after the texts
    // before it have been added.
    if (k < g) CheckLength(lens[first + k]);
  }
}

void TSST2::AddXML(std::u16string_view str) {
  CheckLength(str.size());
  const uint8_t opt = StoreText(str, scratch_);
  FSST.push_back(MergeScratch(opt, static_cast<uint32_t>(str.size()), static_cast<int32_t>(FSST.size()), 0, 0, 0));
  ++FTotalCount;
}

void TSST2::AddXMLs(std::u16string_view texts, const uint32_t* lens, size_t n) {
  TXLSString* made[kMergeGroup];
  uint32_t refs[kMergeGroup];
  uint32_t hashes[kMergeGroup];
  size_t off = 0;
  for (size_t first = 0; first < n; first += kMergeGroup) {
    const size_t g = std::min(kMergeGroup, n - first);
    for (size_t k = 0; k < g; ++k) {
      const std::u16string_view ws = texts.substr(off, lens[first + k]);
      off += ws.size();
      if (ws.size() > 0xFFFFFFF0u) {
        MergeMade(made, refs, hashes, k, true);  // the items before it are in the table
        CheckLength(ws.size());
      }
      const bool wide = NeedsWide(ws);
      // MergeMade appends one pointer for each item, so item k will stand at FSST.size() + k: with
      // 64 positions filled before the group, item 3 gets Index 67. A repeat's Index goes unused
      // with its entry.
      TXLSString* e = NewBlankEntry(wide ? 1 : 0, wide ? ws.size() * 2 : ws.size(), static_cast<uint32_t>(ws.size()),
                                    static_cast<int32_t>(FSST.size() + k), 0, refs[k]);
      WriteStored(ws, wide, e->Payload());
      hashes[k] = HashOf(e->Payload(), e->KeySize());
      Prefetch(hashes[k]);
      made[k] = e;
    }
    MergeMade(made, refs, hashes, g, true);
  }
}

void TSST2::AddReads(const TPlainRead* items, size_t n) {
  TXLSString* made[kMergeGroup];
  uint32_t refs[kMergeGroup];
  uint32_t hashes[kMergeGroup];
  for (size_t first = 0; first < n; first += kMergeGroup) {
    const size_t g = std::min(kMergeGroup, n - first);
    for (size_t k = 0; k < g; ++k) {
      const TPlainRead& r = items[first + k];
      // Only the width bit is kept: these items are stored as plain text, without runs or phonetic
      // data.
      const uint8_t opt = r.Options & 1;
      const size_t bytes = opt ? size_t{r.Len} * 2 : r.Len;
      // Entries decoded from a legacy table keep Index 0 until a writer
      // numbers them.
      TXLSString* e = NewBlankEntry(opt, bytes, r.Len, 0, 0, refs[k]);
      if (bytes) std::memcpy(e->Payload(), r.Text, bytes);
      hashes[k] = HashOf(e->Payload(), bytes);
      Prefetch(hashes[k]);
      made[k] = e;
    }
    // The record gives the total count.
    MergeMade(made, refs, hashes, g, false);
  }
}

// Writes the header only. The caller must fill the payload before the entry is hashed or compared,
// as Allocate does not zero its memory.
TXLSString* TSST2::NewBlankEntry(uint8_t options, size_t keySize, uint32_t len, int32_t index, int32_t refCount,
                                 uint32_t& ref, uint16_t runs, uint32_t phonetic) {
  const size_t bytes = TXLSString::EntryBytes(options, keySize);
  // A sum that wrapped round comes out smaller than the key it should hold.
  if (bytes < keySize) throw std::bad_alloc();
  TXLSString* e = Allocate(bytes, ref);
  e->Index = index;
  e->RefCount = refCount;
  e->Len = len;
  e->Options = options;
  e->SetCounts(runs, phonetic);
  return e;
}

void TSST2::AddXMLRTF(std::u16string_view str, const std::vector<TRunText>& fonts) {
  CheckLength(str.size());
  if (fonts.size() > 0xFFFF) throw Error("Too many formatting runs in a shared string");
  // Bit 8 says that runs follow the text. They are part of the key, so the same text with other
  // fonts becomes another entry.
  const uint8_t opt = static_cast<uint8_t>(StoreText(str, scratch_) | 8);
  int32_t pos = 0;
  for (const auto& r : fonts) {
    TFontRun run{pos, r.Font};
    const auto* b = reinterpret_cast<const uint8_t*>(&run);
    scratch_.insert(scratch_.end(), b, b + sizeof run);
    // Runs start at character positions: parts of 2, 3 and 4 characters start at 0, 2 and 5.
    pos += static_cast<int32_t>(r.Text.size());
  }
  TXLSString* e = MergeScratch(opt, static_cast<uint32_t>(str.size()), static_cast<int32_t>(FSST.size()), 0,
                               static_cast<uint16_t>(fonts.size()), 0);
  UseFonts(e, +1);
  FSST.push_back(e);
  ++FTotalCount;
}

TXLSString* TSST2::AddRead(uint8_t options, const uint8_t* text, uint32_t len, const TFontRun* runs, uint16_t nruns,
                           const uint8_t* phonetic, uint32_t phoneticSize) {
  // A count whose option bit is not set is dropped, so the key holds just the parts that the
  // options announce.
  if (!(options & 8)) nruns = 0;
  if (!(options & 4)) phoneticSize = 0;
  const size_t tb = (options & 1) ? size_t{len} * 2 : len;
  // The key is built in the order text, runs, phonetic data; 5 wide characters take its first 10
  // bytes.
  scratch_.assign(text, text + tb);
  if (nruns) {
    const auto* b = reinterpret_cast<const uint8_t*>(runs);
    scratch_.insert(scratch_.end(), b, b + size_t{nruns} * sizeof(TFontRun));
  }
  if (phoneticSize) scratch_.insert(scratch_.end(), phonetic, phonetic + phoneticSize);
  // As in AddReads, a new entry starts with Index 0 and no references, and FTotalCount is not
  // touched.
  TXLSString* e = MergeScratch(options, len, 0, 0, nruns, phoneticSize);
  if (nruns) UseFonts(e, +1);
  FSST.push_back(e);
  return e;
}

// Count() + n is an upper bound, since repeated texts take no slot of their own; FSST does need a
// place for each.
void TSST2::ReserveRead(size_t n) {
  FSST.reserve(FSST.size() + n);
  ReserveEntries(Count() + n);
}

void TSST2::UseFonts(const TXLSString* v, int delta) {
  if (!FFonts || !(v->Options & 8)) return;
  const uint8_t* r = v->RunBytes();
  for (uint16_t i = 0, n = v->FormatCount(); i < n; ++i) {
    TFontRun run;
    // Copied out, not read in place: after an 8-bit text of 3 characters the runs start at an odd
    // offset in the payload.
    std::memcpy(&run, r + size_t{i} * sizeof run, sizeof run);
    if (TXFont* f = FFonts->Get(static_cast<size_t>(run.Font))) f->UsageCount += delta;
  }
}

TXLSString* TSST2::GetSST(int32_t index) const {
  // Throws for a position outside the table, where GetItemByIndex returns an empty text.
  if (index < 0 || static_cast<size_t>(index) >= FSST.size())
    throw Error("List index out of bounds (" + std::to_string(index) + ")");
  return FSST[static_cast<size_t>(index)];
}

std::u16string TSST2::GetItemByIndex(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= FSST.size()) return {};
  return GetItem(FSST[static_cast<size_t>(index)]);
}

void TSST2::AppendItem(const TXLSString* v, std::u16string& out) {
  const uint8_t* p = v->Payload();
  const size_t base = out.size();
  // The text goes after what out already holds. Only Len characters are read, so runs and phonetic
  // data behind them never show.
  out.resize(base + v->Len);
  // The text and the payload never overlap: saying so lets the compiler
  // widen many characters a step.
  char16_t* __restrict d = out.data() + base;
  const uint8_t* __restrict q = p;
  const uint32_t n = v->Len;
  if (v->Options & 1) {
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<char16_t>(q[2 * i] | (q[2 * i + 1] << 8));
  } else {
    for (uint32_t i = 0; i < n; ++i) d[i] = q[i];
  }
}

// A null entry gives an empty text; AppendItem itself needs a real one.
std::u16string TSST2::GetItem(const TXLSString* v) {
  std::u16string s;
  if (v) AppendItem(v, s);
  return s;
}

TFontRun TSST2::GetFont(const TXLSString* v, int formatIndex) const {
  // This test comes first, so that the run count and the run bytes are read only from an entry
  // that has them.
  if (!(v->Options & 8)) throw Error("String is not formatted");
  if (formatIndex < 0 || formatIndex >= v->FormatCount()) throw Error("FormatIndedx out of range");
  TFontRun run;
  std::memcpy(&run, v->RunBytes() + static_cast<size_t>(formatIndex) * sizeof run, sizeof run);
  return run;
}

// Returns true when the entry has left the index. Its hash is computed again from the payload, so
// the payload must not change after insertion, or Remove would look in the wrong place. An entry
// with a count of 0 drops to -1 and is removed as well.
bool TSST2::Delete(TXLSString* v) {
  if (--v->RefCount >= 1) return false;
  UseFonts(v, -1);
  // The entry's room belongs to the arena and goes with Clear.
  Remove(v, HashOf(v->Payload(), v->KeySize()));
  --FTotalCount;
  return true;
}

}  // namespace rc
