/*
 * Reads a workbook stream through one buffer, giving callers record headers and record data as
 * plain bytes, whether the file is a compound document or a bare BIFF stream. Opening picks the
 * source and the Excel version; after that all reads pass through RawRead, with ReadPart adding
 * decryption and ReadContinued joining data split over several records. The stream position pos_
 * ties these together: the buffer window and the cipher state are both checked against it at each
 * use, so seeking needs no other bookkeeping. Encryption starts only after SetReadDecrypt has
 * accepted a FILEPASS record and password, and closing erases the key.
 */
#include "legacy/XLSStream4.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <cstring>

#include "platform/ByteCursor.h"
#include "platform/Error.h"
#include "platform/OfficeCrypto.h"

namespace rc {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// RC4 is keyed afresh for each block of this many stream bytes. Blocks are counted from the start
// of the stream, so record headers and other plain bytes count too.
constexpr uint32_t kKeyBlock = 1024;
// Type and version (6 bytes), then salt, encrypted verifier and encrypted verifier hash of 16
// bytes each: 6 + 3 * 16 = 54.
constexpr size_t kFilePassSize = 54;
constexpr size_t kMaxPasswordChars = 31;

[[noreturn]] void NotAWorkbook() { throw Error("The file is not an Excel workbook"); }

// Sets a flag for the lifetime of the guard and restores it on every exit.
class FlagGuard {
 public:
  FlagGuard(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~FlagGuard() { flag_ = saved_; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

void Md5(const uint8_t* data, size_t len, uint8_t out[MD5_DIGEST_SIZE]) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, len, data);
  md5_digest(&ctx, MD5_DIGEST_SIZE, out);
}

void Sha1(const uint8_t* data, size_t len, uint8_t out[SHA1_DIGEST_SIZE]) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, len, data);
  sha1_digest(&ctx, SHA1_DIGEST_SIZE, out);
}

}  // namespace

// Derives the RC4 key of one block by hashing the key base followed by the block number in
// little-endian order; block 258 appends 02 01 00 00. The input buffer fits the longest case, a
// 20-byte base plus 4. It reads FCipher, FKeyBase, FKeyBaseBytes and FKeyBytes, so these must be
// set first.
void TXLSStream::BlockKey(uint32_t block, arcfour_ctx& rc4) const {
  uint8_t in[24];
  std::memcpy(in, FKeyBase.data(), FKeyBaseBytes);
  in[FKeyBaseBytes] = static_cast<uint8_t>(block);
  in[FKeyBaseBytes + 1] = static_cast<uint8_t>(block >> 8);
  in[FKeyBaseBytes + 2] = static_cast<uint8_t>(block >> 16);
  in[FKeyBaseBytes + 3] = static_cast<uint8_t>(block >> 24);
  uint8_t key[SHA1_DIGEST_SIZE] = {};
  size_t keyBytes = FKeyBytes;
  if (FCipher == TCipher::CryptoApi) {
    Sha1(in, FKeyBaseBytes + 4, key);
    // A 40-bit key is used as 16 bytes, padded with zeros.
    if (keyBytes == 5) {
      std::memset(key + 5, 0, 11);
      keyBytes = 16;
    }
  } else {
    Md5(in, FKeyBaseBytes + 4, key);
  }
  arcfour_set_key(&rc4, keyBytes, key);
  WipeBytes(in, sizeof in);
  WipeBytes(key, sizeof key);
}

TXLSStream::TXLSStream() = default;

TXLSStream::~TXLSStream() { CloseStorage(); }

// Returns the object to its unopened state, and can be called at any time, even when nothing is
// open. The OLE stream goes before the storage it came from, and the storage before the file
// beneath it. A source passed in by the caller is only forgotten, since FSource owns nothing.
void TXLSStream::CloseStorage() {
  FSource = nullptr;
  FOleStream.reset();
  FStorage.reset();
  FFile.reset();
  FFileVersion = xvNone;
  FStreamSize = 0;
  pos_ = 0;
  buf_.clear();
  buf_.shrink_to_fit();
  bufStart_ = 0;
  bufLen_ = 0;
  FReadCONTINUEActive = false;
  FReadCONTINUEPos = 0;
  FIsEncrypted = false;
  FKeyBase.fill(0);
  FXorArray.fill(0);
  FCipher = TCipher::Rc4;
  FRecordLength = 0;
  std::memset(&FRC4Key, 0, sizeof FRC4Key);
  // A negative block means that no RC4 key is set up: Decrypt then leaves RC4 data alone, and
  // SyncKeyStream has to key anew.
  FNextReKeyBlock = -1;
  FKeyPos = 0;
}

