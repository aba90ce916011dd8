// Shared string table: merging and reference counts, the character width
// rule, the index list, the hash index's growth, full 32-bit hash
// collisions and deletion, strings added in bulk and large generated tables
// against a plain model of the same adds.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "workbook/SST4.h"

namespace rc {
namespace {

// ---- CRC forcing: four appended bytes that give any wanted hash.
//
// The hash is the CRC-32 register without the final complement. Feeding
// four bytes b from state s equals feeding four zero bytes from
// s ^ le32(b), and one zero-byte step is invertible (the top byte of every
// table entry is unique), so the four bytes for a target follow directly.
struct Crc {
  std::array<uint32_t, 256> t{};
  Crc() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
  uint32_t Register(const std::string& bytes) const {
    uint32_t s = 0xFFFFFFFFu;
    for (unsigned char b : bytes) s = t[(s ^ b) & 0xFF] ^ (s >> 8);
    return s;
  }
  // prefix + 4 bytes whose register (the table's hash) is target.
  std::string Force(const std::string& prefix, uint32_t target) const {
    uint32_t x = target;
    for (int step = 0; step < 4; ++step) {
      uint32_t i = 0;
      while ((t[i] >> 24) != (x >> 24)) ++i;
      x = ((x ^ t[i]) << 8) | i;
    }
    const uint32_t b = x ^ Register(prefix);
    std::string s = prefix;
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((b >> (8 * k)) & 0xFF));
    return s;
  }
};

// 8-bit key bytes as a text of the same character codes.
std::u16string Latin1(const std::string& bytes) {
  std::u16string s;
  for (unsigned char b : bytes) s.push_back(b);
  return s;
}

uint32_t HashOfText8(const std::u16string& s) {
  std::string b;
  for (char16_t c : s) b.push_back(static_cast<char>(c));
  return TSST2::HashOf(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

TEST(SSTHash, IsCrc32WithoutFinalComplement) {
  const char* k = "123456789";
  EXPECT_EQ(TSST2::HashOf(reinterpret_cast<const uint8_t*>(k), 9), ~0xCBF43926u);
  EXPECT_EQ(TSST2::HashOf(nullptr, 0), 0xFFFFFFFFu);
  Crc crc;
  const std::string forced = crc.Force("abc", 0x12345678u);
  EXPECT_EQ(TSST2::HashOf(reinterpret_cast<const uint8_t*>(forced.data()), forced.size()), 0x12345678u);
  // Every length (eight bytes a step, the bytes after them, long keys), at
  // every alignment, agrees with the bit-by-bit register.
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) ^ (i >> 3)));
  for (size_t off : {0u, 1u, 3u})
    for (size_t n = 0; n + off <= bytes.size(); n += (n < 300 ? 1 : 97)) {
      const std::string k = bytes.substr(off, n);
      ASSERT_EQ(TSST2::HashOf(reinterpret_cast<const uint8_t*>(bytes.data() + off), n), crc.Register(k)) << off << " " << n;
    }
}

TEST(SST, AddStringTwiceMergesWithCounts) {
  TSST2 sst;
  TXLSString* a = sst.AddString(u"abc");
  TXLSString* b = sst.AddString(u"abc");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->RefCount, 2);
  EXPECT_EQ(a->Index, 0xFFFF);
  EXPECT_EQ(sst.TotalCount(), 2);
  EXPECT_EQ(sst.UniqueCount(), 1u);
  EXPECT_EQ(sst.IndexCount(), 0u);  // AddString leaves the index list alone
}

TEST(SST, AddXMLFillsPositionsInOrderAndMerges) {
  TSST2 sst;
  sst.BeginXML();
  sst.AddXML(u"x");
  sst.AddXML(u"y");
  sst.AddXML(u"x");
  ASSERT_EQ(sst.IndexCount(), 3u);
  EXPECT_EQ(sst.TotalCount(), 3);
  EXPECT_EQ(sst.UniqueCount(), 2u);
  EXPECT_EQ(sst.GetSST(0), sst.GetSST(2));
  EXPECT_EQ(sst.GetSST(0)->Index, 0);
  EXPECT_EQ(sst.GetSST(1)->Index, 1);
  EXPECT_EQ(sst.GetSST(0)->RefCount, 1);  // created at 0, merged once
  EXPECT_EQ(sst.GetSST(1)->RefCount, 0);
  EXPECT_EQ(sst.GetItemByIndex(1), u"y");
}

