// Hostile workbooks built for the limits tests: ZIP packages whose members
// inflate to far more than the package holds. A member is a list of pieces,
// each a text repeated many times; each piece is deflated once, ending in a
// full flush (which leaves no history behind), so its compressed bytes may
// simply be written again for every repetition. A gigabyte member thus
// costs a few megabytes of file and no gigabyte in the test.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc::limits {

struct Piece {
  std::string text;
  uint64_t times = 1;
};

struct HostileMember {
  std::string name;
  std::vector<Piece> pieces;
};

inline void Le16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Le32(std::string& s, uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}

// The raw deflate bytes of text from a fresh stream, ended by a full flush.
inline std::string DeflateFlushed(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FULL_FLUSH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A package written member by member to a file: each member's local
// header, its deflated bytes as the caller writes them, and its central
// record; Finish writes the end record. Sizes must fit 32 bits.
class ZipFileWriter {
 public:
  explicit ZipFileWriter(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {
    if (!f_) throw std::runtime_error("cannot write " + path);
  }
  ~ZipFileWriter() {
    if (f_) std::fclose(f_);
  }
  ZipFileWriter(const ZipFileWriter&) = delete;
  ZipFileWriter& operator=(const ZipFileWriter&) = delete;

  void Put(const std::string& s) {
    if (std::fwrite(s.data(), 1, s.size(), f_) != s.size()) throw std::runtime_error("write failed");
    offset_ += s.size();
  }
  // A deflated member of the given CRC and sizes; body writes its bytes
  // through Put.
  void Member(const std::string& name, uLong crc, uint64_t csize, uint64_t usize, const std::function<void()>& body) {
    if (csize > UINT32_MAX || usize > UINT32_MAX) throw std::runtime_error("member too large for 32 bits");
    const uint32_t at = static_cast<uint32_t>(offset_);
    std::string h;
    Le32(h, 0x04034B50), Le16(h, 20), Le16(h, 0), Le16(h, 8), Le32(h, 0), Le32(h, static_cast<uint32_t>(crc));
    Le32(h, static_cast<uint32_t>(csize)), Le32(h, static_cast<uint32_t>(usize));
    Le16(h, static_cast<uint32_t>(name.size())), Le16(h, 0);
    Put(h + name);
    body();
    Le32(dir_, 0x02014B50), Le16(dir_, 20), Le16(dir_, 20), Le16(dir_, 0), Le16(dir_, 8), Le32(dir_, 0);
    Le32(dir_, static_cast<uint32_t>(crc)), Le32(dir_, static_cast<uint32_t>(csize));
    Le32(dir_, static_cast<uint32_t>(usize));
    Le16(dir_, static_cast<uint32_t>(name.size())), Le16(dir_, 0), Le16(dir_, 0), Le16(dir_, 0), Le16(dir_, 0);
    Le32(dir_, 0), Le32(dir_, at);
    dir_ += name;
    ++count_;
  }
  void Finish() {
    const uint32_t dirAt = static_cast<uint32_t>(offset_);
    std::string end = dir_;
    Le32(end, 0x06054B50), Le16(end, 0), Le16(end, 0);
    Le16(end, count_), Le16(end, count_);
    Le32(end, static_cast<uint32_t>(dir_.size())), Le32(end, dirAt), Le16(end, 0);
    Put(end);
    FILE* f = f_;
    f_ = nullptr;
    if (std::fclose(f) != 0) throw std::runtime_error("close failed");
  }

 private:
  FILE* f_;
  uint64_t offset_ = 0;
  std::string dir_;
  uint32_t count_ = 0;
};

// Writes the package to path; the members' sizes must fit 32 bits.
inline void WriteHostileZip(const std::string& path, const std::vector<HostileMember>& members) {
  ZipFileWriter zip(path);
  for (const HostileMember& m : members) {
    std::vector<std::string> packed;
    uint64_t csize = 2, usize = 0;  // the final empty block: 03 00
    uLong crc = crc32(0, nullptr, 0);
    for (const Piece& p : m.pieces) {
      packed.push_back(DeflateFlushed(p.text));
      const uLong one = crc32(0, reinterpret_cast<const Bytef*>(p.text.data()), static_cast<uInt>(p.text.size()));
      for (uint64_t i = 0; i < p.times; ++i) crc = crc32_combine(crc, one, static_cast<z_off_t>(p.text.size()));
      csize += packed.back().size() * p.times;
      usize += p.text.size() * p.times;
    }
    zip.Member(m.name, crc, csize, usize, [&] {
      for (size_t i = 0; i < m.pieces.size(); ++i)
        for (uint64_t k = 0; k < m.pieces[i].times; ++k) zip.Put(packed[i]);
      zip.Put(std::string("\x03\x00", 2));
    });
  }
  zip.Finish();
}

// A member whose text is made by a generator, called twice (once for its
// CRC and size, once to deflate it): large members of varying text are
// streamed, never held whole.
struct GeneratedMember {
  std::string name;
  std::function<void(const std::function<void(const std::string&)>& put)> make;
};

// Writes the package of generated members to path (sizes within 32 bits).
inline void WriteGeneratedZip(const std::string& path, const std::vector<GeneratedMember>& members) {
  ZipFileWriter zip(path);
  for (const GeneratedMember& m : members) {
    uLong crc = crc32(0, nullptr, 0);
    uint64_t usize = 0;
    m.make([&](const std::string& t) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(t.data()), static_cast<uInt>(t.size()));
      usize += t.size();
    });
    std::string packed;
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out(1 << 16, '\0');
    auto pump = [&](const std::string& t, int flush) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(t.data()));
      z.avail_in = static_cast<uInt>(t.size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        packed.append(out.data(), out.size() - z.avail_out);
      } while (z.avail_out == 0);
    };
    m.make([&](const std::string& t) { pump(t, Z_NO_FLUSH); });
    pump(std::string(), Z_FINISH);
    deflateEnd(&z);
    zip.Member(m.name, crc, packed.size(), usize, [&] { zip.Put(packed); });
  }
  zip.Finish();
}

