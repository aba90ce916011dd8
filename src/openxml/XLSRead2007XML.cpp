#include "openxml/XLSRead2007XML.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "openxml/SheetRows.h"
#include "openxml/XmlTakeTags.h"
#include "platform/Error.h"
#include "platform/Reserve.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/HandOver.h"
#include "platform/SharedStream.h"
#include "platform/Utf.h"
#include "workbook/CellText.h"
#include "workbook/Tabulon4.h"

namespace rc {

namespace {

constexpr std::u16string_view kNsOpenXml = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::u16string_view kNsMicrosoft = u"http://schemas.microsoft.com/office/2006/relationships/";

constexpr std::u16string_view kWorkbookRelTypes[] = {
    u"additionalCharacteristics", u"bibliography", u"calcChain", u"sheetMetadata", u"connections",
    u"xmlMaps", u"customXml", u"sharedStrings", u"revisionHeaders", u"usernames",
    u"styles", u"theme", u"thumbnail", u"volatileDependencies", u"chartsheet",
    u"dialogsheet", u"externalLink", u"pivotCacheDefinition", u"worksheet", u"vbaProject",
    u"attachedToolbars", u"xlIntlMacrosheet"};

constexpr std::string_view kPatternTypes[] = {
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical", "lightDown",
    "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625"};

constexpr std::string_view kBorderStyles[] = {
    "none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed", "dashDot",
    "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantedDashDot"};

constexpr std::string_view kHorizontal[] = {"general", "left",    "center",           "right",
                                            "fill",    "justify", "centerContinuous", "distributed"};
constexpr std::string_view kVertical[] = {"top", "center", "bottom", "justify", "distributed"};

constexpr int kBorderSides[7] = {xtag_left, xtag_top, xtag_right, xtag_bottom, xtag_diagonal, xtag_horizontal,
                                 xtag_vertical};

constexpr int kKeptSheetTags[] = {
    xtag_autoFilter,      xtag_cellWatches,     xtag_colBreaks,        xtag_conditionalFormatting,
    xtag_controls,        xtag_customProperties, xtag_customSheetViews, xtag_dataConsolidate,
    xtag_dataValidations, xtag_drawing,         xtag_extLst,           xtag_headerFooter,
    xtag_hyperlinks,      xtag_ignoredErrors,   xtag_legacyDrawing,    xtag_legacyDrawingHF,
    xtag_oleObjects,      xtag_pageMargins,     xtag_pageSetup,        xtag_phoneticPr,
    xtag_picture,         xtag_printOptions,    xtag_protectedRanges,  xtag_rowBreaks,
    xtag_scenarios,       xtag_sheetCalcPr,     xtag_sheetFormatPr,    xtag_sheetPr,
    xtag_sheetProtection, xtag_smartTags,       xtag_sortState,        xtag_tableParts,
    xtag_webPublishItems};

constexpr int kKeptWorkbookTags[] = {
    xtag_bookViews,   xtag_customWorkbookViews, xtag_fileRecoveryPr, xtag_fileSharing, xtag_fileVersion,
    xtag_functionGroups, xtag_oleSize,          xtag_pivotCaches,    xtag_smartTagPr,  xtag_smartTagTypes,
    xtag_webPublishing, xtag_webPublishObjects, xtag_workbookPr,     xtag_workbookProtection};

template <size_t N>
bool InList(const int (&list)[N], int id) {
  return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

[[noreturn]] void ListIndexError(int64_t index) {
  throw Error("List index out of bounds (" + std::to_string(index) + ")");
}

std::u16string U16(std::string_view raw) { return Utf8ToUtf16(raw); }


// The shared-strings stage puts its items into the table in batches of at
// most so many items and characters.
constexpr size_t kBatchItems = 4096;
constexpr size_t kBatchChars = 64 * 1024;
// Batches waiting for a merging thread at most: reading that far ahead
// waits for it.
constexpr size_t kQueuedBatches = 4;
// The table makes room ahead for the items the sst element counts, at
// most one for so many bytes of the part (<si><t>a</t></si>), and no more
// than kMaxReservedItems (the part's size is the one its ZIP entry declares,
// not yet checked against its data: beyond that the table grows as the
// items come).
constexpr uint64_t kSharedItemBytes = 17, kMaxReservedItems = uint64_t{1} << 22;
// Bytes of a worksheet part for each shared-string cell, at the least
// (<c r="A1" t="s"><v>0</v></c>), and the most positions reserved ahead.
constexpr uint64_t kSharedCellBytes = 27, kMaxReservedPositions = uint64_t{1} << 24;
// Bytes of a worksheet part for each row, at the least (<row r="1"/>).
constexpr uint64_t kRowBytes = 12;

uint32_t ClampCol(int v) { return static_cast<uint32_t>(std::clamp(v, 0, static_cast<int>(kStoreMaxCol))); }
uint32_t ClampRow(int v) { return static_cast<uint32_t>(std::clamp(v, 0, static_cast<int>(kStoreMaxRow))); }

// A Boolean child counts as true when present, unless it has a val that is not "1".
bool BoolChild(const TExXMLTag* tag, int id) {
  const TExXMLTag* ch = tag->FindTag(id);
  if (!ch) return false;
  const TExXMLValue* v = ch->GetValue(xatt_val);
  return !v || v->FText == "1";
}

uint32_t HexValue(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

std::u16string LastSegment(std::u16string_view type) {
  const size_t slash = type.rfind(u'/');
  return std::u16string(slash == std::u16string_view::npos ? type : type.substr(slash + 1));
}

}  // namespace

std::u16string ResolvePartTarget(std::u16string_view baseDir, std::u16string_view target) {
  std::u16string path;
  if (!target.empty() && (target[0] == u'/' || target[0] == u'\\')) {
    path.assign(target.substr(1));
  } else {
    path.assign(baseDir);
    if (!path.empty() && path.back() != u'/') path.push_back(u'/');
    path.append(target);
  }
  for (auto& c : path)
    if (c == u'\\') c = u'/';
  std::vector<std::u16string> segs;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string::npos) end = path.size();
    std::u16string seg = path.substr(start, end - start);
    if (seg == u"..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != u".") {
      segs.push_back(std::move(seg));
    }
    start = end + 1;
  }
  std::u16string out;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) out.push_back(u'/');
    out += segs[i];
  }
  return out;
}

std::u16string RelsPartOf(std::u16string_view part) {
  const size_t slash = part.rfind(u'/');
  if (slash == std::u16string_view::npos) return u"_rels/" + std::u16string(part) + u".rels";
  return std::u16string(part.substr(0, slash + 1)) + u"_rels/" + std::u16string(part.substr(slash + 1)) + u".rels";
}

// ---------------------------------------------------------------- shared-string batches

struct TXLSRead2007XML::TSSTBatch {
  // kReserve: room for FirstRun more items (the table's, in file order).
  enum TKind : uint8_t { kPlain, kRich, kBegin, kReserve };
  struct TRun {
    uint32_t Len = 0;
    bool HasProps = false;
    TXFont Props;  // the run's inline font when HasProps
  };
  struct TItem {
    TKind Kind;
    uint32_t Len;  // characters in Text
    uint32_t FirstRun;
    uint32_t RunCount;
  };
  std::u16string Text;  // texts of the items one after another
  std::vector<TItem> Items;
  std::vector<TRun> Runs;
  // >= 0 when the last item is incomplete: the fonts of that many of its
  // runs are taken before the error is raised.
  int64_t FailAfterRuns = -1;
  std::exception_ptr Error;  // raised after the items (the part's end)
  void Clear() {
    Text.clear();
    Items.clear();
    Runs.clear();
    FailAfterRuns = -1;
    Error = nullptr;
  }
};