TEST(SST, AddXMLRTFKeepsRunsAndCountsFontUsage) {
  TXFonts fonts;
  fonts.AddDefaults();
  TSST2 sst(&fonts);
  sst.BeginXML();
  // Odd text length: the runs follow the text unaligned.
  sst.AddXMLRTF(u"abcde", {{u"ab", 1}, {u"cde", 3}});
  TXLSString* e = sst.GetSST(0);
  EXPECT_EQ(e->Options, 8);
  ASSERT_EQ(sst.GetFormatCount(e), 2);
  EXPECT_EQ(sst.GetFont(e, 0).Index, 0);
  EXPECT_EQ(sst.GetFont(e, 0).Font, 1);
  EXPECT_EQ(sst.GetFont(e, 1).Index, 2);
  EXPECT_EQ(sst.GetFont(e, 1).Font, 3);
  EXPECT_EQ(fonts[1].UsageCount, 1);
  EXPECT_EQ(fonts[3].UsageCount, 1);
  EXPECT_EQ(TSST2::GetItem(e), u"abcde");
  // The same text without runs is another entry.
  sst.AddXML(u"abcde");
  EXPECT_NE(sst.GetSST(1), e);
  try {
    sst.GetFont(e, 2);
    FAIL();
  } catch (const Error& x) {
    EXPECT_STREQ(x.what(), "FormatIndedx out of range");
  }
  try {
    sst.GetFont(sst.GetSST(1), 0);
    FAIL();
  } catch (const Error& x) {
    EXPECT_STREQ(x.what(), "String is not formatted");
  }
}

TEST(SST, LegacyEntriesSameTextAtThreeAndSeven) {
  TSST2 sst;
  sst.SetTotalCount(10);
  for (int i = 0; i < 10; ++i) {
    const std::string t = (i == 3 || i == 7) ? "same" : "s" + std::to_string(i);
    sst.AddRead(0, reinterpret_cast<const uint8_t*>(t.data()), static_cast<uint32_t>(t.size()), nullptr, 0, nullptr,
                0);
  }
  EXPECT_EQ(sst.IndexCount(), 10u);
  EXPECT_EQ(sst.TotalCount(), 10);  // set by the record, not counted
  EXPECT_EQ(sst.GetSST(3), sst.GetSST(7));
  EXPECT_EQ(sst.GetSST(3)->RefCount, 1);
  EXPECT_EQ(sst.GetItemByIndex(7), u"same");
  EXPECT_EQ(sst.GetItemByIndex(9), u"s9");
}

