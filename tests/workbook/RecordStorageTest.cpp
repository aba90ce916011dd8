// Raw record stores: placement of the pending default records, overwrite
// and size rules, the BOF variants and the DIMENSIONS accessor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Error.h"
#include "workbook/RecordStorage4.h"

namespace rc {
namespace {

// Collects the record types in stored order, so a test can check both which records are placed and
// their sequence with one comparison.
std::vector<uint16_t> Ids(const TBaseRecordStorage& s) {
  std::vector<uint16_t> v;
  for (size_t i = 0; i < s.Count(); ++i) v.push_back(s.Items(i).RecID);
  return v;
}

// Reads a little-endian 16-bit value: the bytes C1 04 give 0x04C1. Because at() checks bounds, a
// record that is too short throws instead of being read past its end.
uint16_t U16At(const TBIFFRecord& r, size_t off = 0) {
  return static_cast<uint16_t>(r.Data.at(off) | (r.Data.at(off + 1) << 8));
}

const uint8_t kBof[16] = {0x00, 0x06, 0x10, 0x00};

TEST(RecordStorageSheet, FreshStoreHasZeroDimensionsAndEverythingPending) {
  TRecordStorageSheet s;
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_EQ(s.PendingCount(), 27u);
  // The accessor works while DIMENSIONS is still pending: it gives 14 zero bytes although no
  // record is stored yet.
  const uint8_t* d = s.DIMENSIONS();
  for (int i = 0; i < 14; ++i) EXPECT_EQ(d[i], 0) << i;
  EXPECT_EQ(s.PostCheck(), -1);
}

TEST(RecordStorageSheet, DimensionsAfterBofPlacesTheDefaultsBeforeIt) {
  TRecordStorageSheet s;
  s.UpdateDefault(0x0809, kBof, sizeof kBof);
  // Offset 4 holds the row after the last used one (10) and offset 10 the column after the last
  // (3), both little-endian.
  const uint8_t dim[14] = {0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 3, 0, 0, 0};
  s.UpdateDefault(0x0200, dim, sizeof dim);
  // Placing a record first places each pending default that ranks before it. Here 22 of the 27
  // slots are filled, which leaves the 5 checked below.
  const std::vector<uint16_t> expect = {0x0809, 0x000D, 0x000C, 0x000F, 0x0011, 0x0010, 0x005F, 0x002B,
                                        0x002A, 0x0082, 0x0080, 0x0225, 0x0081, 0x8101, 0x8102, 0x8103,
                                        0x0083, 0x0084, 0x00A1, 0x0012, 0x0055, 0x0200};
  EXPECT_EQ(Ids(s), expect);
  // Default contents of the placed records.
  EXPECT_EQ(U16At(s.Items(1)), 1);    // CALCMODE
  EXPECT_EQ(U16At(s.Items(2)), 100);  // CALCCOUNT
  double delta = 0;
  // This must be ASSERT: after a mere EXPECT the copy below would still run and could read past a
  // shorter record.
  ASSERT_EQ(s.Items(5).Data.size(), 8u);
  std::memcpy(&delta, s.Items(5).Data.data(), 8);
  EXPECT_EQ(delta, 0.001);
  // The height follows a 16-bit options field, hence offset 2. It counts twentieths of a point, so
  // 255 is 12.75 points.
  EXPECT_EQ(U16At(s.Items(11), 2), 255);    // DEFAULTROWHEIGHT height
  EXPECT_EQ(U16At(s.Items(12)), 0x04C1);    // WSBOOL
  EXPECT_TRUE(s.Items(13).Data.empty());    // marker
  EXPECT_EQ(s.Items(18).Data.size(), 34u);  // SETUP
  EXPECT_EQ(U16At(s.Items(20)), 8);         // DEFCOLWIDTH
  EXPECT_EQ(s.DIMENSIONS()[4], 10);
  EXPECT_EQ(s.DIMENSIONS()[10], 3);
  // Column information, cells, WINDOW2, trailing data and EOF stay pending.
  EXPECT_EQ(s.PendingCount(), 5u);
  EXPECT_FALSE(s.IsPlaced(0x023E));
  // Current also reaches a record that is still pending, and reading it does not place it.
  EXPECT_EQ(U16At(*s.Current(0x023E)), 0x04B6);

  // A marker and EOF place the rest, in order.
  s.UpdateInternal(rmCells);
  s.UpdateDefault(0x000A, nullptr, 0);
  EXPECT_EQ(s.PendingCount(), 0u);
  const auto all = Ids(s);
  // Only the last five are compared, the ones that were pending before these two calls.
  EXPECT_EQ(std::vector<uint16_t>(all.end() - 5, all.end()),
            (std::vector<uint16_t>{0x8104, 0x8105, 0x023E, 0x8106, 0x000A}));
}

TEST(RecordStorageSheet, SecondDimensionsOverwritesOrFailsOnOtherLength) {
  TRecordStorageSheet s;
  uint8_t dim[14] = {};
  dim[4] = 5;
  s.UpdateDefault(0x0200, dim, 14);
  dim[4] = 9;
  s.UpdateDefault(0x0200, dim, 14);
  EXPECT_EQ(s.DIMENSIONS()[4], 9);
  // Taken before the failing call, to show that the refused update neither adds a record nor
  // changes the stored bytes.
  const size_t count = s.Count();
  try {
    s.UpdateDefault(0x0200, dim, 10);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Size missmatch on default record 0200");
  }
  EXPECT_EQ(s.Count(), count);
  EXPECT_EQ(s.DIMENSIONS()[4], 9);
}

TEST(RecordStorageSheet, EveryBofVariantIsStoredAsBiff8Bof) {
  for (uint16_t type : {0x0009, 0x0209, 0x0409, 0x0809}) {
    TRecordStorageSheet s;
    const uint8_t bof[4] = {2, 0, 0x10, 0};
    s.UpdateDefault(type, bof, sizeof bof);
    // BOF holds the first slot, so no defaults are placed ahead of it and the count stays 1.
    ASSERT_EQ(s.Count(), 1u);
    EXPECT_EQ(s.Items(0).RecID, 0x0809) << type;
    EXPECT_EQ(s.Items(0).Data.size(), 4u);
    // Another variant of the same length overwrites it.
    const uint8_t bof2[4] = {3, 0, 0x10, 0};
    s.UpdateDefault(0x0409, bof2, sizeof bof2);
    EXPECT_EQ(s.Count(), 1u);
    EXPECT_EQ(s.Items(0).Data[0], 3);
    EXPECT_EQ(s.Items(0).RecID, 0x0809);
  }
}

TEST(RecordStorageSheet, TypesWithoutADefaultSlotAreIgnored) {
  TRecordStorageSheet s;
  const uint8_t data[2] = {1, 2};
  s.UpdateDefault(0x0203, data, 2);  // NUMBER
  s.UpdateDefault(0x003D, data, 2);  // WINDOW1 is a workbook record
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_EQ(s.PendingCount(), 27u);
}

TEST(RecordStorageSheet, SetDefaultDataStartsOver) {
  TRecordStorageSheet s;
  uint8_t dim[14] = {1};
  s.UpdateDefault(0x0200, dim, 14);
  // Adds a record of a type that has no default slot, so the reset must drop added records as well
  // as placed defaults.
  s.AddRec(0x0203, dim, 14);
  s.SetDefaultData();
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_EQ(s.PendingCount(), 27u);
  EXPECT_EQ(s.DIMENSIONS()[0], 0);
}

TEST(RecordStorageGlobals, DefaultsAndTheFactsReadBack) {
  TRecordStorageGlobals g;
  EXPECT_EQ(g.PendingCount(), 25u);
  // Both facts are answered from the pending defaults, before any record is placed.
  EXPECT_EQ(g.CODEPAGE(), 1200);
  EXPECT_FALSE(g.DATE1904());
  EXPECT_EQ(g.PostCheck(), 0);
  // Low byte first: 0x04E4 is 4 * 256 + 228 = 1252.
  const uint8_t cp[2] = {0xE4, 0x04};  // 1252
  g.UpdateDefault(0x0042, cp, 2);
  EXPECT_EQ(g.CODEPAGE(), 1252);
  // BOF, WRITEACCESS and CODEPAGE are now in place.
  EXPECT_EQ(Ids(g), (std::vector<uint16_t>{0x0809, 0x005C, 0x0042}));
  const uint8_t one[2] = {1, 0};
  g.UpdateDefault(0x0022, one, 2);
  EXPECT_TRUE(g.DATE1904());
  EXPECT_EQ(U16At(*g.Current(0x003D), 4), 10000);  // WINDOW1 width, placed before DATEMODE
  EXPECT_TRUE(g.IsPlaced(0x003D));
}

// The defaults are one table shared by every store of a kind: a change in
// one store, placed or pending, reaches neither the table nor another store,
// and a cleared store reads the defaults again.
TEST(RecordStorageSheet, ChangedDefaultsStayInTheirOwnStore) {
  TRecordStorageSheet a, b;
  a.UpdateDefault(0x0809, kBof, sizeof kBof);
  b.UpdateDefault(0x0809, kBof, sizeof kBof);
  a.UpdateDefault(0x000A, nullptr, 0);  // EOF: every default placed unchanged
  b.UpdateDefault(0x000A, nullptr, 0);
  ASSERT_EQ(a.Count(), 27u);
  const uint8_t mode[2] = {0, 0};
  a.UpdateDefault(0x000D, mode, sizeof mode);  // CALCMODE, placed: overwritten in a only
  a.DIMENSIONSMutable()[4] = 7;
  EXPECT_EQ(U16At(a.Items(1)), 0);
  EXPECT_EQ(U16At(b.Items(1)), 1);
  EXPECT_EQ(a.DIMENSIONS()[4], 7);
  EXPECT_EQ(b.DIMENSIONS()[4], 0);
  EXPECT_EQ(Ids(a), Ids(b));
  // A pending default changed before it is placed keeps the change there.
  TRecordStorageSheet c;
  c.DIMENSIONSMutable()[10] = 3;
  c.UpdateDefault(0x000A, nullptr, 0);
  EXPECT_EQ(c.Items(21).RecID, 0x0200);
  EXPECT_EQ(c.Items(21).Data[10], 3);
  EXPECT_EQ(TRecordStorageSheet().DIMENSIONS()[10], 0);
  a.SetDefaultData();
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.PendingCount(), 27u);
  EXPECT_EQ(U16At(*a.Current(0x000D)), 1);
  EXPECT_EQ(a.DIMENSIONS()[4], 0);
}

}  // namespace
}  // namespace rc
