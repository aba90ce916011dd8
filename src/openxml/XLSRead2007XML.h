// The Open XML part reader: reads the parts of a workbook package in a fixed
// order (content types, styles, shared strings, workbook relationships,
// workbook, worksheet relationships, worksheets) into the workbook model.
//
// Every part is inflated and tokenised in one streaming pass; finished
// shared-string items, cells and rows are released as soon as they are in
// the model, so memory stays bounded by the model, not by the part.
//
// A large shared-strings part is read while the worksheets are: one thread
// tokenises it and puts its items into the table (its inflating goes ahead
// on a thread of its own), and the calling thread reads the worksheets
// meanwhile, writing shared-string cells with their positions only. The
// stage is joined before
// LoadFromStream returns (also when it raises); the cells then get their
// entries and the entries their references. The result, the error raised
// and the progress events are those of reading the parts one after the
// other: an error of the shared-strings part wins over any error of the
// parts read after it. A text cell (an inline or "str" text) read
// meanwhile holds its number too, and its text joins the table after the
// shared strings, in write order; only a formula whose cached result is a
// shared-string position needs the table at once and ends the stage there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "openxml/SheetRows.h"
#include "openxml/XLSReadXML4.h"
#include "platform/LoadPlan.h"
#include "platform/SharedStream.h"
#include "openxml/XLSZip4.h"
#include "workbook/Formats.h"
#include "workbook/SST4.h"

namespace rc {

class TTabulon4;
class TSheet;
class Stream;
class TXMLRelations;
template <class T>
class THandOver;

enum TXLSXMLSubStream {
  xxssNone,
  xxssContentTypes,
  xxssWorkbook,
  xxssWorkbookRels,
  xxssTheme,
  xxssStyles,
  xxssSheet,
  xxssSheetRels,
  xxssSST,
  xxssDrawing,
  xxssCore,
  xxssComments,
  xxssCalcChain,
  xxssApp,
  xxssExternalLink,
};

// Workbook relationship types; 0 (wrNone) is any type not in the list.
enum TWorkbookRel {
  wrNone,
  wrAdditionalCharacteristics,
  wrBibliography,
  wrCalcChain,
  wrSheetMetadata,
  wrConnections,
  wrXmlMaps,
  wrCustomXml,
  wrSharedStrings,
  wrRevisionHeaders,
  wrUsernames,
  wrStyles,
  wrTheme,
  wrThumbnail,
  wrVolatileDependencies,
  wrChartsheet,
  wrDialogsheet,
  wrExternalLink,
  wrPivotCacheDefinition,
  wrWorksheet,
  wrVbaProject,
  wrAttachedToolbars,
  wrXlIntlMacrosheet,
};

// Options of a defined name read from an Open XML workbook.
enum TNameOption : uint32_t {
  noHidden = 1,
  noFunction = 2,
  noVBProcedure = 4,
  noXLM = 8,
  noPublishToServer = 16,
  noWorkbookParameter = 32,
  noBuiltIn = 64,
};

// Resolves a relationship target against the folder of the part that holds
// the relationships ("xl/" for the workbook): "/..." targets are taken from
// the package root, "." and ".." segments are applied.
std::u16string ResolvePartTarget(std::u16string_view baseDir, std::u16string_view target);
// The relationships part beside a part: "xl/worksheets/sheet3.xml" gives
// "xl/worksheets/_rels/sheet3.xml.rels".
std::u16string RelsPartOf(std::u16string_view part);

struct TCellValue;

class TXLSRead2007XML : public TXLSReadExcelXMLStream, private TXmlFastForm, private TRowStore {
 public:
  explicit TXLSRead2007XML(TTabulon4& xls);
  ~TXLSRead2007XML() override;

  // Reads the package into the component, which holds exactly one empty
  // sheet (the component keeps its own copy of the package afterwards).
  void LoadFromStream(Stream& package);

  // Runs the shared-strings handler over sharedStrings and then the
  // worksheet handler over worksheet (into model sheet 0), without a
  // package. Either may be empty.
  void ReadRawParts(std::string_view sharedStrings, std::string_view worksheet);

  // The member read for a part kind; "No stream defined" for xxssNone.
  static std::u16string StreamName(TXLSXMLSubStream kind, int number = 1);

