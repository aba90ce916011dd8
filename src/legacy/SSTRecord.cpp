#include "legacy/SSTRecord.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Error.h"

namespace rc {

namespace {

constexpr uint16_t kCONTINUE = 0x003C;

[[noreturn]] void MissingContinue() { throw Error("CONTINUE record is missing in SST"); }

bool AllowedOption(uint8_t o) {
  switch (o) {
    case 0x00: case 0x01: case 0x04: case 0x05: case 0x08: case 0x09: case 0x0C: case 0x0D: return true;
    default: return false;
  }
}

// Reusable buffers of one string.
struct StringParts {
  std::vector<uint8_t> head, narrow, runsRaw, phonetic, wideBytes;
  std::u16string wide;
  std::vector<TFontRun> runs;
  // Plain strings that lie whole in a record, added to the table many at a
  // time (their texts stay in the record's bytes meanwhile: the batch is
  // added before the next record is read).
  std::vector<TSST2::TPlainRead> plain;
};

constexpr size_t kPlainBatch = 256;

void AddPlain(TSST2& sst, StringParts& p) {
  sst.AddReads(p.plain.data(), p.plain.size());
  p.plain.clear();
}

// A cursor over the data of the SST record, then of each CONTINUE record in
// turn, as the stream gives them. Only the current record's bytes are held,
// where the stream buffers them (only decrypted or unbuffered records are
// copied); reads never reach past them.
class StreamRecords {
 public:
  StreamRecords(TXLSStream& s, uint16_t length, TSST2& sst, StringParts& parts) : s_(s), sst_(sst), parts_(parts) {
    Load(length);
  }

  uint64_t End() const { return end_; }
  size_t Remaining() const { return size_ - at_; }

  // Moves on to the next record when it is a CONTINUE; false otherwise (or
  // at the end of the stream), the stream left where it is.
  bool NextContinue() {
    // The batch's texts lie in the record being left.
    AddPlain(sst_, parts_);
    if (s_.PeekHeader() != kCONTINUE) return false;
    TBIFFHeader h;
    s_.ReadHeader(h);
    Load(h.Length);
    return true;
  }
  void NeedContinue() {
    if (!NextContinue()) MissingContinue();
  }

  // n bytes that may go on in the following CONTINUE records with no
  // option byte between (string headers, runs, phonetic data). out grows
  // only by the bytes actually present.
  void Plain(std::vector<uint8_t>& out, uint64_t n) {
    while (n > 0) {
      while (Remaining() == 0) NeedContinue();
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, Remaining()));
      out.insert(out.end(), rec_ + at_, rec_ + at_ + k);
      at_ += k;
      n -= k;
    }
  }
  uint8_t Byte() { return rec_[at_++]; }  // caller checked Remaining()
  const uint8_t* Here() const { return rec_ + at_; }
  void Skip(size_t n) { at_ += n; }
  void DropRest() { at_ = size_; }

 private:
  void Load(uint16_t length) {
    const uint64_t start = s_.Pos();
    const uint8_t* rec = nullptr;
    if (length == 0) {
    } else if (const uint8_t* view = s_.ReadView(length)) {
      rec = view;
    } else {
      copy_.resize(length);
      if (s_.Read(copy_.data(), length) < length) RecordPastStreamEnd(start, length, s_.Size());
      rec = copy_.data();
    }
    rec_ = rec;
    size_ = length;
    at_ = 0;
    end_ = s_.Pos();
  }

  TXLSStream& s_;
  TSST2& sst_;
  StringParts& parts_;
  std::vector<uint8_t> copy_;
  const uint8_t* rec_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
  uint64_t end_ = 0;
};

