// A small ZIP writer for byte-built packages in the tests: members stored
// or deflated (raw deflate), with an optional lying uncompressed size.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rc::testzip {

// Builds a whole ZIP archive in memory. Zip appends each member's local header and body to one
// string while collecting its central directory entry in another, then joins the two and closes
// with the end record.
struct Member {
  std::string name;
  std::string data;
  uint16_t method = 8;
  // Changes only the size field in both headers; the CRC and compressed size still describe the
  // real data.
  int64_t declared = -1;  // uncompressed size to declare; -1: the real one
};

inline void P16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x04034B50 is written as the bytes 50 4B 03 04.
inline void P32(std::string& s, uint32_t v) {
  P16(s, v & 0xFFFF);
  P16(s, v >> 16);
}

inline std::string RawDeflate(const std::string& in) {
  z_stream z{};
  // Negative window bits leave out the zlib header and trailer, which ZIP's method 8 does not
  // allow.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets the single Z_FINISH call below complete the stream.
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline void P64(std::string& s, uint64_t v) {
  P32(s, static_cast<uint32_t>(v));
  P32(s, static_cast<uint32_t>(v >> 32));
}

// How the package's records are written: plain 32-bit ones, or in the
// ZIP64 form some writers use even for small files (all-ones sizes and
// offsets with their values in ZIP64 extra fields, a ZIP64 end record and
// its locator before an end record of all-ones counts).
enum class Form { Plain, Zip64 };

inline std::string Zip(const std::vector<Member>& members, Form form = Form::Plain) {
  const bool z64 = form == Form::Zip64;
  std::string out, cd;
  for (const Member& m : members) {
    const std::string body = m.method == 8 ? RawDeflate(m.data) : m.data;
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    const uint32_t usize = m.declared >= 0 ? static_cast<uint32_t>(m.declared) : static_cast<uint32_t>(m.data.size());
    const uint32_t csize = static_cast<uint32_t>(body.size());
    const uint32_t offset = static_cast<uint32_t>(out.size());
    std::string localExtra, centralExtra;
    if (z64) {
      P16(localExtra, 1), P16(localExtra, 16), P64(localExtra, usize), P64(localExtra, csize);
      P16(centralExtra, 1), P16(centralExtra, 24), P64(centralExtra, usize), P64(centralExtra, csize);
      P64(centralExtra, offset);
    }
    P32(out, 0x04034B50);
    P16(out, z64 ? 45 : 20), P16(out, 0), P16(out, m.method), P32(out, 0), P32(out, crc);
    P32(out, z64 ? 0xFFFFFFFF : csize), P32(out, z64 ? 0xFFFFFFFF : usize);
    P16(out, static_cast<uint32_t>(m.name.size())), P16(out, static_cast<uint32_t>(localExtra.size()));
    out += m.name;
    out += localExtra;
    out += body;
    P32(cd, 0x02014B50);
    P16(cd, z64 ? 45 : 20), P16(cd, z64 ? 45 : 20), P16(cd, 0), P16(cd, m.method), P32(cd, 0), P32(cd, crc);
    P32(cd, z64 ? 0xFFFFFFFF : csize), P32(cd, z64 ? 0xFFFFFFFF : usize);
    P16(cd, static_cast<uint32_t>(m.name.size())), P16(cd, static_cast<uint32_t>(centralExtra.size())), P16(cd, 0);
    P16(cd, 0), P16(cd, 0);
    P32(cd, 0), P32(cd, z64 ? 0xFFFFFFFF : offset);
    cd += m.name;
    cd += centralExtra;
  }
  const uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out += cd;
  if (z64) {
    const uint64_t recordAt = out.size();
    P32(out, 0x06064B50);
    P64(out, 44), P16(out, 45), P16(out, 45), P32(out, 0), P32(out, 0);
    P64(out, members.size()), P64(out, members.size()), P64(out, cd.size()), P64(out, cdOffset);
    P32(out, 0x07064B50);
    P32(out, 0), P64(out, recordAt), P32(out, 1);
  }
  const uint32_t count = z64 ? 0xFFFF : static_cast<uint32_t>(members.size());
  P32(out, 0x06054B50);
  P16(out, 0), P16(out, 0), P16(out, count), P16(out, count);
  P32(out, z64 ? 0xFFFFFFFF : static_cast<uint32_t>(cd.size())), P32(out, z64 ? 0xFFFFFFFF : cdOffset), P16(out, 0);
  return out;
}

// A package of one worksheet part: the least a reader opens (content
// types, the package's and the workbook's relationships, one sheet "S1").
inline std::string OneSheetPackage(const std::string& sheetXml) {
  return Zip(
      {Member{"[Content_Types].xml",
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
       Member{"_rels/.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
              "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
       Member{"xl/workbook.xml",
              "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
              "<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       Member{"xl/_rels/workbook.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
              "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       Member{"xl/worksheets/sheet1.xml", sheetXml}});
}

// A one-sheet roster of rows rows of inline texts, each the name 张三, the
// same ID number (so every row after the first repeats it) and the mobile
// mobilePrefix followed by the row number: large and faulty everywhere.
inline std::string RepeatedRowsPackage(int rows, const std::string& mobilePrefix) {
  std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>张三</t></is></c><c r=\"B" + n +
             "\" t=\"inlineStr\"><is><t>11010119900101123X</t></is></c><c r=\"C" + n + "\"><v>" + mobilePrefix + n +
             "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  return OneSheetPackage(sheet);
}

}  // namespace rc::testzip