TExcelVersion TXLSStream::OpenStorageRead(const std::u16string& path) {
  CloseStorage();
  FFile = std::make_unique<FileStream>(path);
  return OpenSource(*FFile);
}

// The caller keeps ownership of source and must keep it alive until the storage is closed or
// another one is opened.
TExcelVersion TXLSStream::OpenStorageRead(Stream& source) {
  CloseStorage();
  return OpenSource(source);
}

// Finds the workbook stream and its version, then sets up the buffer. The checks here read the
// source directly, so the buffer is allocated only once they have passed. A failure at any point
// closes everything again before the exception goes on, leaving no half-open state.
TExcelVersion TXLSStream::OpenSource(Stream& source) {
  try {
    TExcelVersion version = xvNone;
    uint8_t first[4] = {};
    // A file with the compound signature but a damaged header is reported
    // as such rather than as an unknown file.
    source.Seek(0, 0);
    const bool signature = source.Read(first, 4) == 4 && LE32(first) == 0xE011CFD0;
    if (signature || TCompoundFile::IsCompoundFile(source)) {
      FStorage = std::make_unique<TCompoundFile>(source);
      version = xvExcel97;
      // "Workbook" is tried first, so a compound file holding both streams is read as the Excel 97
      // one.
      FOleStream = FStorage->OpenStream(u"Workbook");
      if (!FOleStream) {
        version = xvExcel50;
        FOleStream = FStorage->OpenStream(u"Book");
      }
      if (!FOleStream) NotAWorkbook();
      FSource = FOleStream.get();
      FSource->Seek(0, 0);
      // The workbook stream must open with a BOF record.
      if (FSource->Read(first, 2) < 2 || first[0] != 0x09) NotAWorkbook();
    } else {
      FSource = &source;
      FSource->Seek(0, 0);
      if (FSource->Read(first, 4) < 4 || first[0] != 0x09) NotAWorkbook();
      // Outside a compound file, the high byte of the BOF record type gives the version: the bytes
      // 09 02 mean Excel 3.0. Other values are refused, including 08, the BOF of later versions,
      // which is accepted only inside a compound file.
      switch (first[1]) {
        case 0x00: version = xvExcel21; break;
        case 0x02: version = xvExcel30; break;
        case 0x04: version = xvExcel40; break;
        default: NotAWorkbook();
      }
    }
    FSource->Seek(0, 0);
    FStreamSize = FSource->Size();
    pos_ = 0;
    buf_.assign(kBufferSize, 0);
    bufStart_ = 0;
    bufLen_ = 0;
    FFileVersion = version;
    return version;
  } catch (...) {
    CloseStorage();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Reading

size_t TXLSStream::RawRead(uint8_t* out, size_t count) {
  // Each pass serves the bytes at pos_ from the buffer, reads directly, or refills the buffer and
  // loops to copy from it. With 1000 bytes left in the 65536-byte buffer, a request for 70000
  // copies 1000 and reads the other 69000 directly. The result is below count only when the stream
  // ends or the source yields nothing more.
  size_t done = 0;
  while (done < count && FSource && pos_ < FStreamSize) {
    if (pos_ >= bufStart_ && pos_ < bufStart_ + bufLen_) {
      const size_t at = static_cast<size_t>(pos_ - bufStart_);
      const size_t n = std::min(bufLen_ - at, count - done);
      std::memcpy(out + done, buf_.data() + at, n);
      done += n;
      pos_ += n;
    } else if (count - done >= buf_.size()) {
      // A large read goes straight to the caller's memory.
      FSource->Seek(static_cast<int64_t>(pos_), 0);
      const size_t n = FSource->Read(out + done, count - done);
      if (n == 0) break;
      done += n;
      pos_ += n;
    } else {
      FSource->Seek(static_cast<int64_t>(pos_), 0);
      bufStart_ = pos_;
      bufLen_ = FSource->Read(buf_.data(), buf_.size());
      if (bufLen_ == 0) break;
    }
  }
  return done;
}

// Decryption comes after the read because Decrypt works out where the bytes lie from a pos_ that
// has already moved past them. After a short read only the bytes received are decrypted.
size_t TXLSStream::ReadPart(uint8_t* out, size_t count) {
  const size_t n = RawRead(out, count);
  if (FIsEncrypted && n > 0) Decrypt(out, n);
  return n;
}

size_t TXLSStream::ReadSlow(void* buf, size_t count) {
  if (count == 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  return FReadCONTINUEActive ? ReadContinued(out, count) : ReadPart(out, count);
}

// Reads data that may run on into following records, stepping over their headers. FReadCONTINUEPos
// is the offset within the current record's data, and a record that is continued is taken to hold
// exactly MaxRecordData bytes. Starting 10 bytes before that limit, a read of 30 takes 10, passes
// a header, takes 20 and leaves the offset at 20.
size_t TXLSStream::ReadContinued(uint8_t* out, size_t count) {
  if (FReadCONTINUEPos + count <= MaxRecordData) {
    const size_t n = ReadPart(out, count);
    FReadCONTINUEPos += static_cast<uint32_t>(n);
    return n;
  }
  size_t total = 0;
  size_t last = 0;
  for (;;) {
    // This is 0 when the previous read stopped exactly at the limit. The next header is therefore
    // consumed only once more data is asked for, and a record that ends there needs no
    // continuation.
    const size_t want = std::min<size_t>(MaxRecordData - FReadCONTINUEPos, count - total);
    const size_t n = ReadPart(out + total, want);
    total += n;
    last = n;
    FReadCONTINUEPos = 0;
    if (n < want || total == count) break;  // end of stream, or done
    TBIFFHeader h;
    if (ReadHeader(h) < 4) break;
    switch (h.RecID) {
      case 0x003C:  // CONTINUE
      case 0x00EB:  // MSODRAWINGGROUP
      case 0x1066:
        break;
      case 0x0866:  // HFPicture: its 14-byte future-record header is not data
        Seek(14, 1);
        break;
      default:
        throw Error("CONTINUE record is missing");
    }
  }
  // Only the last part lies in the record now current, so its size is the new offset.
  FReadCONTINUEPos = static_cast<uint32_t>(last);
  return total;
}

size_t TXLSStream::ReadUnencrypted(void* buf, size_t count) {
  FlagGuard plain(FIsEncrypted, false);
  return Read(buf, count);
}

size_t TXLSStream::ReadUnencryptedSync(void* buf, size_t count) {
  // The key stream is tied to stream positions, so the bytes skipped here
  // are accounted for by the next decryption.
  return ReadUnencrypted(buf, count);
}

// Continuation is switched off so that the four header bytes neither count towards
// FReadCONTINUEPos nor set off a search for a further record.
size_t TXLSStream::ReadHeaderSlow(TBIFFHeader& header) {
  FlagGuard noContinue(FReadCONTINUEActive, false);
  return ReadOtherHeader(header);
}

// Record headers are stored plain even in an encrypted workbook. An incomplete header gives type
// and length 0, so callers tell the end of the stream by a result below 4.
size_t TXLSStream::ReadOtherHeader(TBIFFHeader& header) {
  FlagGuard plain(FIsEncrypted, false);
  uint8_t b[4] = {};
  const size_t n = Read(b, 4);
  header.RecID = n == 4 ? LE16(b) : 0;
  header.Length = n == 4 ? LE16(b + 2) : 0;
  // The XOR cipher needs this length to find its place in the key array, so the header must be
  // read before the record's data.
  FRecordLength = header.Length;
  return n;
}

// Goes through RawRead and puts pos_ back, so neither FRecordLength nor the continuation offset
// changes. The result is 0 when fewer than 4 bytes remain.
uint16_t TXLSStream::PeekHeader() {
  const uint64_t at = pos_;
  uint8_t b[4];
  const size_t n = RawRead(b, 4);
  pos_ = at;
  return n == 4 ? LE16(b) : 0;
}

// Origin 0 is the start, 1 the current position and any other value the end. The result is clamped
// to the stream, so a seek past either end stops there without an error. The buffer is kept, and a
// move within its window costs no new read.
uint64_t TXLSStream::Seek(int64_t offset, int origin) {
  const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : static_cast<int64_t>(FStreamSize);
  int64_t p = base + offset;
  if (p < 0) p = 0;
  pos_ = std::min<uint64_t>(static_cast<uint64_t>(p), FStreamSize);
  return pos_;
}

// Call this with the stream at the first data byte of a record, as the offset starts from 0.
// Continued reads cannot be nested.
void TXLSStream::BeginCONTINUERead() {
  if (FReadCONTINUEActive) throw Error("CONTINUE read active");
  FReadCONTINUEActive = true;
  FReadCONTINUEPos = 0;
}

// ---------------------------------------------------------------------------
// Decryption

TXLSStream::TFilePass TXLSStream::FilePassKind(const uint8_t* filepass, size_t len) const {
  ByteCursor c(filepass, len);
  // Before Excel 97 the record has no type field and consists of just the XOR key and verifier, 4
  // bytes. From Excel 97 on the type comes first, which makes it 6.
  if (FFileVersion < xvExcel97) return len >= 4 ? TFilePass::Xor : TFilePass::TooShort;
  const uint16_t type = c.u16();
  if (!c.ok()) return TFilePass::TooShort;
  if (type == 0) return len >= 6 ? TFilePass::Xor : TFilePass::TooShort;
  if (type != 1) return TFilePass::Unknown;
  const uint16_t major = c.u16();
  const uint16_t minor = c.u16();
  // A record too short for the version fields also falls through to RC4, where the length check
  // rejects it.
  if (c.ok() && major >= 2 && major <= 4 && minor == 2) return TFilePass::CryptoApi;
  // Every other version is taken as RC4 (1.1), whose check then decides.
  return TFilePass::Rc4;
}

// False covers a wrong password as well as a short or unknown FILEPASS record. In each case the
// current decryption state is left as it was.
bool TXLSStream::SetReadDecrypt(const uint8_t* filepass, size_t len, std::u16string_view password) {
  if (!filepass) return false;
  switch (FilePassKind(filepass, len)) {
    case TFilePass::Rc4: return SetReadDecryptRc4(filepass, len, password);
    case TFilePass::CryptoApi: return SetReadDecryptCryptoApi(filepass, len, password);
    case TFilePass::Xor: return SetReadDecryptXor(filepass, len, password);
    default: return false;
  }
}

bool TXLSStream::SetReadDecryptRc4(const uint8_t* filepass, size_t len, std::u16string_view password) {
  if (!filepass || len < kFilePassSize) return false;
  const uint8_t* salt = filepass + 6;
  const uint8_t* verifier = filepass + 22;
  const uint8_t* verifierHash = filepass + 38;

  // Characters after the 31st are ignored, and the rest are hashed as UTF-16 in little-endian
  // order.
  const size_t chars = std::min(password.size(), kMaxPasswordChars);
  uint8_t pw[2 * kMaxPasswordChars];
  for (size_t i = 0; i < chars; ++i) {
    pw[2 * i] = static_cast<uint8_t>(password[i]);
    pw[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
  }
  uint8_t h0[MD5_DIGEST_SIZE];
  Md5(pw, 2 * chars, h0);
  std::memset(pw, 0, sizeof pw);

  md5_ctx ctx;
  md5_init(&ctx);
  // The 5 leading bytes of the password hash and the 16-byte salt are hashed 16 times over, 336
  // bytes in all. The first 5 bytes of the result become the key base.
  for (int i = 0; i < 16; ++i) {
    md5_update(&ctx, 5, h0);
    md5_update(&ctx, 16, salt);
  }
  uint8_t h1[MD5_DIGEST_SIZE];
  md5_digest(&ctx, MD5_DIGEST_SIZE, h1);
  std::array<uint8_t, 5> base;
  std::memcpy(base.data(), h1, 5);

  arcfour_ctx rc4;
  {
    // This is the key BlockKey gives for block 0, built locally so that no member changes before
    // the password has proved right.
    uint8_t in[9];
    std::memcpy(in, base.data(), 5);
    std::memset(in + 5, 0, 4);
    uint8_t key[MD5_DIGEST_SIZE];
    Md5(in, sizeof in, key);
    arcfour_set_key(&rc4, sizeof key, key);
    WipeBytes(key, sizeof key);
  }
  uint8_t v[16], vh[16], check[MD5_DIGEST_SIZE];
  // Both calls share one key stream: the verifier uses its first 16 bytes and the hash the next
  // 16, so their order matters. The password is right when the MD5 of the decrypted verifier
  // equals the decrypted hash.
  arcfour_crypt(&rc4, 16, v, verifier);
  arcfour_crypt(&rc4, 16, vh, verifierHash);
  Md5(v, sizeof v, check);
  const bool right = std::memcmp(check, vh, sizeof vh) == 0;
  std::memset(h0, 0, sizeof h0);
  std::memset(h1, 0, sizeof h1);
  if (!right) return false;

  std::memcpy(FKeyBase.data(), base.data(), base.size());
  FKeyBaseBytes = base.size();
  FKeyBytes = 16;
  FCipher = TCipher::Rc4;
  FIsEncrypted = true;
  // Forces SyncKeyStream to key for the block at pos_, whatever block an earlier key was for.
  FNextReKeyBlock = -1;
  SyncKeyStream(pos_);
  return true;
}

// CryptoAPI RC4: type and version (6 bytes), flags, header size, the
// header (flags, size extra, algorithm, hash algorithm, key size in bits,
// provider, two reserved fields, provider name), then the verifier: salt
// size, salt, encrypted verifier, verifier hash size, encrypted hash.
bool TXLSStream::SetReadDecryptCryptoApi(const uint8_t* filepass, size_t len, std::u16string_view password) {
  ByteCursor c(filepass, len);
  c.skip(6);
  c.u32();  // flags
  const uint32_t headerSize = c.u32();
  // The 20 bytes are the five 4-byte fields from the flags to the key size; the rest of the header
  // is stepped over unread. Limiting h to the header keeps its reads out of the verifier that
  // follows.
  if (!c.ok() || headerSize < 20 || headerSize > c.remaining()) return false;
  ByteCursor h(c.here(), headerSize);
  c.skip(headerSize);
  h.skip(8);
  const uint32_t algId = h.u32();
  const uint32_t algIdHash = h.u32();
  uint32_t keyBits = h.u32();
  if (!h.ok() || (algId != 0 && algId != 0x6801) || (algIdHash != 0 && algIdHash != 0x8004)) return false;
  // A key size of 0 stands for 40 bits. Accepted sizes are whole bytes from 5 to 16.
  if (keyBits == 0) keyBits = 40;
  if (keyBits < 40 || keyBits > 128 || keyBits % 8 != 0) return false;
  const uint32_t saltSize = c.u32();
  if (!c.ok() || saltSize != 16 || !c.has(16 + 16 + 4)) return false;
  const uint8_t* salt = c.here();
  c.skip(16);
  const uint8_t* verifier = c.here();
  c.skip(16);
  const uint32_t hashSize = c.u32();
  if (hashSize != 20 || !c.has(20)) return false;
  const uint8_t* verifierHash = c.here();

  // H0 = SHA-1(salt + password); the key of block b is SHA-1(H0 + LE32(b)).
  const TSecretBytes pw = PasswordBytes(password);
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, 16, salt);
  sha1_update(&ctx, pw.size(), pw.data());
  std::array<uint8_t, 20> base;
  sha1_digest(&ctx, SHA1_DIGEST_SIZE, base.data());
  WipeBytes(&ctx, sizeof ctx);

  // BlockKey takes its input from the members, so they are set before the password is checked and
  // put back if it turns out wrong.
  const TCipher savedCipher = FCipher;
  const auto savedBase = FKeyBase;
  const size_t savedBaseBytes = FKeyBaseBytes, savedKeyBytes = FKeyBytes;
  FCipher = TCipher::CryptoApi;
  FKeyBase = base;
  FKeyBaseBytes = 20;
  FKeyBytes = keyBits / 8;
  arcfour_ctx rc4;
  BlockKey(0, rc4);
  uint8_t v[16], vh[20], check[SHA1_DIGEST_SIZE];
  arcfour_crypt(&rc4, 16, v, verifier);
  arcfour_crypt(&rc4, 20, vh, verifierHash);
  Sha1(v, sizeof v, check);
  const bool right = std::memcmp(check, vh, sizeof vh) == 0;
  WipeBytes(&rc4, sizeof rc4);
  WipeBytes(base.data(), base.size());
  if (!right) {
    FCipher = savedCipher;
    FKeyBase = savedBase;
    FKeyBaseBytes = savedBaseBytes;
    FKeyBytes = savedKeyBytes;
    return false;
  }
  FIsEncrypted = true;
  FNextReKeyBlock = -1;
  SyncKeyStream(pos_);
  return true;
}

// XOR obfuscation: (type,) key, verifier.
bool TXLSStream::SetReadDecryptXor(const uint8_t* filepass, size_t len, std::u16string_view password) {
  ByteCursor c(filepass, len);
  if (FFileVersion >= xvExcel97) c.skip(2);
  const uint16_t key = c.u16();
  const uint16_t verifier = c.u16();
  if (!c.ok()) return false;
  const std::vector<uint8_t> pw = XorPasswordBytes(password);
  // An empty converted password is refused before its verifier is compared.
  if (pw.empty() || XorPasswordVerifier(pw) != verifier) return false;
  FXorArray = XorObfuscationArray(pw, key);
  FCipher = TCipher::Xor;
  FIsEncrypted = true;
  return true;
}

// Leaves the key stream at the first byte of the block, so FKeyPos for block 3 is 3072.
void TXLSStream::ReKey(uint32_t block) {
  BlockKey(block, FRC4Key);
  FNextReKeyBlock = block;
  FKeyPos = static_cast<uint64_t>(block) * kKeyBlock;
}

// RC4 cannot jump ahead, so key bytes are used up by encrypting scratch data whose result is
// thrown away.
void TXLSStream::Discard(size_t n) {
  uint8_t scratch[256];
  while (n > 0) {
    const size_t k = std::min(n, sizeof scratch);
    arcfour_crypt(&FRC4Key, k, scratch, scratch);
    n -= k;
  }
}

// Brings the key stream to stream position pos: the key byte of position p
// is byte p mod 1024 of the key stream of block p / 1024.
void TXLSStream::SyncKeyStream(uint64_t pos) {
  const int64_t block = static_cast<int64_t>(pos / kKeyBlock);
  // The key stream only runs forwards, so going back within a block also means starting that block
  // again. For position 2500, block 2 is keyed at 2048 and 452 bytes are discarded; moving on to
  // 2600 then discards just 100 more.
  if (block != FNextReKeyBlock || pos < FKeyPos) ReKey(static_cast<uint32_t>(block));
  Discard(static_cast<size_t>(pos - FKeyPos));
  FKeyPos = pos;
}

// Decrypts in place the count bytes that end at pos_, so it must run straight after the read that
// fetched them.
void TXLSStream::Decrypt(uint8_t* buf, size_t count) {
  if (count > pos_) count = static_cast<size_t>(pos_);
  if (FCipher == TCipher::Xor) {
    if (!FIsEncrypted) return;
    // The array index depends on the stream position plus the record's length: at position 100 in
    // a record of 20 bytes, the byte uses entry 120 mod 16 = 8. Each byte is rotated left by 3
    // bits before the XOR.
    uint64_t p = pos_ - count + FRecordLength;
    for (size_t i = 0; i < count; ++i, ++p) {
      const uint8_t r = static_cast<uint8_t>((buf[i] << 3) | (buf[i] >> 5));
      buf[i] = static_cast<uint8_t>(r ^ FXorArray[p % 16]);
    }
    return;
  }
  if (count == 0 || FNextReKeyBlock < 0) return;  // no key yet
  SyncKeyStream(pos_ - count);
  // Works block by block: 100 bytes from position 950 take 74 from block 0, then a new key, then
  // 26 from block 1.
  while (count > 0) {
    const uint64_t blockEnd = (FKeyPos / kKeyBlock + 1) * kKeyBlock;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, blockEnd - FKeyPos));
    arcfour_crypt(&FRC4Key, n, buf, buf);
    buf += n;
    count -= n;
    FKeyPos += n;
    // When the data ends exactly on a block boundary no new key is made here; the next
    // SyncKeyStream sees the changed block number and does it.
    if (count > 0) ReKey(static_cast<uint32_t>(FKeyPos / kKeyBlock));
  }
}

}  // namespace rc