  // Shared-strings parts of at least this many bytes (uncompressed) are
  // read beside the worksheets; smaller ones first, on the calling thread.
  static constexpr uint64_t kParallelSSTBytes = TLoadPlan{}.StringsBesideBytes;
  void SetParallelSSTBytes(uint64_t bytes) { FParallelSSTBytes = bytes; }
  // Worksheet parts, and shared-strings parts read beside them, of at least
  // this many bytes are inflated on a thread of their own, a few pieces
  // ahead of the tokeniser.
  static constexpr uint64_t kReadAheadBytes = TLoadPlan{}.InflateAheadBytes;
  void SetReadAheadBytes(uint64_t bytes) { FReadAheadBytes = bytes; }
  // Parts come in pieces of this many bytes (0: the usual 256 KiB); while
  // one piece of a large worksheet is tokenised, threads of their own read
  // the rows of the next ones ahead. (An error of a member comes after the
  // pieces before it, so smaller pieces may meet an error of the text first.)
  void SetPieceBytes(size_t bytes) { FPieceBytes = bytes; }
  // Runs of rows read ahead are taken, and plain shared-string items taken
  // from the bytes at once (on by default); off, the calling thread's row
  // collector reads every row and every item is read as an element (the
  // paths the others must agree with).
  void SetFastForms(bool on) { FFastForms = on; }

  // The items of shared-string elements as plain data, gathered by the
  // tokenising side and put into the table a batch at a time.
  struct TSSTBatch;

 protected:
  void ElementStarted(int id) override;
  bool ElementEnded(int id) override;
  const uint8_t* TakeTags(const uint8_t* p, const uint8_t* end) override;

 private:
  struct TWbRel {
    std::u16string Type;    // last segment of the type
    std::u16string Target;  // resolved part name
    bool External = false;
  };

  class TSSTPipeline;
  friend class TSSTPipeline;

  // Reads a member in one streaming pass; false when it is missing.
  bool ReadPart(const std::u16string& name, TXLSXMLSubStream kind);
  void ReadEntry(const std::u16string& name, const TZipcaskEntriesEntry& entry, Stream& stream,
                 TXLSXMLSubStream kind);
  void FeedPart(const std::u16string& name, TXLSXMLSubStream kind, const uint8_t* data, size_t size);
  void CheckIsWorkbook() const;
  // The part of model sheet k through its sheet element's relationship.
  // Without one to follow: raises when required, else "".
  std::u16string SheetPart(int k, bool required) const;
  // The first worksheet's part must be there with a worksheet at its root.
  void CheckFirstSheetPart(const std::u16string& part, bool found) const;
  void BeginSheet(TSheet* sheet);

  // Content types, relationships, workbook.
  void DoRelationship(TExXMLTag* tag, TXMLRelations& list, bool workbook);
  bool DoWorkbookElement(int id, TExXMLTag* tag);
  // Styles.
  void DoStylesElement(int id, TExXMLTag* tag);
  void ReadFont(const TExXMLTag* tag, TXFont& font) const;
  TEx12Color ReadColor(const TExXMLTag* tag) const;
  void ReadXf(TExXMLTag* tag, TCellFormat& f, bool cellXf) const;
  // Shared strings.
  // Appends si as an item to batch; raises what the element is missing,
  // leaving in the batch what must be merged before the error.
  void ExtractSharedString(const TExXMLTag* si, TSSTBatch& batch);
  // Merges the batch's items in order; after them, error (if any) is raised.
  void MergeSSTBatch(TSSTBatch& batch, std::exception_ptr error);
  int32_t RunFont(const TXFont* props);
  // Parallel shared strings: the cells waiting for their entries.
  bool StartSSTPipeline(int index, Stream& package);
  // Waits for the shared strings read beside the worksheets: the table is
  // then this thread's again.
  void WaitForSharedStrings();
  // Worksheets.
  bool DoSheetElement(int id, TExXMLTag* tag);
  // Elements taken whole from the bytes (TXmlFastForm): usual cells, runs
  // of rows read ahead, plain shared-string items.
  TXmlFastForm* FastFormFor(TXLSXMLSubStream kind);
  const uint8_t* TakeElement(const uint8_t* p, const uint8_t* end) override;
  const uint8_t* TakeRows(const uint8_t* p, const uint8_t* end);
  const uint8_t* TakeItems(const uint8_t* p, const uint8_t* end);
  void TakeItem(std::string_view text);
  // Merges the plain items taken on the calling thread (then error, if any,
  // is raised after them).
  // A shared-strings item is complete: a full batch goes to the table.
  void ItemDone();
  // The items of one part being read (none unless a shared-strings part).
  class TItemsOfPart {
   public:
    TItemsOfPart(TXLSRead2007XML& reader, TXLSXMLSubStream kind, uint64_t bytes);
    ~TItemsOfPart();
    // The rest into the table; raises the first error of the merging.
    void Ended();
    // The items read before error into the table, then error raised.
    void Failed(std::exception_ptr error);

