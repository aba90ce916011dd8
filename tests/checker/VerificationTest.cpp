/*
 * Runs TVerificationRun over sheets held in memory and checks what it reports: the listed faulty
 * rows, the colour items, the summary and the closing message. A test stores sheets under made-up
 * paths in the shared map Rosters(), sets options and handlers on a run, and passes the same paths
 * to Run. Results are mostly held as references into the run object, so a test reads them before
 * it calls Run on that object again. Small sheets pin down single rules, while two large generated
 * ones check that judging by several threads gives the same rows as judging in sequence.
 */
#include "checker/Verification.h"

#include <gtest/gtest.h>

#include "checker/FieldRules.h"
#include "MemoryRoster.h"
#include "platform/CaseFold.h"
#include "platform/Utf.h"
#include "workbook/CellText.h"

#include <set>
#include <string>
#include <vector>

namespace rc {
namespace {

using test::Roster;
using test::Rosters;

// A valid ID number for 17 digits.
std::u16string Id(std::u16string first17) { return first17 + IdCardCheckChar(first17); }

// These three are built before main, so IdCardCheckChar must work during static initialisation,
// without relying on globals another source file sets up at run time. The tests about letter case
// need this one to end in X, because they swap just its last character for a lower-case x.
const std::u16string kId1 = Id(u"11010519491231002");  // ends in X
const std::u16string kId2 = Id(u"32010219880808008");
const std::u16string kId3 = Id(u"44030119810101002");

// Column numbers count from 0, matching the order of the cells in the rosters below. The limit is
// compared with the zero-based index of the last row, so under a title row it equals the number of
// data rows allowed: a sheet of a title and three rows has last row 3, which Columns(3) accepts
// and Columns(2) rejects.
TSettings Columns(int maxRow = 1000) {
  TSettings s;
  s.UserNameCol = 0;
  s.IdCardCol = 1;
  s.MobileCol = 2;
  s.MaxRow = maxRow;
  return s;
}

// The map of rosters outlives a test, so it is emptied before each one rather than after. A sheet
// left over from another test would otherwise turn a path meant to be missing into a readable
// workbook.
class VerificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rosters().clear();
    test::InstallMemoryRosters();
  }
  // The path must be spelled exactly as it is later given to Run. A path that was not added
  // behaves as a file that cannot be opened, which the tests of failures rely on. Adding the same
  // path twice replaces the first sheet.
  static void Add(const std::u16string& path, Roster r) { Rosters()[path] = std::move(r); }
};

// The same one-row sheet is run both ways. With a title row there is no data left, and the
// workbook still counts as checked, so the run closes with the all-correct message. Without one,
// row index 0 is judged and listed under caption 0 + 1 = 1.
TEST_F(VerificationTest, TitleRowOnAndOffWithOneRowSheet) {
  Add(u"/d/one.xls", Roster{{{u"x", u"bad", u"bad"}}});
  TVerificationRun withTitle(Columns(), true);
  const auto& a = withTitle.Run({u"/d/one.xls"});
  ASSERT_EQ(a.Files.size(), 1u);
  EXPECT_TRUE(a.Files[0].Rows.empty());
  EXPECT_EQ(a.Message, MsgAllCorrect);

  TVerificationRun noTitle(Columns(), false);
  const auto& b = noTitle.Run({u"/d/one.xls"});
  ASSERT_EQ(b.Files[0].Rows.size(), 1u);
  EXPECT_EQ(b.Files[0].Rows[0].Caption, u"1");
  EXPECT_EQ(b.Message, MsgErrorsFound);
}

TEST_F(VerificationTest, CaptionIsOneBasedRowNumber) {
  Roster r;
  // All seven rows start out equal, and an equal ID or mobile in a later row is a fault of its
  // own. The two loops below therefore give rows 1 to 6 different last digits, so that the damaged
  // ID in row index 6 is the one fault left. Its caption is 6 + 1 = 7.
  r.rows.assign(7, {u"张三", kId2, u"13812345678"});
  r.rows[0] = {u"姓名", u"身份证号码", u"手机号码"};
  for (size_t i = 1; i < 7; ++i) r.rows[i][1] = Id(u"3201021988080800" + std::u16string(1, char16_t(u'0' + i)));
  r.rows[6][1] = u"123";
  for (size_t i = 1; i < 7; ++i) r.rows[i][2] = u"1381234567" + std::u16string(1, char16_t(u'0' + i));
  Add(u"/d/seven.xls", r);
  TVerificationRun run(Columns(), true);
  const auto& res = run.Run({u"/d/seven.xls"});
  ASSERT_EQ(res.Files[0].Rows.size(), 1u);
  EXPECT_EQ(res.Files[0].Rows[0].Caption, u"7");
  EXPECT_EQ(res.Files[0].Rows[0].RowIndex, 6u);
  EXPECT_TRUE(res.Files[0].Rows[0].IdCardFault);
  EXPECT_FALSE(res.Files[0].Rows[0].MobileFault);
}

