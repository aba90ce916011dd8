#include "workbook/SST4.h"

#include <zlib.h>

#include <bit>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>
#include <system_error>
#include <exception>
#include <algorithm>

#include "platform/Error.h"
#include "platform/Threads.h"

namespace rc {

namespace {

unsigned SlotOf(uint32_t hash, int level) { return (std::rotr(hash, 8 * level)) & 0xFF; }

void SetBit(uint64_t* m, unsigned s, bool v) {
  if (v)
    m[s >> 6] |= uint64_t{1} << (s & 63);
  else
    m[s >> 6] &= ~(uint64_t{1} << (s & 63));
}

constexpr size_t kChunkSize = 1 << 20;
constexpr size_t kSmallChunks = 2;  // then the next chunk is made ready ahead
// Bulk lists up to this many entries keep their memory for the next bulk.
constexpr size_t kKeepBulkLists = 1 << 16;
constexpr size_t kLinkChunk = 4096;

}  // namespace

namespace {
// Bit count without a library call on machines built for the x86-64 base
// instruction set (which has no population-count instruction).
inline unsigned Pop(uint64_t x) {
#if defined(__POPCNT__)
  return static_cast<unsigned>(__builtin_popcountll(x));
#else
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
#endif
}
}  // namespace

size_t TTreeItem::PackedIndex(unsigned s) const {
  const unsigned w = s >> 6;
  size_t n = 0;
  switch (w) {
    case 3: n += static_cast<size_t>(Pop(Used[2])); [[fallthrough]];
    case 2: n += static_cast<size_t>(Pop(Used[1])); [[fallthrough]];
    case 1: n += static_cast<size_t>(Pop(Used[0])); break;
    default: break;
  }
  const uint64_t below = Used[w] & ((uint64_t{1} << (s & 63)) - 1);
  return n + static_cast<size_t>(Pop(below));
}

// ---------------------------------------------------------------- THashTrie

namespace {
inline uintptr_t Tag(const void* p, uintptr_t tag) { return reinterpret_cast<uintptr_t>(p) | tag; }
template <class T>
inline T* Untag(uintptr_t v) {
  return reinterpret_cast<T*>(v & ~uintptr_t{TTreeItem::kTagMask});
}
}  // namespace

THashTrie::THashTrie() = default;

THashTrie::~THashTrie() { ClearTrie(); }

bool THashTrie::Equal(const TXLSString* a, const uint8_t* key, size_t keySize, uint8_t options, uint32_t len) {
  // The key bytes alone do not tell the text: the four 8-bit characters
  // 'a', U+0000, 'b', U+0000 have the bytes of the 16-bit "ab", and a text
  // followed by runs has the bytes of a longer plain text. Equal entries
  // therefore also agree in width and length.
  return ((a->Options ^ options) & 1) == 0 && a->Len == len && a->KeySize() == keySize &&
         (keySize == 0 || std::memcmp(a->Payload(), key, keySize) == 0);
}

TLinkedItem* THashTrie::NewLink(TXLSString* v, TLinkedItem* next) {
  TLinkedItem* l;
  if (freeLinks_) {
    l = freeLinks_;
    freeLinks_ = l->Next;
  } else {
    if (linkChunks_.empty() || linkUsed_ == kLinkChunk) {
      linkChunks_.push_back(std::make_unique<TLinkedItem[]>(kLinkChunk));
      linkUsed_ = 0;
    }
    l = &linkChunks_.back()[linkUsed_++];
  }
  l->Value = v;
  l->Next = next;
  l->Hash = v->Hash;
  return l;
}

void THashTrie::FreeLink(TLinkedItem* l) {
  l->Next = freeLinks_;
  freeLinks_ = l;
}

TTreeItem* THashTrie::NewNode(uint8_t level, uint16_t cap) {
  void* mem = ::operator new(sizeof(TTreeItem) + sizeof(uintptr_t) * cap);
  auto* n = new (mem) TTreeItem();
  n->Level = level;
  n->Cap = cap;
  return n;
}

void THashTrie::DeleteNode(TTreeItem* n) {
  n->~TTreeItem();
  ::operator delete(n);
}

TTreeItem* THashTrie::Grow(TTreeItem* n) {
  if (n->Filled < n->Cap) return n;
  const uint16_t cap = static_cast<uint16_t>(n->Cap * 2 > 256 ? 256 : n->Cap * 2);
  TTreeItem* g = NewNode(n->Level, cap);
  g->Filled = n->Filled;
  std::memcpy(g->Used, n->Used, sizeof n->Used);
  std::memcpy(g->Slots(), n->Slots(), sizeof(uintptr_t) * n->Filled);
  DeleteNode(n);
  return g;
}

TXLSString* THashTrie::Find(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len, uint32_t hash) const {
  const TTreeItem* n = root_;
  while (n) {
    const unsigned s = SlotOf(hash, n->Level);
    if (!n->IsUsed(s)) return nullptr;
    const uintptr_t v = n->Slots()[n->PackedIndex(s)];
    switch (v & TTreeItem::kTagMask) {
      case TTreeItem::kChild:
        n = Untag<const TTreeItem>(v);
        continue;
      case TTreeItem::kSingle: {
        TXLSString* e = Untag<TXLSString>(v);
        return e->Hash == hash && Equal(e, key, keySize, options, len) ? e : nullptr;
      }
      default:
        for (auto* l = Untag<TLinkedItem>(v); l; l = l->Next)
          if (l->Hash == hash && Equal(l->Value, key, keySize, options, len)) return l->Value;
        return nullptr;
    }
  }
  return nullptr;
}

void THashTrie::Insert(TXLSString* e) {
  if (!root_) {
    root_ = NewNode(0, 256);
    ++nodes_;
  }
  InsertAt(&root_, e);
}

// Puts e as a one-entry bucket into the empty slot s of node; a node that
// has to grow moves, and its reference (parentSlot, else *where) follows.
void THashTrie::PutSlot(TTreeItem** where, uintptr_t* parentSlot, TTreeItem* node, unsigned s, uintptr_t value) {
  const size_t k = node->PackedIndex(s);
  TTreeItem* g = Grow(node);
  if (g != node) {
    if (parentSlot)
      *parentSlot = Tag(g, TTreeItem::kChild);
    else
      *where = g;
    node = g;
  }
  uintptr_t* slots = node->Slots();
  std::memmove(slots + k + 1, slots + k, sizeof(uintptr_t) * (node->Filled - k));
  slots[k] = value;
  SetBit(node->Used, s, true);
  ++node->Filled;
}

// Splits the full bucket in slot into a child node one level deeper that
// takes the bucket's entries and e.
void THashTrie::SplitInto(uintptr_t& slot, uint8_t level, TXLSString* e) {
  TTreeItem* child = NewNode(static_cast<uint8_t>(level + 1), 16);
  ++nodes_;
  for (auto* l = Untag<TLinkedItem>(slot); l;) {
    auto* next = l->Next;
    TXLSString* v = l->Value;
    FreeLink(l);
    InsertAt(&child, v);
    l = next;
  }
  InsertAt(&child, e);
  slot = Tag(child, TTreeItem::kChild);
}

template <class Make>
TXLSString* THashTrie::FindOrInsert(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len, uint32_t hash,
                                    Make&& make) {
  if (!root_) {
    root_ = NewNode(0, 256);
    ++nodes_;
  }
  uintptr_t* parentSlot = nullptr;
  TTreeItem* node = root_;
  for (;;) {
    const unsigned s = SlotOf(hash, node->Level);
    if (!node->IsUsed(s)) {
      TXLSString* e = make();
      PutSlot(&root_, parentSlot, node, s, Tag(e, TTreeItem::kSingle));
      return e;
    }
    uintptr_t& slot = node->Slots()[node->PackedIndex(s)];
    const uintptr_t tag = slot & TTreeItem::kTagMask;
    if (tag == TTreeItem::kChild) {
      parentSlot = &slot;
      node = Untag<TTreeItem>(slot);
      continue;
    }
    if (tag == TTreeItem::kSingle) {
      TXLSString* only = Untag<TXLSString>(slot);
      if (only->Hash == hash && Equal(only, key, keySize, options, len)) return only;
      TXLSString* e = make();
      slot = Tag(NewLink(e, NewLink(only, nullptr)), TTreeItem::kChain);
      return e;
    }
    auto* head = Untag<TLinkedItem>(slot);
    int count = 0;
    for (auto* l = head; l; l = l->Next) {
      if (l->Hash == hash && Equal(l->Value, key, keySize, options, len)) return l->Value;
      ++count;
    }
    TXLSString* e = make();
    if (count < kBucketMax || node->Level >= kDeepestLevel)
      slot = Tag(NewLink(e, head), TTreeItem::kChain);
    else
      SplitInto(slot, node->Level, e);
    return e;
  }
}

// where: the reference to the node (the root, or a parent's slot).
void THashTrie::InsertAt(TTreeItem** where, TXLSString* e) {
  uintptr_t* parentSlot = nullptr;
  TTreeItem* node = *where;
  for (;;) {
    const unsigned s = SlotOf(e->Hash, node->Level);
    if (!node->IsUsed(s)) {
      PutSlot(where, parentSlot, node, s, Tag(e, TTreeItem::kSingle));
      return;
    }
    const size_t k = node->PackedIndex(s);
    uintptr_t& slot = node->Slots()[k];
    if ((slot & TTreeItem::kTagMask) == TTreeItem::kChild) {
      parentSlot = &slot;
      node = Untag<TTreeItem>(slot);
      continue;
    }
    auto same = [e](TXLSString* v) {
      return v == e || (v->Hash == e->Hash && Equal(v, e->Payload(), e->KeySize(), e->Options, e->Len));
    };
    if ((slot & TTreeItem::kTagMask) == TTreeItem::kSingle) {
      TXLSString* only = Untag<TXLSString>(slot);
      if (same(only)) return;
      slot = Tag(NewLink(e, NewLink(only, nullptr)), TTreeItem::kChain);
      return;
    }
    auto* head = Untag<TLinkedItem>(slot);
    int count = 0;
    for (auto* l = head; l; l = l->Next) {
      if (same(l->Value)) return;
      ++count;
    }
    if (count < kBucketMax || node->Level >= kDeepestLevel)
      slot = Tag(NewLink(e, head), TTreeItem::kChain);
    else
      SplitInto(slot, node->Level, e);
    return;
  }
}

bool THashTrie::Remove(TXLSString* e) {
  TTreeItem* path[8];
  unsigned slots[8];
  int depth = 0;
  TTreeItem* n = root_;
  while (n && depth < 8) {
    const unsigned s = SlotOf(e->Hash, n->Level);
    if (!n->IsUsed(s)) return false;
    path[depth] = n;
    slots[depth] = s;
    ++depth;
    uintptr_t& slot = n->Slots()[n->PackedIndex(s)];
    const uintptr_t tag = slot & TTreeItem::kTagMask;
    if (tag == TTreeItem::kChild) {
      n = Untag<TTreeItem>(slot);
      continue;
    }
    if (tag == TTreeItem::kSingle) {
      if (Untag<TXLSString>(slot) != e) return false;
    } else {
      TLinkedItem* prev = nullptr;
      TLinkedItem* l = Untag<TLinkedItem>(slot);
      for (; l && l->Value != e; prev = l, l = l->Next) {
      }
      if (!l) return false;
      if (prev)
        prev->Next = l->Next;
      else
        slot = Tag(l->Next, TTreeItem::kChain);
      FreeLink(l);
      if (Untag<TLinkedItem>(slot) != nullptr) return true;
    }
    // The bucket became empty: free its slot, and every node that empties.
    for (int d = depth - 1; d >= 0; --d) {
      TTreeItem* node = path[d];
      const unsigned sl = slots[d];
      const size_t idx = node->PackedIndex(sl);
      uintptr_t* arr = node->Slots();
      if ((arr[idx] & TTreeItem::kTagMask) == TTreeItem::kChild) {
        TTreeItem* child = Untag<TTreeItem>(arr[idx]);
        if (child->Filled > 0) return true;
        DeleteNode(child);
        --nodes_;
      }
      std::memmove(arr + idx, arr + idx + 1, sizeof(uintptr_t) * (node->Filled - idx - 1));
      SetBit(node->Used, sl, false);
      --node->Filled;
      if (node->Filled > 0 || d == 0) return true;
    }
    return true;
  }
  return false;
}

void THashTrie::ClearTrie() {
  if (root_) {
    std::vector<TTreeItem*> stack{root_};
    while (!stack.empty()) {
      TTreeItem* t = stack.back();
      stack.pop_back();
      for (size_t k = 0; k < t->Filled; ++k)
        if ((t->Slots()[k] & TTreeItem::kTagMask) == TTreeItem::kChild) stack.push_back(Untag<TTreeItem>(t->Slots()[k]));
      DeleteNode(t);
    }
  }
  root_ = nullptr;
  nodes_ = 0;
  linkChunks_.clear();
  linkUsed_ = 0;
  freeLinks_ = nullptr;
}

void THashTrie::DetachRootSlots(uintptr_t* out) {
  std::memset(out, 0, 256 * sizeof(uintptr_t));
  if (!root_) return;
  for (unsigned sl = 0; sl < 256; ++sl)
    if (root_->IsUsed(sl)) out[sl] = root_->Slots()[root_->PackedIndex(sl)];
  std::memset(root_->Used, 0, sizeof root_->Used);
  root_->Filled = 0;
}

void THashTrie::Presplit(unsigned lo, unsigned hi) {
  if (!root_) {
    root_ = NewNode(0, 256);
    ++nodes_;
  }
  for (unsigned sl = lo; sl < hi && sl < 256; ++sl) {
    if (root_->IsUsed(sl)) continue;
    TTreeItem* child = NewNode(1, 256);
    ++nodes_;
    for (unsigned s = 0; s < 256; ++s) {
      child->Slots()[s] = Tag(NewNode(2, 16), TTreeItem::kChild);
      ++nodes_;
    }
    std::memset(child->Used, 0xFF, sizeof child->Used);
    child->Filled = 256;
    PutSlot(&root_, nullptr, root_, sl, Tag(child, TTreeItem::kChild));
  }
}

void THashTrie::AttachRootSlots(const uintptr_t* slots) {
  if (!root_) {
    root_ = NewNode(0, 256);
    ++nodes_;
  }
  std::memset(root_->Used, 0, sizeof root_->Used);
  uint16_t k = 0;
  for (unsigned sl = 0; sl < 256; ++sl) {
    if (!slots[sl]) continue;
    root_->Slots()[k++] = slots[sl];
    SetBit(root_->Used, sl, true);
  }
  root_->Filled = k;
}

void THashTrie::AdoptStorage(THashTrie& other) {
  // Links are cut from the last chunk: adopted chunks go before it, and
  // without a chunk of its own the next link starts a new one (the adopted
  // ones are in use).
  if (linkChunks_.empty()) linkUsed_ = kLinkChunk;
  for (auto& c : other.linkChunks_) linkChunks_.insert(linkChunks_.begin(), std::move(c));
  other.linkChunks_.clear();
  other.linkUsed_ = 0;
  other.freeLinks_ = nullptr;
  // Its root stays with it (empty); the nodes below now belong here.
  nodes_ += other.nodes_ > 0 ? other.nodes_ - 1 : 0;
  other.nodes_ = other.root_ ? 1 : 0;
}

// ---------------------------------------------------------------- TSST2

TSST2::TSST2(TXFonts* fonts) : FFonts(fonts) {}

// ---------------------------------------------------------------- merging behind

// The adding thread hands blocks of new entries over; one thread hashes
// each block, then every merging thread takes from it the entries of its
// root slots, in call order, into a trie of its own. Repeats are noted and
// put at their index list positions when merging ends; a repeat that only
// cells hold is marked and forwarded as in a bulk.
struct TSST2::TBehind {
  static constexpr size_t kBlock = 16384;
  struct Block {
    std::vector<TXLSString*> entries;
    std::vector<uint32_t> pos;
    std::vector<uint8_t> slot;
  };
  struct Worker {
    THashTrie trie;
    unsigned lo = 0, hi = 0;  // its root slots
    bool presplit = false;    // its subtrees made two levels deep first
    size_t done = 0;          // blocks merged
    size_t duplicates = 0, forwards = 0;
    std::vector<std::pair<uint32_t, TXLSString*>> repeats;  // position, earlier entry
    std::exception_ptr error;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Block>> blocks;  // handed over, in order; merged ones freed
  size_t hashed = 0;
  bool closed = false;  // no more blocks
  bool stop = false;    // the table is dropped: give up
  std::unique_ptr<Block> current;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<TThread> threads;  // the hasher, then the merging threads
  std::exception_ptr hashError;
  size_t total = 0;