   private:
    TXLSRead2007XML& reader_;
    std::unique_ptr<THandOver<TSSTBatch>> merge_;
  };
  // Rows and cells go to the row collector in worksheet parts.
  void TakeRowsFor(TXLSXMLSubStream kind);
  // The rows the collector gathered on this thread into the model.
  void StoreCollected(TRowsAhead& rows) override;
  // The one writer of cells and row records into the model.
  void StoreRows(const TRowsAhead& a, uint32_t rowBegin, uint32_t rowEnd, uint32_t cellBegin, uint32_t cellEnd);
  void StoreFormula(const TCellValue& c, const TRowsAhead::Formula& f);
  void DoCol(TExXMLTag* col);
  void KeepSheetTag(int id, const TExXMLTag* tag);
  void Progress(uint64_t done, uint64_t total);

  TTabulon4& FXLS;
  // What runs beside what, and from which sizes on.
  const TLoadPlan& FPlan = LoadPlan();
  uint64_t FParallelSSTBytes = FPlan.StringsBesideBytes;
  uint64_t FReadAheadBytes = FPlan.InflateAheadBytes;
  size_t FPieceBytes = 0;
  bool FFastForms = true;
  // The rows read ahead in the piece being fed (its first byte at
  // FAheadBase), and the first of its runs not yet passed.
  const TRowsAhead* FAhead = nullptr;
  // The rows this thread reads, as the collector gathers them.
  TRowsAhead FCollected;
  TRowCollector FCollector{FCollected, this};
  std::vector<TXLSString*> FEntries;  // the table's entries of a run's texts
  const uint8_t* FAheadBase = nullptr;
  size_t FAheadNext = 0;
  std::unique_ptr<TSSTPipeline> FPipeline;
  // Threads that read the package (the shared-strings side, a worksheet's
  // read-ahead) each go through a view of their own sharing this. The
  // calling thread's view lives as long as the load, since a cell may wait
  // for the shared strings (ending the pipeline) while a part is read.
  TStreamShare FStreamShare;
  std::unique_ptr<Stream> FMainView;
  Stream* FStream = nullptr;             // the stream parts are read from while the pipeline runs
  std::unique_ptr<TSSTBatch> FItems;     // the shared-strings items being gathered
  THandOver<TSSTBatch>* FMerge = nullptr;  // where a full batch of them goes
  // Set by the shared-strings stage when its caller gives the load up: the
  // part's read then ends at its next item.
  const std::atomic<bool>* FAbandoned = nullptr;
  struct TAbandonedRead {};
  std::vector<uint32_t> FLens;           // lengths of plain items going into the table together
  uint64_t FPartBytes = 0;               // uncompressed size of the part being read
  TXLSXMLSubStream FCurrStream = xxssNone;
  TSheet* FCurrSheet = nullptr;
  int FSheetCount = 0;
  int FSheetRootId = -1;  // the first recognised top-level element of the worksheet part being read
  TXLSZipArchive FZip;

  // Every workbook relationship by Id, also those the stored list skips.
  std::map<std::u16string, TWbRel> FWbRels;
  // Per model sheet: the r:id of its sheet element (empty when none).
  std::vector<std::u16string> FSheetRelIds;

  // Worksheet state.
  std::vector<int32_t> FColPos;  // column index -> position in FColumns
  int FLastPercent = -1;

  // Scratch buffers reused for every element.
  std::u16string FText;
  std::vector<TSST2::TRunText> FRuns;
};

}  // namespace rc