// The data bytes of the SST record and of the CONTINUE records right after
// it, for a bound of the strings they can hold; the stream is left where
// it was. Only headers are read, and a record past the end of the stream
// ends the count (decoding raises its error where it meets it).
uint64_t RecordBytes(TXLSStream& s, uint16_t length) {
  const uint64_t start = s.Pos();
  uint64_t bytes = length;
  uint64_t next = start + length;
  while (next < s.Size()) {
    s.Seek(static_cast<int64_t>(next), 0);
    if (s.PeekHeader() != kCONTINUE) break;
    TBIFFHeader h;
    if (s.ReadHeader(h) < 4) break;
    bytes += h.Length;
    next = s.Pos() + h.Length;
  }
  s.Seek(static_cast<int64_t>(start), 0);
  return bytes;
}

// The fewest bytes a string takes: its count and option byte.
constexpr uint64_t kMinStringBytes = 3;

[[noreturn]] void UnhandledOption(uint8_t options) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "STT: Unhandled string type in Read (%.2X)", options);
  throw Error(std::string(msg));
}

// A string that lies whole in the current record is handed over from the
// record's bytes; false (nothing consumed) when any part of it goes on in
// a CONTINUE record.
bool ReadWholeString(StreamRecords& r, TSST2& sst, StringParts& p) {
  const size_t rem = r.Remaining();
  if (rem < 3) return false;
  const uint8_t* h = r.Here();
  const uint32_t count = LE16(h);
  const uint8_t options = h[2];
  if (!AllowedOption(options)) UnhandledOption(options);
  size_t at = 3;
  uint16_t nruns = 0;
  uint32_t phoneticSize = 0;
  if (options & 0x08) {
    if (rem < at + 2) return false;
    nruns = LE16(h + at);
    at += 2;
  }
  if (options & 0x04) {
    if (rem < at + 4) return false;
    phoneticSize = LE32(h + at);
    at += 4;
  }
  const size_t textBytes = (options & 0x01) ? size_t{count} * 2 : count;
  const uint64_t total = uint64_t{at} + textBytes + uint64_t{nruns} * 4 + phoneticSize;
  if (total > rem) return false;
  const uint8_t* text = h + at;
  const uint8_t* runs = text + textBytes;
  if (((options & 0x08) == 0 || nruns == 0) && ((options & 0x04) == 0 || phoneticSize == 0)) {
    p.plain.push_back({text, count, options});
    if (p.plain.size() == kPlainBatch) AddPlain(sst, p);
  } else {
    AddPlain(sst, p);
    p.runs.clear();
    for (uint16_t i = 0; i < nruns; ++i) p.runs.push_back(TFontRun{LE16(runs + 4 * i), LE16(runs + 4 * i + 2)});
    sst.AddRead(options, text, count, p.runs.data(), nruns, runs + size_t{nruns} * 4, phoneticSize);
  }
  r.Skip(static_cast<size_t>(total));
  return true;
}

