#include "workbook/Tabulon4.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/CompoundFile.h"
#include "platform/EncryptedPackage.h"
#include "platform/Error.h"
#include "platform/HandOver.h"
#include "platform/Signals.h"
#include "platform/TempFiles.h"
#include "platform/Utf.h"
#include "workbook/CellText.h"

namespace rc {

namespace {

TLegacyLoader& LegacyLoader() {
  static TLegacyLoader f;
  return f;
}
TXmlLoader& XmlLoader() {
  static TXmlLoader f;
  return f;
}

std::u16string LowerExt(const std::u16string& path) {
  size_t sep = path.find_last_of(u"/\\");
  size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) return {};
  std::u16string e = path.substr(dot);
  for (auto& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
  return e;
}

std::string NewGuidText() {
  unsigned char b[16] = {};
  bool ok = false;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ok = ::read(fd, b, sizeof b) == static_cast<ssize_t>(sizeof b);
    ::close(fd);
  }
  if (!ok) {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::to_string(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char s[40];
  std::snprintf(s, sizeof s, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

// A package copy is named prefix, GUID, "-", the id of the process that
// made it, ".tmp". Names without the id come from older runs.
long CopyPidOf(std::string_view name) {
  const std::string& prefix = TempFilePrefix();
  if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) return -1;
  if (name.substr(name.size() - 4) != ".tmp") return 0;
  const std::string_view middle = name.substr(prefix.size(), name.size() - 4 - prefix.size());
  const size_t dash = middle.rfind('-');
  return dash == std::string_view::npos ? 0 : ParseProcessId(middle.substr(dash + 1));
}

// Deletes the copies that runs which are over left behind: those whose
// process is gone (a kill, a crash), and those naming no process once they
// are over a day old. Regular files of this user only, no links; the copies
// of programs still running, this one included, stay.
void CleanTempCopies() { RemoveLeftovers(TempCopyFolder(), CopyPidOf); }

}  // namespace

void RemoveLeftoverCopies() { CleanTempCopies(); }

void WipePasswords(std::vector<std::u16string>& passwords) {
  for (std::u16string& p : passwords) std::fill(p.begin(), p.end(), u'\0');
  passwords.clear();
}

void SetLegacyLoader(TLegacyLoader f) { LegacyLoader() = std::move(f); }
void SetXmlLoader(TXmlLoader f) { XmlLoader() = std::move(f); }

const std::string& TempFilePrefix() {
  // Our executables carry no link time stamp, so the fixed stand-in text
  // takes the place of the 16 hexadecimal digits.
  static const std::string p = "XLS_F7071B82_9A37_4511_8CCF_CAE74A4D0C99";
  return p;
}

std::string TempCopyFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string base = (t && *t) ? t : "/tmp";
  return base + "/rostercheck-" + std::to_string(::geteuid());
}

TTabulon4::TTabulon4() : FSST(&FFonts), FSheets(&FFormats, &FSST) {
  StrTRUE = u"TRUE";
  StrFALSE = u"FALSE";
  FFonts.AddDefaults();
  FFormats.AddDefaults();
  FNumberFormats.AddDefaults();
  FSheets.Add(wtSheet);
  SetVersion(xvExcel97);
  // What earlier runs left behind goes at the start of this one.
  static std::once_flag swept;
  std::call_once(swept, CleanTempCopies);
}

TTabulon4::~TTabulon4() {
  FSheets.ClearAll();
  DropPackageCopy();
  CleanTempCopies();
}

void TTabulon4::SetVersion(TExcelVersion v) {
  FVersion = v;
  FMaxBuffsize = MaxRecordData(v);
  if (v < xvExcel2007) {
    MaxColIndex = 255;
    MaxRowIndex = 65535;
  } else {
    MaxColIndex = kStoreMaxCol;
    MaxRowIndex = kStoreMaxRow;
  }
}

void TTabulon4::ClearModel(bool keepOneSheet) {
  FNames.clear();
  FSheets.ClearAll();  // clears the shared strings too
  FSST.Clear();
  FRecords.SetDefaultData();
  FRecordsEx2007.Clear();
  FWriteDefaultData = true;
  if (keepOneSheet) FSheets.Add(wtSheet);
  FFormats.Clear();
  FFormats.AddDefaults();
  FStyleFormats.Clear();
  FFonts.AddDefaults();
  FFills.clear();
  FBorders.clear();
  FStyles.clear();
  FCellStyles.clear();
  FXMLCache.clear();
  FXMLContetTypes.clear();
  FRelations.Clear();
  FExternalLinks.clear();
  FEx12StyleDXF.clear();
  FEx12TableStyles.clear();
  FEx12Colors.clear();
  FFILESHARING.clear();
  FAborted = false;
  FStoppedAtRowLimit = false;
  FOrigVersion = xvNone;
  DropPackageCopy();
}

void TTabulon4::Clear() { ClearModel(true); }

void TTabulon4::Read() {
  const std::u16string ext = LowerExt(FFilename);
  // A password-protected package is known by its content, whatever the
  // extension; a file that cannot be opened is reported by the reader that
  // its extension chooses.
  std::unique_ptr<FileStream> file;
  try {
    file = std::make_unique<FileStream>(FFilename);
  } catch (const FileOpenError&) {
  }
  if (file && LoadEncryptedPackage(*file)) {
    FOrigVersion = FVersion;
    return;
  }
  if (ext == u".xlsx" || ext == u".xlsm" || ext == u".zip") {
    if (!file) file = std::make_unique<FileStream>(FFilename);
    LoadFromStreamXML(*file);
    SetVersion(xvExcel2007);
  } else {
    LoadFromStream(nullptr);
  }
  FOrigVersion = FVersion;
}

std::exception_ptr TTabulon4::AfterFailedLoad() {
  // The cells written before the failure keep their texts and counts.
  std::exception_ptr unknown;
  try {
    FSheets.EndLoad();
  } catch (const Error&) {
    // A position the table lacks (the cells waited for the table): the
    // cells are settled all the same.
    unknown = std::current_exception();
  } catch (...) {
    // Out of memory while settling: the partial model keeps no cell.
    for (int i = 0; i < FSheets.Count(); ++i) FSheets.Items(i).FCells.Clear();
  }
  FinishLoad(true);
  return unknown;
}

std::exception_ptr TTabulon4::LoadFailed() {
  std::exception_ptr unknown = AfterFailedLoad();
  try {
    throw;
  } catch (const Error&) {
    // A fault of the file: a position the table lacks was met before it
    // (the table is read before the worksheets) and wins over it.
    if (unknown) return unknown;
  } catch (...) {
    // The caller's own exception (a stop asked for) stays what it is.
  }
  return std::current_exception();
}

// The load ended at the first sheet's row limit: what was read stays as after
// a failed load, and the sheet's last row is the row met.
void TTabulon4::AfterRowLimit(uint32_t row) {
  (void)AfterFailedLoad();
  TSheet& first = FSheets.Items(0);
  first.FDimension.Row2 = std::max(first.FDimension.Row2, row);
  FStoppedAtRowLimit = true;
}

void TTabulon4::FinishLoad(bool failed) {
  if (FSheets.Count() == 0) Clear();
  if (!failed) PostLoad();
}

void TTabulon4::PostLoad() {
  // A legacy file without XF records still gets the one default entry
  // that the default format and the cells refer to.
  if (FFormats.Count() == 0) FFormats.Add();
  FDefaultFormat = FFormats.Count() > 15 ? 15 : 0;
  for (int i = 0; i < FSheets.Count(); ++i) FSheets.Items(i).AfterFileRead(FVersion);
}

bool TTabulon4::Unlock(const std::function<bool(std::u16string_view)>& accept) {
  // Saved with only a password to modify, a workbook is encrypted with the
  // format's published default password and opens without asking.
  const bool refusedBefore = !FRefusedFile.empty() && FRefusedFile == FFilename;
  const size_t skipKnown = refusedBefore ? FRefusedKnown : 0;
  FRefusedFile.clear();
  if (!refusedBefore && accept(u"VelvetSweatshop")) return true;
  size_t known = 0;
  if (FKnownPasswords) {
    for (const std::u16string& p : *FKnownPasswords) {
      if (known++ < skipKnown || p.empty()) continue;
      if (accept(p)) return true;
    }
  }
  FRefusedFile = FFilename;
  FRefusedKnown = known;
  const bool ask = static_cast<bool>(OnPassword);
  if (!ask && FPassword.empty()) throw Error("File is encrypted. Password required.", ErrorReason::PasswordRequired);
  std::u16string password = FPassword;
  const auto wipe = [&password] {
    std::fill(password.begin(), password.end(), u'\0');
    password.clear();
  };
  try {
    if (ask) OnPassword(*this, password);
  } catch (...) {
    wipe();
    throw;
  }
  if (FAborted) {
    wipe();
    return false;
  }
  if (password.empty()) throw Error("Password is missing.");
  bool right = false;
  try {
    right = accept(password);
    std::vector<std::u16string>* known = FKnownPasswords;
    if (right && known && std::find(known->begin(), known->end(), password) == known->end()) known->push_back(password);
  } catch (...) {
    wipe();
    throw;
  }
  wipe();
  if (!right) throw Error("Invalid password", ErrorReason::InvalidPassword);
  FRefusedFile.clear();
  return true;
}

bool TTabulon4::LoadEncryptedPackage(Stream& source) {
  source.Seek(0, 0);
  if (!TCompoundFile::IsCompoundFile(source)) return false;
  std::unique_ptr<TCompoundFile> cf;
  try {
    cf = std::make_unique<TCompoundFile>(source);
  } catch (const Error&) {
    return false;  // a damaged compound file is the legacy reader's to report
  }
  if (!TEncryptedPackage::IsEncryptedPackage(*cf)) return false;
  TSecretBytes plain;
  try {
    TEncryptedPackage pkg(*cf);
    if (!Unlock([&pkg](std::u16string_view p) { return pkg.CheckPassword(p); })) {
      ClearModel(true);
      FAborted = true;
      return true;
    }
    plain = pkg.Decrypt();
  } catch (...) {
    ClearModel(true);
    throw;
  }
  // Nothing decrypted is written to disk: the package copy stays in memory.
  const TTempFileMode mode = FTempFileMode;
  FTempFileMode = tfmInMemory;
  MemoryStream m(plain.data(), plain.size());
  try {
    LoadFromStreamXML(m);
  } catch (...) {
    FTempFileMode = mode;
    throw;
  }
  FTempFileMode = mode;
  SetVersion(xvExcel2007);
  return true;
}

void TTabulon4::LoadFromStream(Stream* source) {
  if (source && LoadEncryptedPackage(*source)) return;
  ClearModel(false);
  FFonts.Clear();
  FFormats.Clear();
  FNumberFormats.Clear();
  FNumberFormats.AddDefaults();
  FStyleFormats.Clear();
  FSheets.BeginLoad();
  try {
    if (!LegacyLoader()) throw Error("No reader for legacy workbooks is available");
    LegacyLoader()(*this, source);
    FSheets.EndLoad();
    if (OnAfterLoad) OnAfterLoad(*this);
  } catch (const TRowLimitReached& stop) {
    AfterRowLimit(stop.Row);
    return;
  } catch (...) {
    std::rethrow_exception(LoadFailed());
  }
  FinishLoad(false);
}

void TTabulon4::LoadFromStreamXML(Stream& package) { LoadFromStreamXML(package, XmlLoader()); }

void TTabulon4::LoadFromStreamXML(Stream& package, const TXmlLoader& loader) {
  ClearModel(true);
  FFonts.Clear();
  FFormats.Clear();
  FFormats.AddDefaults(kDefaultCellFormats);
  FStyleFormats.Clear();
  // The package copy is made beside the load, from a reader of its own
  // (without one, or without a thread to be had, after the load); a failed
  // load stops it within a piece (a large file that is no package is not
  // copied whole before it is refused) and keeps no copy.
  std::unique_ptr<Stream> copySource = package.Reader();
  Stream& copyFrom = copySource ? *copySource : package;
  TStoppableBeside copier;
  copier.Start(copySource != nullptr, [this, &copyFrom](std::stop_token stop) { MakePackageCopy(copyFrom, stop); });
  FSheets.BeginLoad();
  try {
    if (!loader) throw Error("No reader for Open XML workbooks is available");
    loader(*this, package);
    FSheets.EndLoad();
    if (std::exception_ptr copyError = copier.Join()) std::rethrow_exception(copyError);
    if (OnAfterLoad) OnAfterLoad(*this);
  } catch (const TRowLimitReached& stop) {
    copier.Stop();
    copier.Join();
    DropPackageCopy();
    AfterRowLimit(stop.Row);
    return;
  } catch (...) {
    copier.Stop();
    copier.Join();
    DropPackageCopy();
    std::rethrow_exception(LoadFailed());
  }
  FinishLoad(false);
}

void TTabulon4::DropPackageCopy() {
  memCopy_.clear();
  memCopy_.shrink_to_fit();
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempGuard_.Forget();
    tempPath_.clear();
  }
}

// The copy holds the whole roster, personal ID numbers included: it is
// created readable by its owner only, in a folder private to the user.
void TTabulon4::MakePackageCopy(Stream& package, std::stop_token stop) {
  DropPackageCopy();
  const uint64_t size = package.Size();
  package.Seek(0, 0);
  if (FTempFileMode == tfmOnDisk) {
    try {
      MakeDiskCopy(package, size, stop);
      return;
    } catch (const Error&) {
      // Without a usable private temporary folder the copy stays in memory.
      DropPackageCopy();
      package.Seek(0, 0);
    }
  }
  memCopy_.resize(size);
  for (uint64_t done = 0; done < size;) {
    if (stop.stop_requested()) return;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, 1 << 20));
    const size_t got = package.Read(memCopy_.data() + done, want);
    if (got == 0) break;
    done += got;
  }
}

