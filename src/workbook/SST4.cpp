#include "workbook/SST4.h"

#include <zlib.h>

#include <bit>
#include <cstring>
#include <string>

#include "platform/Error.h"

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
constexpr size_t kLinkChunk = 4096;

}  // namespace

size_t TTreeItem::PackedIndex(unsigned s) const {
  size_t n = 0;
  const unsigned w = s >> 6;
  for (unsigned i = 0; i < w; ++i) n += static_cast<size_t>(std::popcount(Used[i]));
  const uint64_t below = (s & 63) ? (Used[w] & ((uint64_t{1} << (s & 63)) - 1)) : 0;
  return n + static_cast<size_t>(std::popcount(below));
}

// ---------------------------------------------------------------- THashTrie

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
  return l;
}

void THashTrie::FreeLink(TLinkedItem* l) {
  l->Next = freeLinks_;
  freeLinks_ = l;
}

TXLSString* THashTrie::Find(const uint8_t* key, size_t keySize, uint8_t options, uint32_t len, uint32_t hash) const {
  const TTreeItem* n = root_.get();
  while (n) {
    const unsigned s = SlotOf(hash, n->Level);
    if (!n->IsUsed(s)) return nullptr;
    void* p = n->Slots[n->PackedIndex(s)];
    if (n->IsChild(s)) {
      n = static_cast<const TTreeItem*>(p);
      continue;
    }
    for (auto* l = static_cast<TLinkedItem*>(p); l; l = l->Next)
      if (l->Value->Hash == hash && Equal(l->Value, key, keySize, options, len)) return l->Value;
    return nullptr;
  }
  return nullptr;
}

void THashTrie::Insert(TXLSString* e) {
  if (!root_) {
    root_ = std::make_unique<TTreeItem>();
    ++nodes_;
  }
  InsertAt(root_.get(), e);
}

void THashTrie::InsertAt(TTreeItem* node, TXLSString* e) {
  for (;;) {
    const unsigned s = SlotOf(e->Hash, node->Level);
    const size_t k = node->PackedIndex(s);
    if (!node->IsUsed(s)) {
      node->Slots.insert(node->Slots.begin() + static_cast<std::ptrdiff_t>(k), NewLink(e, nullptr));
      SetBit(node->Used, s, true);
      ++node->Filled;
      return;
    }
    if (node->IsChild(s)) {
      node = static_cast<TTreeItem*>(node->Slots[k]);
      continue;
    }
    auto* head = static_cast<TLinkedItem*>(node->Slots[k]);
    int count = 0;
    for (auto* l = head; l; l = l->Next) {
      if (l->Value == e || (l->Value->Hash == e->Hash && Equal(l->Value, e->Payload(), e->KeySize(), e->Options, e->Len)))
        return;
      ++count;
    }
    if (count < kBucketMax || node->Level >= kDeepestLevel) {
      node->Slots[k] = NewLink(e, head);
      return;
    }
    // Split the full bucket into a child node one level deeper.
    auto* child = new TTreeItem();
    ++nodes_;
    child->Level = node->Level + 1;
    for (auto* l = head; l;) {
      auto* next = l->Next;
      TXLSString* v = l->Value;
      FreeLink(l);
      InsertAt(child, v);
      l = next;
    }
    node->Slots[k] = child;
    SetBit(node->Child, s, true);
    node = child;
  }
}

bool THashTrie::Remove(TXLSString* e) {
  TTreeItem* path[8];
  unsigned slots[8];
  int depth = 0;
  TTreeItem* n = root_.get();
  while (n && depth < 8) {
    const unsigned s = SlotOf(e->Hash, n->Level);
    if (!n->IsUsed(s)) return false;
    path[depth] = n;
    slots[depth] = s;
    ++depth;
    const size_t k = n->PackedIndex(s);
    if (n->IsChild(s)) {
      n = static_cast<TTreeItem*>(n->Slots[k]);
      continue;
    }
    TLinkedItem* prev = nullptr;
    for (auto* l = static_cast<TLinkedItem*>(n->Slots[k]); l; prev = l, l = l->Next) {
      if (l->Value != e) continue;
      if (prev)
        prev->Next = l->Next;
      else
        n->Slots[k] = l->Next;
      FreeLink(l);
      if (n->Slots[k] != nullptr) return true;
      // The bucket became empty: free its slot, and every node that empties.
      for (int d = depth - 1; d >= 0; --d) {
        TTreeItem* node = path[d];
        const unsigned sl = slots[d];
        const size_t idx = node->PackedIndex(sl);
        if (node->IsChild(sl)) {
          auto* child = static_cast<TTreeItem*>(node->Slots[idx]);
          if (child->Filled > 0) return true;
          delete child;
          --nodes_;
          SetBit(node->Child, sl, false);
        }
        node->Slots.erase(node->Slots.begin() + static_cast<std::ptrdiff_t>(idx));
        SetBit(node->Used, sl, false);
        --node->Filled;
        if (node->Filled > 0) return true;
      }
      return true;
    }
    return false;
  }
  return false;
}