  ~TBehind() { Join(true); }

  void Join(bool giveUp) {
    {
      std::lock_guard<std::mutex> g(m);
      closed = true;
      if (giveUp) stop = true;
      cv.notify_all();
    }
    for (auto& t : threads) t.Join();
    threads.clear();
  }

  void Add(TXLSString* e, uint32_t pos) {
    if (!current) {
      current = std::make_unique<Block>();
      current->entries.reserve(kBlock);
      current->pos.reserve(kBlock);
    }
    current->entries.push_back(e);
    current->pos.push_back(pos);
    ++total;
    if (current->entries.size() == kBlock) HandOver();
  }

  void HandOver() {
    if (!current || current->entries.empty()) return;
    current->slot.resize(current->entries.size());
    std::lock_guard<std::mutex> g(m);
    blocks.push_back(std::move(current));
    // Blocks every merging thread is past are given back.
    size_t past = blocks.size();
    for (const auto& w : workers) past = std::min(past, w->done);
    for (size_t k = 0; k < past; ++k) blocks[k].reset();
    cv.notify_all();
  }

  // Block k once it is ready for this side (the hasher: handed over; a
  // merging thread: hashed too); nullptr when none will come.
  Block* WaitFor(size_t k, bool hashedToo) {
    std::unique_lock<std::mutex> g(m);
    auto ready = [&] { return hashedToo ? hashed : blocks.size(); };
    auto noMore = [&] { return closed && (!hashedToo || hashed == blocks.size()); };
    cv.wait(g, [&] { return stop || ready() > k || noMore(); });
    if (stop || ready() <= k) return nullptr;
    return blocks[k].get();
  }

