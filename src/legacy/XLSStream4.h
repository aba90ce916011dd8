// The byte source of the legacy reader: opens a legacy workbook (a compound
// document with a "Workbook" or "Book" stream, or a plain BIFF2-4 file) and
// hands out its record stream: headers, record data, continuation-aware
// reads of drawing records, and decryption once a FILEPASS password has
// been accepted (RC4, CryptoAPI RC4, XOR obfuscation).
#pragma once

#include <nettle/arcfour.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CompoundFile.h"
#include "platform/Stream.h"
#include "workbook/ExcelVersion.h"

namespace rc {

// The 4-byte header in front of every record.
struct TBIFFHeader {
  uint16_t RecID = 0;
  uint16_t Length = 0;
};

class TXLSStream {
 public:
  // Full size of a BIFF8 record's data; continuation-aware reads take the
  // record boundary here.
  static constexpr uint32_t MaxRecordData = kMaxRecordDataBIFF8;

  TXLSStream();
  ~TXLSStream();
  TXLSStream(const TXLSStream&) = delete;
  TXLSStream& operator=(const TXLSStream&) = delete;

  // Opens a workbook file read-only: a compound document gives xvExcel97
  // ("Workbook" stream) or xvExcel50 ("Book" stream); a plain file starting
  // with a BIFF2/3/4 BOF gives xvExcel21/30/40. Anything else raises "The
  // file is not an Excel workbook"; a file that cannot be opened raises
  // "Cannot open file "<path>". <reason>".
  TExcelVersion OpenStorageRead(const std::u16string& path);
  // The same over a stream held in memory or elsewhere; the stream is
  // borrowed and must outlive this object (or the next CloseStorage).
  TExcelVersion OpenStorageRead(Stream& source);
  void CloseStorage();

  // Reads up to count bytes at the current position; fewer only at the end
  // of the stream. Decrypts when encryption is on; continuation-aware while
  // that mode is on.
  size_t Read(void* buf, size_t count) {
    if (!FReadCONTINUEActive && !FIsEncrypted && Buffered(count)) return TakeBuffered(buf, count);
    return ReadSlow(buf, count);
  }
  // The next count bytes where the read-ahead buffer holds them, without
  // copying; the position moves past them. nullptr (nothing moved) when
  // they are not all buffered, when decryption or continuation-aware
  // reading is on, or when count is 0: the caller then uses Read. The
  // pointer stays valid until the next read, peek or seek.
  const uint8_t* ReadView(size_t count) {
    if (FReadCONTINUEActive || FIsEncrypted || !Buffered(count)) return nullptr;
    const uint8_t* p = buf_.data() + (pos_ - bufStart_);
    pos_ += count;
    return p;
  }
  // Read with decryption suspended (the bytes are taken as stored).
  size_t ReadUnencrypted(void* buf, size_t count);
  // ReadUnencrypted of bytes that are stored in plain but occupy key-stream
  // positions (a BOF record).
  size_t ReadUnencryptedSync(void* buf, size_t count);
  // Reads a record header, never decrypted, with continuation-aware reading
  // suspended; returns the bytes read (4 unless the stream has ended).
  size_t ReadHeader(TBIFFHeader& header) {
    if (Buffered(4)) {  // headers are never encrypted
      const uint8_t* p = buf_.data() + (pos_ - bufStart_);
      header.RecID = static_cast<uint16_t>(p[0] | (p[1] << 8));
      header.Length = static_cast<uint16_t>(p[2] | (p[3] << 8));
      FRecordLength = header.Length;
      pos_ += 4;
      return 4;
    }
    return ReadHeaderSlow(header);
  }
  // As ReadHeader, but continuation-aware reading stays as it is.
  size_t ReadOtherHeader(TBIFFHeader& header);
  // Type of the next record without moving; 0 at the end of the stream.
  uint16_t PeekHeader();

  // origin 0 = from the start, 1 = from the current position, 2 = from the
  // end; clamped to 0 .. Size(). Returns the new position.
  uint64_t Seek(int64_t offset, int origin);
  uint64_t Pos() const { return pos_; }
  uint64_t Size() const { return FStreamSize; }

  // Continuation-aware reading of drawing records.
  void BeginCONTINUERead();  // "CONTINUE read active" when already on
  void ResetCONTINUERead() { FReadCONTINUEPos = 0; }
  void EndCONTINUERead() {
    FReadCONTINUEActive = false;
    FReadCONTINUEPos = 0;
  }
  bool ReadCONTINUEActive() const { return FReadCONTINUEActive; }

