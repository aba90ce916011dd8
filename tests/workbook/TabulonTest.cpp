// The workbook component: the reader chosen by the extension, clean-up on
// failure, the post-load steps, the version's effects and the package copy
// in the private temporary folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "workbook/Cell4.h"
#include "workbook/SST4.h"
#include "workbook/Tabulon4.h"
#include "support/ChildProcess.h"

namespace rc {
namespace {

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// Each test gets its own root folder, a TMPDIR inside it for package copies, and stub readers that
// count their calls and then run the test's own hook. TMPDIR, the two loaders and the row and
// column limits belong to the whole process, so TearDown has to put them back.
class Component : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's in place, so this must be a writable array and
    // not a pointer to the literal.
    char tmpl[] = "/tmp/rc-tabulon-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The value is copied before setenv below, which may invalidate the pointer. hadTmp_ tells an
    // unset variable from an empty one, so TearDown can restore either state.
    const char* old = std::getenv("TMPDIR");
    hadTmp_ = old != nullptr;
    if (old) oldTmp_ = old;
    tmp_ = root_ + "/tmp";
    ASSERT_EQ(::mkdir(tmp_.c_str(), 0700), 0);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    SetLegacyLoader([this](TTabulon4& x, Stream* s) {
      legacyCalls_++;
      legacySource_ = s;
      // Calling an empty std::function throws, hence the check. With no hook set the stub is a
      // reader that succeeds and adds nothing.
      if (legacy_) legacy_(x);
    });
    SetXmlLoader([this](TTabulon4& x, Stream& s) {
      xmlCalls_++;
      // The size is taken during the call, so no test needs the stream after Read has returned.
      xmlSize_ = s.Size();
      if (xml_) xml_(x);
    });
  }
  void TearDown() override {
    // Both stubs capture this fixture, so they are removed before it is destroyed.
    SetLegacyLoader(nullptr);
    SetXmlLoader(nullptr);
    if (hadTmp_)
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Every component shares these limits and a test may leave them at the version 97 values, so
    // the next test must not inherit them.
    MaxColIndex = kStoreMaxCol;
    MaxRowIndex = kStoreMaxRow;
  }
  // The default content is 12 bytes: four of signature and eight of " package".
  std::string MakeFile(const std::string& name, const std::string& bytes = "PK\x03\x04 package") {
    const std::string p = root_ + "/" + name;
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the path is returned. A file of the same name is overwritten.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Gives bare file names in directory order. A folder that does not exist yields an empty list,
  // the same as a folder without copies.
  std::vector<std::string> CopiesInFolder() {
    std::vector<std::string> v;
    DIR* d = ::opendir(TempCopyFolder().c_str());
    if (!d) return v;
    // rfind with position 0 can match only at the start, so this is a prefix test that also skips
    // "." and "..".
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(TempFilePrefix(), 0) == 0) v.push_back(e->d_name);
    ::closedir(d);
    return v;
  }

  std::string root_, tmp_, oldTmp_;
  bool hadTmp_ = false;
  int legacyCalls_ = 0, xmlCalls_ = 0;
  // A non-null marker that is never dereferenced: a null found here later must have been passed by
  // the legacy loader.
  Stream* legacySource_ = reinterpret_cast<Stream*>(1);
  uint64_t xmlSize_ = 0;
  std::function<void(TTabulon4&)> legacy_, xml_;
};

