// The FILEPASS path: a raw record stream read with a fixed password, so that
// a FILEPASS record the seeds carry (RC4, CryptoAPI RC4 or XOR obfuscation,
// with the password right) leads into decryption of the records after it.
// A second mode takes an input that is a compound file (its signature
// first) as a password-protected package: the encryption description is
// read, the password checked and the package decrypted in memory.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "legacy/LegacyReader.h"
#include "platform/CompoundFile.h"
#include "platform/EncryptedPackage.h"
#include "platform/Error.h"

RC_FUZZ_TARGET(filepass) {
  if (size >= 8 && data[0] == 0xD0 && data[1] == 0xCF && data[2] == 0x11 && data[3] == 0xE0) {
    try {
      rc::MemoryStream m(data, size);
      rc::TCompoundFile cf(m);
      if (!rc::TEncryptedPackage::IsEncryptedPackage(cf)) return 0;
      rc::TEncryptedPackage pkg(cf);
      // A spin count a mutation raised is the format's to allow, not a
      // finding; a few hundred keep a run fast.
      if (pkg.SpinCount() > 1000) return 0;
      if (pkg.CheckPassword(u"Roster-2026")) {
        const rc::TSecretBytes plain = pkg.Decrypt();
        if (plain.size() > size) rc::fuzz::Fail("the plain package is no larger than its stream");
      }
    } catch (const rc::Error&) {
    }
    return 0;
  }
  const auto file = rc::fuzz::WorkbookFile(data, size);
  rc::TTabulon4 xls;
  xls.SetPassword(u"Roster-2026");
  try {
    rc::LoadLegacyFromBytes(xls, file.data(), file.size());
  } catch (const rc::Error&) {
  }
  (void)rc::fuzz::TouchCells(xls);
  return 0;
}