// Entries are packed one after another: every option combination, with
// texts of every length up to 17 so that headers and texts fall at every
// place of the 8-byte units; each entry keeps its text, counts, runs and
// phonetic block after its neighbours are written, an equal read merges,
// and a delete unlinks it (its hash taken again from its key bytes).
TEST(SST, EveryOptionCombinationKeepsItsEntry) {
  TSST2 sst;
  struct TMade {
    uint8_t options;
    std::u16string text;
    TXLSString* entry;
  };
  std::vector<TMade> made;
  const TFontRun runs[2] = {{0, 3}, {1, 5}};
  const uint8_t phonetic[5] = {1, 2, 3, 4, 5};
  for (uint8_t options : {0, 1, 4, 5, 8, 9, 12, 13}) {
    for (uint32_t len = 0; len <= 17; ++len) {
      std::u16string text;
      std::string bytes;
      for (uint32_t i = 0; i < len; ++i) {
        const char16_t c = (options & 1) ? static_cast<char16_t>(0x4E00 + 7 * i + options)
                                         : static_cast<char16_t>('a' + i + options);
        text.push_back(c);
        bytes.push_back(static_cast<char>(c & 0xFF));
        if (options & 1) bytes.push_back(static_cast<char>(c >> 8));
      }
      const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
      TXLSString* e = sst.AddRead(options, b, len, runs, 2, phonetic, 5);
      ASSERT_EQ(e->RefCount, 0);
      made.push_back({options, text, e});
    }
  }
  for (const TMade& m : made) {
    SCOPED_TRACE(testing::Message() << "options " << int{m.options} << ", length " << m.text.size());
    EXPECT_EQ(TSST2::GetItem(m.entry), m.text);
    EXPECT_EQ(m.entry->Options, m.options);
    EXPECT_EQ(m.entry->Len, m.text.size());
    EXPECT_EQ(sst.GetFormatCount(m.entry), (m.options & 8) ? 2 : 0);
    EXPECT_EQ(m.entry->PhoneticSize(), (m.options & 4) ? 5u : 0u);
    EXPECT_EQ(m.entry->KeySize(), m.entry->TextBytes() + ((m.options & 8) ? 16 : 0) + ((m.options & 4) ? 5 : 0));
    if (m.options & 8) {
      EXPECT_EQ(sst.GetFont(m.entry, 1).Index, 1);
      EXPECT_EQ(sst.GetFont(m.entry, 1).Font, 5);
    }
    if (m.options & 4) {
      EXPECT_EQ(std::memcmp(m.entry->Payload() + m.entry->KeySize() - 5, phonetic, 5), 0);
    }
  }
  // The same reads again merge into the entries (which gain a reference).
  for (const TMade& m : made)
    ASSERT_EQ(sst.AddRead(m.options, m.entry->Payload(), m.entry->Len, runs, 2, phonetic, 5), m.entry);
  for (const TMade& m : made) {
    EXPECT_EQ(m.entry->RefCount, 1);
    EXPECT_TRUE(sst.Delete(m.entry));
    EXPECT_EQ(sst.Find(m.entry->Payload(), m.entry->KeySize(), m.options, m.entry->Len,
                       TSST2::HashOf(m.entry->Payload(), m.entry->KeySize())),
              nullptr);
  }
  EXPECT_EQ(sst.UniqueCount(), 0u);
}

TEST(SST, CharacterWidthRule) {
  TSST2 sst;
  TXLSString* e = sst.AddString(u"\u00e9");
  EXPECT_EQ(e->Options, 0);
  EXPECT_EQ(e->Len, 1u);
  EXPECT_EQ(e->Payload()[0], 0xE9);
  EXPECT_EQ(TSST2::GetItem(e), u"\u00e9");

  TXLSString* w = sst.AddString(u"\u5f20\u4e09");
  EXPECT_EQ(w->Options, 1);
  EXPECT_EQ(w->KeySize(), 4u);
  EXPECT_EQ(TSST2::GetItem(w), u"\u5f20\u4e09");

  TXLSString* empty1 = sst.AddString(u"");
  TXLSString* empty2 = sst.AddString(u"");
  EXPECT_EQ(empty1, empty2);
  EXPECT_EQ(empty1->Options, 0);
  EXPECT_EQ(TSST2::GetItem(empty1), u"");
}

TEST(SST, SameTextEightAndSixteenBitAreDifferentEntries) {
  TSST2 sst;
  const uint8_t narrow[] = {'a', 'b'};
  const uint8_t wide[] = {'a', 0, 'b', 0};
  TXLSString* n = sst.AddRead(0, narrow, 2, nullptr, 0, nullptr, 0);
  TXLSString* w = sst.AddRead(1, wide, 2, nullptr, 0, nullptr, 0);
  EXPECT_NE(n, w);
  EXPECT_EQ(TSST2::GetItem(n), u"ab");
  EXPECT_EQ(TSST2::GetItem(w), u"ab");
  // Equal key bytes in another width are another text: the four 8-bit
  // characters 'a', U+0000, 'b', U+0000 must not merge into "ab".
  TXLSString* n4 = sst.AddRead(0, wide, 4, nullptr, 0, nullptr, 0);
  EXPECT_NE(n4, w);
  EXPECT_EQ(TSST2::GetItem(n4), std::u16string(u"a\0b\0", 4));
  EXPECT_EQ(TSST2::GetItem(w), u"ab");
}

