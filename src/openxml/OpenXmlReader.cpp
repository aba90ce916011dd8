#include "openxml/OpenXmlReader.h"

#include <atomic>
#include <exception>
#include <optional>

#include "openxml/XLSRead2007XML.h"
#include "platform/Error.h"
#include "platform/HandOver.h"
#include "platform/LoadPlan.h"
#include "platform/SharedStream.h"
#include "platform/Stream.h"
#include "workbook/Tabulon4.h"

namespace rc {

namespace {

// Reads a large shared-strings part into the table on a thread of its own
// while the load's reader reads the worksheets: the one stage of the load
// that runs beside it. The table is the stage's until Join (TSST2::
// BeginFilling); the worksheets' cells wait for it meanwhile and take their
// entries at the end of the load (TSheets::EndLoad). Items go into the
// table a batch at a time, on the stage's reading thread or on a merging
// thread of its own (the reader's choice, from the load plan); only one
// thread ever writes the table, and the first error in file order is the
// stage's. Each thread reads the package through a view of its own.
class TStringsBeside {
 public:
  TStringsBeside(TTabulon4& xls, TXLSRead2007XML& sheets, int index, Stream& package)
      : xls_(xls),
        sheets_(sheets),
        index_(index),
        reader_(xls),
        view_(package, sheets.StreamShare()),
        sheetsView_(package, sheets.StreamShare()) {
    reader_.SetAbandoned(&abandoned_);
    reader_.SetReadAheadBytes(sheets.ReadAheadBytes());
    reader_.SetPieceBytes(sheets.PieceBytes());
  }
  ~TStringsBeside() { Join(); }
  TStringsBeside(const TStringsBeside&) = delete;
  TStringsBeside& operator=(const TStringsBeside&) = delete;

  // Reads the part beside the worksheets' reader (beside, and a thread to
  // be had), or here at once, raising its error.
  void Start(bool beside) {
    xls_.FSST.BeginFilling();
    if (stage_.Start(beside, [this] { reader_.ReadSharedStringsOf(sheets_, index_, view_); })) {
      running_ = true;
      sheets_.ReadPartsFrom(&sheetsView_);
      return;
    }
    const std::exception_ptr error = stage_.Join();
    xls_.FSST.EndFilling(error == nullptr);
    if (error) std::rethrow_exception(error);
  }
  // Waits for the stage: the table is the load's again. The error the part
  // raised in file order, or null.
  std::exception_ptr Join() {
    if (!running_) return nullptr;
    running_ = false;
    const std::exception_ptr error = stage_.Join();
    sheets_.ReadPartsFrom(nullptr);
    xls_.FSST.EndFilling(error == nullptr);
    return error;
  }
  // The load ends for a reason of its caller's: the rest of the part is not
  // read (the stage's error is then of no account).
  void Abandon() { abandoned_.store(true, std::memory_order_relaxed); }

 private:
  TTabulon4& xls_;
  TXLSRead2007XML& sheets_;
  int index_;
  std::atomic<bool> abandoned_{false};
  bool running_ = false;
  TXLSRead2007XML reader_;
  TSharedView view_;        // the stage's
  TSharedView sheetsView_;  // the worksheets' reader's meanwhile
  TBeside stage_;
};

// Reads the package's parts into xls one after the other, the shared
// strings beside the worksheets when the part is large and the plan says
// so. The result, the error raised and the progress events are those of
// reading the parts one after the other.
void LoadPackage(TXLSRead2007XML& reader, TTabulon4& xls, Stream& package) {
  std::optional<TStringsBeside> strings;
  try {
    reader.OpenPackage(package);
    uint64_t bytes = 0;
    const int sst = reader.SharedStringsMember(bytes);
    if (sst >= 0 && bytes >= reader.ParallelSSTBytes()) {
      strings.emplace(xls, reader, sst, package);
      strings->Start(LoadPlan().StringsBeside);
    } else {
      reader.ReadSharedStrings();
    }
    reader.ReadWorkbookAndSheets();
    if (strings)
      if (std::exception_ptr error = strings->Join()) std::rethrow_exception(error);
  } catch (...) {
    reader.EndPackage();
    if (!strings) throw;
    // A fault of the file: read one after the other, the shared strings'
    // error comes before it and wins over it (and so does a cell's unknown
    // position, which the component meets when it settles the cells). The
    // caller's own exception from a callback (a stop asked for during the
    // progress) ends the shared-strings stage at once instead.
    bool fileFault = false;
    try {
      throw;
    } catch (const Error&) {
      fileFault = true;
    } catch (...) {
    }
    if (!fileFault) strings->Abandon();
    const std::exception_ptr earlier = strings->Join();
    if (fileFault && earlier) std::rethrow_exception(earlier);
    throw;
  }
  reader.EndPackage();
}

}  // namespace

void InstallXmlReader() {
  SetXmlLoader([](TTabulon4& xls, Stream& package) {
    TXLSRead2007XML reader(xls);
    LoadPackage(reader, xls, package);
  });
}

void LoadXlsxFromMemory(TTabulon4& xls, const uint8_t* data, size_t size, const TXlsxReadOptions& options) {
  MemoryStream stream(data, size);
  xls.LoadFromStreamXML(stream, [&options](TTabulon4& x, Stream& package) {
    TXLSRead2007XML reader(x);
    if (options.ParallelSSTBytes) reader.SetParallelSSTBytes(*options.ParallelSSTBytes);
    if (options.ReadAheadBytes) reader.SetReadAheadBytes(*options.ReadAheadBytes);
    reader.SetPieceBytes(options.PieceBytes);
    reader.SetFastForms(options.FastForms);
    LoadPackage(reader, x, package);
  });
  xls.SetVersion(xvExcel2007);
}

void LoadXmlPartsFromMemory(TTabulon4& xls, std::string_view sharedStrings, std::string_view worksheet) {
  TXLSRead2007XML reader(xls);
  reader.ReadRawParts(sharedStrings, worksheet);
}

}  // namespace rc