  void Hash() {
    try {
      for (size_t k = 0;; ++k) {
        Block* b = WaitFor(k, false);
        if (!b) break;
        for (size_t i = 0; i < b->entries.size(); ++i) {
          TXLSString* e = b->entries[i];
          e->Hash = HashOf(e->Payload(), e->KeySize());
          b->slot[i] = static_cast<uint8_t>(e->Hash);
        }
        std::lock_guard<std::mutex> g(m);
        hashed = k + 1;
        cv.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> g(m);
      hashError = std::current_exception();
      stop = true;
      cv.notify_all();
    }
  }

  void Merge(Worker& w) {
    try {
      // Here rather than before the threads start: the nodes then come from
      // this thread's own heap, where the nodes that outgrow them are freed
      // (freeing into the starting thread's heap made the merging threads
      // wait for its lock and for one another).
      if (w.presplit) w.trie.Presplit(w.lo, w.hi);
      for (size_t k = 0;; ++k) {
        Block* b = WaitFor(k, true);
        if (!b) break;
        for (size_t i = 0; i < b->entries.size(); ++i) {
          const unsigned sl = b->slot[i];
          if (sl < w.lo || sl >= w.hi) continue;
          TXLSString* found = MergeEntry(w.trie, b->entries[i], b->pos[i], w.forwards);
          if (!found) continue;
          ++w.duplicates;
          if (b->pos[i] != kNoPosition) w.repeats.emplace_back(b->pos[i], found);
        }
        std::lock_guard<std::mutex> g(m);
        w.done = k + 1;
      }
    } catch (...) {
      std::lock_guard<std::mutex> g(m);
      w.error = std::current_exception();
      stop = true;
      cv.notify_all();
    }
  }
};

void TSST2::BeginMergeBehind(unsigned workers, size_t expected) {
  if (behind_ || workers == 0) return;
  FlushBulk();
  auto b = std::make_unique<TBehind>();
  uintptr_t slots[256];
  DetachRootSlots(slots);
  for (unsigned t = 0; t < workers; ++t) {
    auto w = std::make_unique<TBehind::Worker>();
    w->lo = t * 256 / workers;
    w->hi = (t + 1) * 256 / workers;
    uintptr_t own[256] = {};
    for (unsigned sl = w->lo; sl < w->hi; ++sl) own[sl] = slots[sl];
    w->trie.AttachRootSlots(own);
    w->presplit = expected >= kPresplitTexts;
    b->workers.push_back(std::move(w));
  }
  b->threads = std::vector<TThread>(size_t{workers} + 1);
  bool started = b->threads[0].Start([p = b.get()] { p->Hash(); });
  for (unsigned t = 0; started && t < workers; ++t)
    started = b->threads[t + 1].Start([p = b.get(), q = b->workers[t].get()] { p->Merge(*q); });
  if (!started) {
    // Without every thread the texts wait in the bulk as usual.
    b->Join(true);
    AttachRootSlots(slots);
    return;
  }
  behind_ = std::move(b);
}

void TSST2::EndMergeBehind() {
  std::unique_ptr<TBehind> b = std::move(behind_);
  b->HandOver();
  b->Join(false);
  // The merging threads' subtrees go back under the root.
  uintptr_t merged[256] = {};
  size_t duplicates = 0;
  std::exception_ptr error = b->hashError;
  for (auto& w : b->workers) {
    uintptr_t ws[256];
    w->trie.DetachRootSlots(ws);
    for (unsigned sl = w->lo; sl < w->hi; ++sl) merged[sl] = ws[sl];
    AdoptStorage(w->trie);
    duplicates += w->duplicates;
    forwards_ += w->forwards;
    for (const auto& [pos, found] : w->repeats) FSST[pos] = found;
    if (!error) error = w->error;
  }
  AttachRootSlots(merged);
  unique_ += b->total - duplicates;
  if (error) std::rethrow_exception(error);
}

// Merging threads still at work stop before the entries go.
TSST2::~TSST2() { behind_.reset(); }

uint32_t TSST2::HashOf(const uint8_t* key, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    crc = crc32(crc, key, n);
    key += n;
    size -= n;
  }
  return ~static_cast<uint32_t>(crc);
}

void TSST2::Clear() {
  behind_.reset();
  bulkSlot_.clear();
  bulkEntry_.clear();
  bulkPos_.clear();
  forwards_ = 0;
  FTotalCount = 0;
  FSST.clear();
  ClearTrie();
  ahead_.Drop();
  chunks_.clear();
  unique_ = 0;
}

TXLSString* TSST2::Allocate(size_t payload) {
  const size_t need = (sizeof(TXLSString) + payload + 7) & ~size_t{7};
  if (need > kChunkSize / 4) {
    // A large entry gets a block of its own, placed before the block that
    // small entries are being cut from.
    Chunk big{std::make_unique<uint8_t[]>(need), need, need};
    auto* p = reinterpret_cast<TXLSString*>(big.mem.get());
    chunks_.insert(chunks_.empty() ? chunks_.end() : chunks_.end() - 1, std::move(big));
    return p;
  }
  if (chunks_.empty() || chunks_.back().size - chunks_.back().used < need) {
    // Not zeroed: every entry's header and payload are written when it is
    // made. A large table's chunks are made present ahead.
    chunks_.push_back({chunks_.size() >= kSmallChunks ? ahead_.Take(kChunkSize)
                                                      : std::unique_ptr<uint8_t[]>(new uint8_t[kChunkSize]),
                       kChunkSize, 0});
  }
  Chunk& c = chunks_.back();
  auto* p = reinterpret_cast<TXLSString*>(c.mem.get() + c.used);
  c.used += need;
  return p;
}

// The entry equal to the key bytes in scratch_ gains a reference; without
// one, a new entry is made from scratch_ and inserted.
TXLSString* TSST2::Merge(uint8_t options, uint32_t len, int32_t index, int32_t refCount) {
  return Merge(options, len, index, refCount, HashOf(scratch_.data(), scratch_.size()), scratch_.data(),
               scratch_.size(), pendingRuns_, pendingPhonetic_);
}

// The same for key bytes held elsewhere, with the counts of a new entry's
// header; the trie is walked once.
TXLSString* TSST2::Merge(uint8_t options, uint32_t len, int32_t index, int32_t refCount, uint32_t h,
                         const uint8_t* key, size_t keySize, uint16_t runs, uint32_t phonetic) {
  bool made = false;
  TXLSString* e = FindOrInsert(key, keySize, options, len, h, [&] {
    made = true;
    TXLSString* n = NewEntry(options, key, keySize, len, index, refCount);
    n->FormatCount = (options & 8) ? runs : 0;
    n->PhoneticSize = (options & 4) ? phonetic : 0;
    n->Hash = h;
    return n;
  });
  if (made)
    ++unique_;
  else
    ++e->RefCount;
  return e;
}

namespace {

// The stored form of a text: 8-bit when every character is at most U+00FF,
// else 16-bit little-endian.
bool NeedsWide(std::u16string_view ws) {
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
  if (n > 0xFFFFFFF0u) throw Error("String too long for the shared string table");
}

}  // namespace

TXLSString* TSST2::AddString(std::u16string_view ws) {
  CheckLength(ws.size());
  ++FTotalCount;
  if (deferStrings_ && behind_) {
    TXLSString* e = NewTextEntry(ws, 0xFFFF, 1);
    behind_->Add(e, kNoPosition);
    return e;
  }
  if (deferStrings_) {
    // Merged with the next bulk; until then the cell holds this entry,
    // which has the same text (TakeForwards tells where repeats went).
    TXLSString* e = NewTextEntry(ws, 0xFFFF, 1);
    QueueBulk(e, kNoPosition);
    return e;
  }
  const uint8_t opt = StoreText(ws, scratch_);
  FlushPending();
  return Merge(opt, static_cast<uint32_t>(ws.size()), 0xFFFF, 1);
}

size_t TSST2::TakeForwards() {
  Flush();
  const size_t n = forwards_;
  forwards_ = 0;
  return n;
}

TXLSString* TSST2::Forwarded(TXLSString* e) {
  if (!(e->Options & kForwardedMark)) return e;
  TXLSString* to;
  std::memcpy(&to, &e->Index, sizeof to);
  return to;
}

void TSST2::AddXML(std::u16string_view str) {
  CheckLength(str.size());
  AppendBulkEntry(NewTextEntry(str, static_cast<int32_t>(FSST.size()), 0));
  ++FTotalCount;
}

void TSST2::AppendBulk(uint8_t options, const uint8_t* key, size_t keySize, uint32_t len, int32_t index) {
  AppendBulkEntry(NewEntry(options, key, keySize, len, index, 0));
}

void TSST2::AppendBulkEntry(TXLSString* e) {
  const auto pos = static_cast<uint32_t>(FSST.size());
  FSST.push_back(e);
  if (behind_) {
    behind_->Add(e, pos);
  } else {
    QueueBulk(e, pos);
  }
}

void TSST2::QueueBulk(TXLSString* e, uint32_t pos) {
  // The hash (and the root slot it picks) is worked out when the bulk is
  // merged, by the merging threads.
  bulkEntry_.push_back(e);
  bulkSlot_.push_back(0);
  bulkPos_.push_back(pos);
}

TXLSString* TSST2::NewTextEntry(std::u16string_view ws, int32_t index, int32_t refCount) {
  const size_t n = ws.size();
  const bool wide = NeedsWide(ws);
  TXLSString* e = NewBlankEntry(wide ? 1 : 0, wide ? n * 2 : n, static_cast<uint32_t>(n), index, refCount);
  WriteStored(ws, wide, e->Payload());
  return e;
}

TXLSString* TSST2::NewBlankEntry(uint8_t options, size_t payload, uint32_t len, int32_t index, int32_t refCount) {
  TXLSString* e = Allocate(payload);
  e->Index = index;
  e->RefCount = refCount;
  e->Len = len;
  e->Options = options;
  e->FormatCount = 0;
  e->PhoneticSize = 0;
  return e;
}

TXLSString* TSST2::NewEntry(uint8_t options, const uint8_t* key, size_t keySize, uint32_t len, int32_t index,
                            int32_t refCount) {
  TXLSString* e = NewBlankEntry(options, keySize, len, index, refCount);
  if (keySize) std::memcpy(e->Payload(), key, keySize);
  return e;
}

TXLSString* TSST2::MergeEntry(THashTrie& trie, TXLSString* e, uint32_t pos, size_t& forwards) {
  TXLSString* found = trie.FindOrInsert(e->Payload(), e->KeySize(), e->Options, e->Len, e->Hash, [e] { return e; });
  if (found == e) return nullptr;
  // A repeat of an earlier string: the earlier entry gains the reference;
  // this entry's memory stays unused in the arena.
  ++found->RefCount;
  if (pos == kNoPosition) {
    // Only cells hold this entry: it keeps its text (and width) for them
    // and points at the earlier entry until the cells are moved over.
    e->Options |= kForwardedMark;
    std::memcpy(&e->Index, &found, sizeof found);
    ++forwards;
  }
  return found;
}

void TSST2::MergeBulkRange(THashTrie& trie, unsigned lo, unsigned hi, size_t& duplicates, size_t& forwards) {
  const size_t n = bulkSlot_.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned sl = bulkSlot_[i];
    if (sl < lo || sl >= hi) continue;
    TXLSString* found = MergeEntry(trie, bulkEntry_[i], bulkPos_[i], forwards);
    if (!found) continue;
    ++duplicates;
    if (bulkPos_[i] != kNoPosition) FSST[bulkPos_[i]] = found;
  }
}

void TSST2::HashBulkRange(size_t first, size_t last) {
  for (size_t i = first; i < last; ++i) {
    TXLSString* e = bulkEntry_[i];
    e->Hash = HashOf(e->Payload(), e->KeySize());
    bulkSlot_[i] = static_cast<uint8_t>(e->Hash);
  }
}

void TSST2::FlushBulk() {
  if (behind_) EndMergeBehind();
  const size_t n = bulkSlot_.size();
  if (n == 0) return;
  size_t duplicates = 0;
  // A thread for every parallelMin_ strings, at most sixteen.
  const unsigned workers = WorkersFor(n, parallelMin_);
  if (n < parallelMin_ || workers < 2) {
    HashBulkRange(0, n);
    MergeBulkRange(*this, 0, 256, duplicates, forwards_);
  } else {
    // The hashes first, a share of the list each.
    RunOnThreads(workers, [&](unsigned t) { HashBulkRange(n * t / workers, n * (t + 1) / workers); });
    uintptr_t slots[256];
    DetachRootSlots(slots);
    std::vector<std::unique_ptr<THashTrie>> tries;
    std::vector<size_t> dups(workers, 0);
    std::vector<std::exception_ptr> errors(workers);
    std::vector<size_t> fw(workers, 0);
    for (unsigned t = 0; t < workers; ++t) {
      const unsigned lo = t * 256 / workers, hi = (t + 1) * 256 / workers;
      uintptr_t own[256] = {};
      for (unsigned sl = lo; sl < hi; ++sl) own[sl] = slots[sl];
      tries.push_back(std::make_unique<THashTrie>());
      tries.back()->AttachRootSlots(own);
    }
    // Each share merges the entries of its root slots into a trie of its
    // own; errors wait until every subtree is back under the root.
    RunOnThreads(workers, [&](unsigned t) {
      try {
        MergeBulkRange(*tries[t], t * 256 / workers, (t + 1) * 256 / workers, dups[t], fw[t]);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
    uintptr_t merged[256] = {};
    for (unsigned t = 0; t < workers; ++t) {
      const unsigned lo = t * 256 / workers, hi = (t + 1) * 256 / workers;
      uintptr_t ws[256];
      tries[t]->DetachRootSlots(ws);
      for (unsigned sl = lo; sl < hi; ++sl) merged[sl] = ws[sl];
      AdoptStorage(*tries[t]);
      duplicates += dups[t];
      forwards_ += fw[t];
    }
    AttachRootSlots(merged);
    for (auto& e : errors)
      if (e) {
        bulkSlot_.clear();
        bulkEntry_.clear();
        bulkPos_.clear();
        std::rethrow_exception(e);
      }
  }
  unique_ += n - duplicates;
  // A large bulk gives its lists back at once: what comes after the read
  // (the checker's tables) reuses that memory.
  if (n >= kKeepBulkLists) {
    std::vector<uint8_t>().swap(bulkSlot_);
    std::vector<TXLSString*>().swap(bulkEntry_);
    std::vector<uint32_t>().swap(bulkPos_);
  } else {
    bulkSlot_.clear();
    bulkEntry_.clear();
    bulkPos_.clear();
  }
}

void TSST2::FlushPending() { FlushBulk(); }

void TSST2::AddXMLRTF(std::u16string_view str, const std::vector<TRunText>& fonts) {
  FlushPending();
  CheckLength(str.size());
  if (fonts.size() > 0xFFFF) throw Error("Too many formatting runs in a shared string");
  const uint8_t opt = static_cast<uint8_t>(StoreText(str, scratch_) | 8);
  int32_t pos = 0;
  for (const auto& r : fonts) {
    TFontRun run{pos, r.Font};
    const auto* b = reinterpret_cast<const uint8_t*>(&run);
    scratch_.insert(scratch_.end(), b, b + sizeof run);
    pos += static_cast<int32_t>(r.Text.size());
  }
  pendingRuns_ = static_cast<uint16_t>(fonts.size());
  TXLSString* e = Merge(opt, static_cast<uint32_t>(str.size()), static_cast<int32_t>(FSST.size()), 0);
  UseFonts(e, +1);
  FSST.push_back(e);
  ++FTotalCount;
}

void TSST2::QueueRead(uint8_t options, const uint8_t* text, uint32_t len, const TFontRun* runs, uint16_t nruns,
                      const uint8_t* phonetic, uint32_t phoneticSize) {
  if (!(options & 8)) nruns = 0;
  if (!(options & 4)) phoneticSize = 0;
  if (nruns == 0 && phoneticSize == 0) {
    // Plain texts merge in bulk (entries decoded from a legacy table keep
    // Index 0 until a writer numbers them).
    AppendBulk(options, text, (options & 1) ? size_t{len} * 2 : len, len, 0);
    return;
  }
  // Rich and phonetic texts are rare: they merge at once, after the bulk
  // queued before them.
  FlushBulk();
  const size_t tb = (options & 1) ? size_t{len} * 2 : len;
  scratch_.assign(text, text + tb);
  if (nruns) {
    const auto* b = reinterpret_cast<const uint8_t*>(runs);
    scratch_.insert(scratch_.end(), b, b + size_t{nruns} * sizeof(TFontRun));
  }
  if (phoneticSize) scratch_.insert(scratch_.end(), phonetic, phonetic + phoneticSize);
  pendingRuns_ = nruns;
  pendingPhonetic_ = phoneticSize;
  TXLSString* e = Merge(options, len, 0, 0);
  if (nruns) UseFonts(e, +1);
  FSST.push_back(e);
}

void TSST2::ReserveRead(size_t n) {
  FSST.reserve(FSST.size() + n);
  bulkEntry_.reserve(bulkEntry_.size() + n);
  bulkSlot_.reserve(bulkSlot_.size() + n);
  bulkPos_.reserve(bulkPos_.size() + n);
}

TXLSString* TSST2::AddRead(uint8_t options, const uint8_t* text, uint32_t len, const TFontRun* runs, uint16_t nruns,
                           const uint8_t* phonetic, uint32_t phoneticSize) {
  QueueRead(options, text, len, runs, nruns, phonetic, phoneticSize);
  FlushPending();
  return FSST.back();
}

void TSST2::UseFonts(const TXLSString* v, int delta) {
  if (!FFonts || !(v->Options & 8)) return;
  const uint8_t* r = v->RunBytes();
  for (uint16_t i = 0; i < v->FormatCount; ++i) {
    TFontRun run;
    std::memcpy(&run, r + size_t{i} * sizeof run, sizeof run);
    if (TXFont* f = FFonts->Get(static_cast<size_t>(run.Font))) f->UsageCount += delta;
  }
}

TXLSString* TSST2::GetSST(int32_t index) {
  Flush();
  if (index < 0 || static_cast<size_t>(index) >= FSST.size())
    throw Error("List index out of bounds (" + std::to_string(index) + ")");
  return FSST[static_cast<size_t>(index)];
}

std::u16string TSST2::GetItemByIndex(int32_t index) {
  Flush();
  if (index < 0 || static_cast<size_t>(index) >= FSST.size()) return {};
  return GetItem(FSST[static_cast<size_t>(index)]);
}

void TSST2::AppendItem(const TXLSString* v, std::u16string& out) {
  const uint8_t* p = v->Payload();
  const size_t base = out.size();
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

std::u16string TSST2::GetItem(const TXLSString* v) {
  std::u16string s;
  if (v) AppendItem(v, s);
  return s;
}

TFontRun TSST2::GetFont(const TXLSString* v, int formatIndex) const {
  if (!(v->Options & 8)) throw Error("String is not formatted");
  if (formatIndex < 0 || formatIndex >= v->FormatCount) throw Error("FormatIndedx out of range");
  TFontRun run;
  std::memcpy(&run, v->RunBytes() + static_cast<size_t>(formatIndex) * sizeof run, sizeof run);
  return run;
}

bool TSST2::Delete(TXLSString* v) {
  FlushPending();
  if (--v->RefCount >= 1) return false;
  UseFonts(v, -1);
  if (Remove(v) && unique_ > 0) --unique_;
  // The entry's memory belongs to the table's arena and goes with Clear.
  --FTotalCount;
  return true;
}

}  // namespace rc