// Appends one part's characters (width 1 or 2 bytes each) to the string's
// text; an 8-bit start followed by a 16-bit part makes the text 16-bit.
void AppendChars(StringParts& p, const uint8_t* src, size_t chars, size_t width, bool& wide) {
  if (width == 2) {
    if (!wide) {
      p.wide.assign(p.narrow.begin(), p.narrow.end());
      wide = true;
    }
    for (size_t i = 0; i < chars; ++i) p.wide.push_back(static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
  } else if (wide) {
    for (size_t i = 0; i < chars; ++i) p.wide.push_back(src[i]);
  } else {
    p.narrow.insert(p.narrow.end(), src, src + chars);
  }
}

void ReadOneString(StreamRecords& r, TSST2& sst, StringParts& p) {
  if (ReadWholeString(r, sst, p)) return;
  p.head.clear();
  r.Plain(p.head, 3);
  const uint16_t count = static_cast<uint16_t>(p.head[0] | (p.head[1] << 8));
  const uint8_t options = p.head[2];
  if (!AllowedOption(options)) UnhandledOption(options);
  uint16_t nruns = 0;
  uint32_t phoneticSize = 0;
  if (options & 0x08) {
    p.head.clear();
    r.Plain(p.head, 2);
    nruns = static_cast<uint16_t>(p.head[0] | (p.head[1] << 8));
  }
  if (options & 0x04) {
    p.head.clear();
    r.Plain(p.head, 4);
    phoneticSize = LE32(p.head.data());
  }

  // Characters: each continued part starts with a fresh option byte that
  // gives its width.
  p.narrow.clear();
  p.wide.clear();
  bool wide = options & 0x01;
  size_t width = wide ? 2 : 1;
  uint32_t left = count;
  for (;;) {
    const size_t avail = r.Remaining() - r.Remaining() % width;
    const size_t take = std::min<size_t>(size_t{left} * width, avail);
    const uint8_t* src = r.Here();
    const size_t chars = take / width;
    AppendChars(p, src, chars, width, wide);
    r.Skip(take);
    left -= static_cast<uint32_t>(chars);
    if (left == 0) break;
    r.DropRest();  // a stray half character cannot start the next part
    do r.NeedContinue();
    while (r.Remaining() == 0);
    width = r.Byte() == 1 ? 2 : 1;
  }

  p.runsRaw.clear();
  if (nruns) r.Plain(p.runsRaw, size_t{nruns} * 4);
  p.phonetic.clear();
  if (phoneticSize) r.Plain(p.phonetic, phoneticSize);

  p.runs.clear();
  for (size_t i = 0; i + 4 <= p.runsRaw.size(); i += 4)
    p.runs.push_back(TFontRun{LE16(&p.runsRaw[i]), LE16(&p.runsRaw[i + 2])});

  uint8_t stored = options;
  const uint8_t* text;
  if (wide) {
    stored |= 0x01;
    p.wideBytes.resize(p.wide.size() * 2);
    for (size_t i = 0; i < p.wide.size(); ++i) {
      p.wideBytes[2 * i] = static_cast<uint8_t>(p.wide[i]);
      p.wideBytes[2 * i + 1] = static_cast<uint8_t>(p.wide[i] >> 8);
    }
    text = p.wideBytes.data();
  } else {
    text = p.narrow.data();
  }
  AddPlain(sst, p);
  sst.AddRead(stored, text, count, p.runs.data(), nruns, p.phonetic.data(), phoneticSize);
}

// The table's strings, decoded into sst; the records hold bytes data bytes
// in all.
void ReadStrings(StreamRecords& r, TSST2& sst, StringParts& parts, uint64_t bytes) {
  if (r.Remaining() < 8) {
    // Too short for its two counts: nothing to decode.
    sst.SetTotalCount(0);
    return;
  }
  ByteCursor c(r.Here(), 8);
  const int32_t total = c.i32();
  const int32_t count = c.i32();
  sst.SetTotalCount(total);
  r.Skip(8);
  // Room for the declared strings, no more than the records can hold.
  if (count > 0) sst.ReserveRead(static_cast<size_t>(std::min<uint64_t>(count, bytes / kMinStringBytes)));
  for (int32_t i = 0; i < count; ++i) {
    // A table whose records end at a string boundary before the declared
    // count keeps the strings read.
    if (r.Remaining() == 0 && !r.NextContinue()) break;
    while (r.Remaining() == 0)
      if (!r.NextContinue()) return;
    ReadOneString(r, sst, parts);
  }
  AddPlain(sst, parts);
}

}  // namespace

[[noreturn]] void RecordPastStreamEnd(uint64_t recordStart, uint32_t length, uint64_t streamSize) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "Record data of %u bytes at offset %.8llX runs past the end of the stream (%llu bytes)",
                static_cast<unsigned>(length), static_cast<unsigned long long>(recordStart),
                static_cast<unsigned long long>(streamSize));
  throw Error(std::string(msg));
}

uint64_t ReadSSTRecords(TXLSStream& stream, uint16_t length, TSST2& sst) {
  // Counted before the first record is taken: counting moves the stream.
  const uint64_t bytes = RecordBytes(stream, length);
  StringParts parts;
  StreamRecords r(stream, length, sst, parts);
  try {
    ReadStrings(r, sst, parts, bytes);
  } catch (const Error&) {
    // The strings read before the failure stay in the table.
    AddPlain(sst, parts);
    throw;
  }
  return r.End();
}

}  // namespace rc