TEST_F(Component, ReadChoosesTheReaderByTheExtension) {
  struct Case {
    const char* name;
    bool xml;
  };
  // Case is ignored and only the last extension of the file name counts: "i.xlsx.bak" is legacy,
  // and so is "j.xlsx.d/book", whose dots belong to the folder.
  const Case cases[] = {{"a.xlsx", true},  {"B.XLSX", true},   {"c.xlsm", true},       {"d.zip", true},
                        {"e.Zip", true},   {"f.xlsb", false},  {"g.xltx", false},      {"noext", false},
                        {"h.xls", false},  {"i.xlsx.bak", false}, {"j.xlsx.d/book", false}};
  ::mkdir((root_ + "/j.xlsx.d").c_str(), 0700);
  for (const Case& k : cases) {
    // The stubs only add to the counters, so each case starts them from zero.
    legacyCalls_ = xmlCalls_ = 0;
    const std::string path = MakeFile(k.name);
    TTabulon4 x;
    x.SetFilename(Utf8ToUtf16(path));
    x.Read();
    EXPECT_EQ(xmlCalls_, k.xml ? 1 : 0) << k.name;
    EXPECT_EQ(legacyCalls_, k.xml ? 0 : 1) << k.name;
    if (k.xml) {
      EXPECT_EQ(xmlSize_, 12u);
      // While the package reader runs the version is still 97, as PostLoadStepsAfterTheReader
      // checks; it is 2007 once Read returns, with the wide limits in force.
      EXPECT_EQ(x.Version(), xvExcel2007);
      EXPECT_EQ(x.OrigVersion(), xvExcel2007);
      EXPECT_EQ(MaxRowIndex, kStoreMaxRow);
    } else {
      EXPECT_EQ(legacySource_, nullptr) << k.name;  // the legacy reader opens the file itself
      // The legacy stub sets no version, so the original version has to come out equal to the
      // component's current one.
      EXPECT_EQ(x.OrigVersion(), x.Version());
    }
    // The legacy stub added no sheet here, so this one comes from Read itself.
    EXPECT_EQ(x.Sheets().Count(), 1);
    EXPECT_NO_THROW(x.GetSheet(0));
  }
}

TEST_F(Component, MissingPackageGivesTheFileOpenError) {
  TTabulon4 x;
  const std::string path = root_ + "/missing.xlsx";
  x.SetFilename(Utf8ToUtf16(path));
  try {
    x.Read();
    // FAIL returns from the test, so a Read that does not throw ends here and is not taken for a
    // pass.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". No such file or directory");
  }
  // The open fails before any reader is called, and the component still has a sheet to ask for
  // afterwards.
  EXPECT_EQ(xmlCalls_, 0);
  EXPECT_NO_THROW(x.GetSheet(0));
}

