// Shared string table: merging and reference counts, the character width
// rule, the index list, the hash trie's bucket split, full 32-bit hash
// collisions and deletion.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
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
  EXPECT_EQ(sst.Root(), nullptr);
  TXLSString* again = sst.AddString(u"ab");
  EXPECT_EQ(again->RefCount, 1);  // a fresh entry, not the old one merged
}

// More than 8 strings whose hashes share the low byte: the bucket splits
// and every string is found again.
TEST(SSTTrie, FullBucketSplitsIntoChild) {
  Crc crc;
  TSST2 sst;
  std::vector<std::u16string> texts;
  for (uint32_t i = 0; i < 20; ++i) texts.push_back(Latin1(crc.Force("k" + std::to_string(i), 0xAB | (i << 8))));
  std::vector<TXLSString*> entries;
  for (const auto& t : texts) {
    ASSERT_EQ(HashOfText8(t) & 0xFF, 0xABu);
    entries.push_back(sst.AddString(t));
  }
  EXPECT_EQ(sst.UniqueCount(), 20u);
  EXPECT_GE(sst.NodeCount(), 2u);
  ASSERT_NE(sst.Root(), nullptr);
  EXPECT_TRUE(sst.Root()->IsChild(0xAB));
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(sst.AddString(texts[i]), entries[i]) << i;
    EXPECT_EQ(entries[i]->RefCount, 2);
    EXPECT_EQ(TSST2::GetItem(entries[i]), texts[i]);
  }
  EXPECT_EQ(sst.UniqueCount(), 20u);
}

// Nine or more distinct strings with one full 32-bit hash: the trie cannot
// split them apart; none may be lost and adding must terminate.
TEST(SSTTrie, FullHashCollisionsKeepEveryEntry) {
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
  EXPECT_LE(sst.NodeCount(), 4u);  // root and at most three levels below
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(sst.AddString(texts[i]), entries[i]) << i;
    EXPECT_EQ(TSST2::GetItem(entries[i]), texts[i]);
  }
  size_t seen = 0;
  sst.ForEach([&](const TXLSString*) { ++seen; });
  EXPECT_EQ(seen, 30u);
}

TEST(SSTTrie, DeleteUnlinksEntriesAndFreesEmptyNodes) {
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
  // Delete the colliding ones in an order that unlinks from the middle,
  // the front and the end of their chain.
  for (size_t i : {5u, 0u, 11u, 1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 10u}) {
    EXPECT_TRUE(sst.Delete(entries[i])) << i;
    deleted[i] = true;
    size_t left = 0;
    sst.ForEach([&](const TXLSString*) { ++left; });
    size_t expect = 1;
    for (bool d : deleted) expect += d ? 0 : 1;
    EXPECT_EQ(left, expect);
  }
  size_t seen = 0;
  sst.ForEach([&](const TXLSString* v) {
    ++seen;
    EXPECT_EQ(TSST2::GetItem(v), u"plain");
  });
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(sst.NodeCount(), 1u);  // the collision's child nodes are gone
  EXPECT_TRUE(sst.Delete(entries.back()));
  EXPECT_EQ(sst.Root()->Filled, 0);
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

}  // namespace
}  // namespace rc