void THashTrie::FreeNode(TTreeItem* n) {
  std::vector<TTreeItem*> stack{n};
  while (!stack.empty()) {
    TTreeItem* t = stack.back();
    stack.pop_back();
    size_t k = 0;
    for (unsigned s = 0; s < 256; ++s) {
      if (!t->IsUsed(s)) continue;
      void* p = t->Slots[k++];
      if (t->IsChild(s)) stack.push_back(static_cast<TTreeItem*>(p));
    }
    if (t != root_.get()) delete t;
  }
}

void THashTrie::ClearTrie() {
  if (root_) FreeNode(root_.get());
  root_.reset();
  nodes_ = 0;
  linkChunks_.clear();
  linkUsed_ = 0;
  freeLinks_ = nullptr;
}

// ---------------------------------------------------------------- TSST2

TSST2::TSST2(TXFonts* fonts) : FFonts(fonts) {}

TSST2::~TSST2() = default;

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
  FTotalCount = 0;
  FSST.clear();
  ClearTrie();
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
    chunks_.push_back({std::make_unique<uint8_t[]>(kChunkSize), kChunkSize, 0});
  }
  Chunk& c = chunks_.back();
  auto* p = reinterpret_cast<TXLSString*>(c.mem.get() + c.used);
  c.used += need;
  return p;
}

// The entry equal to the key bytes in scratch_ gains a reference; without
// one, a new entry is made from scratch_ and inserted.
TXLSString* TSST2::Merge(uint8_t options, uint32_t len, int32_t index, int32_t refCount) {
  const uint32_t h = HashOf(scratch_.data(), scratch_.size());
  if (TXLSString* found = Find(scratch_.data(), scratch_.size(), options, len, h)) {
    ++found->RefCount;
    return found;
  }
  TXLSString* e = Allocate(scratch_.size());
  e->Index = index;
  e->RefCount = refCount;
  e->Len = len;
  e->Options = options;
  e->FormatCount = 0;
  e->PhoneticSize = 0;
  e->Hash = h;
  if (!scratch_.empty()) std::memcpy(e->Payload(), scratch_.data(), scratch_.size());
  if (options & 8) e->FormatCount = pendingRuns_;
  if (options & 4) e->PhoneticSize = pendingPhonetic_;
  Insert(e);
  ++unique_;
  return e;
}

namespace {

// Text in its stored form: 8-bit when every character is at most U+00FF.
uint8_t StoreText(std::u16string_view ws, std::vector<uint8_t>& out) {
  bool wide = false;
  for (char16_t c : ws)
    if (c > 0xFF) {
      wide = true;
      break;
    }
  out.clear();
  if (!wide) {
    out.resize(ws.size());
    for (size_t i = 0; i < ws.size(); ++i) out[i] = static_cast<uint8_t>(ws[i]);
    return 0;
  }
  out.resize(ws.size() * 2);
  for (size_t i = 0; i < ws.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(ws[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(ws[i] >> 8);
  }
  return 1;
}

void CheckLength(size_t n) {
  if (n > 0xFFFFFFF0u) throw Error("String too long for the shared string table");
}

}  // namespace

TXLSString* TSST2::AddString(std::u16string_view ws) {
  CheckLength(ws.size());
  ++FTotalCount;
  const uint8_t opt = StoreText(ws, scratch_);
  return Merge(opt, static_cast<uint32_t>(ws.size()), 0xFFFF, 1);
}

void TSST2::AddXML(std::u16string_view str) {
  CheckLength(str.size());
  const uint8_t opt = StoreText(str, scratch_);
  FSST.push_back(Merge(opt, static_cast<uint32_t>(str.size()), static_cast<int32_t>(FSST.size()), 0));
  ++FTotalCount;
}

void TSST2::AddXMLRTF(std::u16string_view str, const std::vector<TRunText>& fonts) {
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

TXLSString* TSST2::AddRead(uint8_t options, const uint8_t* text, uint32_t len, const TFontRun* runs, uint16_t nruns,
                           const uint8_t* phonetic, uint32_t phoneticSize) {
  if (!(options & 8)) nruns = 0;
  if (!(options & 4)) phoneticSize = 0;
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
  return e;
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

TXLSString* TSST2::GetSST(int32_t index) const {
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
  out.resize(base + v->Len);
  if (v->Options & 1) {
    for (uint32_t i = 0; i < v->Len; ++i) out[base + i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  } else {
    for (uint32_t i = 0; i < v->Len; ++i) out[base + i] = p[i];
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
  if (--v->RefCount >= 1) return false;
  UseFonts(v, -1);
  if (Remove(v) && unique_ > 0) --unique_;
  // The entry's memory belongs to the table's arena and goes with Clear.
  --FTotalCount;
  return true;
}

}  // namespace rc
