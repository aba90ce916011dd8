// The workbook component: owns the model of one workbook and loads a file
// into it, choosing the legacy or the Open XML reader by the extension.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Signals.h"
#include "platform/Stream.h"
#include "workbook/Formats.h"
#include "workbook/RecordStorage4.h"
#include "workbook/Relations.h"
#include "workbook/SST4.h"
#include "workbook/SheetData4.h"
#include "workbook/Types.h"

namespace rc {

enum TTempFileMode { tfmOnDisk = 0, tfmInMemory = 1 };

class TTabulon4;

// The readers plug into the component through these loaders, so that the
// model does not depend on them. A loader fills the component's model or
// raises; the component does the clearing and the post-load steps.
using TLegacyLoader = std::function<void(TTabulon4& xls, Stream* source)>;
using TXmlLoader = std::function<void(TTabulon4& xls, Stream& package)>;
void SetLegacyLoader(TLegacyLoader f);
void SetXmlLoader(TXmlLoader f);

class TTabulon4 {
 public:
  TTabulon4();
  ~TTabulon4();
  TTabulon4(const TTabulon4&) = delete;
  TTabulon4& operator=(const TTabulon4&) = delete;

  const std::u16string& Filename() const { return FFilename; }
  void SetFilename(const std::u16string& f) { FFilename = f; }

  // Loads Filename: a password-protected package (whatever the extension)
  // decrypted in memory, ".xlsx", ".xlsm", ".zip" (any letter case) through
  // the Open XML reader, anything else through the legacy reader.
  void Read();
  // Legacy load from a stream, or from Filename when source is nullptr; a
  // stream that holds a password-protected package loads that package.
  void LoadFromStream(Stream* source);
  // Loads source when it is a password-protected package and returns true;
  // false (nothing changed) when it is none. The plain package exists only
  // in memory: its copy is kept in memory whatever TempFileMode says.
  bool LoadEncryptedPackage(Stream& source);
  void LoadFromStreamXML(Stream& package);
  // The same with loader in place of the registered one.
  void LoadFromStreamXML(Stream& package, const TXmlLoader& loader);
  void Clear();

  // "Argument out of range" outside 0 .. count-1.
  TSheet& GetSheet(int index) { return FSheets.Items(index); }
  TSheets& Sheets() { return FSheets; }

  TExcelVersion Version() const { return FVersion; }
  void SetVersion(TExcelVersion v);
  TExcelVersion OrigVersion() const { return FOrigVersion; }
  int MaxBuffsize() const { return FMaxBuffsize; }

  TTempFileMode TempFileMode() const { return FTempFileMode; }
  void SetTempFileMode(TTempFileMode m) { FTempFileMode = m; }
  const std::u16string& Password() const { return FPassword; }
  void SetPassword(std::u16string p) { FPassword = std::move(p); }

  // Finds the password of an encrypted workbook: accept checks one
  // candidate (one key derivation each). Tried in turn: the default password
  // "VelvetSweatshop", the known passwords, then the password set or what
  // OnPassword gives, which joins the known ones when it is right. Raises
  // "File is encrypted. Password required." when no password can be had
  // and "Invalid password" for a wrong one; false when OnPassword aborted.
  // The default and the known passwords are not tried again on a file that
  // refused them in the previous call.
  bool Unlock(const std::function<bool(std::u16string_view)>& accept);
  // Passwords accepted earlier in the run, owned by the front end (which
  // overwrites them at the end of the run); nullptr when there are none.
  void SetKnownPasswords(std::vector<std::u16string>* passwords) { FKnownPasswords = passwords; }
  // A load option: the highest row index the first sheet may reach
  // (UINT32_MAX, the default: no limit). A load that meets a non-blank cell
  // or a declared last row of the first sheet past it ends there without
  // an error: the sheet keeps what was read before, its LastRow is the row
  // met, and StoppedAtRowLimit is true until the next load.
  void SetRowLimit(uint32_t lastRow) { FSheets.SetRowLimit(lastRow); }
  bool StoppedAtRowLimit() const { return FStoppedAtRowLimit; }

