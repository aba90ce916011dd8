// Floor: inflating named members of a ZIP package held in memory.
//   bench_floor_inflate MODE FILE MEMBER...
// MODE is one of
//   zlib-whole   zlib, one call into a buffer of the member's declared size
//   zlib-stream  zlib, through one 64 KiB output buffer reused for the member
//   libdeflate   libdeflate, whole into a buffer of the declared size (only
//                when the program was built with libdeflate)
// The file is read whole first (that is the read floor; subtract it to get
// the inflation alone). The central directory gives each member's place and
// sizes; a stored member is copied. Exits 2 with a message on a member that
// is missing, damaged or does not inflate to its declared size.
#include <zlib.h>

#include <cinttypes>
#include <string_view>

#include "FloorCommon.h"
#include "platform/ByteCursor.h"

#ifdef RC_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using rc::bench::Fail;

struct TMember {
  uint16_t Method = 0;
  uint64_t Compressed = 0, Size = 0;
  const uint8_t* Data = nullptr;
};

// Finds a member through the end record and the central directory; every
// offset and size is checked against the bytes present.
TMember FindMember(const std::vector<uint8_t>& zip, std::string_view name) {
  const size_t n = zip.size();
  if (n < 22) Fail("not a ZIP package: too short");
  size_t eocd = SIZE_MAX;
  const size_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
  for (size_t i = n - 22 + 1; i-- > lowest;) {
    if (zip[i] == 0x50 && zip[i + 1] == 0x4b && zip[i + 2] == 0x05 && zip[i + 3] == 0x06) {
      eocd = i;
      break;
    }
  }
  if (eocd == SIZE_MAX) Fail("no ZIP end record");
  rc::ByteCursor e(zip.data() + eocd, n - eocd);
  e.skip(10);
  const uint16_t entries = e.u16();
  const uint32_t cdSize = e.u32(), cdOffset = e.u32();
  if (!e.ok() || cdOffset > n || cdSize > n - cdOffset) Fail("central directory outside the file");
  rc::ByteCursor cd(zip.data() + cdOffset, cdSize);
  for (uint32_t k = 0; k < entries && cd.ok(); ++k) {
    if (cd.u32() != 0x02014b50) Fail("bad central directory entry");
    cd.skip(6);
    const uint16_t method = cd.u16();
    cd.skip(8);
    const uint32_t csize = cd.u32(), usize = cd.u32();
    const uint16_t nameLen = cd.u16(), extraLen = cd.u16(), commentLen = cd.u16();
    cd.skip(8);
    const uint32_t local = cd.u32();
    const uint8_t* nm = cd.bytes(nameLen);
    cd.skip(static_cast<size_t>(extraLen) + commentLen);
    if (!cd.ok()) break;
    if (std::string_view(reinterpret_cast<const char*>(nm), nameLen) != name) continue;
    rc::ByteCursor lh(zip.data(), n);
    lh.seek(local);
    if (lh.u32() != 0x04034b50) Fail("bad local header of " + std::string(name));
    lh.skip(22);
    const uint16_t ln = lh.u16(), lx = lh.u16();
    lh.skip(static_cast<size_t>(ln) + lx);
    const uint8_t* data = lh.bytes(csize);
    if (!lh.ok() || data == nullptr) Fail("member data outside the file: " + std::string(name));
    if (method != 0 && method != 8) Fail("unsupported compression method of " + std::string(name));
    return TMember{method, csize, usize, data};
  }
  Fail("no member " + std::string(name));
}

// A declared size is trusted for a whole-buffer inflater only within the
// deflate format's best ratio (about 1032:1).
void CheckPlausible(const TMember& m, std::string_view name) {
  if (m.Size > (m.Compressed + 1) * 1032) Fail("implausible declared size of " + std::string(name));
}

uint64_t ZlibWhole(const TMember& m, std::string_view name) {
  CheckPlausible(m, name);
  std::vector<uint8_t> out(m.Size);
  if (m.Method == 0) {
    std::memcpy(out.data(), m.Data, m.Size);
    return out.empty() ? 0 : out.back();
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) Fail("inflateInit2 failed");
  z.next_in = const_cast<Bytef*>(m.Data);
  z.avail_in = static_cast<uInt>(m.Compressed);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const uint64_t total = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || total != m.Size) Fail("inflate failed on " + std::string(name));
  return out.empty() ? 0 : out.back();
}

uint64_t ZlibStream(const TMember& m, std::string_view name) {
  static std::vector<uint8_t> buf(64 * 1024);
  uint64_t total = 0, mix = 0;
  if (m.Method == 0) {
    for (uint64_t off = 0; off < m.Size; off += buf.size()) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(buf.size(), m.Size - off));
      std::memcpy(buf.data(), m.Data + off, k);
      mix += buf[k - 1];
    }
    return mix;
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) Fail("inflateInit2 failed");
  z.next_in = const_cast<Bytef*>(m.Data);
  z.avail_in = static_cast<uInt>(m.Compressed);
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = buf.size() - z.avail_out;
    if (got == 0 && rc == Z_OK) break;  // no progress: truncated input
    total += got;
    if (got) mix += buf[got - 1];
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || total != m.Size) Fail("inflate failed on " + std::string(name));
  return mix;
}

#ifdef RC_HAVE_LIBDEFLATE
uint64_t Libdeflate(const TMember& m, std::string_view name) {
  CheckPlausible(m, name);
  std::vector<uint8_t> out(m.Size);
  if (m.Method == 0) {
    std::memcpy(out.data(), m.Data, m.Size);
    return out.empty() ? 0 : out.back();
  }
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) Fail("libdeflate_alloc_decompressor failed");
  size_t actual = 0;
  const libdeflate_result r = libdeflate_deflate_decompress(d, m.Data, m.Compressed, out.data(), out.size(), &actual);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS || actual != m.Size) Fail("libdeflate failed on " + std::string(name));
  return out.empty() ? 0 : out.back();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Fail("usage: bench_floor_inflate zlib-whole|zlib-stream|libdeflate FILE MEMBER...");
  const std::string mode = argv[1];
  uint64_t (*run)(const TMember&, std::string_view) = nullptr;
  if (mode == "zlib-whole") run = ZlibWhole;
  if (mode == "zlib-stream") run = ZlibStream;
#ifdef RC_HAVE_LIBDEFLATE
  if (mode == "libdeflate") run = Libdeflate;
#else
  if (mode == "libdeflate") Fail("built without libdeflate");
#endif
  if (!run) Fail("unknown mode " + mode);
  const std::vector<uint8_t> zip = rc::bench::ReadWholeFile(argv[2]);
  uint64_t inflated = 0, mix = 0;
  for (int i = 3; i < argc; ++i) {
    const TMember m = FindMember(zip, argv[i]);
    mix += run(m, argv[i]);
    inflated += m.Size;
  }
  std::printf("mode=%s inflated=%" PRIu64 " mix=%" PRIu64 "\n", mode.c_str(), inflated, mix);
  return 0;
}
