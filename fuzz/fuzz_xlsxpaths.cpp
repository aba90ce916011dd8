// One package read in the ways the Open XML reader can divide its work,
// which must all leave the same workbook:
//  - plain shared-string items taken straight from the bytes against
//    every item read as an element, whole and in small pieces;
//  - rows read ahead (the same tokeniser and row collector run over each
//    piece beforehand) against the calling thread reading every row;
//  - the threaded read (shared strings beside the worksheets, parts
//    inflated ahead, rows read ahead) against the one-thread read of the
//    same pieces;
//  - a read in small pieces against the whole read: when either loads,
//    both load the same (a piece size must never decide whether a sound
//    member reads). Two reads that both fail may name different faults
//    then: a member's error comes after the pieces before it.
// The piece sizes are 97, 108 (where a sound member once was refused) and
// one the input picks from its last byte.
#include <cstdint>
#include <string>

#include "FuzzTarget.h"
#include "openxml/OpenXmlReader.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "workbook/Cell4.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace {

constexpr uint64_t kNever = UINT64_MAX;

struct Outcome {
  bool loaded = false;
  std::string text;  // the error, or what the load left
  bool operator==(const Outcome&) const = default;
};

// The error, or every sheet's name and dimension, every cell with its kind,
// format and text, every row's attributes, and the table's entries and
// counts.
Outcome Read(const uint8_t* data, size_t size, const rc::TXlsxReadOptions& options) {
  rc::TTabulon4 xls;
  Outcome o;
  try {
    rc::LoadXlsxFromMemory(xls, data, size, options);
  } catch (const rc::Error& e) {
    o.text = std::string("error ") + e.what();
    return o;
  }
  o.loaded = true;
  std::string& t = o.text;
  for (int k = 0; k < xls.Sheets().Count(); ++k) {
    rc::TSheet& sh = xls.GetSheet(k);
    t += "sheet " + rc::Utf16ToUtf8(sh.Name()) + " " + std::to_string(sh.FirstRow()) + ":" +
         std::to_string(sh.LastRow()) + " " + std::to_string(sh.FirstCol()) + ":" + std::to_string(sh.LastCol()) +
         " cells " + std::to_string(sh.FCells.Count()) + "\n";
    sh.FCells.ForEach([&](rc::TCell* c) {
      t += std::to_string(c->FCol) + "," + std::to_string(c->FRow) + " " +
           std::to_string(static_cast<int>(c->CellType())) + " f" + std::to_string(c->FFormatIndex) + " " +
           rc::Utf16ToUtf8(sh.AsString(static_cast<int32_t>(c->FCol), static_cast<int32_t>(c->FRow))) + "\n";
    });
    for (const rc::TXLSRow& r : sh.FRows)
      t += "row " + std::to_string(r.FRow) + " " + std::to_string(r.FHeight) + " " + std::to_string(r.FFormat) + " " +
           std::to_string(r.FOutlineLevel) + " " +
           std::to_string(r.FHidden + 2 * r.FCustomHeight + 4 * r.FCustomFormat + 8 * r.FCollapsed +
                          16 * r.FPhonetic + 32 * r.FThickTop + 64 * r.FThickBottom) +
           "\n";
  }
  t += "total " + std::to_string(xls.FSST.TotalCount()) + " unique " + std::to_string(xls.FSST.UniqueCount());
  return o;
}

rc::TXlsxReadOptions OneThread(size_t piece, bool fast) {
  return {.ParallelSSTBytes = kNever, .ReadAheadBytes = kNever, .PieceBytes = piece, .FastForms = fast};
}

}  // namespace

RC_FUZZ_TARGET(xlsxpaths) {
  if (size < 2 || data[0] != 'P' || data[1] != 'K') return 0;
  const Outcome elements = Read(data, size, OneThread(0, false));
  if (Read(data, size, OneThread(0, true)) != elements) rc::fuzz::Fail("plain items give what their elements give");
  for (size_t piece : {size_t{97}, size_t{108}, size_t{97} + size_t{data[size - 1]} * 4}) {
    const Outcome quick = Read(data, size, OneThread(piece, true));
    if (Read(data, size, OneThread(piece, false)) != quick)
      rc::fuzz::Fail("plain items give what their elements give, in small pieces");
    const rc::TXlsxReadOptions ahead = {
        .ParallelSSTBytes = kNever, .ReadAheadBytes = 0, .PieceBytes = piece, .FastForms = true};
    if (Read(data, size, ahead) != quick) rc::fuzz::Fail("rows read ahead give what rows read here give");
    const rc::TXlsxReadOptions threads = {
        .ParallelSSTBytes = 0, .ReadAheadBytes = 0, .PieceBytes = piece, .FastForms = true};
    if (Read(data, size, threads) != quick) rc::fuzz::Fail("a read on threads gives what one thread gives");
    if ((quick.loaded || elements.loaded) && quick != elements)
      rc::fuzz::Fail("a read in small pieces gives what a whole read gives");
  }
  return 0;
}