// Reads the shared-strings part into the table on a thread of its own while
// the calling thread reads the worksheets: the one stage of the load that
// runs beside it. The table is the stage's until Join; the worksheets' cells
// hold their positions meanwhile and take their entries at the end of the
// load. Items go into the table a batch at a time: on the reading thread,
// or, with four or more cores, on a merging thread of the stage that takes
// the full batches in file order while the next are read. Either way only
// one thread ever writes the table, and the first error in file order is
// the stage's: a batch that fails to merge ends the merging, and the
// reading's own error comes with the last batch.
class TXLSRead2007XML::TSSTPipeline {
 public:
  TSSTPipeline(TTabulon4& xls, const std::u16string& name, int index, Stream& package, TStreamShare& share,
               const TXLSZipArchive& zip)
      : name_(name), index_(index), zip_(zip), reader_(xls), view_(package, share) {
    reader_.FAbandoned = &abandoned_;
  }
  ~TSSTPipeline() { Join(); }
  TSSTPipeline(const TSSTPipeline&) = delete;
  TSSTPipeline& operator=(const TSSTPipeline&) = delete;

  // Reads the part beside the caller (beside, and a thread to be had:
  // true) or here, at once (false).
  bool Start(bool beside) {
    return stage_.Start(beside, [this] {
      reader_.ReadEntry(name_, zip_.Zipcask().Entries()[static_cast<size_t>(index_)], view_, xxssSST);
    });
  }
  // Waits for the stage; the error the part raised in file order, or null.
  std::exception_ptr Join() { return stage_.Join(); }
  // The load ends for a reason of its caller's: the rest of the part is not
  // read (the stage's error is then of no account).
  void Abandon() { abandoned_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> abandoned_{false};
  std::u16string name_;
  int index_;
  const TXLSZipArchive& zip_;
  TXLSRead2007XML reader_;
  TSharedView view_;
  TBeside stage_;

  friend class TXLSRead2007XML;
};

TXLSRead2007XML::TXLSRead2007XML(TTabulon4& xls) : FXLS(xls) {}

TXLSRead2007XML::~TXLSRead2007XML() {
  if (FPipeline) FPipeline->Join();
}

std::u16string TXLSRead2007XML::StreamName(TXLSXMLSubStream kind, int number) {
  const std::u16string n = Ascii(std::to_string(number));
  switch (kind) {
    case xxssContentTypes: return u"[Content_Types].xml";
    case xxssWorkbook: return u"xl/workbook.xml";
    case xxssWorkbookRels: return u"xl/_rels/workbook.xml.rels";
    case xxssStyles: return u"xl/styles.xml";
    case xxssSheet: return u"xl/worksheets/sheet" + n + u".xml";
    case xxssSheetRels: return u"xl/worksheets/_rels/sheet" + n + u".xml.rels";
    case xxssSST: return u"xl/sharedStrings.xml";
    case xxssCore: return u"docProps/core.xml";
    case xxssComments: return u"xl/comments" + n + u".xml";
    case xxssCalcChain: return u"xl/calcChain.xml";
    case xxssApp: return u"docProps/app.xml";
    case xxssTheme:
    case xxssDrawing:
    case xxssExternalLink: return {};
    case xxssNone: break;
  }
  throw Error("No stream defined");
}

// ---------------------------------------------------------------- driver

void TXLSRead2007XML::LoadFromStream(Stream& package) {
  FSheetCount = 0;
  FWbRels.clear();
  FSheetRelIds.clear();
  FXLS.FRelations.BeginUpdate();
  try {
    FZip.LoadFromStream(package);
    CheckIsWorkbook();
    ReadPart(StreamName(xxssContentTypes), xxssContentTypes);
    ReadPart(StreamName(xxssStyles), xxssStyles);
    const int sst = FZip.Find(StreamName(xxssSST));
    if (!StartSSTPipeline(sst, package)) ReadPart(StreamName(xxssSST), xxssSST);
    // Without the workbook part or its relationships the sheets and their
    // parts are not known: no part is taken for a sheet by its name alone.
    if (!ReadPart(StreamName(xxssWorkbookRels), xxssWorkbookRels))
      throw Error(u"The package has no relationships part " + Quoted(StreamName(xxssWorkbookRels)) +
                  u" of its workbook part (the member is missing or its name is damaged)");
    FXLS.FRelations.Sort();
    ReadPart(StreamName(xxssWorkbook), xxssWorkbook);
    if (FSheetCount == 0)
      throw Error(u"The workbook part " + Quoted(StreamName(xxssWorkbook)) + u" lists no worksheet");

    // The part of every model sheet, through its relationship. The first
    // sheet's must be there; a later sheet without one reads no part (its
    // model sheet stays empty) rather than one chosen by its name.
    const int count = FXLS.Sheets().Count();
    std::vector<std::u16string> parts(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) parts[static_cast<size_t>(k)] = SheetPart(k, k == 0);
    FCurrSheet = nullptr;
    for (int k = 0; k < count; ++k) {
      if (parts[static_cast<size_t>(k)].empty()) continue;
      const std::u16string rels = RelsPartOf(parts[static_cast<size_t>(k)]);
      if (FZip.Find(rels) < 0) continue;
      FCurrSheet = &FXLS.GetSheet(k);
      FCurrSheet->FRelations.BeginUpdate();
      ReadPart(rels, xxssSheetRels);
    }
    for (int k = 0; k < count; ++k) {
      if (parts[static_cast<size_t>(k)].empty()) continue;
      BeginSheet(&FXLS.GetSheet(k));
      const bool found = ReadPart(parts[static_cast<size_t>(k)], xxssSheet);
      // Sheet 0 is the one the checker reads: a part that is missing or no
      // worksheet would give an empty sheet, checked as all correct.
      if (k == 0) CheckFirstSheetPart(parts[0], found);
    }
    FCurrSheet = nullptr;
    WaitForSharedStrings();
    FCurrStream = xxssDrawing;  // reads nothing
  } catch (...) {
    FCurrStream = xxssNone;
    FCurrSheet = nullptr;
    FXLS.FRelations.EndUpdate();
    // A fault of the file: read one after the other, the shared strings'
    // error and a cell's unknown position come before it, and win over it.
    // The caller's own exception from a callback (a stop asked for during
    // the progress) ends the shared-strings stage at once instead.
    bool fileFault = false;
    try {
      throw;
    } catch (const Error&) {
      fileFault = true;
    } catch (...) {
    }
    if (!fileFault && FPipeline) FPipeline->Abandon();
    std::exception_ptr earlier;
    try {
      WaitForSharedStrings();
    } catch (...) {
      if (fileFault) earlier = std::current_exception();
    }
    FMainView.reset();
    if (earlier) std::rethrow_exception(earlier);
    throw;
  }
  FCurrStream = xxssNone;
  FXLS.FRelations.EndUpdate();
  FMainView.reset();
}

bool TXLSRead2007XML::StartSSTPipeline(int index, Stream& package) {
  if (index < 0) return false;
  const uint64_t size = FZip.Zipcask().Entries()[index].FCentralDirectoryFile.UncompressedSize;
  if (size < FParallelSSTBytes) return false;
  auto stage = std::make_unique<TSSTPipeline>(FXLS, StreamName(xxssSST), index, package, FStreamShare, FZip);
  stage->reader_.FReadAheadBytes = FReadAheadBytes;
  stage->reader_.FPieceBytes = FPieceBytes;
  // On one core a stage beside the caller would only take turns with it:
  // there, and without a thread to be had, it runs here before the
  // worksheets are read.
  if (!stage->Start(FPlan.StringsBeside)) {
    if (std::exception_ptr e = stage->Join()) std::rethrow_exception(e);
    return true;
  }
  // The worksheets' string cells wait for the table (TSheets::HoldLoadTable).
  FXLS.Sheets().HoldLoadTable();
  FMainView = std::make_unique<TSharedView>(package, FStreamShare);
  FPipeline = std::move(stage);
  FStream = FMainView.get();
  return true;
}

void TXLSRead2007XML::WaitForSharedStrings() {
  if (!FPipeline) return;
  std::exception_ptr error = FPipeline->Join();
  FPipeline.reset();
  FStream = nullptr;
  // The cells written meanwhile take their entries (an unknown position
  // fails here), or are dropped when the table's reading failed.
  FXLS.Sheets().CompleteLoadTable(error != nullptr);
  if (error) std::rethrow_exception(error);
}

void TXLSRead2007XML::CheckFirstSheetPart(const std::u16string& part, bool found) const {
  if (!found) throw Error(u"The part " + Quoted(part) + u" of the first worksheet is missing from the package");
  if (FSheetRootId != xtag_worksheet)
    throw Error(u"The part " + Quoted(part) + u" of the first worksheet is not a worksheet (no worksheet element at its root)");
}

std::u16string TXLSRead2007XML::SheetPart(int k, bool required) const {
  const size_t i = static_cast<size_t>(k);
  const std::u16string rid = i < FSheetRelIds.size() ? FSheetRelIds[i] : std::u16string();
  auto it = FWbRels.find(rid);
  if (!required) {
    if (it == FWbRels.end() || it->second.External) return {};
    return it->second.Target;
  }
  const std::u16string sheet = Quoted(FXLS.GetSheet(k).Name());
  if (rid.empty())
    throw Error(u"The sheet " + sheet + u" of the workbook part has no relationship id (r:id), so its part is not known");
  if (it == FWbRels.end())
    throw Error(u"The relationship " + Quoted(rid) + u" of the sheet " + sheet + u" is missing from " +
                Quoted(StreamName(xxssWorkbookRels)));
  if (it->second.External || it->second.Target.empty())
    throw Error(u"The relationship " + Quoted(rid) + u" of the sheet " + sheet + u" names no part of the package");
  return it->second.Target;
}

void TXLSRead2007XML::CheckIsWorkbook() const {
  if (!FZip.Damage().empty()) throw Error(FZip.Damage());
  if (FZip.IsZipFile()) {
    if (FZip.Find(StreamName(xxssWorkbook)) >= 0) return;
    for (int i = 0; i < FZip.Count(); ++i) {
      std::u16string n = AsciiLower(FZip.GetName(i));
      for (auto& c : n)
        if (c == u'\\') c = u'/';
      if (!n.empty() && n[0] == u'/') n.erase(0, 1);
      // Worksheets without the workbook part that lists them.
      if (n.starts_with(u"xl/worksheets/") && n.ends_with(u".xml") && n.find(u"/_rels/") == std::u16string::npos)
        throw Error(u"The package has no workbook part " + Quoted(StreamName(xxssWorkbook)) +
                    u" (the member is missing or its name is damaged)");
    }
  }
  throw Error("The file is not an Excel workbook");
}

bool TXLSRead2007XML::ReadPart(const std::u16string& name, TXLSXMLSubStream kind) {
  const int idx = FZip.Find(name);
  if (idx < 0) return false;
  ReadEntry(name, FZip.Zipcask().Entries()[idx], FStream ? *FStream : FZip.Zipcask().GetStream(), kind);
  return true;
}

void TXLSRead2007XML::ReadEntry(const std::u16string& name, const TZipcaskEntriesEntry& entry, Stream& stream,
                                TXLSXMLSubStream kind) {
  FCurrStream = kind;
  FSheetRootId = -1;
  SetFastForm(FastFormFor(kind));
  TakeRowsFor(kind);
  BeginDoc(name);
  const uint64_t total = entry.FCentralDirectoryFile.UncompressedSize;
  FPartBytes = total;
  uint64_t done = 0;
  FLastPercent = -1;
  auto sink = [&](const uint8_t* p, size_t n) {
    Feed(p, n);
    done += n;
    if (kind == xxssSheet) Progress(done, total);
  };
  TItemsOfPart items(*this, kind, total);
  try {
    // Room for the positions a large worksheet's cells may wait with.
    if (kind == xxssSheet && total >= FReadAheadBytes)
      FXLS.Sheets().ReserveHeldPositions(static_cast<size_t>(std::min(total / kSharedCellBytes, kMaxReservedPositions)));
    if (kind == xxssSheet && !(total >= FReadAheadBytes && FPlan.SheetInflateAhead)) {
      // No rows are read ahead: no tag is offered to take a run.
      SetFastForm(nullptr);
    }
    if (kind == xxssSheet && total >= FReadAheadBytes && FPlan.SheetInflateAhead) {
      // A large worksheet is inflated on a thread of its own while this one
      // stores its cells; the rows of the pieces are read ahead by that
      // thread too (two cores) or by a few more (more cores). The
      // inflating thread reads the package through its own view. (On one
      // core the part is read here, piece by piece.)
      TSharedView ahead(FZip.Zipcask().GetStream(), FStreamShare);
      TZipPiecePlan plan;
      plan.chunk = FPieceBytes;
      plan.workers = FPlan.RowWorkers;
      plan.ring = 2 * plan.workers + 3;
      std::vector<TRowsAhead> rows(plan.ring);
      plan.prepare = [&](size_t slot, const uint8_t* p, size_t n) { ReadRowsAhead(p, n, rows[slot]); };
      auto feedRows = [&](size_t slot, const uint8_t* p, size_t n) {
        FAhead = &rows[slot];
        FAheadBase = p;
        FAheadNext = 0;
        struct Unset {
          TXLSRead2007XML& x;
          ~Unset() { x.FAhead = nullptr; }
        } unset{*this};
        sink(p, n);
      };
      entry.ExtractPiecesAhead(ahead, plan, feedRows);
    } else if (kind == xxssSST && total >= FReadAheadBytes && FPlan.StringsInflateAhead) {
      // A large shared-strings part is inflated on a thread of its own in
      // the same way (with more than two cores: on two, the stage and the
      // worksheet keep them busy).
      entry.ExtractChunksAhead(stream, sink, FPieceBytes);
    } else {
      entry.ExtractChunks(stream, sink, FPieceBytes);
    }
    EndDoc();
    if (Taking()) FCollector.Reset();
    if (!FCollected.cells.empty() || !FCollected.rows.empty()) StoreCollected(FCollected);
  } catch (...) {
    // What the part held before the error goes in first: the rows
    // collected (whose storing may raise an error that comes before it),
    // the shared strings.
    std::exception_ptr error = std::current_exception();
    if (!FCollected.cells.empty() || !FCollected.rows.empty()) {
      try {
        StoreCollected(FCollected);
      } catch (...) {
        error = std::current_exception();
      }
    }
    items.Failed(error);
    std::rethrow_exception(error);
  }
  items.Ended();
  RootTag()->ReleaseChildren();
  FCurrStream = xxssNone;
}

void TXLSRead2007XML::FeedPart(const std::u16string& name, TXLSXMLSubStream kind, const uint8_t* data,
                               size_t size) {
  FCurrStream = kind;
  FPartBytes = size;
  SetFastForm(kind == xxssSheet ? nullptr : FastFormFor(kind));  // no rows read ahead here
  TakeRowsFor(kind);
  BeginDoc(name);
  TItemsOfPart items(*this, kind, size);
  try {
    Feed(data, size);
    EndDoc();
    if (Taking()) FCollector.Reset();
    if (!FCollected.cells.empty() || !FCollected.rows.empty()) StoreCollected(FCollected);
  } catch (...) {
    // What the part held before the error goes in first: the rows
    // collected (whose storing may raise an error that comes before it),
    // the shared strings.
    std::exception_ptr error = std::current_exception();
    if (!FCollected.cells.empty() || !FCollected.rows.empty()) {
      try {
        StoreCollected(FCollected);
      } catch (...) {
        error = std::current_exception();
      }
    }
    items.Failed(error);
    std::rethrow_exception(error);
  }
  items.Ended();
  RootTag()->ReleaseChildren();
  FCurrStream = xxssNone;
}

void TXLSRead2007XML::ReadRawParts(std::string_view sharedStrings, std::string_view worksheet) {
  const auto* sst = reinterpret_cast<const uint8_t*>(sharedStrings.data());
  const auto* ws = reinterpret_cast<const uint8_t*>(worksheet.data());
  if (!sharedStrings.empty()) FeedPart(StreamName(xxssSST), xxssSST, sst, sharedStrings.size());
  if (!worksheet.empty()) {
    BeginSheet(&FXLS.GetSheet(0));
    try {
      FeedPart(StreamName(xxssSheet, 1), xxssSheet, ws, worksheet.size());
    } catch (...) {
      FCurrSheet = nullptr;
      throw;
    }
    FCurrSheet = nullptr;
  }
}

void TXLSRead2007XML::Progress(uint64_t done, uint64_t total) {
  if (!FXLS.OnProgress || total == 0) return;
  const int pct = static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
  if (pct == FLastPercent) return;
  FLastPercent = pct;
  FXLS.OnProgress(pct);
}

void TXLSRead2007XML::BeginSheet(TSheet* sheet) {
  FCurrSheet = sheet;
  FCollector.Reset();
  FCollector.row = FCollector.prevRow = FCollector.prevCol = -1;
  FCollected.Clear();
  FColPos.assign(static_cast<size_t>(kStoreMaxCol) + 1, -1);
  for (size_t i = 0; i < sheet->FColumns.size(); ++i)
    if (sheet->FColumns[i].FIndex <= static_cast<uint32_t>(kStoreMaxCol))
      FColPos[sheet->FColumns[i].FIndex] = static_cast<int32_t>(i);
}

// ---------------------------------------------------------------- events

void TXLSRead2007XML::ElementStarted(int id) {
  // Only the shared-strings part starts the table's count again (a damaged
  // package may name that part as a worksheet too).
  if (id == xtag_sst && FCurrStream == xxssSST) {
    FItems->Items.push_back({TSSTBatch::kBegin, 0, 0, 0});
    ItemDone();
    // Room for the items the element counts, as far as the part can hold them.
    if (const TExXMLValue* n = CurrTag()->GetValue(xatt_uniqueCount)) {
      const int64_t count = XmlStrToInt(n->FText);
      if (count > 0) {
        const auto room = static_cast<uint32_t>(
            std::min<uint64_t>({static_cast<uint64_t>(count), FPartBytes / kSharedItemBytes, kMaxReservedItems}));
        // The table is the merging side's: the room is asked for in its
        // order.
        FItems->Items.push_back({TSSTBatch::kReserve, 0, room, 0});
        ItemDone();
      }
    }
  }
  else if (FCurrStream == xxssSheet && FSheetRootId < 0 && CurrTag()->Parent() == RootTag()) FSheetRootId = id;
}

bool TXLSRead2007XML::ElementEnded(int id) {
  TExXMLTag* tag = CurrTag();
  switch (FCurrStream) {
    case xxssContentTypes:
      if (id != xtag_Types) FXLS.FXMLContetTypes.push_back({id, U16(tag->NodesAsString())});
      return false;
    case xxssWorkbookRels:
      if (id == xtag_Relationship) DoRelationship(tag, FXLS.FRelations, true);
      return false;
    case xxssSheetRels:
      if (id == xtag_Relationship && FCurrSheet) DoRelationship(tag, FCurrSheet->FRelations, false);
      return false;
    case xxssWorkbook: return DoWorkbookElement(id, tag);
    case xxssStyles: DoStylesElement(id, tag); return false;
    case xxssSST:
      if (id != xtag_si) return false;
      ExtractSharedString(tag, *FItems);
      ItemDone();
      return true;
    case xxssSheet: return DoSheetElement(id, tag);
    default: return false;
  }
}

// ---------------------------------------------------------------- relationships, workbook

void TXLSRead2007XML::DoRelationship(TExXMLTag* tag, TXMLRelations& list, bool workbook) {
  const std::u16string type = U16(tag->ValReqString(xatt_Type));
  const std::u16string last = LastSegment(type);
  if (workbook) {
    // Every workbook relationship is looked up when sheets are located.
    if (const TExXMLValue* id = tag->GetValue(xatt_Id)) {
      TWbRel& w = FWbRels[U16(id->FText)];
      w.Type = last;
      w.Target = ResolvePartTarget(u"xl/", U16(tag->ValDefString(xatt_Target, "")));
      w.External = tag->ValDefString(xatt_TargetMode, "") == "External";
    }
    if (last.empty() || last == u"worksheet" || last == u"sharedStrings" || last == u"styles" ||
        last == u"calcChain")
      return;
  }
  TXMLRelation r;
  r.FId = U16(tag->ValReqString(xatt_Id));
  r.FSubId = r.FId.size() > 3 ? XmlStrToInt(Utf16ToUtf8(r.FId.substr(3))) : 0;
  const size_t slash = type.rfind(u'/');
  const std::u16string_view ns =
      slash == std::u16string::npos ? std::u16string_view() : std::u16string_view(type).substr(0, slash + 1);
  if (ns == kNsOpenXml) {
    r.FRelType = last;
    r.FNamespace = xnsOpenXML;
  } else if (ns == kNsMicrosoft) {
    r.FRelType = last;
    r.FNamespace = xnsMicrosoft;
  } else {
    r.FRelType = type;
  }
  if (workbook) {
    r.FWorkbookRel = wrNone;  // types this reader does not know are kept as such
    for (size_t i = 0; i < std::size(kWorkbookRelTypes); ++i)
      if (r.FRelType == kWorkbookRelTypes[i]) r.FWorkbookRel = static_cast<int32_t>(i + 1);
  }
  r.FTarget = U16(tag->ValReqString(xatt_Target));
  if (const TExXMLValue* m = tag->GetValue(xatt_TargetMode)) {
    if (m->FText == "Internal") r.FTargetMode = rtmInternal;
    else if (m->FText == "External") r.FTargetMode = rtmExternal;
    else throw Error("Unknown Relation TargetMode");
  }
  list.Add(std::move(r));
}

bool TXLSRead2007XML::DoWorkbookElement(int id, TExXMLTag* tag) {
  switch (id) {
    case xtag_sheet: {
      const std::u16string name = XmlDecodeText(tag->ValReqString(xatt_name));
      const std::u16string rid = U16(tag->ValDefString(xatt_r_id, ""));
      auto it = FWbRels.find(rid);
      // A chart sheet has no cells and takes no model sheet.
      if (it != FWbRels.end() && it->second.Type == u"chartsheet") return true;
      if (FSheetCount > 0) FXLS.Sheets().Add(wtSheet);
      FXLS.GetSheet(FSheetCount).SetName(name);
      FSheetRelIds.push_back(rid);
      ++FSheetCount;
      return true;
    }
    case xtag_calcPr:
      FXLS.FEx2007CalcEngVer = static_cast<uint32_t>(std::max(0, tag->ValDefInteger(xatt_calcId, 0)));
      return false;
    case xtag_definedName: {
      TDefinedName n;
      n.Name = U16(tag->ValReqString(xatt_name));
      if (n.Name.starts_with(u"_xlnm.")) {
        n.BuiltIn = true;
        n.Options |= noBuiltIn;
        n.Name.erase(0, 6);
      }
      if (n.Name.empty()) throw Error("Name is empty");
      n.SheetIndex = tag->ValDefInteger(xatt_localSheetId, 0);
      const std::pair<int, uint32_t> opts[] = {{xatt_hidden, noHidden},
                                               {xatt_function, noFunction},
                                               {xatt_vbProcedure, noVBProcedure},
                                               {xatt_xlm, noXLM},
                                               {xatt_publishToServer, noPublishToServer},
                                               {xatt_workbookParameter, noWorkbookParameter}};
      for (const auto& [att, bit] : opts)
        if (tag->ValDefBoolean(att, false)) n.Options |= bit;
      n.Formula = tag->AsString();
      FXLS.FNames.push_back(std::move(n));
      return false;
    }
    case xtag_externalReference: {
      const std::u16string rid = U16(tag->ValReqString(xatt_r_id));
      FXLS.FExternalLinks.push_back(*FXLS.FRelations.Find(rid, true));
      return false;
    }
    case xtag_definedNames:
    case xtag_externalReferences:
    case xtag_sheets:
      FXLS.FXMLCache.push_back({id, u"<" + Ascii(XmlTagName(id)) + u" />"});
      return false;
    default:
      if (InList(kKeptWorkbookTags, id)) FXLS.FXMLCache.push_back({id, U16(tag->NodesAsString())});
      return false;
  }
}

// ---------------------------------------------------------------- styles

TEx12Color TXLSRead2007XML::ReadColor(const TExXMLTag* tag) const {
  TEx12Color c;
  if (!tag) return c;
  if (tag->HasValue(xatt_auto)) {
    c.Kind = exctAuto;
  } else if (const TExXMLValue* v = tag->GetValue(xatt_indexed)) {
    c.Kind = exctIndexed;
    c.Value = static_cast<uint32_t>(XmlStrToInt(v->FText));
    if (c.Value < FXLS.FPalette.size()) c.RGB = FXLS.FPalette[c.Value];
  } else if (const TExXMLValue* v = tag->GetValue(xatt_rgb)) {
    c.Kind = exctRgb;
    c.Value = HexValue(v->FText);
    c.RGB = c.Value & 0xFFFFFF;
  } else if (const TExXMLValue* v = tag->GetValue(xatt_theme)) {
    c.Kind = exctTheme;
    c.Value = static_cast<uint32_t>(XmlStrToInt(v->FText));
  }
  c.Tint = tag->ValDefFloat(xatt_tint, 0);
  return c;
}

void TXLSRead2007XML::ReadFont(const TExXMLTag* tag, TXFont& f) const {
  f = TXFont{};
  f.Name = XmlDecodeText(tag->TagValDefString(xtag_name, xatt_val, "Arial"));
  f.Size20 = static_cast<int32_t>(RoundClamp(tag->TagValDefFloat(xtag_sz, xatt_val, 8) * 20, 0, INT32_MAX));
  f.Style = static_cast<uint8_t>((BoolChild(tag, xtag_b) ? 1 : 0) | (BoolChild(tag, xtag_i) ? 2 : 0) |
                                 (BoolChild(tag, xtag_strike) ? 4 : 0));
  f.Outline = BoolChild(tag, xtag_outline);
  f.Shadow = BoolChild(tag, xtag_shadow);
  f.Condense = BoolChild(tag, xtag_condense);
  f.Extend = BoolChild(tag, xtag_extend);
  if (const TExXMLTag* u = tag->FindTag(xtag_u)) {
    const TExXMLValue* v = u->GetValue(xatt_val);
    f.Underline = 1;
    if (v) {
      if (SameTextAscii(v->FText, "double")) f.Underline = 2;
      else if (SameTextAscii(v->FText, "singleAccounting")) f.Underline = 3;
      else if (SameTextAscii(v->FText, "doubleAccounting")) f.Underline = 4;
      else if (SameTextAscii(v->FText, "none")) f.Underline = 0;
    }
  }
  const std::string_view va = tag->TagValDefString(xtag_vertAlign, xatt_val, "");
  f.VertAlign = SameTextAscii(va, "superscript") ? 1 : SameTextAscii(va, "subscript") ? 2 : 0;
  f.Charset = tag->TagValDefInteger(xtag_charset, xatt_val, 0);
  f.Family = tag->TagValDefInteger(xtag_family, xatt_val, 0);
  const std::string_view sc = tag->TagValDefString(xtag_scheme, xatt_val, "");
  f.Scheme = SameTextAscii(sc, "minor") ? 1 : SameTextAscii(sc, "major") ? 2 : 0;
  f.Color = ReadColor(tag->FindTag(xtag_color));
}

void TXLSRead2007XML::ReadXf(TExXMLTag* x, TCellFormat& f, bool cellXf) const {
  const std::pair<int, uint8_t> apply[] = {{xatt_applyNumberFormat, 1}, {xatt_applyFont, 2},
                                           {xatt_applyFill, 4},         {xatt_applyBorder, 8},
                                           {xatt_applyAlignment, 16},   {xatt_applyProtection, 32}};
  for (const auto& [att, bit] : apply)
    if (x->ValDefBoolean(att, false)) f.Apply |= bit;
  f.FillIndex = x->ValDefInteger(xatt_fillId, 0);
  f.BorderIndex = x->ValDefInteger(xatt_borderId, 0);
  f.FontIndex = x->ValDefInteger(xatt_fontId, 0);
  if (f.FillIndex < 0 || static_cast<size_t>(f.FillIndex) >= FXLS.FFills.size()) {
    if (f.FillIndex != 0 || !FXLS.FFills.empty()) ListIndexError(f.FillIndex);
  }
  if (f.BorderIndex < 0 || static_cast<size_t>(f.BorderIndex) >= FXLS.FBorders.size()) {
    if (f.BorderIndex != 0 || !FXLS.FBorders.empty()) ListIndexError(f.BorderIndex);
  }
  if (f.FontIndex < 0 || static_cast<size_t>(f.FontIndex) >= FXLS.FFonts.Count()) {
    if (f.FontIndex != 0 || FXLS.FFonts.Count() != 0) ListIndexError(f.FontIndex);
  }
  f.NumFmtId = x->ValDefInteger(xatt_numFmtId, 0);
  if (cellXf) f.XfId = x->ValDefInteger(xatt_xfId, 0);
  if (const TExXMLTag* a = x->FindTag(xtag_alignment)) {
    f.Horizontal = static_cast<uint8_t>(a->ValInStrings(xatt_horizontal, 0, kHorizontal));
    f.Vertical = static_cast<uint8_t>(a->ValInStrings(xatt_vertical, 2, kVertical));
    f.TextRotation = a->ValDefInteger(xatt_textRotation, 0);
    f.AlignOptions = static_cast<uint8_t>((a->ValDefBoolean(xatt_wrapText, false) ? 1 : 0) |
                                          (a->ValDefBoolean(xatt_shrinkToFit, false) ? 2 : 0) |
                                          (a->ValDefBoolean(xatt_justifyLastLine, false) ? 4 : 0));
    f.Indent = a->ValDefInteger(xatt_indent, 0);
    f.RelativeIndent = a->ValDefInteger(xatt_relativeIndent, 0);
    f.ReadingOrder = a->ValDefInteger(xatt_readingOrder, 0);
  }
  if (const TExXMLTag* p = x->FindTag(xtag_protection)) {
    const TExXMLValue* l = p->GetValue(xatt_locked);
    f.Locked = !l || l->FText == "1";
    f.Hidden = p->ValDefBoolean(xatt_hidden, false);
  }
  f.QuotePrefix = x->ValDefBoolean(xatt_quotePrefix, false);
  f.PivotButton = x->ValDefBoolean(xatt_pivotButton, false);
}

void TXLSRead2007XML::DoStylesElement(int id, TExXMLTag* tag) {
  TExXMLTag* ch = nullptr;
  switch (id) {
    case xtag_fonts:
      tag->BeginIterate(xtag_font);
      while (tag->NextIterate(ch)) {
        TXFont f;
        ReadFont(ch, f);
        FXLS.FFonts.Add(std::move(f));
      }
      break;
    case xtag_fills:
      tag->BeginIterate(xtag_fill);
      while (tag->NextIterate(ch)) {
        TFill f;
        if (const TExXMLTag* pf = ch->FindTag(xtag_patternFill)) {
          f.PatternType = pf->ValInStrings(xatt_patternType, 0, kPatternTypes);
          f.FgColor = ReadColor(pf->FindTag(xtag_fgColor));
          f.BgColor = ReadColor(pf->FindTag(xtag_bgColor));
        } else if (const TExXMLTag* gf = ch->FindTag(xtag_gradientFill)) {
          f.Gradient = true;
          for (const TExXMLTag* stop : gf->Tags())
            if (stop->Id() == xtag_stop)
              f.Stops.emplace_back(stop->ValReqFloat(xatt_position), ReadColor(stop->FindTag(xtag_color)));
          const TExXMLValue* type = gf->GetValue(xatt_type);
          f.GradientType = (!type || type->FText == "linear") ? 0 : 1;
          f.Degree = gf->ValDefFloat(xatt_degree, 0);
          f.Left = gf->ValDefFloat(xatt_left, 0);
          f.Right = gf->ValDefFloat(xatt_right, 0);
          f.Top = gf->ValDefFloat(xatt_top, 0);
          f.Bottom = gf->ValDefFloat(xatt_bottom, 0);
        } else {
          throw Error("Unknown fill type");
        }
        FXLS.FFills.push_back(std::move(f));
      }
      break;
    case xtag_borders:
      tag->BeginIterate(xtag_border);
      while (tag->NextIterate(ch)) {
        TBorder b;
        b.Options = static_cast<uint8_t>((ch->ValDefBoolean(xatt_diagonalDown, false) ? 1 : 0) |
                                         (ch->ValDefBoolean(xatt_diagonalUp, false) ? 2 : 0) |
                                         (ch->ValDefBoolean(xatt_outline, false) ? 4 : 0));
        for (int s = 0; s < 7; ++s) {
          if (const TExXMLTag* side = ch->FindTag(kBorderSides[s])) {
            b.Sides[s].Style = side->ValInStrings(xatt_style, 0, kBorderStyles);
            b.Sides[s].Color = ReadColor(side->FindTag(xtag_color));
          }
        }
        FXLS.FBorders.push_back(b);
      }
      break;
    case xtag_numFmts:
      tag->BeginIterate(xtag_numFmt);
      while (tag->NextIterate(ch)) {
        const int fid = ch->ValReqInteger(xatt_numFmtId);
        FXLS.FNumberFormats.Set(fid, XmlDecodeText(ch->ValReqString(xatt_formatCode)));
      }
      break;
    case xtag_cellStyleXfs:
    case xtag_cellXfs: {
      const bool cellXf = id == xtag_cellXfs;
      TCellFormats& list = cellXf ? FXLS.FFormats : FXLS.FStyleFormats;
      tag->BeginIterate(xtag_xf);
      while (tag->NextIterate(ch)) {
        TCellFormat f;
        ReadXf(ch, f, cellXf);
        list.Add(std::move(f));
      }
      if (cellXf) {
        for (size_t i = kDefaultCellFormats; i < list.Count(); ++i) {
          TCellFormat& f = list[i];
          if (f.XfId == 0) continue;
          if (f.XfId < 0 || static_cast<size_t>(f.XfId) >= FXLS.FStyleFormats.Count()) ListIndexError(f.XfId);
          f.ParentStyle = f.XfId;
        }
      }
      break;
    }
    case xtag_cellStyles:
      tag->BeginIterate(xtag_cellStyle);
      while (tag->NextIterate(ch)) {
        TEx12CellStyle s;
        s.FName = XmlDecodeText(ch->ValDefString(xatt_name, ""));
        s.FXfId = ch->ValReqInteger(xatt_xfId);
        s.FBuiltInId = ch->ValDefInteger(xatt_builtinId, -1);
        s.FLevel = ch->ValDefInteger(xatt_iLevel, -1);
        s.FCustomBuiltIn = ch->ValDefBoolean(xatt_customBuiltin, false);
        s.FHidden = ch->ValDefBoolean(xatt_hidden, false);
        FXLS.FCellStyles.push_back(std::move(s));
      }
      break;
    case xtag_colors: FXLS.FEx12Colors = U16(tag->NodesAsString()); break;
    case xtag_dxfs: FXLS.FEx12StyleDXF = U16(tag->NodesAsString()); break;
    case xtag_tableStyles: FXLS.FEx12TableStyles = U16(tag->NodesAsString()); break;
    default: break;
  }
}

// ---------------------------------------------------------------- shared strings

int32_t TXLSRead2007XML::RunFont(const TXFont* props) {
  if (!props) {
    if (FXLS.FFonts.Count() == 0) ListIndexError(0);
    return 0;
  }
  if (TXFont* found = FXLS.FFonts.FindByValue(*props)) return FXLS.FFonts.IndexOf(found);
  // Run properties are inline and need not repeat a font of the styles part.
  FXLS.FFonts.Add(*props);
  return static_cast<int32_t>(FXLS.FFonts.Count() - 1);
}

void TXLSRead2007XML::ExtractSharedString(const TExXMLTag* si, TSSTBatch& b) {
  bool rich = false;
  for (const TExXMLTag* ch : si->Tags())
    if (ch->Id() == xtag_r) {
      rich = true;
      break;
    }
  const size_t start = b.Text.size();
  if (!rich) {
    if (const TExXMLTag* t = si->FindTag(xtag_t)) AppendDecoded(t->Text(), b.Text);
    b.Items.push_back({TSSTBatch::kPlain, static_cast<uint32_t>(b.Text.size() - start), 0, 0});
    return;
  }
  TSSTBatch::TItem item{TSSTBatch::kRich, 0, static_cast<uint32_t>(b.Runs.size()), 0};
  // On an error the item goes in incomplete: the fonts met before it are
  // still taken, as reading the element in one go takes them.
  auto fail = [&](uint32_t fontsTaken) {
    item.Len = static_cast<uint32_t>(b.Text.size() - start);
    b.Items.push_back(item);
    b.FailAfterRuns = fontsTaken;
  };
  for (const TExXMLTag* r : si->Tags()) {
    if (r->Id() != xtag_r) continue;
    TSSTBatch::TRun run;
    if (const TExXMLTag* rPr = r->FindTag(xtag_rPr)) {
      try {
        ReadFont(rPr, run.Props);
        run.Props.Name = XmlDecodeText(rPr->TagValReqString(xtag_rFont, xatt_val));
      } catch (...) {
        fail(item.RunCount);
        throw;
      }
      run.HasProps = true;
    }
    const TExXMLTag* t = r->FindTag(xtag_t);
    if (!t) {
      b.Runs.push_back(std::move(run));
      ++item.RunCount;
      fail(item.RunCount);
      throw Error(u"Excepcted tag missing: \"T\"");
    }
    const size_t before = b.Text.size();
    AppendDecoded(t->Text(), b.Text);
    run.Len = static_cast<uint32_t>(b.Text.size() - before);
    b.Runs.push_back(std::move(run));
    ++item.RunCount;
  }
  item.Len = static_cast<uint32_t>(b.Text.size() - start);
  b.Items.push_back(item);
}

// A plain item taken straight from the tokeniser on the shared-strings
// side: the same batch item ExtractSharedString makes of the element.
void TXLSRead2007XML::TakeItem(std::string_view text) {
  TSSTBatch& b = *FItems;
  const size_t start = b.Text.size();
  AppendDecoded(text, b.Text);
  b.Items.push_back({TSSTBatch::kPlain, static_cast<uint32_t>(b.Text.size() - start), 0, 0});
  ItemDone();
}

void TXLSRead2007XML::ItemDone() {
  // A stage abandoned by its caller stops at its next item.
  if (FAbandoned && FAbandoned->load(std::memory_order_relaxed)) throw TAbandonedRead();
  if (FItems->Items.size() >= kBatchItems || FItems->Text.size() >= kBatchChars) FMerge->Hand(*FItems);
}

// The items of a shared-strings part go to the table a batch at a time,
// handed to a merging thread where the plan says so for a part this large,
// else merged as each batch fills; either way in file order, and the
// part's error after the items read before it.
TXLSRead2007XML::TItemsOfPart::TItemsOfPart(TXLSRead2007XML& reader, TXLSXMLSubStream kind, uint64_t bytes)
    : reader_(reader) {
  if (kind != xxssSST) return;
  if (!reader_.FItems) reader_.FItems = std::make_unique<TSSTBatch>();
  reader_.FItems->Clear();
  merge_ = std::make_unique<THandOver<TSSTBatch>>(
      reader_.FPlan.StringsMergeBeside && bytes >= reader_.FParallelSSTBytes, kQueuedBatches,
      [&r = reader_](TSSTBatch& b) { r.MergeSSTBatch(b, b.Error); });
  reader_.FMerge = merge_.get();
}

TXLSRead2007XML::TItemsOfPart::~TItemsOfPart() {
  reader_.FMerge = nullptr;
  if (reader_.FItems) reader_.FItems->Clear();
}

void TXLSRead2007XML::TItemsOfPart::Ended() {
  if (!merge_) return;
  reader_.FMerge->Hand(*reader_.FItems);
  reader_.FMerge = nullptr;
  // A batch that failed to merge ended the merging: its error is the part's.
  merge_->Finish();
}

void TXLSRead2007XML::TItemsOfPart::Failed(std::exception_ptr error) {
  if (!merge_) return;
  reader_.FItems->Error = error;
  Ended();
}

void TXLSRead2007XML::MergeSSTBatch(TSSTBatch& b, std::exception_ptr error) {
  const std::u16string_view text(b.Text);
  size_t off = 0;
  for (size_t i = 0; i < b.Items.size(); ++i) {
    const TSSTBatch::TItem& it = b.Items[i];
    switch (it.Kind) {
      case TSSTBatch::kBegin: FXLS.FSST.BeginXML(); break;
      case TSSTBatch::kReserve: FXLS.FSST.ReserveRead(it.FirstRun); break;
      case TSSTBatch::kPlain: {
        // Plain items in a row go in together.
        FLens.clear();
        size_t len = 0;
        for (; i < b.Items.size() && b.Items[i].Kind == TSSTBatch::kPlain; ++i) {
          FLens.push_back(b.Items[i].Len);
          len += b.Items[i].Len;
        }
        --i;
        FXLS.FSST.AddXMLs(text.substr(off, len), FLens.data(), FLens.size());
        off += len;
        continue;
      }
      case TSSTBatch::kRich: {
        const bool partial = i + 1 == b.Items.size() && b.FailAfterRuns >= 0;
        const uint32_t n = partial ? static_cast<uint32_t>(b.FailAfterRuns) : it.RunCount;
        FRuns.resize(n);
        size_t roff = off;
        for (uint32_t k = 0; k < n; ++k) {
          const TSSTBatch::TRun& run = b.Runs[it.FirstRun + k];
          FRuns[k].Font = RunFont(run.HasProps ? &run.Props : nullptr);
          FRuns[k].Text.assign(text.substr(roff, run.Len));
          roff += run.Len;
        }
        if (!partial) FXLS.FSST.AddXMLRTF(text.substr(off, it.Len), FRuns);
        break;
      }
    }
    off += it.Len;
  }
  if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------- worksheets

bool TXLSRead2007XML::DoSheetElement(int id, TExXMLTag* tag) {
  if (!FCurrSheet) return false;
  TSheet& sh = *FCurrSheet;
  switch (id) {
    case xtag_col: DoCol(tag); return true;
    case xtag_dimension: {
      int c1, r1, c2, r2;
      tag->ValReqRef(xatt_ref, c1, r1, c2, r2);
      sh.SetFirstCol(ClampCol(c1));
      sh.SetFirstRow(ClampRow(r1));
      sh.SetLastCol(ClampCol(c2));
      sh.SetLastRow(ClampRow(r2));
      sh.DeclareLastRow(ClampRow(r2));  // a load with a row limit may end here
      // Room for the rows it names, as far as the part can hold them
      // (<row r="1"/> at the least): the row list is not copied as it grows.
      if (r2 >= r1 && r1 >= 0)
        TryReserve(sh.FRows, static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(r2) - static_cast<uint64_t>(r1) + 1,
                                                                     FPartBytes / kRowBytes)));
      KeepSheetTag(id, tag);
      return false;
    }
    case xtag_mergeCell: {
      int c1, r1, c2, r2;
      tag->ValReqRef(xatt_ref, c1, r1, c2, r2);
      sh.FMergedCells.push_back({ClampCol(c1), ClampRow(r1), ClampCol(c2), ClampRow(r2)});
      return false;
    }
    case xtag_sheetViews: {
      std::string s = tag->NodesAsString();
      FXLS.FRightToLeft = s.find("rightToLeft=\"1\"") != std::string::npos;
      sh.FSavedTags.push_back({id, U16(s)});
      return false;
    }
    case xtag_cols:
    case xtag_mergeCells:
    case xtag_sheetData:
      sh.FSavedTags.push_back({id, u"<" + Ascii(XmlTagName(id)) + u" />"});
      return false;
    default:
      if (InList(kKeptSheetTags, id)) KeepSheetTag(id, tag);
      return false;
  }
}