TEST(SST, TextWithRunsDoesNotMergeWithLongerPlainText) {
  TSST2 sst;
  const uint8_t rich[] = {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0};  // "ab", run {0, font 0}
  const TFontRun run{0, 0};
  TXLSString* r = sst.AddRead(8, rich, 2, &run, 1, nullptr, 0);
  TXLSString* p = sst.AddRead(0, rich, 10, nullptr, 0, nullptr, 0);
  EXPECT_NE(r, p);
  EXPECT_EQ(TSST2::GetItem(r), u"ab");
  EXPECT_EQ(TSST2::GetItem(p).size(), 10u);
}

TEST(SST, GetItemByIndexOutOfRangeAndAfterFileRead) {
  TSST2 sst;
  sst.BeginXML();
  sst.AddXML(u"one");
  sst.AddXML(u"two");
  EXPECT_EQ(sst.GetItemByIndex(-1), u"");
  EXPECT_EQ(sst.GetItemByIndex(2), u"");
  TXLSString* two = sst.GetSST(1);
  for (int bad : {-1, 2}) {
    try {
      sst.GetSST(bad);
      FAIL() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  sst.AfterFileRead();
  EXPECT_EQ(sst.GetItemByIndex(0), u"");
  EXPECT_THROW(sst.GetSST(0), Error);
  EXPECT_EQ(TSST2::GetItem(two), u"two");  // entries stay
  EXPECT_EQ(sst.AddString(u"two"), two);
}

TEST(SST, ClearAfterPartialReadLeavesEmptyTable) {
  TXFonts fonts;
  fonts.AddDefaults();
  TSST2 sst(&fonts);
  sst.SetTotalCount(100);
  const uint8_t t[] = {'a', 'b'};
  const TFontRun runs[] = {{0, 1}};
  sst.AddRead(0, t, 2, nullptr, 0, nullptr, 0);
  sst.AddRead(0, t, 2, nullptr, 0, nullptr, 0);
  sst.AddRead(8, t, 2, runs, 1, nullptr, 0);
  sst.Clear();
  EXPECT_EQ(sst.IndexCount(), 0u);
  EXPECT_EQ(sst.TotalCount(), 0);
  EXPECT_EQ(sst.UniqueCount(), 0u);
  EXPECT_EQ(sst.Capacity(), 0u);
  TXLSString* again = sst.AddString(u"ab");
  EXPECT_EQ(again->RefCount, 1);  // a fresh entry, not the old one merged
}

// Strings whose hashes share their low bits, added while the index grows
// several times: every one is found again.
TEST(SSTIndex, GrowingKeepsEveryEntry) {
  Crc crc;
  TSST2 sst;
  std::vector<std::u16string> texts;
  for (uint32_t i = 0; i < 200; ++i) texts.push_back(Latin1(crc.Force("k" + std::to_string(i), 0xAB | (i << 24))));
  std::vector<TXLSString*> entries;
  for (const auto& t : texts) {
    ASSERT_EQ(HashOfText8(t) & 0xFFFFFF, 0xABu);
    entries.push_back(sst.AddString(t));
  }
  EXPECT_EQ(sst.UniqueCount(), 200u);
  EXPECT_GE(sst.Capacity(), 200u * 4 / 3);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(sst.AddString(texts[i]), entries[i]) << i;
    EXPECT_EQ(entries[i]->RefCount, 2);
    EXPECT_EQ(TSST2::GetItem(entries[i]), texts[i]);
  }
  EXPECT_EQ(sst.UniqueCount(), 200u);
}

// Nine or more distinct strings with one full 32-bit hash: none may be
// lost and adding must terminate.
TEST(SSTIndex, FullHashCollisionsKeepEveryEntry) {
  Crc crc;
  TSST2 sst;
  std::vector<std::u16string> texts;
  for (int i = 0; i < 30; ++i) texts.push_back(Latin1(crc.Force("c" + std::to_string(i), 0x5A5A5A5Au)));
  std::vector<TXLSString*> entries;
  for (const auto& t : texts) {
    ASSERT_EQ(HashOfText8(t), 0x5A5A5A5Au);
    entries.push_back(sst.AddString(t));
  }
  EXPECT_EQ(sst.UniqueCount(), 30u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(sst.AddString(texts[i]), entries[i]) << i;
    EXPECT_EQ(TSST2::GetItem(entries[i]), texts[i]);
  }
  size_t seen = 0;
  sst.ForEach([&](const TXLSString*) { ++seen; });
  EXPECT_EQ(seen, 30u);
}

TEST(SSTIndex, DeleteUnlinksEntriesAndKeepsTheRestFound) {
  Crc crc;
  TSST2 sst;
  std::vector<std::u16string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back(Latin1(crc.Force("d" + std::to_string(i), 0x11223344u)));
  texts.push_back(u"plain");
  std::vector<TXLSString*> entries;
  for (const auto& t : texts) entries.push_back(sst.AddString(t));
  EXPECT_EQ(sst.TotalCount(), 13);

  // A second reference keeps the entry.
  sst.AddString(u"plain");
  EXPECT_FALSE(sst.Delete(entries.back()));
  EXPECT_EQ(sst.AddString(u"plain"), entries.back());
  EXPECT_FALSE(sst.Delete(entries.back()));

  std::vector<bool> deleted(12, false);
  // Delete the colliding ones in an order that takes them from the middle,
  // the front and the end of their run of slots; the others stay found.
  auto find = [&](const std::u16string& t) {
    std::string b;
    for (char16_t c : t) b.push_back(static_cast<char>(c));
    const auto* k = reinterpret_cast<const uint8_t*>(b.data());
    return sst.Find(k, b.size(), 0, static_cast<uint32_t>(b.size()), TSST2::HashOf(k, b.size()));
  };
  for (size_t i : {5u, 0u, 11u, 1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 10u}) {
    EXPECT_TRUE(sst.Delete(entries[i])) << i;
    deleted[i] = true;
    size_t left = 0;
    sst.ForEach([&](const TXLSString*) { ++left; });
    size_t expect = 1;
    for (bool d : deleted) expect += d ? 0 : 1;
    EXPECT_EQ(left, expect);
    for (size_t k = 0; k < deleted.size(); ++k) EXPECT_EQ(find(texts[k]), deleted[k] ? nullptr : entries[k]) << k;
    EXPECT_EQ(find(u"plain"), entries.back());
  }
  size_t seen = 0;
  sst.ForEach([&](const TXLSString* v) {
    ++seen;
    EXPECT_EQ(TSST2::GetItem(v), u"plain");
  });
  EXPECT_EQ(seen, 1u);
  EXPECT_TRUE(sst.Delete(entries.back()));
  EXPECT_EQ(sst.UniqueCount(), 0u);
  // A deleted text comes back as a new entry.
  TXLSString* back = sst.AddString(texts[3]);
  EXPECT_EQ(back->RefCount, 1);
  EXPECT_EQ(TSST2::GetItem(back), texts[3]);
}

TEST(SST, LongTextsAreStoredWhole) {
  TSST2 sst;
  std::u16string big(70000, u'x');
  big[69999] = u'\u4e00';
  TXLSString* e = sst.AddString(big);
  EXPECT_EQ(e->Len, 70000u);
  EXPECT_EQ(TSST2::GetItem(e), big);
}

// Items added in bulk (AddXMLs, AddReads) give the table that adding them
// one by one gives: positions, entries, Index, reference counts, counts;
// with repeats inside one bulk and across bulks, texts added before, and
// bulks of every length around the group the index is probed in.
TEST(SSTBulk, EqualsOneByOne) {
  std::vector<std::u16string> texts;
  for (int i = 0; i < 5000; ++i) {
    const std::string t = std::to_string((i * 7919) % 3100);  // repeats near and far
    texts.emplace_back(t.begin(), t.end());
    if (i % 97 == 0) texts.back() += u"\u4e00";                // some 16-bit
  }
  for (size_t bulk : {1u, 31u, 32u, 33u, 1000u, 5000u}) {
    SCOPED_TRACE(bulk);
    TSST2 one, many, read1, readN;
    for (TSST2* t : {&one, &many}) {
      t->AddString(u"17");
      t->BeginXML();
    }
    for (const auto& t : texts) one.AddXML(t);
    std::vector<uint32_t> lens;
    for (size_t first = 0; first < texts.size(); first += bulk) {
      std::u16string joined;
      lens.clear();
      for (size_t i = first; i < std::min(texts.size(), first + bulk); ++i) {
        joined += texts[i];
        lens.push_back(static_cast<uint32_t>(texts[i].size()));
      }
      many.AddXMLs(joined, lens.data(), lens.size());
    }
    // The same texts as legacy strings in their stored form.
    std::vector<std::vector<uint8_t>> stored;
    std::vector<TSST2::TPlainRead> reads;
    for (const auto& t : texts) {
      const bool wide = t.back() > 0xFF;
      std::vector<uint8_t> b;
      for (char16_t c : t) {
        b.push_back(static_cast<uint8_t>(c));
        if (wide) b.push_back(static_cast<uint8_t>(c >> 8));
      }
      stored.push_back(std::move(b));
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      const uint8_t opt = texts[i].back() > 0xFF ? 1 : 0;
      read1.AddRead(opt, stored[i].data(), static_cast<uint32_t>(texts[i].size()), nullptr, 0, nullptr, 0);
      reads.push_back({stored[i].data(), static_cast<uint32_t>(texts[i].size()), opt});
    }
    for (size_t first = 0; first < reads.size(); first += bulk)
      readN.AddReads(reads.data() + first, std::min(bulk, reads.size() - first));
    for (auto [a, b] : {std::pair{&one, &many}, std::pair{&read1, &readN}}) {
      ASSERT_EQ(a->IndexCount(), b->IndexCount());
      EXPECT_EQ(a->UniqueCount(), b->UniqueCount());
      EXPECT_EQ(a->TotalCount(), b->TotalCount());
      for (int32_t i = 0; i < static_cast<int32_t>(a->IndexCount()); ++i) {
        const TXLSString* x = a->GetSST(i);
        const TXLSString* y = b->GetSST(i);
        ASSERT_EQ(TSST2::GetItem(x), TSST2::GetItem(y)) << i;
        EXPECT_EQ(x->Index, y->Index) << i;
        EXPECT_EQ(x->RefCount, y->RefCount) << i;
        EXPECT_EQ(x->Options, y->Options) << i;
        // Equal texts share one entry in both.
        const int32_t first = static_cast<int32_t>(std::find(texts.begin(), texts.end(), texts[i]) - texts.begin());
        EXPECT_EQ(b->GetSST(first), y) << i;
      }
    }
    EXPECT_EQ(many.AddString(u"17")->RefCount, one.AddString(u"17")->RefCount);
  }
}

// Large generated tables against a plain model of the same operations:
// many repeats, groups of texts with one forced hash, 16-bit texts, the
// index grown from nothing or sized ahead, and deletions that take entries
// out of long runs of slots. Indices, entries, reference counts, the unique
// count, lookups and Delete must agree with the model throughout.
TEST(SSTLarge, AgreesWithAModel) {
  struct Case {
    const char* name;
    size_t adds;      // AddXML items
    size_t distinct;  // different texts among them
    size_t forced;    // of those, texts in groups of 16 with one hash
    bool reserve;     // index sized ahead
    size_t strings;   // AddString calls afterwards (texts of the same set)
    size_t deleteEvery;
  };
  const Case cases[] = {
      {"two million items, many repeats", 2000000, 700000, 0, true, 200000, 3},
      {"grown by doubling", 600000, 600000, 0, false, 0, 2},
      {"forced collisions", 120000, 40000, 8000, false, 40000, 1},
  };
  Crc crc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> pool;
    pool.reserve(c.distinct);
    for (size_t k = 0; k < c.distinct; ++k) {
      if (k < c.forced) {
        pool.push_back(Latin1(crc.Force("f" + std::to_string(k), 0xC0FFEE00u + static_cast<uint32_t>(k / 16))));
      } else {
        const std::string t = "r" + std::to_string(k * 2654435761u % 1000000007u);
        pool.emplace_back(t.begin(), t.end());
        if (k % 11 == 0) pool.back().push_back(u'\u5f20');
      }
    }
    TSST2 sst;
    sst.BeginXML();
    if (c.reserve) sst.ReserveRead(c.distinct);
    std::vector<size_t> order(c.adds);
    for (size_t i = 0; i < c.adds; ++i) order[i] = i < c.distinct ? i : (i * 7919) % c.distinct;
    std::vector<uint32_t> lens;
    std::u16string joined;
    for (size_t first = 0; first < c.adds; first += 4096) {
      joined.clear();
      lens.clear();
      for (size_t i = first; i < std::min(c.adds, first + 4096); ++i) {
        joined += pool[order[i]];
        lens.push_back(static_cast<uint32_t>(pool[order[i]].size()));
      }
      sst.AddXMLs(joined, lens.data(), lens.size());
    }
    // The model: each text's first position and its reference count.
    std::vector<int64_t> firstPos(c.distinct, -1);
    std::vector<int32_t> refs(c.distinct, 0);
    for (size_t i = 0; i < c.adds; ++i) {
      if (firstPos[order[i]] < 0)
        firstPos[order[i]] = static_cast<int64_t>(i);
      else
        ++refs[order[i]];
    }
    ASSERT_EQ(sst.IndexCount(), c.adds);
    ASSERT_EQ(sst.UniqueCount(), c.distinct);
    EXPECT_EQ(sst.TotalCount(), static_cast<int32_t>(c.adds));
    std::vector<TXLSString*> entry(c.distinct);
    for (size_t k = 0; k < c.distinct; ++k) entry[k] = sst.GetSST(static_cast<int32_t>(firstPos[k]));
    for (size_t i = 0; i < c.adds; ++i) {
      TXLSString* e = sst.GetSST(static_cast<int32_t>(i));
      ASSERT_EQ(e, entry[order[i]]) << i;
      ASSERT_EQ(e->Index, firstPos[order[i]]) << i;
    }
    for (size_t k = 0; k < c.distinct; ++k) ASSERT_EQ(entry[k]->RefCount, refs[k]) << k;
    for (size_t j = 0; j < c.strings; ++j) {
      const size_t k = (j * 104729) % c.distinct;
      ASSERT_EQ(sst.AddString(pool[k]), entry[k]) << j;
      ++refs[k];
    }
    // Delete: every deleteEvery-th text loses all its references (an entry
    // goes when its count falls below 1).
    size_t live = c.distinct;
    for (size_t k = 0; k < c.distinct; k += c.deleteEvery) {
      for (int32_t r = refs[k]; r > 1; --r) ASSERT_FALSE(sst.Delete(entry[k])) << k;
      ASSERT_TRUE(sst.Delete(entry[k])) << k;
      entry[k] = nullptr;
      --live;
    }
    EXPECT_EQ(sst.UniqueCount(), live);
    size_t seen = 0;
    sst.ForEach([&](const TXLSString*) { ++seen; });
    EXPECT_EQ(seen, live);
    std::vector<uint8_t> key;
    for (size_t k = 0; k < c.distinct; ++k) {
      key.clear();
      const bool wide = std::any_of(pool[k].begin(), pool[k].end(), [](char16_t ch) { return ch > 0xFF; });
      for (char16_t ch : pool[k]) {
        key.push_back(static_cast<uint8_t>(ch));
        if (wide) key.push_back(static_cast<uint8_t>(ch >> 8));
      }
      ASSERT_EQ(sst.Find(key.data(), key.size(), wide ? 1 : 0, static_cast<uint32_t>(pool[k].size()),
                         TSST2::HashOf(key.data(), key.size())),
                entry[k])
          << k;
    }
    // A deleted text comes back as a new entry; a kept one merges.
    TXLSString* back = sst.AddString(pool[0]);
    EXPECT_EQ(back->RefCount, 1);
    EXPECT_EQ(TSST2::GetItem(back), pool[0]);
    if (c.deleteEvery > 1) {
      EXPECT_EQ(sst.AddString(pool[1]), entry[1]);
    }
  }
}

}  // namespace
}  // namespace rc