TEST_F(VerificationTest, RepeatsOfEmptyMobileAndEmptyIdAndLowerX) {
  std::u16string lowerX = kId1;
  lowerX.back() = u'x';
  ASSERT_EQ(kId1.back(), u'X');
  // The title row has no ID and no mobile cell either, yet the first data row passes with its
  // empty mobile, so the title takes no part in the search for repeats. The second data row
  // repeats both fields once blanks are trimmed and x is upper-cased. The first data row is
  // correct, which leaves three of the four listed.
  Add(u"/d/r.xls", Roster{{{u"h"},
                           {u"张三", kId1, u""},
                           {u"李四", u" " + lowerX + u" ", u"  "},
                           {u"王五", u"", u"13812345678"},
                           {u"赵六", u"", u"13912345678"}}});
  TVerificationRun run(Columns(), true);
  const auto& rows = run.Run({u"/d/r.xls"}).Files[0].Rows;
  ASSERT_EQ(rows.size(), 3u);
  // The first empty mobile passes; the second is a repeat.
  EXPECT_EQ(rows[0].Caption, u"3");
  EXPECT_EQ(rows[0].IdCard, kId1 + u"(重复)");  // x upper-cased, then a repeat of X
  EXPECT_EQ(rows[0].Mobile, u"(重复)");
  EXPECT_TRUE(rows[0].MobileFault && rows[0].IdCardFault && !rows[0].NameFault);
  // An empty ID fails; the second one carries the repeat mark too.
  EXPECT_EQ(rows[1].IdCard, u"");
  EXPECT_EQ(rows[2].IdCard, u"(重复)");
  EXPECT_FALSE(rows[1].MobileFault);
}

TEST_F(VerificationTest, RepeatsUseCaseFoldingBeyondAscii) {
  // Neither mobile is a valid number, so both rows are listed whatever the comparison does. The
  // repeat mark on the second one is what shows that the two letters were taken as equal. The
  // mobile keeps its own letter case in the listing; folding serves the comparison alone.
  Add(u"/d/f.xls", Roster{{{u"h"}, {u"张三", kId2, u"Ä"}, {u"李四", kId3, u"ä"}}});
  TVerificationRun run(Columns(), true);
  const auto& rows = run.Run({u"/d/f.xls"}).Files[0].Rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Mobile, u"Ä");
  EXPECT_EQ(rows[1].Mobile, u"ä(重复)");
}

TEST_F(VerificationTest, RepeatsDoNotCrossWorkbooks) {
  // Both workbooks get a copy of one roster, so every ID and mobile of the second stands in the
  // first as well. A set of seen values carried over from one workbook to the next would list the
  // row of 2.xls as a repeat.
  Roster r{{{u"h"}, {u"张三", kId2, u"13812345678"}}};
  Add(u"/a/1.xls", r);
  Add(u"/b/2.xls", r);
  TVerificationRun run(Columns(), true);
  const auto& res = run.Run({u"/a/1.xls", u"/b/2.xls"});
  ASSERT_EQ(res.Files.size(), 2u);
  EXPECT_TRUE(res.Files[0].Rows.empty());
  EXPECT_TRUE(res.Files[1].Rows.empty());
  EXPECT_EQ(res.Files[1].Name, u"2.xls");
  EXPECT_EQ(res.Message, MsgAllCorrect);
}

TEST_F(VerificationTest, OnlyTheNameFailsMarksOnlyTheName) {
  Add(u"/d/n.xls", Roster{{{u"h"}, {u"Zhao Liu", kId2, u"13812345678"}}});
  TVerificationRun run(Columns(), true);
  const auto& res = run.Run({u"/d/n.xls"});
  ASSERT_EQ(res.Items.size(), 1u);
  EXPECT_EQ(res.Items[0].SubItem, siUserName);
  EXPECT_EQ(res.Items[0].UserName, u"Zhao Liu");
  EXPECT_EQ(res.Items[0].Caption, u"2");
  // The arguments are the workbook, the position in its list of faulty rows, and the field. The
  // position is not the sheet row: this row is the first one listed, hence 0, although its caption
  // is 2.
  EXPECT_TRUE(res.FindColorItem(0, 0, siUserName));
  EXPECT_FALSE(res.FindColorItem(0, 0, siIdCard));
  EXPECT_FALSE(res.FindColorItem(0, 0, siMobile));
}