void TXLSRead2007XML::KeepSheetTag(int id, const TExXMLTag* tag) {
  FCurrSheet->FSavedTags.push_back({id, U16(tag->NodesAsString())});
}

void TXLSRead2007XML::DoCol(TExXMLTag* col) {
  int mn = col->ValReqInteger(xatt_min);
  int mx = col->ValReqInteger(xatt_max);
  if (mx < mn) return;
  // Ranges are clamped to the store's 16,384 columns.
  mn = std::max(mn, 1);
  mx = std::min(mx, kStoreMaxCol + 1);
  if (mn > mx) return;
  const bool collapsed = col->ValDefBoolean(xatt_collapsed, false);
  const bool hidden = col->ValDefBoolean(xatt_hidden, false);
  const uint8_t level = static_cast<uint8_t>(std::clamp(col->ValDefInteger(xatt_outlineLevel, 0), 0, 255));
  const uint32_t width =
      static_cast<uint32_t>(RoundClamp(col->ValDefFloat(xatt_width, 9.765625) * 256, 0, UINT32_MAX));
  const bool bestFit = col->ValDefBoolean(xatt_bestFit, false);
  const bool customWidth = col->ValDefBoolean(xatt_customWidth, false);
  const bool ph = col->ValDefBoolean(xatt_ph, false);
  const int style = col->ValDefInteger(xatt_style, 0);
  auto& cols = FCurrSheet->FColumns;
  for (int i = mn - 1; i <= mx - 1; ++i) {
    int32_t& pos = FColPos[static_cast<size_t>(i)];
    if (pos < 0) {
      pos = static_cast<int32_t>(cols.size());
      TXLSColumn c;
      c.FIndex = static_cast<uint32_t>(i);
      cols.push_back(c);
    }
    TXLSColumn& c = cols[static_cast<size_t>(pos)];
    c.FCollapsedOutline = collapsed;
    c.FHidden = hidden;
    c.FOutlineLevel = level;
    c.FWidth = width;
    c.FBestFit = bestFit;
    c.FCustomWidth = customWidth;
    c.FPhonetic = ph;
    if (style > 0) c.FFormat = FormatIndex(style);
  }
}