  void Abort() { FAborted = true; }
  bool Aborted() const { return FAborted; }

  // Events. OnProgress receives a percentage; OnPassword may change the
  // password or Abort the load.
  std::function<void(int percent)> OnProgress;
  std::function<void(TTabulon4& sender, std::u16string& password)> OnPassword;
  std::function<void(TTabulon4& sender)> OnAfterLoad;

  // -- model
  TSST2 FSST;
  TXFonts FFonts;
  TCellFormats FFormats;
  TCellFormats FStyleFormats;
  TNumberFormats FNumberFormats;
  std::vector<TFill> FFills;
  std::vector<TBorder> FBorders;
  std::vector<TEx12CellStyle> FCellStyles;
  std::vector<std::vector<uint8_t>> FStyles;  // STYLE records as read
  std::vector<TDefinedName> FNames;
  TRecordStorageGlobals FRecords;
  TBaseRecordStorage FRecordsEx2007;
  TXMLRelationsWorkbook FRelations;
  std::vector<TXMLRelation> FExternalLinks;
  TXLSSavedTags FXMLCache;
  TXLSSavedTags FXMLContetTypes;
  std::u16string FEx12StyleDXF, FEx12TableStyles, FEx12Colors;
  uint32_t FEx2007CalcEngVer = 0;
  std::vector<uint8_t> FFILESHARING;
  bool FIsMac = false;
  bool FWriteDefaultData = true;
  bool FRightToLeft = false;
  int32_t FDefaultFormat = 15;
  bool FShowFormulas = false;
  std::vector<uint32_t> FPalette;

  // Code page of 8-bit legacy text (the CODEPAGE record), 1200 by default.
  uint16_t Codepage() const { return FRecords.CODEPAGE(); }
  // Path of the package copy of the last Open XML read (empty when none).
  const std::string& TempCopyPath() const { return tempPath_; }

 private:
  void ClearModel(bool keepOneSheet);
  void PostLoad();
  void FinishLoad(bool failed);
  // Ends a failed load (the sheets' waiting cells settled): a position the
  // table lacks met in settling, or null.
  std::exception_ptr AfterFailedLoad();
  // The same inside a handler of the load's failure: the exception the
  // load then raises.
  std::exception_ptr LoadFailed();
  void AfterRowLimit(uint32_t row);
  // Copies the package; stops early (leaving a partial copy for the caller
  // to drop) once stop is asked.
  void MakePackageCopy(Stream& package, std::stop_token stop = {});
  void MakeDiskCopy(Stream& package, uint64_t size, const std::stop_token& stop);
  void DropPackageCopy();

  std::u16string FFilename;
  TExcelVersion FVersion = xvExcel97;
  TExcelVersion FOrigVersion = xvNone;
  TTempFileMode FTempFileMode = tfmOnDisk;
  int FMaxBuffsize = kMaxRecordDataBIFF8;
  std::u16string FPassword;
  std::vector<std::u16string>* FKnownPasswords = nullptr;
  // The file that refused the default and this many known passwords in
  // the previous Unlock.
  std::u16string FRefusedFile;
  size_t FRefusedKnown = 0;
  bool FAborted = false;
  bool FStoppedAtRowLimit = false;
  TSheets FSheets;
  std::string tempPath_;
  RemoveOnSignal tempGuard_;  // the copy goes if a signal ends the run
  std::vector<uint8_t> memCopy_;
};

// Overwrites the passwords of a run and empties the list.
void WipePasswords(std::vector<std::u16string>& passwords);

// Name prefix of package copies in the temporary folder.
const std::string& TempFilePrefix();
// The folder, private to the user (mode 0700), that holds package copies.
std::string TempCopyFolder();
// Removes the copies that runs which are over left behind (killed, crashed):
// done by the first component of a process, and by each one destroyed; a
// program that makes its first component late (the window) calls it at
// start.
void RemoveLeftoverCopies();

}  // namespace rc