TEST_F(VerificationTest, MarkingsInOrderMobileIdName) {
  Add(u"/d/all.xls", Roster{{{u"h"}, {u"a", u"1", u"2"}}});
  TVerificationRun run(Columns(), true);
  const auto& items = run.Run({u"/d/all.xls"}).Items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].SubItem, siMobile);
  EXPECT_EQ(items[1].SubItem, siIdCard);
  EXPECT_EQ(items[2].SubItem, siUserName);
  // Whichever field an item marks, it carries the ID and mobile text of its whole row.
  for (const auto& i : items) {
    EXPECT_EQ(i.IdCard, u"1");
    EXPECT_EQ(i.Mobile, u"2");
  }
}

TEST_F(VerificationTest, SecondRunReplacesTheFirst) {
  Add(u"/d/bad.xls", Roster{{{u"h"}, {u"a", u"1", u"2"}}});
  Add(u"/d/good.xls", Roster{{{u"h"}, {u"张三", kId2, u"13812345678"}}});
  TVerificationRun run(Columns(), true);
  run.Run({u"/d/bad.xls"});
  ASSERT_EQ(run.Result().Items.size(), 3u);
  const auto& res = run.Run({u"/d/good.xls"});
  ASSERT_EQ(res.Files.size(), 1u);
  EXPECT_EQ(res.Files[0].Path, u"/d/good.xls");
  EXPECT_TRUE(res.Items.empty());
  // The first run marked the mobile at this very position, so an item or lookup entry left over
  // from it would be found here.
  EXPECT_FALSE(res.FindColorItem(0, 0, siMobile));
  EXPECT_EQ(res.Message, MsgAllCorrect);
}

TEST_F(VerificationTest, RowLimitMessageDuringRunThenClosingMessage) {
  // The last row index is 3, over the limit of 2, so the sheet is rejected before its rows are
  // judged. None of the three names has an ID beside it, so they would be listed if the rows were
  // judged after all.
  Add(u"/d/big.xls", Roster{{{u"h"}, {u"a"}, {u"b"}, {u"c"}}});
  Add(u"/d/ok.xls", Roster{{{u"h"}, {u"张三", kId2, u"13812345678"}}});
  std::vector<std::u16string> seen;
  TVerificationRun run(Columns(2), true);
  run.Events.OnRowLimit = [&](const std::u16string& m) { seen.push_back(u"limit:" + m); };
  // The index is turned into one digit, which works up to 9. The cast is needed because u'0' + i
  // is an int, which cannot be appended to a u16string with +.
  run.Events.OnFileDone = [&](const TFileResult& f, int i) { seen.push_back(u"done:" + f.Name + char16_t(u'0' + i)); };
  const auto& res = run.Run({u"/d/big.xls", u"/d/ok.xls"});
  const std::u16string msg = u"/d/big.xls\r\n此文件数据超过规定行数，请改正后再校验。\r\n规定行数为：2";
  // For a rejected workbook the limit event comes first and the file-done event still follows. The
  // closing message is in neither; it is found in the result once Run returns.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], u"limit:" + msg);
  EXPECT_EQ(seen[1], u"done:big.xls0");
  EXPECT_EQ(seen[2], u"done:ok.xls1");
  EXPECT_EQ(res.Files[0].Status, TFileStatus::TooManyRows);
  EXPECT_EQ(res.Files[0].LastRow, 3u);
  EXPECT_TRUE(res.Files[0].Rows.empty());
  EXPECT_EQ(res.Files[0].RowLimitMessage, msg);
  // The rejected workbook's rows were never checked: no "all correct".
  EXPECT_TRUE(res.Rejected());
  EXPECT_TRUE(res.Errors());
  EXPECT_EQ(res.Message, MsgErrorsFound);
  // Without the rejected one the same run is all correct.
  const auto& ok = run.Run({u"/d/ok.xls"});
  EXPECT_FALSE(ok.Rejected());
  EXPECT_FALSE(ok.Errors());
  EXPECT_EQ(ok.Message, MsgAllCorrect);
}

// Turned unsigned, a limit of -1 becomes the largest value of its type, which no last row can
// exceed. A limit of 0 stays 0, so even the small sheet with last row 1 is rejected, since 1 > 0.
// A signed comparison would reject every sheet under -1.
TEST_F(VerificationTest, RowLimitComparesUnsigned) {
  Roster huge{{{u"h"}, {u"张三", kId2, u"13812345678"}}};
  huge.lastRow = 0x7FFFFFFE;  // the largest a DIMENSIONS record gives
  Add(u"/d/huge.xls", huge);
  Add(u"/d/small.xls", Roster{{{u"h"}, {u"张三", kId2, u"13812345678"}}});
  // A negative limit rejects nothing.
  TVerificationRun negative(Columns(-1), true);
  const auto& a = negative.Run({u"/d/small.xls"});
  EXPECT_EQ(a.Files[0].Status, TFileStatus::Checked);
  // No limit rejects a dimension beyond the store's rows.
  TVerificationRun zero(Columns(0), true);
  const auto& b = zero.Run({u"/d/huge.xls", u"/d/small.xls"});
  EXPECT_EQ(b.Files[0].Status, TFileStatus::TooManyRows);
  // The claimed last row is reported as it stands, not cut down to the rows that hold data.
  EXPECT_EQ(b.Files[0].LastRow, 0x7FFFFFFEu);
  EXPECT_EQ(b.Files[1].Status, TFileStatus::TooManyRows);
  EXPECT_EQ(b.Files[1].RowLimitMessage, u"/d/small.xls\r\n此文件数据超过规定行数，请改正后再校验。\r\n规定行数为：0");
}