// ---------------------------------------------------------------- elements taken whole

void TXLSRead2007XML::TakeRowsFor(TXLSXMLSubStream kind) {
  // Rows and cells of a worksheet go to the row collector, not the tree.
  const bool rows = kind == xxssSheet && FCurrSheet;
  SetTaker(rows ? &FCollector : nullptr, xtag_row, xtag_c);
  FCollector.Reset();
  FCollected.Clear();
}

const uint8_t* TXLSRead2007XML::TakeTags(const uint8_t* p, const uint8_t* end) {
  // The collector is the only taker here.
  return TakeTagsTo(FCollector, p, end);
}

TXmlFastForm* TXLSRead2007XML::FastFormFor(TXLSXMLSubStream kind) {
  if (!FFastForms) return nullptr;
  if (kind == xxssSheet) return this;
  if (kind == xxssSST) return this;
  return nullptr;
}

const uint8_t* TXLSRead2007XML::TakeElement(const uint8_t* p, const uint8_t* end) {
  switch (FCurrStream) {
    case xxssSheet:
      if (*p == 'r') return TakeRows(p, end);
      return nullptr;
    case xxssSST:
      if (*p == 's') return TakeItems(p, end);
      return nullptr;
    default: return nullptr;
  }
}

// A run of rows read ahead that starts at p, if the tokeniser reaches it in
// the state the run was read in: inside sheetData, with room for its depth
// (its first row has r, whose attribute sets the preserve flag, and its
// element names have no prefix, so the namespace scope does not change
// them).
const uint8_t* TXLSRead2007XML::TakeRows(const uint8_t* p, const uint8_t* end) {
  if (!FAhead || !FCurrSheet || Taking() || CurrTag()->Id() != xtag_sheetData) return nullptr;
  // Runs the tokeniser has passed are left.
  const auto& runs = FAhead->runs;
  while (FAheadNext < runs.size() && FAheadBase + runs[FAheadNext].begin + 1 < p) ++FAheadNext;
  if (FAheadNext == runs.size()) return nullptr;
  const TRowsAhead::Run& run = runs[FAheadNext];
  if (FAheadBase + run.begin + 1 != p || FAheadBase + run.end > end || Level() + run.depth > kXmlMaxDepth)
    return nullptr;
  const size_t index = FAheadNext++;
  if (!FCollected.rows.empty() || !FCollected.cells.empty()) StoreCollected(FCollected);
  const uint32_t rowBegin = index == 0 ? 0 : runs[index - 1].rowEnd;
  const uint32_t cellBegin = rowBegin == 0 ? 0 : FAhead->rows[rowBegin - 1].cellEnd;
  const uint32_t cellEnd = run.rowEnd == 0 ? 0 : FAhead->rows[run.rowEnd - 1].cellEnd;
  StoreRows(*FAhead, rowBegin, run.rowEnd, cellBegin, cellEnd);
  FCollector.row = -1;
  FCollector.prevRow = run.lastRow;
  FCollector.prevCol = run.lastCol;
  ElementTaken("row", ttEnd, run.preserveAfter);
  return FAheadBase + run.end;
}