// The row limit ends a load as soon as the first sheet's extent is known
// to pass it: at a declared last row or at a non-blank cell past it. Blank
// cells and other sheets do not count; the sheet keeps what came before
// and its LastRow is the row met, in both readers' ways into the model.
TEST_F(Component, RowLimitEndsTheLoadWhereTheExtentPassesIt) {
  struct Case {
    const char* what;
    std::function<void(TTabulon4&)> load;
    bool stopped;
    // Compared only in the cases that stop; the zeros in the others are fillers.
    uint32_t lastRow;
    size_t cellsKept;
  };
  // Fills column 0 of rows from..to, both included. The arguments are column, row, format and
  // value.
  const auto cells = [](TSheet& s, int from, int to) {
    for (int r = from; r <= to; ++r) s.IntWriteNumber(0, r, 15, r);
  };
  // The limit is 10 and rows count from 0, so rows 0 to 10 make 11 cells and pass. Writing 0 to 20
  // stops at row 11, which becomes LastRow while its cell is not stored, leaving 11. The late text
  // at row 5000 leaves the 4 cells before it, and rows 4 to 6 written after it are not kept. The
  // far blank is stored as a fifth cell without stopping anything.
  const Case cases[] = {
      {"rows up to the limit", [&](TTabulon4& x) { cells(x.GetSheet(0), 0, 10); }, false, 0, 11},
      {"a number past it", [&](TTabulon4& x) { cells(x.GetSheet(0), 0, 20); }, true, 11, 11},
      {"a text past it",
       [&](TTabulon4& x) {
         cells(x.GetSheet(0), 0, 3);
         x.GetSheet(0).IntWriteSSTString(2, 5000, 15, u"late");
         cells(x.GetSheet(0), 4, 6);
       },
       true, 5000, 4},
      {"blank cells past it",
       [&](TTabulon4& x) {
         cells(x.GetSheet(0), 0, 3);
         x.GetSheet(0).IntWriteBlank(0, 900000, 15);
       },
       false, 0, 5},
      {"a declared last row past it",
       [&](TTabulon4& x) {
         x.GetSheet(0).DeclareLastRow(10);
         cells(x.GetSheet(0), 0, 1);
         x.GetSheet(0).DeclareLastRow(1048575);
         cells(x.GetSheet(0), 2, 5);
       },
       true, 1048575, 2},
      {"a later sheet past it",
       [&](TTabulon4& x) {
         cells(x.GetSheet(0), 0, 3);
         TSheet& second = x.Sheets().Add();
         second.DeclareLastRow(70000);
         cells(second, 0, 70000);
       },
       false, 0, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    xml_ = k.load;
    TTabulon4 x;
    x.SetFilename(Utf8ToUtf16(MakeFile("limit.xlsx")));
    x.SetRowLimit(10);
    // Reaching the limit is a normal end of the load: Read returns without an error, and the flag
    // tells the caller that the sheet is cut short.
    ASSERT_NO_THROW(x.Read());
    EXPECT_EQ(x.StoppedAtRowLimit(), k.stopped);
    if (k.stopped) {
      EXPECT_EQ(x.GetSheet(0).LastRow(), k.lastRow);
    }
    // Counts the first sheet alone, so the rows written to the second sheet in the last case do
    // not show here.
    EXPECT_EQ(x.GetSheet(0).FCells.Count(), k.cellsKept);
    EXPECT_TRUE(x.TempCopyPath().empty() || !k.stopped);
  }
  // Without the option nothing stops, and a load after a stop starts over.
  xml_ = [&](TTabulon4& x) { cells(x.GetSheet(0), 0, 20); };
  // One component is read three times, to show that neither the flag nor the shortened sheet is
  // carried into the next load.
  TTabulon4 x;
  x.SetFilename(Utf8ToUtf16(MakeFile("limit.xlsx")));
  x.Read();
  EXPECT_FALSE(x.StoppedAtRowLimit());
  EXPECT_EQ(x.GetSheet(0).FCells.Count(), 21u);
  x.SetRowLimit(10);
  x.Read();
  EXPECT_TRUE(x.StoppedAtRowLimit());
  // No 32-bit row number is greater than this value, so it acts as no limit and all 21 rows are
  // back.
  x.SetRowLimit(UINT32_MAX);
  x.Read();
  EXPECT_FALSE(x.StoppedAtRowLimit());
  EXPECT_EQ(x.GetSheet(0).FCells.Count(), 21u);
}

// A FIFO named as the workbook (whose open would wait for a writer) is
// refused at once, unread.
TEST_F(Component, NonRegularFileIsRefusedUnread) {
  // The name ends in .xlsx so that the path goes the package way, where the file is opened before
  // the reader is called.
  const std::string fifo = root_ + "/pipe.xlsx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TTabulon4 x;
  x.SetFilename(Utf8ToUtf16(fifo));
  try {
    x.Read();
    FAIL();
  } catch (const FileOpenError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + fifo + "\". It is not a regular file (a FIFO, socket or device)");
  }
  EXPECT_EQ(xmlCalls_, 0);
  EXPECT_NO_THROW(x.GetSheet(0));
}