TEST_F(VerificationTest, EqualFaultyRowsInTwoWorkbooksMarkedIndependently) {
  // Same caption, ID and mobile text; only the name differs in what fails.
  Add(u"/a/x.xls", Roster{{{u"h"}, {u"Zhao", kId2, u"13812345678"}}});
  Add(u"/b/x.xls", Roster{{{u"h"}, {u"张三", kId2, u"1381234567"}}});
  Add(u"/c/x.xls", Roster{{{u"h"}, {u"李四", kId2, u"1381234567"}}});
  TVerificationRun run(Columns(), true);
  // The second and third workbooks list rows with the same caption, ID and mobile, so their items
  // can be told apart by Group but not by those texts. A lookup by text would also find the first
  // workbook's name mark for the second one.
  const auto& res = run.Run({u"/a/x.xls", u"/b/x.xls", u"/c/x.xls"});
  EXPECT_TRUE(res.FindColorItem(0, 0, siUserName));
  EXPECT_FALSE(res.FindColorItem(0, 0, siMobile));
  EXPECT_FALSE(res.FindColorItem(1, 0, siUserName));
  EXPECT_TRUE(res.FindColorItem(1, 0, siMobile));
  EXPECT_TRUE(res.FindColorItem(2, 0, siMobile));
  ASSERT_EQ(res.Items.size(), 3u);
  EXPECT_EQ(res.Items[1].Group, 1);
  EXPECT_EQ(res.Items[2].Group, 2);
}

TEST_F(VerificationTest, RowsBeyondTheStoredDimensionAreChecked) {
  // No dimension written: LastRow stays 0 although rows 1..3 hold data.
  Add(u"/d/nodim.xls", Roster{{{u"h"}, {u"张三", kId2, u"13812345678"}, {}, {u"Bad", kId3, u"13912345678"}}});
  TVerificationRun run(Columns(2), true);
  const auto& res = run.Run({u"/d/nodim.xls"});
  EXPECT_EQ(res.Files[0].Status, TFileStatus::TooManyRows);  // 3 > 2
  EXPECT_EQ(res.Files[0].LastRow, 3u);
  // The last row is taken from the rows present when no dimension covers them: index 3 here, so a
  // limit of 3 lets the sheet through. The empty row in the middle is judged like any other and
  // fails for its name and ID.
  TVerificationRun run2(Columns(3), true);
  const auto& res2 = run2.Run({u"/d/nodim.xls"});
  ASSERT_EQ(res2.Files[0].Rows.size(), 2u);  // the empty row 3 and row 4
  EXPECT_EQ(res2.Files[0].Rows[0].Caption, u"3");
  EXPECT_EQ(res2.Files[0].Rows[1].Caption, u"4");
  EXPECT_TRUE(res2.Files[0].Rows[1].NameFault);
  EXPECT_EQ(res2.Message, MsgErrorsFound);
}

TEST_F(VerificationTest, UnreadableWorkbookEndsTheRun) {
  Add(u"/d/bad.xls", Roster{{{u"h"}, {u"a", u"1", u"2"}}});
  Add(u"/d/late.xls", Roster{{{u"h"}, {u"a", u"1", u"2"}}});
  std::u16string failure;
  TVerificationRun run(Columns(), true);
  run.Events.OnFailure = [&](const TRunFailure& f) { failure = f.Message; };
  // The middle path was never added, so opening it fails. KeepGoing is not set, so the run ends
  // there: the workbook before it keeps its listed row and late.xls is not read, although it could
  // be.
  const auto& res = run.Run({u"/d/bad.xls", u"/d/missing.xls", u"/d/late.xls"});
  ASSERT_EQ(res.Files.size(), 1u);
  EXPECT_EQ(res.Files[0].Rows.size(), 1u);
  // An assertion that ends the test is needed here, because the lines below dereference what
  // Failed() gives.
  ASSERT_TRUE(res.Failed());
  EXPECT_EQ(res.Failed()->Path, u"/d/missing.xls");
  EXPECT_EQ(res.Failed()->Message, u"Cannot open file \"/d/missing.xls\". No such file");
  EXPECT_EQ(failure, res.Failed()->Message);
  EXPECT_TRUE(res.Message.empty());
  EXPECT_TRUE(res.Errors());
}