void TTabulon4::MakeDiskCopy(Stream& package, uint64_t size, const std::stop_token& stop) {
  const std::string dir = TempCopyFolder();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw Error("Cannot create the temporary folder " + dir + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077))
    throw Error("The temporary folder " + dir + " is not a private folder of this user");
  const std::string path = dir + "/" + TempFilePrefix() + NewGuidText() + "-" + std::to_string(::getpid()) + ".tmp";
  // Armed before the file exists: a signal right after it is created must
  // find it registered (a signal before that finds no file, which is harmless).
  tempGuard_ = RemoveOnSignal(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    tempGuard_.Forget();
    throw Error("Cannot create the temporary file " + path + ": " + std::strerror(err));
  }
  tempPath_ = path;
  std::vector<uint8_t> buf(1 << 20);
  uint64_t left = size;
  bool ok = true;
  while (left > 0 && ok) {
    if (stop.stop_requested()) break;  // the load failed: the copy is dropped
    const size_t want = left < buf.size() ? static_cast<size_t>(left) : buf.size();
    const size_t got = package.Read(buf.data(), want);
    if (got == 0) break;
    size_t off = 0;
    while (off < got) {
      const ssize_t w = ::write(fd, buf.data() + off, got - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      off += static_cast<size_t>(w);
    }
    left -= got;
  }
  const int err = errno;
  ::close(fd);
  if (!ok) {
    DropPackageCopy();
    throw Error("Cannot write the temporary file " + path + ": " + std::strerror(err));
  }
}

}  // namespace rc
