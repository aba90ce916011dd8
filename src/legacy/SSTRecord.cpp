#include "legacy/SSTRecord.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Error.h"
#include "platform/Reserve.h"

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

// A cursor over the data of the SST record, then of each CONTINUE record in
// turn (Derived::NextContinue loads the next one). Only the current record's
// bytes are held; reads never reach past them.
template <class Derived>
class RecordCursor {
 public:
  size_t Remaining() const { return size_ - at_; }
  bool NextContinue() { return static_cast<Derived*>(this)->NextContinue(); }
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

 protected:
  void Set(const uint8_t* rec, size_t size) {
    rec_ = rec;
    size_ = size;
    at_ = 0;
  }

 private:
  const uint8_t* rec_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
};

// Most bytes the kept records reserve ahead (1 GiB).
constexpr uint64_t kMaxReservedBytes = uint64_t{1} << 30;

// The records as the stream gives them; each record's bytes are kept in
// out as it is loaded.
class StreamRecords : public RecordCursor<StreamRecords> {
 public:
  StreamRecords(TXLSStream& s, uint16_t length, TSSTRecords& out) : s_(s), out_(out) { Load(length); }

  uint64_t End() const { return end_; }

  // Moves on to the next record when it is a CONTINUE; false otherwise (or
  // at the end of the stream), the stream left where it is.
  bool NextContinue() {
    if (s_.PeekHeader() != kCONTINUE) return false;
    TBIFFHeader h;
    s_.ReadHeader(h);
    Load(h.Length);
    return true;
  }

 private:
  // The record's bytes are used where the stream buffers them; only
  // decrypted or unbuffered records are copied.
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
    Set(rec, length);
    end_ = s_.Pos();
    out_.bytes.insert(out_.bytes.end(), rec, rec + length);
    out_.lengths.push_back(length);
  }

  TXLSStream& s_;
  TSSTRecords& out_;
  std::vector<uint8_t> copy_;
  uint64_t end_ = 0;
};

// The kept records read again: the records that follow are exactly those
// the first reading went on into.
class KeptRecords : public RecordCursor<KeptRecords> {
 public:
  explicit KeptRecords(const TSSTRecords& in) : in_(in) { NextContinue(); }

  bool NextContinue() {
    if (next_ == in_.lengths.size()) return false;
    const size_t size = in_.lengths[next_++];
    Set(in_.bytes.data() + offset_, size);
    offset_ += size;
    return true;
  }

 private:
  const TSSTRecords& in_;
  size_t offset_ = 0, next_ = 0;
};

// Reusable buffers of one string.
struct StringParts {
  std::vector<uint8_t> head, narrow, runsRaw, phonetic, wideBytes;
  std::u16string wide;
  std::vector<TFontRun> runs;
  // Plain strings that lie whole in a record, added to the table many at a
  // time (their texts stay in the records' bytes meanwhile).
  std::vector<TSST2::TPlainRead> plain;
};

constexpr size_t kPlainBatch = 256;

void AddPlain(TSST2& sst, StringParts& p) {
  sst.AddReads(p.plain.data(), p.plain.size());
  p.plain.clear();
}

[[noreturn]] void UnhandledOption(uint8_t options) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "STT: Unhandled string type in Read (%.2X)", options);
  throw Error(std::string(msg));
}

// What reading the strings found besides them.
struct Found {
  uint32_t strings = 0;
  bool runs = false;
};

// Reading a string either decodes it into the table (sst given) or only
// steps over it; both take the same path through the records.
//
// A string that lies whole in the current record is handed over from the
// record's bytes; false (nothing consumed) when any part of it goes on in
// a CONTINUE record.
template <class Records>
bool ReadWholeString(Records& r, TSST2* sst, StringParts& p, Found& found) {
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
  if (sst) {
    const uint8_t* text = h + at;
    const uint8_t* runs = text + textBytes;
    if (((options & 0x08) == 0 || nruns == 0) && ((options & 0x04) == 0 || phoneticSize == 0)) {
      p.plain.push_back({text, count, options});
      if (p.plain.size() == kPlainBatch) AddPlain(*sst, p);
    } else {
      AddPlain(*sst, p);
      p.runs.clear();
      for (uint16_t i = 0; i < nruns; ++i) p.runs.push_back(TFontRun{LE16(runs + 4 * i), LE16(runs + 4 * i + 2)});
      sst->AddRead(options, text, count, p.runs.data(), nruns, runs + size_t{nruns} * 4, phoneticSize);
    }
  }
  found.runs |= nruns != 0;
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

template <class Records>
void ReadOneString(Records& r, TSST2* sst, StringParts& p, Found& found) {
  if (ReadWholeString(r, sst, p, found)) return;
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
    if (sst) AppendChars(p, src, chars, width, wide);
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

  found.runs |= nruns != 0;
  if (!sst) return;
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
  AddPlain(*sst, p);
  sst->AddRead(stored, text, count, p.runs.data(), nruns, p.phonetic.data(), phoneticSize);
}

// The table's strings, decoded into sst or stepped over (sst null).
template <class Records>
Found ReadStrings(Records& r, TSST2* sst) {
  Found found;
  if (r.Remaining() < 8) {
    // Too short for its two counts: nothing to decode.
    if (sst) sst->SetTotalCount(0);
    return found;
  }
  ByteCursor c(r.Here(), 8);
  const int32_t total = c.i32();
  const int32_t count = c.i32();
  if (sst) sst->SetTotalCount(total);
  r.Skip(8);
  StringParts parts;
  for (int32_t i = 0; i < count; ++i) {
    // A table whose records end at a string boundary before the declared
    // count keeps the strings read.
    if (r.Remaining() == 0 && !r.NextContinue()) break;
    while (r.Remaining() == 0)
      if (!r.NextContinue()) {
        if (sst) AddPlain(*sst, parts);
        return found;
      }
    ReadOneString(r, sst, parts, found);
    ++found.strings;
  }
  if (sst) AddPlain(*sst, parts);
  return found;
}

}  // namespace

[[noreturn]] void RecordPastStreamEnd(uint64_t recordStart, uint32_t length, uint64_t streamSize) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "Record data of %u bytes at offset %.8llX runs past the end of the stream (%llu bytes)",
                static_cast<unsigned>(length), static_cast<unsigned long long>(recordStart),
                static_cast<unsigned long long>(streamSize));
  throw Error(std::string(msg));
}

uint64_t ReadSSTRecords(TXLSStream& stream, uint16_t length, TSSTRecords& out) {
  out = TSSTRecords{};
  // The records cannot hold more than the rest of the stream.
  const uint64_t rest = stream.Size() > stream.Pos() ? stream.Size() - stream.Pos() : 0;
  TryReserve(out.bytes, static_cast<size_t>(std::min<uint64_t>(rest, kMaxReservedBytes)));
  StreamRecords r(stream, length, out);
  const Found found = ReadStrings(r, nullptr);
  out.strings = found.strings;
  out.runs = found.runs;
  return r.End();
}

void DecodeSSTRecords(const TSSTRecords& records, TSST2& sst) {
  sst.ReserveRead(records.strings);
  KeptRecords r(records);
  ReadStrings(r, &sst);
}

}  // namespace rc