// A stop request ends the run where it is met: before a workbook, during
// its read (at a percentage) or between its read and its check. Workbooks
// checked before stay; the one met and all later ones are named as not
// checked, and there is no closing message.
TEST_F(VerificationTest, StopRequestEndsTheRunAndNamesTheWorkbooksNotChecked) {
  Add(u"/d/a.xls", Roster{{{u"h"}, {u"a", u"1", u"2"}}});
  Add(u"/d/b.xls", Roster{{{u"h"}, {u"b", u"1", u"2"}}});
  Add(u"/d/c.xls", Roster{{{u"h"}, {u"c", u"1", u"2"}}});
  const std::vector<std::u16string> files{u"/d/a.xls", u"/d/b.xls", u"/d/c.xls"};
  enum When { AfterFirstFile, DuringSecondRead, AfterSecondRead };
  for (When when : {AfterFirstFile, DuringSecondRead, AfterSecondRead}) {
    SCOPED_TRACE(when);
    TStopRequest stop;
    TVerificationRun run(Columns(), true);
    run.Stop = &stop;
    // reads tells the handlers which workbook they are in, as they get no index while reading.
    // percentsAfterStop counts progress calls that arrive when a stop has already been requested,
    // and has to stay 0.
    int reads = 0, percentsAfterStop = 0;
    run.Events.OnPrepare = [&](TTabulon4& xls, const std::u16string&) {
      xls.OnProgress = [&](int) {
        // Counted before the request is made on the next line, so the call that asks for the stop
        // does not count itself. A second call, with 50, would. It stays away only if the progress
        // call with 0 does not return to ReadWorkbook, so the run has to leave the read from
        // within that call.
        if (stop.Requested()) ++percentsAfterStop;
        if (when == DuringSecondRead && reads == 2) stop.Request();
      };
    };
    // This takes the place of the run's own reading step, so it must call Read itself or the sheet
    // would stay unloaded. The two progress calls ahead of it give the stop a fixed point at which
    // to be met.
    run.ReadWorkbook = [&](TTabulon4& xls) {
      ++reads;
      xls.OnProgress(0);
      xls.OnProgress(50);  // not reached once the stop is met at 0
      xls.Read();
    };
    run.Events.OnReadDone = [&](const std::u16string&) {
      if (when == AfterSecondRead && reads == 2) stop.Request();
    };
    run.Events.OnFileDone = [&](const TFileResult&, int) {
      if (when == AfterFirstFile) stop.Request();
    };
    const auto& res = run.Run(files);
    EXPECT_TRUE(res.Stopped);
    ASSERT_EQ(res.Files.size(), 1u);
    EXPECT_EQ(res.Files[0].Path, u"/d/a.xls");
    EXPECT_EQ(res.Files[0].Rows.size(), 1u);
    EXPECT_EQ(res.NotChecked, (std::vector<std::u16string>{u"/d/b.xls", u"/d/c.xls"}));
    EXPECT_TRUE(res.Message.empty());
    EXPECT_FALSE(res.Failed());
    // A stop asked for after the first workbook is met before the second is opened, so one read is
    // made. In the other two cases the second workbook is read, or begun, but still ends up among
    // those not checked.
    EXPECT_EQ(reads, when == AfterFirstFile ? 1 : 2);
    EXPECT_EQ(percentsAfterStop, 0);
    // The next run starts afresh once the request is taken back.
    run.Events = {};
    // Both resets are needed: a request still standing would end the next run before its first
    // workbook, and the old OnFileDone would ask for a stop again. ReadWorkbook stays in place and
    // calls OnProgress although no OnPrepare sets it now, so the run must provide something
    // callable there.
    stop.Reset();
    const auto& again = run.Run(files);
    EXPECT_FALSE(again.Stopped);
    EXPECT_TRUE(again.NotChecked.empty());
    EXPECT_EQ(again.Files.size(), 3u);
  }
}