// Plain items (MatchPlainItem) on the shared-strings side, as many as
// follow one another: the usual path would come back to the next '<' at
// once and offer that item the same way, in the state the last one left.
const uint8_t* TXLSRead2007XML::TakeItems(const uint8_t* p, const uint8_t* end) {
  if (Level() + 3 > kXmlMaxDepth) return nullptr;
  const uint8_t* next = nullptr;
  bool preserve = PreserveSpaces();
  for (const uint8_t* at = p;;) {
    std::string_view text;
    bool after;
    const uint8_t* const n = MatchPlainItem(at, end, preserve, text, after);
    if (!n) break;
    TakeItem(text);
    preserve = after;
    next = n;
    if (end - n < 2 || n[0] != '<') break;
    at = n + 1;
  }
  if (next) ElementTaken("si", ttEnd, preserve);
  return next;
}

void TXLSRead2007XML::StoreCollected(TRowsAhead& rows) {
  struct Clear {
    TRowsAhead& rows;
    ~Clear() { rows.Clear(); }  // also when a write raises: nothing is written twice
  } clear{rows};
  StoreRows(rows, 0, static_cast<uint32_t>(rows.rows.size()), 0, static_cast<uint32_t>(rows.cells.size()));
}

// Every cell and row record of a worksheet goes into the model here, in
// the order the part holds them: rows [rowBegin, rowEnd) of rows, each
// after its cells, then the cells up to cellEnd that no row holds yet.
void TXLSRead2007XML::StoreRows(const TRowsAhead& a, uint32_t rowBegin, uint32_t rowEnd, uint32_t cellBegin,
                                uint32_t cellEnd) {
  TSheet& sh = *FCurrSheet;
  const std::u16string_view texts(a.texts);
  // The texts of the cells go into the table together, when the first
  // text cell is stored; while the shared strings are read beside the
  // sheet, texts wait for them (TSheets::HoldLoadTable).
  size_t entry = SIZE_MAX;
  auto store = [&](uint32_t k) {
    const TCellValue& c = a.cells[k];
    switch (c.kind) {
      case ckNumber: return sh.IntWriteNumber(c.col, c.row, c.fmt, c.number);
      case ckShared: return sh.IntWriteSSTStringIndex(c.col, c.row, c.fmt, c.index);
      case ckBlank: return sh.IntWriteBlank(c.col, c.row, c.fmt);
      case ckBoolean: return sh.IntWriteBoolean(c.col, c.row, c.fmt, c.boolean);
      case ckError: return sh.IntWriteError(c.col, c.row, c.fmt, c.error);
      case ckFormula: return StoreFormula(c, a.formulas[static_cast<size_t>(c.index)]);
      case ckText: break;
    }
    if (FPipeline) return sh.IntWriteSSTString(c.col, c.row, c.fmt, texts.substr(c.text.at, c.text.size));
    if (entry == SIZE_MAX) {
      FLens.clear();
      for (uint32_t i = k; i < cellEnd; ++i)
        if (a.cells[i].kind == ckText) FLens.push_back(a.cells[i].text.size);
      FEntries.resize(FLens.size());
      FXLS.FSST.AddStrings(texts.substr(c.text.at), FLens.data(), FLens.size(), FEntries.data());
      entry = 0;
    }
    sh.IntWriteSSTEntry(c.col, c.row, c.fmt, FEntries[entry++]);
  };
  uint32_t cell = cellBegin;
  for (uint32_t r = rowBegin; r < rowEnd; ++r) {
    const TRowsAhead::Row& row = a.rows[r];
    for (; cell < row.cellEnd; ++cell) store(cell);
    sh.FRows.push_back(row.record);
  }
  for (; cell < cellEnd; ++cell) store(cell);
}