TEST_F(Component, FailedLoadsStillLeaveOneEmptySheet) {
  struct Case {
    bool xml;
    bool addSheet;
  };
  // Covers both readers, each failing with and without a sheet added first.
  for (const Case k : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    auto fail = [&](TTabulon4& x) {
      if (k.addSheet) x.Sheets().Add().IntWriteNumber(0, 0, 0, 1);
      // A package read starts with one sheet already present, so it is removed here to make the
      // failed load supply one again. A legacy read starts with none.
      if (k.xml && !k.addSheet) x.Sheets().ClearAll();
      throw Error("broken workbook");
    };
    // The other reader's hook is emptied, so a read sent to the wrong reader would succeed and run
    // into FAIL.
    legacy_ = k.xml ? nullptr : std::function<void(TTabulon4&)>(fail);
    xml_ = k.xml ? std::function<void(TTabulon4&)>(fail) : nullptr;
    TTabulon4 x;
    x.SetFilename(Utf8ToUtf16(MakeFile(k.xml ? "bad.xlsx" : "bad.xls")));
    try {
      x.Read();
      FAIL();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "broken workbook");
    }
    ASSERT_GE(x.Sheets().Count(), 1);
    EXPECT_NO_THROW(x.GetSheet(0).AsString(0, 0));
    // With addSheet the legacy reader's half-read sheet is the first one and holds a cell, so
    // emptiness is required only without it.
    if (!k.addSheet) {
      EXPECT_TRUE(x.GetSheet(0).IsEmpty());
    }
    // The component is still alive here, so the copy was dropped by the failed Read and not by the
    // destructor.
    EXPECT_TRUE(x.TempCopyPath().empty());
    EXPECT_TRUE(CopiesInFolder().empty());
  }
}

TEST_F(Component, SheetlessLegacyWorkbookReadsAsOneEmptySheet) {
  TTabulon4 x;
  // No hook is set, so the reader returns without adding a sheet.
  x.SetFilename(Utf8ToUtf16(MakeFile("empty.xls")));
  x.Read();
  ASSERT_EQ(x.Sheets().Count(), 1);
  EXPECT_TRUE(x.GetSheet(0).IsEmpty());
  EXPECT_EQ(x.GetSheet(0).LastRow(), 0u);
}

TEST_F(Component, LegacyWorkbookWithFewFormats) {
  // A file with four XF records, and one with none at all.
  for (int formats : {4, 0}) {
    legacy_ = [formats](TTabulon4& x) {
      for (int i = 0; i < formats; ++i) x.FFormats.Add();
      // The cell asks for format 15, which exists in neither case.
      x.Sheets().Add().IntWriteNumber(0, 0, 15, 1.0);
    };
    TTabulon4 x;
    x.SetFilename(Utf8ToUtf16(MakeFile("few.xls")));
    x.Read();
    // An index past the end of the table falls back to 0, for the default format as well as for
    // the cell.
    EXPECT_EQ(x.FDefaultFormat, 0);
    EXPECT_EQ(x.GetSheet(0).Cell(0, 0)->FFormatIndex, 0);
    // With four records the table stays as read; with none, one entry is added so that index 0
    // refers to something.
    EXPECT_EQ(x.FFormats.Count(), formats ? 4u : 1u);
    EXPECT_EQ(x.FFormats[0].UsageCount, 1);
  }
  // No XF records and no cells: the default format still has its entry.
  legacy_ = [](TTabulon4& x) { x.Sheets().Add(); };
  TTabulon4 x;
  x.SetFilename(Utf8ToUtf16(MakeFile("none.xls")));
  x.Read();
  EXPECT_EQ(x.FFormats.Count(), 1u);
  EXPECT_EQ(x.FDefaultFormat, 0);
}