TEST_F(VerificationTest, KeepGoingChecksEveryWorkbookAndClosesOverThem) {
  Add(u"/d/bad.xls", Roster{{{u"h"}, {u"a", u"1", u"2"}}});
  Add(u"/d/good.xls", Roster{{{u"h"}, {u"张三", kId2, u"13812345678"}}});
  std::vector<std::u16string> failures;
  TVerificationRun run(Columns(), true);
  run.KeepGoing = true;
  run.Events.OnFailure = [&](const TRunFailure& f) { failures.push_back(f.Path); };
  // With KeepGoing set, the failures are collected in the order met and the workbook between them
  // is still checked. Failed() gives the first of them.
  const auto& res = run.Run({u"/d/missing1.xls", u"/d/good.xls", u"/d/missing2.xls"});
  ASSERT_EQ(res.Files.size(), 1u);
  ASSERT_EQ(res.Failures.size(), 2u);
  EXPECT_EQ(res.Failures[1].Path, u"/d/missing2.xls");
  EXPECT_EQ(failures, (std::vector<std::u16string>{u"/d/missing1.xls", u"/d/missing2.xls"}));
  ASSERT_TRUE(res.Failed());
  EXPECT_EQ(res.Failed()->Path, u"/d/missing1.xls");
  // The one workbook checked is correct, but not every one was read.
  EXPECT_EQ(res.Message, MsgNotAllRead);
  EXPECT_TRUE(res.Incomplete());
  EXPECT_FALSE(res.Errors());
  // Faulty rows take precedence in the closing message: a workbook with errors beside an
  // unreadable one gives the errors message, not the one about workbooks left unread.
  const auto& res2 = run.Run({u"/d/bad.xls", u"/d/missing1.xls"});
  EXPECT_EQ(res2.Failures.size(), 1u);
  EXPECT_EQ(res2.Message, MsgErrorsFound);
  // None read at all: nothing was checked.
  const auto& res3 = run.Run({u"/d/missing1.xls", u"/d/missing2.xls"});
  EXPECT_EQ(res3.Message, MsgNothingChecked);
}

TEST_F(VerificationTest, SummaryCountsTheWorkbooksAndTheFaultyRowsByKind) {
  Add(u"/d/a.xls", Roster{{{u"h"},
                           {u"a", u"1", u"2"},                        // name, ID, mobile
                           {u"张三", kId2, u"13812345678"},           // correct
                           {u"李四", kId2, u"13812345678"}}});        // both repeats
  Add(u"/d/b.xls", Roster{{{u"h"}, {u"张三", kId2, u"13812345678"}}});
  Add(u"/d/big.xls", Roster{{{u"h"}, {u"张三"}, {u"李四"}, {u"王五"}, {u"赵六"}}});
  TSettings limited = Columns();
  limited.MaxRow = 3;
  TVerificationRun run(limited, true);
  // The run ends at missing.xls, so the last two paths are named as not reached even though the
  // same paths were checked earlier in the list. With the limit of 3, a.xls just fits with last
  // row 3 and big.xls, with last row 4, is rejected.
  const auto& res = run.Run({u"/d/a.xls", u"/d/b.xls", u"/d/big.xls", u"/d/missing.xls", u"/d/a.xls", u"/d/b.xls"});
  const TRunSummary s = res.Summary();
  EXPECT_EQ(s.Checked, 2u);
  EXPECT_EQ(s.WithFaults, 1u);
  EXPECT_EQ(s.Rejected, 1u);
  EXPECT_EQ(s.Unreadable, 1u);
  EXPECT_EQ(s.NotReached, (std::vector<std::u16string>{u"/d/a.xls", u"/d/b.xls"}));
  EXPECT_EQ(s.NameRows, 1u);
  EXPECT_EQ(s.IdCardRows, 1u);
  EXPECT_EQ(s.MobileRows, 1u);
  // The last row of a.xls repeats both its ID and its mobile but counts once here. It is absent
  // from IdCardRows and MobileRows, which count fields that break their own rule; the first data
  // row accounts for the 1 in each.
  EXPECT_EQ(s.RepeatRows, 1u);
  EXPECT_TRUE(res.Message.empty());
  EXPECT_TRUE(res.Incomplete());
}

TEST_F(VerificationTest, ColumnsOutsideTheSheetReadEmpty) {
  Add(u"/d/c.xls", Roster{{{u"h"}, {u"张三", kId2, u"13812345678"}}});
  TSettings s = Columns();
  s.UserNameCol = -1;
  s.IdCardCol = 2000000000;
  // The last column of an Excel 2007 sheet has index 16383, so this is the first one outside.
  // Together with -1 and the huge ID column it covers both ends; all three must read as empty text
  // rather than fail the run.
  s.MobileCol = 16384;
  TVerificationRun run(s, true);
  const auto& rows = run.Run({u"/d/c.xls"}).Files[0].Rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, u"");
  EXPECT_EQ(rows[0].IdCard, u"");
  EXPECT_EQ(rows[0].Mobile, u"");
  EXPECT_TRUE(rows[0].NameFault && rows[0].IdCardFault && !rows[0].MobileFault);
}

