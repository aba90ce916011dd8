// Builds small BIFF record streams for the legacy reader's tests and wraps
// them in a compound document ("Workbook" or "Book" stream).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CfbBuilder.h"

namespace rc::test {

using Bytes = std::vector<uint8_t>;

struct B {
  Bytes b;
  B& u8(unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  B& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  B& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  B& f64(double d) {
    uint64_t x;
    std::memcpy(&x, &d, 8);
    return u32(static_cast<uint32_t>(x)).u32(static_cast<uint32_t>(x >> 32));
  }
  B& raw(const Bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  B& chars(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  B& wide(const std::u16string& s) {
    for (char16_t c : s) u16(c);
    return *this;
  }
  operator Bytes() const { return b; }
};

inline Bytes Rec(uint16_t type, const Bytes& data) {
  Bytes out = B().u16(type).u16(static_cast<unsigned>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// BIFF8 BOF of the given substream kind (0x0005 globals, 0x0010 worksheet,
// 0x0020 chart).
inline Bytes Bof8(uint16_t kind, uint16_t version = 0x0600) {
  return Rec(0x0809, B().u16(version).u16(kind).u16(0x0DBB).u16(0x07CC).u32(0).u32(6));
}
inline Bytes Bof5(uint16_t kind) { return Rec(0x0809, B().u16(0x0500).u16(kind).u16(0x0DBB).u16(0x07CC)); }
inline Bytes Eof() { return Rec(0x000A, {}); }
inline Bytes Boundsheet8(const std::string& name, uint8_t hidden = 0, uint8_t kind = 0) {
  return Rec(0x0085, B().u32(0).u8(hidden).u8(kind).u8(static_cast<unsigned>(name.size())).u8(0).chars(name));
}
inline Bytes Boundsheet5(const std::string& name) {
  return Rec(0x0085, B().u32(0).u8(0).u8(0).u8(static_cast<unsigned>(name.size())).chars(name));
}
inline Bytes Dimensions8(uint32_t r1, uint32_t r2p1, uint16_t c1, uint16_t c2p1) {
  return Rec(0x0200, B().u32(r1).u32(r2p1).u16(c1).u16(c2p1).u16(0));
}
// DIMENSIONS of BIFF2 to BIFF5: first row, last row + 1, first column,
// last column + 1 as u16; from BIFF3 on a reserved u16 follows. BIFF2
// writers use the type 0x0000 or 0x0200.
inline Bytes DimensionsOld(uint16_t type, int biff, uint16_t r1, uint16_t r2p1, uint16_t c1, uint16_t c2p1) {
  B d;
  d.u16(r1).u16(r2p1).u16(c1).u16(c2p1);
  if (biff >= 3) d.u16(0);
  return Rec(type, d);
}
// LABEL with 8-bit characters: BIFF2 (row, column, 3 attribute bytes,
// count byte) or BIFF3 to BIFF5 (row, column, format, count u16).
inline Bytes Label8(int biff, uint16_t row, uint16_t col, const Bytes& chars) {
  const unsigned n = static_cast<unsigned>(chars.size());
  if (biff == 2) return Rec(0x0004, B().u16(row).u16(col).u8(0).u8(0).u8(0).u8(n).raw(chars));
  return Rec(0x0204, B().u16(row).u16(col).u16(15).u16(n).raw(chars));
}
// A plain BIFF2, BIFF3 or BIFF4 worksheet file: BOF, the records, EOF.
inline Bytes PlainSheet(int biff, const Bytes& records) {
  const Bytes bof = biff == 2 ? Rec(0x0009, B().u16(2).u16(0x0010))
                              : Rec(biff == 3 ? 0x0209 : 0x0409, B().u16(0).u16(0x0010).u16(0));
  return Cat({bof, records, Eof()});
}
inline Bytes Number(uint16_t row, uint16_t col, double v) { return Rec(0x0203, B().u16(row).u16(col).u16(15).f64(v)); }
inline Bytes Rk(uint16_t row, uint16_t col, uint32_t rk) { return Rec(0x027E, B().u16(row).u16(col).u16(15).u32(rk)); }
inline Bytes LabelSst(uint16_t row, uint16_t col, uint32_t i) {
  return Rec(0x00FD, B().u16(row).u16(col).u16(15).u32(i));
}
inline Bytes BoolErr(uint16_t row, uint16_t col, uint8_t v, uint8_t isErr) {
  return Rec(0x0205, B().u16(row).u16(col).u16(15).u8(v).u8(isErr));
}
// FORMULA with an 8-byte cached result, option flags and tokens.
inline Bytes Formula(uint16_t row, uint16_t col, const Bytes& result, uint16_t options, const Bytes& tokens) {
  return Rec(0x0006, B()
                         .u16(row)
                         .u16(col)
                         .u16(15)
                         .raw(result)
                         .u16(options)
                         .u32(0)
                         .u16(static_cast<unsigned>(tokens.size()))
                         .raw(tokens));
}
inline Bytes NumResult(double v) { return B().f64(v); }
inline Bytes SpecialResult(uint8_t type, uint8_t value = 0) {
  return B().u8(type).u8(0).u8(value).u8(0).u8(0).u8(0).u8(0xFF).u8(0xFF);
}
// An SST string with 8-bit characters.
inline Bytes Str8(const std::string& s) { return B().u16(static_cast<unsigned>(s.size())).u8(0).chars(s); }

// Globals (BOF, one BOUNDSHEET per sheet name, extra records, EOF), then
// each sheet's substream (BOF, its records, EOF).
inline Bytes Workbook8(const std::vector<std::string>& names, const Bytes& globals,
                       const std::vector<Bytes>& sheets) {
  Bytes out = Bof8(0x0005);
  for (const auto& n : names) out = Cat({out, Boundsheet8(n)});
  out = Cat({out, globals, Eof()});
  for (const auto& s : sheets) out = Cat({out, Bof8(0x0010), s, Eof()});
  return out;
}

inline Bytes InCompound(const Bytes& stream, const std::u16string& name = u"Workbook") {
  return BuildCfb({{name, stream}}).Bytes;
}

}  // namespace rc::test