// The members of Workbook(...) as generated members.
inline std::vector<GeneratedMember> Generated(const std::vector<HostileMember>& members) {
  std::vector<GeneratedMember> out;
  for (const HostileMember& m : members)
    out.push_back({m.name, [pieces = m.pieces](const std::function<void(const std::string&)>& put) {
                     for (const Piece& p : pieces)
                       for (uint64_t i = 0; i < p.times; ++i) put(p.text);
                   }});
  return out;
}

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook of the given sheet elements whose first sheet's part is
// xl/worksheets/sheet1.xml, plus the extra members.
inline std::vector<HostileMember> Workbook(std::vector<Piece> sheetElements, std::vector<HostileMember> extra) {
  std::vector<Piece> wb{{"<?xml version=\"1.0\"?><workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" +
                         kRelNs + "\"><sheets>"}};
  for (Piece& p : sheetElements) wb.push_back(std::move(p));
  wb.push_back({"</sheets></workbook>"});
  std::vector<HostileMember> members{
      {"xl/workbook.xml", std::move(wb)},
      {"xl/_rels/workbook.xml.rels",
       {{"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "</Relationships>"}}}};
  for (HostileMember& m : extra) members.push_back(std::move(m));
  return members;
}

inline std::vector<Piece> OneSheetElement() { return {{"<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"}}; }

inline HostileMember Worksheet(std::vector<Piece> sheetData) {
  std::vector<Piece> p{{"<worksheet xmlns=\"" + std::string(kMainNs) + "\"><sheetData>"}};
  for (Piece& x : sheetData) p.push_back(std::move(x));
  p.push_back({"</sheetData></worksheet>"});
  return {"xl/worksheets/sheet1.xml", std::move(p)};
}

}  // namespace rc::limits