void TXLSRead2007XML::StoreFormula(const TCellValue& c, const TRowsAhead::Formula& f) {
  const std::string_view type = f.hasT ? std::string_view(f.t) : std::string_view("n");
  const int32_t col = c.col, row = c.row;
  const uint16_t fmt = c.fmt;
  TSheet& sh = *FCurrSheet;
  const TFormulaOptions opts = f.opts;
  const int sharedIndex = f.sharedIndex;
  if (sharedIndex != 0xFFFF && !f.ref.empty()) {
    auto& list = sh.FCells.FSharedFormulas;
    if (sharedIndex < 0 || static_cast<size_t>(sharedIndex) > list.size()) ListIndexError(sharedIndex);
    list.insert(list.begin() + sharedIndex, U16(f.ref));
  }
  const std::u16string fmla = XmlDecodeText(f.text);
  // No cached value (several writers store none): an empty text result.
  if (!f.hasV || f.v.empty()) {
    sh.WriteRawEx7StrFormula(col, row, fmt, fmla, std::u16string(), opts, sharedIndex);
    return;
  }
  const std::string_view vtext = f.v;
  switch (type.empty() ? 0 : type[0]) {
    case 'b': sh.WriteRawEx7BoolFormula(col, row, fmt, fmla, XmlStrToBool(vtext), opts, sharedIndex); return;
    case 'e':
      sh.WriteRawEx7ErrFormula(col, row, fmt, fmla, ErrorTextToCellError(XmlDecodeText(vtext)), opts, sharedIndex);
      return;
    case 'n': sh.WriteRawEx7NumFormula(col, row, fmt, fmla, XmlStrToFloat(vtext), opts, sharedIndex); return;
    default: break;
  }
  if (type == "str") {
    sh.WriteRawEx7StrFormula(col, row, fmt, fmla, XmlDecodeText(vtext), opts, sharedIndex);
  } else if (type == "s") {
    // A text result kept as a shared-string position.
    if (!XmlIsWholeNumber(vtext))
      throw Error(u"The shared-string position " + QuotedUtf8(vtext) + u" of the cell in row " +
                  Ascii(std::to_string(row + 1)) + u", column " + Ascii(std::to_string(col + 1)) +
                  u" is not a whole number");
    sh.WriteRawEx7SSTFormula(col, row, fmt, fmla, XmlStrToInt(vtext), opts, sharedIndex);
  } else {
    throw Error("Unknown Excel XML formula type");
  }
}

}  // namespace rc