TEST_F(VerificationTest, NameUntouchedIdTrimmedAndUpperCased) {
  std::u16string lower = kId1;
  lower.back() = u'x';
  Add(u"/d/t.xls", Roster{{{u"h"}, {u" 张三 ", u"\t" + lower + u" ", u" 13812345678\n"}}});
  TVerificationRun run(Columns(), true);
  const auto& rows = run.Run({u"/d/t.xls"}).Files[0].Rows;
  ASSERT_EQ(rows.size(), 1u);
  // The blanks around the name are kept and make it faulty, whereas the ID and mobile are trimmed
  // before they are judged and listed.
  EXPECT_EQ(rows[0].Name, u" 张三 ");
  EXPECT_EQ(rows[0].IdCard, kId1);
  EXPECT_EQ(rows[0].Mobile, u"13812345678");
  EXPECT_TRUE(rows[0].NameFault);
  EXPECT_FALSE(rows[0].IdCardFault || rows[0].MobileFault);
}

// A large sheet is judged by several threads: every row must come out as
// the plain definition gives it (rules per row, a repeat when an equal value
// ignoring case stood in an earlier row), repeats far apart included.
TEST_F(VerificationTest, LargeSheetAgreesWithThePlainDefinition) {
  const int n = 60000;
  Roster r;
  r.rows.push_back({u"姓名", u"身份证号码", u"手机号码"});
  // A fixed seed makes each test run build the same sheet, so a failure can be reproduced. The
  // arithmetic is on unsigned values, where wrapping round is well defined.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  auto digits = [&](int count) {
    std::u16string s;
    // The upper half of the value is used because the low bits of such a generator repeat after a
    // short period.
    for (int i = 0; i < count; ++i) s += static_cast<char16_t>(u'0' + (next() >> 16) % 10);
    return s;
  };
  for (int i = 1; i <= n; ++i) {
    std::u16string id = Id(u"110105" + digits(11));
    // The replacement differs from the right check character in every case: 1 becomes 2, and
    // anything else becomes 1.
    if (i % 53 == 0) id.back() = id.back() == u'1' ? u'2' : u'1';  // a wrong check character
    std::u16string mobile = u"13" + digits(9);
    if (i % 97 == 0) mobile.pop_back();
    // Repeats of an early row and of a recent one, in other letter cases.
    if (i % 101 == 0) id = r.rows[1 + (next() >> 8) % static_cast<uint32_t>(i - 1 ? i - 1 : 1)][1];
    if (i % 89 == 0) mobile = r.rows[i - 1][2];
    if (i % 211 == 0) mobile = u"Ab" + digits(3);
    // 422 is twice 211, so row i - 211 is an odd multiple of 211 and holds Ab with three digits.
    // Row 422 takes the digits of row 211 behind aB, which makes it a repeat only when case is
    // ignored. This line must stay after the one above, which also fires for these rows and would
    // overwrite the value.
    if (i % 422 == 0) mobile = u"aB" + r.rows[i - 211][2].substr(2);
    r.rows.push_back({i % 71 == 0 ? u"李" : u"张三丰", id, mobile});
  }
  Add(u"/d/big.xls", r);
  TVerificationRun run(Columns(n + 10), true);
  const auto& rows = run.Run({u"/d/big.xls"}).Files[0].Rows;

  // The expected list is built in one pass, in row order, with the program's own rule functions
  // and FoldChar. The test therefore checks how the threads' work is divided and joined, not
  // whether those rules are right.
  std::vector<TListedRow> want;
  std::set<std::u16string> ids, mobiles;
  auto fold = [](std::u16string s) {
    for (auto& c : s) c = FoldChar(c);
    return s;
  };
  for (size_t i = 1; i < r.rows.size(); ++i) {
    TListedRow l;
    l.Name = r.rows[i][0];
    l.IdCard = r.rows[i][1];
    l.Mobile = r.rows[i][2];
    // Both inserts run for every row, ahead of the validity checks. Placed inside the || below, an
    // insert would be skipped for an invalid value, and a later row equal to it would not count as
    // a repeat.
    const bool idRepeat = !ids.insert(fold(l.IdCard)).second;
    const bool mobileRepeat = !mobiles.insert(fold(l.Mobile)).second;
    l.NameFault = !IsValidName(l.Name);
    l.IdCardFault = !IsValidIdCard(l.IdCard) || idRepeat;
    l.MobileFault = !IsValidMobile(l.Mobile) || mobileRepeat;
    if (!l.NameFault && !l.IdCardFault && !l.MobileFault) continue;
    // The mark is added after the value has been judged and stored, so it affects neither.
    if (idRepeat) l.IdCard += u"(重复)";
    if (mobileRepeat) l.Mobile += u"(重复)";
    l.RowIndex = static_cast<uint32_t>(i);
    want.push_back(l);
  }
  // Guards against a generator change that leaves too few faulty rows for the comparison to mean
  // much.
  ASSERT_GT(want.size(), 2000u);
  ASSERT_EQ(rows.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE("row " + std::to_string(want[k].RowIndex));
    EXPECT_EQ(rows[k].RowIndex, want[k].RowIndex);
    EXPECT_EQ(rows[k].Caption, Ascii(std::to_string(want[k].RowIndex + 1)));
    EXPECT_EQ(rows[k].Name, want[k].Name);
    EXPECT_EQ(rows[k].IdCard, want[k].IdCard);
    EXPECT_EQ(rows[k].Mobile, want[k].Mobile);
    EXPECT_EQ(rows[k].NameFault, want[k].NameFault);
    EXPECT_EQ(rows[k].IdCardFault, want[k].IdCardFault);
    EXPECT_EQ(rows[k].MobileFault, want[k].MobileFault);
  }
  // One coloured item per faulty field, in row order (made by several
  // threads for a list this long).
  const auto& res = run.Result();
  // at walks through the items while the loops go through the expected faults as mobile, ID, name
  // within each row. A missing, extra or misplaced item shows up as a mismatch, and the check
  // after the loops finds any left at the end.
  size_t at = 0;
  for (size_t k = 0; k < want.size(); ++k)
    for (auto [on, sub] : {std::pair{bool{want[k].MobileFault}, siMobile}, std::pair{bool{want[k].IdCardFault}, siIdCard},
                           std::pair{bool{want[k].NameFault}, siUserName}}) {
      if (!on) {
        EXPECT_FALSE(res.FindColorItem(0, static_cast<int>(k), sub));
        continue;
      }
      ASSERT_LT(at, res.Items.size());
      const TColorItem& c = res.Items[at++];
      EXPECT_EQ(c.Row, static_cast<int>(k));
      EXPECT_EQ(c.SubItem, sub);
      EXPECT_EQ(c.IdCard, want[k].IdCard);
      EXPECT_EQ(c.Caption, rows[k].Caption);
      EXPECT_TRUE(res.FindColorItem(0, static_cast<int>(k), sub));
    }
  EXPECT_EQ(at, res.Items.size());
}