// A bulk of Open XML strings merged by several threads gives exactly the
// table that merging them one by one gives: entries, positions, Index and
// reference counts, with repeats, rich items and earlier AddString texts.
// The same for texts merged behind while they are added (merging ends at a
// rich item and starts again after it), also into tries whose upper levels
// were made first for a large number of texts.
TEST(SST, BulkMergedByThreadsEqualsOneByOne) {
  auto fill = [](rc::TSST2& sst, unsigned behind, size_t expected = 0) {
    sst.AddString(u"early");  // in the trie before the bulk
    sst.BeginXML();
    sst.BeginMergeBehind(behind, expected);
    for (int i = 0; i < 70000; ++i) {
      const std::string t = std::to_string((i * 7919) % 45000);  // every value about 1.5 times
      sst.AddXML(std::u16string(t.begin(), t.end()));
      if (i % 25000 == 1 || i % 25000 == 2) {
        // A new rich text after a bulk merged by threads needs a link of its own.
        const std::u16string n(t.begin(), t.end());
        sst.AddXMLRTF(u"ri" + n, {{u"ri", 0}, {n, 0}});
        sst.BeginMergeBehind(behind, expected);
      }
      if (i == 15000) sst.AddXML(u"early");
    }
    sst.AddXML(u"数据");
  };
  rc::TSST2 one, many, behind, presplit;
  one.SetParallelMin(SIZE_MAX);
  many.SetParallelMin(1);
  fill(one, 0);
  fill(many, 0);
  fill(behind, 3);
  fill(presplit, 3, rc::TSST2::kPresplitTexts);
  for (rc::TSST2* other : {&many, &behind, &presplit}) {
    SCOPED_TRACE(other == &many ? "bulk merged by threads" : other == &behind ? "merged behind" : "presplit");
    std::vector<std::u16string> a, b;
    one.ForEach([&](const rc::TXLSString* v) { a.push_back(rc::TSST2::GetItem(v)); });
    other->ForEach([&](const rc::TXLSString* v) { b.push_back(rc::TSST2::GetItem(v)); });
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    ASSERT_EQ(one.IndexCount(), other->IndexCount());
    EXPECT_EQ(one.UniqueCount(), other->UniqueCount());
    EXPECT_EQ(one.TotalCount(), other->TotalCount());
    if (other != &presplit) {
      EXPECT_EQ(one.NodeCount(), other->NodeCount());
    }
    for (int32_t i = 0; i < static_cast<int32_t>(one.IndexCount()); ++i) {
      const rc::TXLSString* x = one.GetSST(i);
      const rc::TXLSString* y = other->GetSST(i);
      ASSERT_EQ(rc::TSST2::GetItem(x), rc::TSST2::GetItem(y)) << i;
      EXPECT_EQ(x->Index, y->Index) << i;
      EXPECT_EQ(x->RefCount, y->RefCount) << i;
      EXPECT_EQ(x->Options, y->Options) << i;
    }
  }
  ASSERT_EQ(one.IndexCount(), many.IndexCount());
  EXPECT_EQ(one.UniqueCount(), many.UniqueCount());
  EXPECT_EQ(one.TotalCount(), many.TotalCount());
  EXPECT_EQ(one.NodeCount(), many.NodeCount());
  for (int32_t i = 0; i < static_cast<int32_t>(one.IndexCount()); ++i) {
    const rc::TXLSString* a = one.GetSST(i);
    const rc::TXLSString* b = many.GetSST(i);
    ASSERT_EQ(rc::TSST2::GetItem(a), rc::TSST2::GetItem(b)) << i;
    EXPECT_EQ(a->Index, b->Index) << i;
    EXPECT_EQ(a->RefCount, b->RefCount) << i;
    EXPECT_EQ(a->Options, b->Options) << i;
  }
  // Positions of one plain text share one entry.
  std::map<std::u16string, const rc::TXLSString*> first;
  size_t shared = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(behind.IndexCount()); ++i) {
    const rc::TXLSString* e = behind.GetSST(i);
    if (e->Options & 8) continue;
    auto [it, fresh] = first.emplace(rc::TSST2::GetItem(e), e);
    if (!fresh) {
      EXPECT_EQ(it->second, e) << i;
      ++shared;
    }
  }
  EXPECT_GT(shared, 20000u);
  // The presplit tries find every text again.
  for (int32_t i = 0; i < static_cast<int32_t>(presplit.IndexCount()); i += 97) {
    rc::TXLSString* e = presplit.GetSST(i);
    if (e->Options & 8) continue;
    EXPECT_EQ(presplit.AddString(rc::TSST2::GetItem(e)), e) << i;
  }
}