  // What a FILEPASS record's data declares: CryptoAPI RC4 (type 1, version
  // 2.2, 3.2 or 4.2), RC4 (type 1, any other version: 1.1 and 54 bytes when
  // sound), XOR obfuscation (type 0; before BIFF8 the record holds only key
  // and verifier), another type, or too few bytes to tell.
  enum class TFilePass { Rc4, CryptoApi, Xor, Unknown, TooShort };
  TFilePass FilePassKind(const uint8_t* filepass, size_t len) const;
  // Checks password against the FILEPASS record data. When right, turns
  // decryption on from the current position and returns true; otherwise
  // changes nothing and returns false. RC4 counts the first 31 characters
  // of the password, XOR obfuscation the first 15.
  bool SetReadDecrypt(const uint8_t* filepass, size_t len, std::u16string_view password);
  // Decrypts in place the count bytes that end at the current position.
  void Decrypt(uint8_t* buf, size_t count);
  bool IsEncrypted() const { return FIsEncrypted; }

  TExcelVersion FileVersion() const { return FFileVersion; }

 private:
  TExcelVersion OpenSource(Stream& source);
  // Are the next count bytes in the read-ahead buffer?
  bool Buffered(size_t count) const {
    return count != 0 && pos_ >= bufStart_ && pos_ - bufStart_ <= bufLen_ && count <= bufLen_ - (pos_ - bufStart_);
  }
  size_t TakeBuffered(void* buf, size_t count) {
    std::memcpy(buf, buf_.data() + (pos_ - bufStart_), count);
    pos_ += count;
    return count;
  }
  size_t ReadSlow(void* buf, size_t count);
  size_t ReadHeaderSlow(TBIFFHeader& header);
  size_t RawRead(uint8_t* out, size_t count);
  size_t ReadPart(uint8_t* out, size_t count);  // raw read + decryption
  size_t ReadContinued(uint8_t* out, size_t count);
  void ReKey(uint32_t block);
  void SyncKeyStream(uint64_t pos);
  void Discard(size_t n);

  // Owners (any may be null): the file, the compound document over it, the
  // workbook stream inside it.
  std::unique_ptr<Stream> FFile;
  std::unique_ptr<TCompoundFile> FStorage;
  std::unique_ptr<Stream> FOleStream;
  Stream* FSource = nullptr;  // what records are read from

  TExcelVersion FFileVersion = xvNone;
  uint64_t FStreamSize = 0;
  uint64_t pos_ = 0;

  // Read-ahead buffer over FSource: bytes [bufStart_, bufStart_ + bufLen_).
  std::vector<uint8_t> buf_;
  uint64_t bufStart_ = 0;
  size_t bufLen_ = 0;

  bool FReadCONTINUEActive = false;
  uint32_t FReadCONTINUEPos = 0;

  bool SetReadDecryptRc4(const uint8_t* filepass, size_t len, std::u16string_view password);
  bool SetReadDecryptCryptoApi(const uint8_t* filepass, size_t len, std::u16string_view password);
  bool SetReadDecryptXor(const uint8_t* filepass, size_t len, std::u16string_view password);
  void BlockKey(uint32_t block, arcfour_ctx& rc4) const;

  // Decryption. RC4: the key of block b is MD5(FKeyBase + LE32(b)),
  // FKeyBase being the first 5 bytes of the intermediate key. CryptoAPI:
  // SHA-1(FKeyBase + LE32(b)), cut to FKeyBytes (a 40-bit key padded with
  // zeros to 16 bytes). FRC4Key serves block FNextReKeyBlock; its next key
  // byte belongs to stream position FKeyPos. XOR: the byte at stream
  // position p of a record of n bytes is obfuscated with FXorArray[(p + n)
  // mod 16]; FRecordLength is the length of the record last begun.
  enum class TCipher { Rc4, CryptoApi, Xor };
  bool FIsEncrypted = false;
  TCipher FCipher = TCipher::Rc4;
  std::array<uint8_t, 20> FKeyBase{};
  size_t FKeyBaseBytes = 5;
  size_t FKeyBytes = 16;
  std::array<uint8_t, 16> FXorArray{};
  uint16_t FRecordLength = 0;
  arcfour_ctx FRC4Key{};
  int64_t FNextReKeyBlock = -1;
  uint64_t FKeyPos = 0;
};

}  // namespace rc