TEST_F(Component, TextsAddedDuringALargeReadShareTheirEntries) {
  // Every cell written with a text during a read holds the one entry of
  // its text, counted once per cell, across sheets.
  constexpr int kRows = 120000;
  {
    legacy_ = [](TTabulon4& x) {
      TSheet& s = x.Sheets().Add();
      for (int r = 0; r < kRows; ++r) {
        // Column 0 repeats 997 texts, while column 1 has a different text in every row. The
        // leading character keeps the two sets apart, so they share no entry.
        s.IntWriteSSTString(0, r, 15, u"名" + Ascii(std::to_string(r % 997)));
        s.IntWriteSSTString(1, r, 15, Ascii(std::to_string(r)));
      }
      // A second sheet shares texts with the first.
      x.Sheets().Add().IntWriteSSTString(0, 0, 15, u"名5");
    };
    TTabulon4 x;
    x.SetFilename(Utf8ToUtf16(MakeFile("texts.xls")));
    x.Read();
    TSheet& s = x.GetSheet(0);
    ASSERT_EQ(s.FCells.Count(), 2u * kRows);
    auto entryOf = [](TSheet& sh, int c, int r) { return static_cast<TStringCell*>(sh.Cell(c, r))->FValue; };
    // 7 and 997 have no common factor, so the sampled rows still meet each of the 997 repeated
    // texts.
    for (int r = 0; r < kRows; r += 7) {
      // Compares pointers, not characters: equal texts in two separate entries would fail.
      ASSERT_EQ(entryOf(s, 0, r), entryOf(s, 0, r % 997)) << r;
      ASSERT_EQ(U8(TSST2::GetItem(entryOf(s, 1, r))), std::to_string(r));
    }
    EXPECT_EQ(entryOf(x.GetSheet(1), 0, 0), entryOf(s, 0, 5));
    // Rows 5, 1002, 1999 and so on hold this text: (120000 - 5 + 996) / 997 rounds down to 121
    // cells, and the second sheet's cell makes 122.
    EXPECT_EQ(entryOf(s, 0, 5)->RefCount, (kRows - 5 + 996) / 997 + 1);
    EXPECT_EQ(entryOf(s, 1, 5)->RefCount, 1);
    // 997 repeated texts and 120000 single ones; the second sheet's text adds none.
    EXPECT_EQ(x.FSST.UniqueCount(), 997u + kRows);
  }
}

TEST_F(Component, PostLoadStepsAfterTheReader) {
  bool afterLoadSawIndexList = false;
  xml_ = [](TTabulon4& x) {
    x.FSST.BeginXML();
    // The package way fills the text table first, and the cell below then names its text by
    // position, here 0.
    x.FSST.AddXML(u"13812345678");
    TSheet& s = x.GetSheet(0);
    s.IntWriteSSTStringIndex(0, 0, 0, 0);
    // A sheet of 100,000 rows, read the Open XML way at version 97.
    EXPECT_EQ(x.Version(), xvExcel97);
    // The 97 row limit is in force during the read, yet the extent set below reaches row 99999 and
    // must not be cut to 65535.
    EXPECT_EQ(MaxRowIndex, 65535);
    s.SetFirstCol(0);
    s.SetFirstRow(0);
    s.SetLastCol(2);
    s.SetLastRow(99999);
  };
  TTabulon4 x;
  // The handler runs while the index list still has its one entry; by the time Read returns the
  // list is empty.
  x.OnAfterLoad = [&](TTabulon4& sender) { afterLoadSawIndexList = sender.FSST.IndexCount() == 1; };
  x.SetFilename(Utf8ToUtf16(MakeFile("big.xlsx")));
  x.Read();
  EXPECT_TRUE(afterLoadSawIndexList);
  EXPECT_EQ(x.FSST.IndexCount(), 0u);
  EXPECT_EQ(x.GetSheet(0).LastRow(), 99999u);
  EXPECT_EQ(x.GetSheet(0).LastCol(), 2u);
  // The index list is gone by now, so the cell must reach its text without it.
  EXPECT_EQ(x.GetSheet(0).AsString(0, 0), u"13812345678");
  EXPECT_EQ(x.FDefaultFormat, 15);
}

