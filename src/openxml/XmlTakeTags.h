// The tokeniser's reading of the tags inside an element taken whole
// (TXLSReadXML::TakeTagsWith), for the readers that instantiate it with
// their taker: each tag is scanned once by the tokeniser's tag scanner and
// its events go straight to the sink, with the attribute values and the
// text as views into the bytes at hand.
#pragma once

#include "openxml/XLSReadXML4.h"
#include "openxml/XmlBytes.h"
#include "platform/Error.h"

namespace rc {

[[gnu::always_inline]] inline const uint8_t* TXLSReadXML::ScanTag(const uint8_t* p, const uint8_t* end, const uint8_t*& nameEnd, size_t& count,
                                    bool& slash) {
  // <name (sep+ att="value")* sep* /?> with every name free of quotes,
  // '=', '/', '<', '>' and control bytes.
  const uint8_t* q = p;
  while (q < end && xmlbytes::kNameChars.on[*q]) ++q;
  if (q == p || q == end) return nullptr;
  nameEnd = q;
  count = 0;
  for (;;) {
    const uint8_t c = *q;
    if (c == '>') {
      slash = false;
      return q + 1;
    }
    if (c == '/') {
      if (q + 1 < end && q[1] == '>') {
        slash = true;
        return q + 2;
      }
      return nullptr;
    }
    if (!xmlbytes::IsSep(c)) return nullptr;
    do ++q;
    while (q < end && xmlbytes::IsSep(*q));
    if (q == end) return nullptr;
    if (*q == '>' || *q == '/') continue;
    const uint8_t* const an = q;
    while (q < end && xmlbytes::kNameChars.on[*q]) ++q;
    if (q == an || end - q < 2 || q[0] != '=' || q[1] != '"') return nullptr;
    const uint8_t* const vs = q + 2;
    const uint8_t* const close = xmlbytes::FindByte(vs, end, '"');
    if (!close || close + 1 == end || count == kFastAttMax) return nullptr;
    FFastAtts[count++] = {reinterpret_cast<const char*>(an), static_cast<size_t>(q - an),
                          reinterpret_cast<const char*>(vs), static_cast<size_t>(close - vs)};
    q = close + 1;
  }
}

template <class Sink>
const uint8_t* TXLSReadXML::TakeTagsWith(Sink& sink, const uint8_t* p, const uint8_t* const end) {
  using xmlbytes::FindByte;
  using xmlbytes::IsSep;
  // Invariant: p is the byte after a '<' that is not "<!" or "<?", the
  // pending element (if any) already fired.
  while (p < end) {
    if (*p == '/') {
      // An end tag outside a taken element is the tokeniser's.
      if (!FTaking) return p;
      // </name sep*>, read by the same scanner (an end tag with anything
      // more is the tokeniser's).
      const uint8_t* nameEnd;
      size_t count;
      bool slash;
      const uint8_t* const q = ScanTag(p + 1, end, nameEnd, count, slash);
      if (!q || count > 0 || slash) return p;
      if (--FLevel < 0) throw Error("XML level < 0");
      FInQuotes = FSlash = false;
      FEndTag = true;
      FTagType = ttEnd;
      FTagEnd = q;
      FTagName = xmlbytes::View(p + 1, nameEnd);
      if (FNsCount > 0) PopNamespaces(FLevel);
      FState = ssSkip;
      sink.End();
      // After the taken element the next one may be taken too, unless a
      // fast form is to be offered its start tag first.
      if (!FTaking && FFastForm) return q;
      // Text after an end tag is not read.
      const uint8_t* const lt = q < end && *q == '<' ? q : FindByte(q, end, '<');
      if (!lt) return end;
      p = lt + 1;
      FState = ssLt;
      if (p == end || *p == '!' || *p == '?') return p;
      continue;
    }
    const uint8_t* nameEnd;
    size_t count;
    bool slash;
    const uint8_t* const q = ScanTag(p, end, nameEnd, count, slash);
    if (!q) return p;
    FInQuotes = false;
    FEndTag = false;
    // The text up to the next tag, when it lies here; else the tokeniser
    // reads it (and any tag of a namespace declaration).
    const uint8_t* const lt = q < end && *q == '<' ? q : FindByte(q, end, '<');
    bool plain = lt && lt + 1 < end && lt[1] != '!' && lt[1] != '?';
    for (size_t i = 0; plain && i < count; ++i) {
      const std::string_view name(FFastAtts[i].name, FFastAtts[i].nameLen);
      if (name[0] == 'x' && name.size() > 6 && name.starts_with("xmlns:")) plain = false;
    }
    const std::string_view name = xmlbytes::View(p, nameEnd);
    bool prefixed = false;
    for (const uint8_t* k = p; k < nameEnd && !prefixed; ++k) prefixed = *k == ':';
    const std::string_view lookup = prefixed && FNsCount > 0 ? LookupName(name) : name;
    const int id = XmlTagId(lookup);
    // Outside a taken element only one the sink takes is read here.
    if (!plain || (!FTaking && !sink.Takes(id))) {
      FireTag(p, nameEnd, count, slash, q);
      return q;
    }
    FSlash = slash;
    FTagEnd = q;
    FTagType = slash ? ttSingle : ttBegin;
    if (!slash) Deeper();
    FTagName = name;
    // The attributes as AcceptValue takes them, the recognised ones once.
    TXmlAtt* const atts = FTakenAtts;
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
      const TFastAtt& a = FFastAtts[i];
      const std::string_view name(a.name, a.nameLen), value(a.value, a.valueLen);
      // Names starting with x are looked at closer.
      const bool x = name[0] == 'x';
      if (x && name.starts_with("x14ac")) continue;
      CheckText(value);
      FPreserveSpaces = x && name == "xml:space" && value == "preserve";
      const int id = XmlAttId(name);
      if (id < 0) continue;
      for (size_t k = 0; k < n; ++k)
        if (atts[k].FId == id) sink.Duplicate(name);
      atts[n++] = {id, value};
    }
    const std::string_view raw = xmlbytes::View(q, lt);
    const std::string_view text = FPreserveSpaces ? raw : xmlbytes::TrimBytes(raw);
    CheckText(text);
    FLookupOff = name.size() - lookup.size();
    sink.Start(id, FTagName, text, std::span<const TXmlAtt>(atts, id == kXmlTagUnknown ? 0 : n), slash);
    FState = ssLt;
    p = lt + 1;
    // The taken element may have ended with an empty-element tag.
    if (!FTaking && FFastForm) return p;
  }
  return p;
}

template <class Taker>
const uint8_t* TXLSReadExcelXMLStream::TakeTagsTo(Taker& taker, const uint8_t* p, const uint8_t* end) {
  // The events as TreeStart and TreeEnd give them to the taker.
  struct TSink {
    TXLSReadExcelXMLStream& tree;
    Taker& taker;
    void Start(int id, std::string_view name, std::string_view text, std::span<const TXmlAtt> atts, bool single) {
      ++tree.FTakerDepth;
      tree.FTaking = true;
      taker.Start(id, name, text, atts);
      if (single) End();
    }
    void End() {
      taker.End();
      if (--tree.FTakerDepth == 0) tree.TakenEnded();
    }
    [[noreturn]] void Duplicate(std::string_view name) {
      TXmlAttStage::DuplicateError(name, tree.FDocName,
                                   tree.FTakerDepth > 0 ? taker.OpenName() : std::string_view(tree.FCurrTag->FName));
    }
    // Whether TreeStart would hand an element of identifier id to the taker.
    bool Takes(int id) const {
      return (id == tree.FTakeId1 || id == tree.FTakeId2) && tree.FCurrTag != tree.FRootTag;
    }
  } sink{*this, taker};
  return TakeTagsWith(sink, p, end);
}

}  // namespace rc