// A sheet of numbers is judged by several threads, each writing numbers as
// text with the user's decimal separator; the separator is read once before
// they start (a separator not read yet is what a fresh process has).
TEST_F(VerificationTest, LargeNumericSheetReadsTheDecimalSeparatorOnce) {
  const int n = 40000;
  Roster r;
  r.numbers = true;
  r.rows.push_back({u"姓名", u"身份证号码", u"手机号码"});
  for (int i = 1; i <= n; ++i) {
    // Steps of 7 keep the numbers distinct, so no mobile is a repeat. Every 500th loses a digit,
    // which gives 40000 / 500 = 80 faulty ones.
    std::u16string mobile = Ascii(std::to_string(13800000000LL + i * 7));
    if (i % 500 == 0) mobile.pop_back();
    r.rows.push_back({u"张三", Ascii(std::to_string(110105194912310000LL + i)), mobile});
  }
  Add(u"/d/numbers.xls", r);
  // The separator is state shared by the whole process. It is put back straight after the run,
  // before any assertion can end the test early and leave it changed for later tests.
  const char16_t saved = DecimalSeparator();
  SetDecimalSeparator(0);
  TVerificationRun run(Columns(n + 10), true);
  const auto& rows = run.Run({u"/d/numbers.xls"}).Files[0].Rows;
  SetDecimalSeparator(saved);
  ASSERT_EQ(rows.size(), static_cast<size_t>(n));  // every ID lacks its check character
  size_t mobileFaults = 0;
  for (const auto& l : rows) mobileFaults += l.MobileFault;
  EXPECT_EQ(mobileFaults, static_cast<size_t>(n / 500));
  // Since every row is listed, the first entry is the first data row: 13800000000 + 1 * 7.
  EXPECT_EQ(rows[0].Mobile, u"13800000007");
}

// Nothing checked never passes for success.
TEST_F(VerificationTest, NoFilesGivesNothingChecked) {
  TVerificationRun run(Columns(), true);
  const auto& res = run.Run({});
  EXPECT_TRUE(res.Files.empty());
  EXPECT_EQ(res.Message, MsgNothingChecked);
  // With no workbook there is no faulty row, so Errors() stays false. A caller that looked at it
  // alone would take the run for a success; Incomplete() is what tells the two apart.
  EXPECT_FALSE(res.Errors());
  EXPECT_TRUE(res.Incomplete());
}

TEST(OnlyBlanks, TellsBlankTextsFromEmptyAndFromText) {
  EXPECT_FALSE(OnlyBlanks(u""));
  // The ideographic space U+3000 and the no-break space U+00A0 count as blanks too, not just the
  // ASCII space and tab.
  for (const char16_t* t : {u" ", u"\u3000", u"  \t", u"\u00A0"}) EXPECT_TRUE(OnlyBlanks(t));
  for (const char16_t* t : {u" a", u"张 三", u"\u3000·"}) EXPECT_FALSE(OnlyBlanks(t));
}

}  // namespace
}  // namespace rc