TEST_F(Component, VersionSetsTheLimitsAndBufferSize) {
  TTabulon4 x;
  EXPECT_EQ(x.Version(), xvExcel97);
  // There is no original version until something has been loaded.
  EXPECT_EQ(x.OrigVersion(), xvNone);
  EXPECT_EQ(MaxColIndex, 255);
  EXPECT_EQ(MaxRowIndex, 65535);
  EXPECT_EQ(x.MaxBuffsize(), 8224);
  x.SetVersion(xvExcel50);
  EXPECT_EQ(x.MaxBuffsize(), 2080);
  x.SetVersion(xvExcel2007);
  EXPECT_EQ(MaxColIndex, 16383);
  EXPECT_EQ(MaxRowIndex, 1048575);
  // Constructing a component sets the shared limits back to version 97, even though x stays at
  // 2007: the latest change wins for all of them.
  TTabulon4 y;  // every component shares the limits
  EXPECT_EQ(MaxRowIndex, 65535);
}

TEST_F(Component, PackageCopyIsPrivateAndRemovedAtDestruction) {
  const std::string bytes = std::string("PK\x03\x04", 4) + std::string(3000000, 'r');
  std::string copy;
  {
    TTabulon4 x;
    x.SetFilename(Utf8ToUtf16(MakeFile("roster.xlsx", bytes)));
    x.Read();
    copy = x.TempCopyPath();
    ASSERT_FALSE(copy.empty());
    // The expected name is the folder, the prefix, a part opening with a brace, then the process
    // id and ".tmp".
    EXPECT_EQ(copy.rfind(TempCopyFolder() + "/" + TempFilePrefix() + "{", 0), 0u) << copy;
    // The id of the process that made it is in the name, for the sweep.
    const std::string tail = "}-" + std::to_string(::getpid()) + ".tmp";
    EXPECT_EQ(copy.substr(copy.size() - tail.size()), tail) << copy;
    EXPECT_EQ(TempCopyFolder().rfind(tmp_ + "/", 0), 0u);
    // lstat does not follow links, so a symbolic link in place of the folder or the copy would
    // fail the type checks.
    struct stat st {};
    ASSERT_EQ(::lstat(TempCopyFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    std::ifstream in(copy, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of three million
    // characters.
    EXPECT_TRUE(got == bytes);

    // Reading again replaces the copy.
    x.Read();
    // A second read makes a copy under a new name and deletes the first, so one component holds at
    // most one here.
    EXPECT_NE(x.TempCopyPath(), copy);
    EXPECT_NE(::access(copy.c_str(), F_OK), 0);
    copy = x.TempCopyPath();
    EXPECT_EQ(CopiesInFolder().size(), 1u);
  }
  EXPECT_NE(::access(copy.c_str(), F_OK), 0);
  EXPECT_TRUE(CopiesInFolder().empty());
}

TEST_F(Component, FailedLoadKeepsNoPackageCopy) {
  // The copy is made while the package is read; a load that fails drops it.
  xml_ = [](TTabulon4&) { throw Error("the reader failed"); };
  TTabulon4 x;
  x.SetFilename(Utf8ToUtf16(MakeFile("bad.xlsx", std::string("PK\x03\x04", 4) + std::string(2000000, 'r'))));
  // x outlives this call, so the checks below show that Read itself removed the copy.
  EXPECT_THROW(x.Read(), Error);
  EXPECT_TRUE(x.TempCopyPath().empty());
  EXPECT_TRUE(CopiesInFolder().empty());
}

TEST_F(Component, PackageCopyInMemoryWritesNoFile) {
  TTabulon4 x;
  x.SetTempFileMode(tfmInMemory);
  x.SetFilename(Utf8ToUtf16(MakeFile("m.xlsx")));
  x.Read();
  EXPECT_TRUE(x.TempCopyPath().empty());
  EXPECT_TRUE(CopiesInFolder().empty());
}

TEST_F(Component, CleanUpSparesLiveCopiesOtherProgramsAndLinks) {
  // Held by pointer so that it can be destroyed, and its clean-up run, while b is still alive.
  auto a = std::make_unique<TTabulon4>();
  TTabulon4 b;
  a->SetFilename(Utf8ToUtf16(MakeFile("a.xlsx")));
  b.SetFilename(Utf8ToUtf16(MakeFile("b.xlsx")));
  a->Read();
  b.Read();
  // The files below are planted after both reads, so destroying a is the only clean-up that meets
  // them.
  const std::string dir = TempCopyFolder();
  const std::string& prefix = TempFilePrefix();
  // A copy another program made a minute ago, one a crashed run left two
  // days ago, and an old link with the prefix pointing at a file of ours.
  const std::string fresh = dir + "/" + prefix + "{other}.tmp";
  // These names carry no process id, so the file's age has to decide: the fresh one stays and the
  // two-day-old one goes.
  const std::string stale = dir + "/" + prefix + "{crashed}.tmp";
  const std::string link = dir + "/" + prefix + "{link}.tmp";
  const std::string target = MakeFile("precious.txt", "keep me");
  std::ofstream(fresh) << "x";
  std::ofstream(stale) << "x";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The first entry is the access time and the second the modification time, both two days back.
  struct timeval old[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
  ASSERT_EQ(::utimes(stale.c_str(), old), 0);
  // lutimes ages the link itself; utimes would follow it and change the target instead.
  ASSERT_EQ(::lutimes(link.c_str(), old), 0);

  const std::string aCopy = a->TempCopyPath();
  a.reset();
  EXPECT_NE(::access(aCopy.c_str(), F_OK), 0);
  EXPECT_NE(::access(stale.c_str(), F_OK), 0);
  EXPECT_EQ(::access(fresh.c_str(), F_OK), 0);
  EXPECT_EQ(::access(b.TempCopyPath().c_str(), F_OK), 0) << "a live component's copy was deleted";
  struct stat st {};
  // lstat finds the link itself, and the next check shows that its target was not deleted through
  // it.
  EXPECT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_EQ(::access(target.c_str(), F_OK), 0);
}

TEST_F(Component, CleanUpRemovesCopiesWhoseProcessIsGone) {
  const std::string dir = TempCopyFolder();
  // No component has made the folder yet. The mode matters: a folder open to others is not used,
  // as ForeignTemporaryFolderIsNotUsed shows.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string base = dir + "/" + TempFilePrefix();
  // The parent serves as the running program: its process exists and is not this one.
  const std::string dead = std::to_string(test::DeadProcessId()), alive = std::to_string(::getppid());
  const std::string gone = base + "{gone}-" + dead + ".tmp";          // a fresh copy of a killed run
  const std::string running = base + "{running}-" + alive + ".tmp";   // an old copy of a running program
  const std::string foreign = base + "{foreign}-" + dead + ".tmp";    // another user's
  // The link and the folder both carry a dead process id, so only their file type keeps them from
  // being removed.
  const std::string link = base + "{link}-" + dead + ".tmp";
  const std::string folder = base + "{folder}-" + dead + ".tmp";
  const std::string target = MakeFile("precious.txt", "keep me");
  std::ofstream(gone) << "x";
  std::ofstream(running) << "x";
  std::ofstream(foreign) << "x";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  struct timeval old[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
  // Two days old but owned by a live process: when the name has an id, age must not condemn the
  // copy.
  ASSERT_EQ(::utimes(running.c_str(), old), 0);
  // Giving a file away needs root. Without it the file stays ours and may rightly be removed, so
  // its survival is checked only if chown worked.
  const bool asRoot = ::geteuid() == 0 && ::chown(foreign.c_str(), 4242, 4242) == 0;
  { TTabulon4 x; }
  // No workbook was read: creating and destroying a component is enough to clean the folder.
  EXPECT_NE(::access(gone.c_str(), F_OK), 0);
  EXPECT_EQ(::access(running.c_str(), F_OK), 0);
  if (asRoot) {
    EXPECT_EQ(::access(foreign.c_str(), F_OK), 0) << "another user's file was removed";
  }
  struct stat st {};
  EXPECT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_EQ(::access(target.c_str(), F_OK), 0);
  EXPECT_EQ(::lstat(folder.c_str(), &st), 0);
}

// A run ended by a signal while reading: SIGINT, SIGTERM and SIGHUP remove
// the copy; after SIGKILL the next run removes it when it starts.
TEST_F(Component, SignalDuringTheReadLeavesNoCopy) {
  const std::string book = MakeFile("roster.xlsx", std::string("PK\x03\x04", 4) + std::string(1 << 20, 'r'));
  test::ChildOptions env;
  // The child must use this test's temporary folder, or CopiesInFolder would be looking in the
  // wrong place.
  env.env = {"TMPDIR=" + tmp_};
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    test::ChildProcess child({RC_SIGNAL_CHILD, "copy", book}, env);
    // Waits until the child reports its copy. A signal sent earlier could find nothing to remove,
    // and the test would prove nothing.
    const std::string ready = child.ReadLine();
    ASSERT_EQ(ready.rfind("ready " + TempFilePrefix(), 0), 0u) << ready;
    ASSERT_EQ(::kill(child.Pid(), sig), 0);
    const int st = child.Wait();
    // The child must still die of the signal after removing its copy, so that its parent sees the
    // true cause and not an ordinary exit.
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_TRUE(CopiesInFolder().empty());
  }
  std::string killedCopy;
  {
    test::ChildProcess child({RC_SIGNAL_CHILD, "copy", book}, env);
    const std::string ready = child.ReadLine();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    // Drops the six characters of "ready "; what remains is the copy's file name.
    killedCopy = ready.substr(6);
    EXPECT_NE(killedCopy.find("-" + std::to_string(child.Pid()) + ".tmp"), std::string::npos) << killedCopy;
    ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
    // Besides waiting for the end, this reaps the child: until then its process id still exists
    // and the copy could pass for a live one.
    child.Wait();
    // SIGKILL cannot be caught, so the copy has to be still there for the next run to find.
    ASSERT_EQ(CopiesInFolder(), std::vector<std::string>{killedCopy});
  }
  // The next run: by the time it has a copy of its own, the one left
  // behind is gone.
  test::ChildProcess next({RC_SIGNAL_CHILD, "copy", book}, env);
  const std::string ready = next.ReadLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  // The new child is still running, so its own copy is the single one expected.
  EXPECT_EQ(CopiesInFolder(), std::vector<std::string>{ready.substr(6)});
}

TEST_F(Component, ForeignTemporaryFolderIsNotUsed) {
  // The folder exists but is open to others: no copy is written there.
  ASSERT_EQ(::mkdir(TempCopyFolder().c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, for instance 0777 to 0755 under 022, so the open mode is
  // set explicitly.
  ASSERT_EQ(::chmod(TempCopyFolder().c_str(), 0777), 0);
  TTabulon4 x;
  x.SetFilename(Utf8ToUtf16(MakeFile("p.xlsx")));
  // The load itself succeeds: a folder that cannot be used costs only the copy.
  x.Read();
  EXPECT_TRUE(x.TempCopyPath().empty());
  EXPECT_TRUE(CopiesInFolder().empty());
}

TEST_F(Component, ClearResetsTheModel) {
  TTabulon4 x;
  // A text, a second sheet and the abort flag are set up so that each check below has something to
  // undo.
  x.GetSheet(0).IntWriteSSTString(0, 0, 0, u"x");
  x.Sheets().Add();
  x.Abort();
  x.Clear();
  EXPECT_EQ(x.Sheets().Count(), 1);
  EXPECT_TRUE(x.GetSheet(0).IsEmpty());
  EXPECT_EQ(x.FSST.UniqueCount(), 0u);
  EXPECT_FALSE(x.Aborted());
  // Clearing leaves the 21 starting formats in place, not an empty table.
  EXPECT_EQ(x.FFormats.Count(), 21u);
}

}  // namespace
}  // namespace rc
