// The streaming XML reader of the Open XML path: a small non-validating
// tokeniser over the bytes of a package part, the element tree it builds
// with the fixed name identifiers of XMLNames.h, and the accessors through
// which the part handlers read attribute values and element text.
//
// Layers:
//   TXLSReadXML             tokeniser; fires StoreAttribute / StartElement /
//                           EndElement. Accepts a part in one buffer or in
//                           chunks of any size (a construct split over two
//                           chunks gives the same events as an unsplit one).
//   TXLSReadXMLStream       binds the tokeniser to an rc::Stream.
//   TXLSReadExcelXMLStream  builds the element tree, maps names to ids and
//                           calls the hooks ElementStarted / ElementEnded.
//   TExXMLTag               one element with its attributes and children.
//   TakeTagsWith            the tokeniser's reading of the tags inside an
//                           element taken whole (XmlTakeTags.h), a template
//                           over the taker's events: the same tag scanner,
//                           its events called directly.
//
// Tokenising: names and attributes are separated by space, tab, CR or LF;
// white space around '=' is allowed. Comments, processing instructions (the
// XML declaration among them) and document type declarations are skipped
// without interrupting an element's text; CDATA content joins the text as
// literal characters ('&', '<', '>' kept as references so that AsString
// gives them back and NodesAsString stays well formed). Elements whose
// prefix is bound to the SpreadsheetML main, package-relationships or
// content-types namespace are looked up by their local name. Nothing
// recurses over the tree.
//
// Limits: elements nest at most kXmlMaxDepth deep, and a single text (an
// element's text or an attribute value) holds at most kXmlMaxTextChars
// characters as written in the part (UTF-16 units of its UTF-8, references
// unresolved, so the decoded text is never longer); past either, an error
// naming the part; so is a part that keeps more than kXmlMaxLiveElements
// elements in the tree at once. Text is never collected beyond three bytes a character
// of that bound, so a text past it costs no more memory than that.
// A part starting with a UTF-16 byte-order mark, "<\0" or "\0<" is UTF-16
// (little- or big-endian) and is transcoded to UTF-8 before the tokeniser,
// so it is read under the same limits; everything else is read as UTF-8.
//
// Elements come from a pool owned by the reader: a released element keeps
// its buffers and is reused, so a finished cell or row costs no heap
// allocation once the pool is warm. Release never recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "openxml/XMLNames.h"

namespace rc {

class Stream;
class TExXMLTag;
class TExXMLTagPool;
class TXLSReadExcelXMLStream;

enum TTagType { ttUnknown, ttBegin, ttEnd, ttSingle, ttXmlId };

// SpreadsheetML nests fewer than 20 deep.
inline constexpr int64_t kXmlMaxDepth = 256;
// A cell of the spreadsheet program holds at most 32,767 characters.
inline constexpr size_t kXmlMaxTextChars = 1048576;
// Elements of one part held in the tree at once: open ones and the
// finished ones that no handler has released yet (a list of styles, say,
// waits for its end). Real parts hold a few hundred thousand at most; an
// element takes about 200 bytes.
inline constexpr size_t kXmlMaxLiveElements = 2000000;

// --- Conversions of raw text (attribute values and element text) ---------

// Decimal digits with an optional sign; anything else gives 0. Values beyond
// the range of int are clamped to INT_MIN / INT_MAX.
int XmlStrToInt(std::string_view s) noexcept;
// Whether s is a number XmlStrToInt reads as written: digits after an
// optional sign, nothing else.
bool XmlIsWholeNumber(std::string_view s) noexcept;
// '.' is always the decimal separator (locale independent); an optional
// exponent is accepted; anything unreadable, infinite or out of range gives 0.
double XmlStrToFloat(std::string_view s) noexcept;
// True exactly when the text is "1".
bool XmlStrToBool(std::string_view s) noexcept;
// Raw text (one byte per character) to UTF-16: UTF-8 decoding (malformed
// sequences become U+FFFD), then one left-to-right pass of references:
// "&#<decimal>;" and "&#x<hex>;" for code points 1..U+10FFFF outside the
// surrogates, the predefined names amp lt gt quot apos, nbsp (a plain
// space) and the Latin-1 names iexcl..yuml (U+00A1..U+00FF). Any other "&"
// sequence stays as written; produced characters are not examined again.
std::u16string XmlDecodeText(std::string_view raw);
// A cell reference such as AA10: zero-based column 26, row 9. The trailing
// digits are the row, the upper-case letters right before them the column
// (A = 1). No row digits: "'<digits>' is not a valid integer value"; a row
// number beyond int likewise; no column letters or a column beyond int:
// "Invalid cell reference: <ref>".
void ParseCellRef(std::string_view ref, int& col, int& row);

// --- Element ----------------------------------------------------------------

// One attribute value: its identifier and the raw text without the quotes
// (references unresolved).
struct TExXMLValue {
  int FId = -1;
  std::string FText;
};

// The same as a view: an attribute of a tag as the tokeniser hands it to a
// taker (valid during the call).
struct TXmlAtt {
  int FId = -1;
  std::string_view FText;
};

using TTagObjectList = std::vector<TExXMLTag*>;

class TExXMLTag {
 public:
  explicit TExXMLTag(TExXMLTagPool* pool) : FPool(pool) {}
  TExXMLTag(const TExXMLTag&) = delete;
  TExXMLTag& operator=(const TExXMLTag&) = delete;

  int Id() const { return FId; }
  const std::string& Name() const { return FName; }
  const std::string& Text() const { return FText; }
  TExXMLTag* Parent() const { return FParent; }
  const TTagObjectList& Tags() const { return FTags; }
  size_t Count() const { return FTags.size(); }
  TExXMLTag* Tag(size_t index) const { return FTags[index]; }
  // The recognised attributes in the order they were written.
  std::span<const TExXMLValue> Values() const { return {FValues.data(), FValueCount}; }

  // Attribute accessors; att is a TXmlAttId ("XML value id out of range"
  // for any other number).
  bool HasValue(int att) const { return GetValue(att) != nullptr; }
  const TExXMLValue* GetValue(int att) const;
  // Missing attribute: "Required value missing: <attribute name>".
  std::string_view ValReqString(int att) const;
  int ValReqInteger(int att) const;
  double ValReqFloat(int att) const;
  // Absent: the default; present but unreadable numbers give 0.
  std::string_view ValDefString(int att, std::string_view def) const;
  int ValDefInteger(int att, int def) const;
  double ValDefFloat(int att, double def) const;
  bool ValDefBoolean(int att, bool def) const;
  // Position of the raw text in list (exact match); def when absent or not listed.
  int ValInStrings(int att, int def, std::span<const std::string_view> list) const;
  int ValInStrings(int att, int def, std::initializer_list<std::string_view> list) const {
    return ValInStrings(att, def, std::span<const std::string_view>(list.begin(), list.size()));
  }
  // A range "A1:B2" or a single cell "A1" (both corners the same), zero-based.
  void ValReqRef(int att, int& col1, int& row1, int& col2, int& row2) const;
  // A single cell reference, zero-based.
  void ValReqRef(int att, int& col, int& row) const;

  // The element text.
  std::u16string AsString() const { return XmlDecodeText(FText); }
  int AsInteger() const { return XmlStrToInt(FText); }
  double AsFloat() const { return XmlStrToFloat(FText); }
  bool AsBoolean() const { return XmlStrToBool(FText); }

  // First direct child with element identifier tag, or nullptr.
  TExXMLTag* FindTag(int tag) const;
  // The attribute of the first direct child with identifier tag that has it;
  // none: "Tag value <element>:<attribute> missing".
  std::string_view TagValReqString(int tag, int att) const;
  int TagValReqInteger(int tag, int att) const;
  double TagValReqFloat(int tag, int att) const;
  std::string_view TagValDefString(int tag, int att, std::string_view def) const;
  int TagValDefInteger(int tag, int att, int def) const;
  double TagValDefFloat(int tag, int att, double def) const;
  // false without such a child; else that child's attribute or def.
  bool TagValDefBoolean(int tag, int att, bool def) const;

  // Iterates the direct children; each must have identifier tag, else
  // "Unexpected tag <id>, <name>". When they are exhausted NextIterate
  // releases all children, resets the iteration and returns false.
  void BeginIterate(int tag);
  bool NextIterate(TExXMLTag*& child);

  // The element serialised again: name, attributes in identifier order,
  // raw text and children; each element closed by a carriage return.
  std::string NodesAsString() const;

  // Returns every child (with its subtree) to the pool.
  void ReleaseChildren();

 private:
  friend class TExXMLTagPool;
  friend class TXLSReadExcelXMLStream;
  const TExXMLValue* Require(int att) const;
  void Reset();

  TExXMLTagPool* FPool;
  int FId = kXmlTagUnknown;
  std::string FName;
  std::string FText;
  std::vector<TExXMLValue> FValues;  // slots [0, FValueCount) are in use
  size_t FValueCount = 0;
  TTagObjectList FTags;
  TExXMLTag* FParent = nullptr;
  int FIterateTag = -1;
  size_t FIterateIndex = 0;
};

// Owns every element of one reader; hands out released ones first.
class TExXMLTagPool {
 public:
  TExXMLTagPool() = default;
  TExXMLTagPool(const TExXMLTagPool&) = delete;
  TExXMLTagPool& operator=(const TExXMLTagPool&) = delete;

  TExXMLTag* Acquire();
  // Returns all children of tag, with their subtrees, to the free list.
  void ReleaseChildren(TExXMLTag* tag);
  size_t Allocated() const { return FAll.size(); }
  size_t Free() const { return FFree.size(); }

 private:
  std::vector<std::unique_ptr<TExXMLTag>> FAll;
  std::vector<TExXMLTag*> FFree;
  std::vector<TExXMLTag*> FStack;
};

// Attributes of the tag being read, by identifier (unrecognised names are
// left out), each at most once: a second one raises "Duplicate tag value:
// <name>; Doc=<part>; Tag=<innermost open element>".
class TXmlAttStage {
 public:
  // false (nothing staged) when an attribute of the name is staged already.
  bool Add(std::string_view name, std::string_view value);
  [[noreturn]] static void DuplicateError(std::string_view name, std::u16string_view doc, std::string_view openName);
  std::span<const TExXMLValue> Values() const { return {FStage.data(), FCount}; }
  // The staged values as views (valid until the stage changes).
  std::span<const TXmlAtt> Views();
  bool Empty() const { return FCount == 0; }
  void Clear();
  // Hands the staged values to an element (its old ones come back for reuse).
  void MoveInto(std::vector<TExXMLValue>& values, size_t& count);

 private:
  std::vector<TExXMLValue> FStage;
  std::vector<TXmlAtt> FViews;
  size_t FCount = 0;
  uint64_t FBits[(kXmlAttCount + 63) / 64] = {};
};

// What an element taken out of the tree goes to: the element itself and
// everything inside it, as the tokeniser meets them (TXLSReadExcelXMLStream::
// SetTaker). No element of it is kept in the tree.
class TXmlElementTaker {
 public:
  // An element starts: id its identifier (kXmlTagUnknown when it has none;
  // it then has no attributes), name as written, text its text (trimmed
  // unless preserved), atts its recognised attributes in written order.
  virtual void Start(int id, std::string_view name, std::string_view text, std::span<const TXmlAtt> atts) = 0;
  // The innermost element started ends.
  virtual void End() = 0;
  // The name of the innermost element started and not ended.
  virtual std::string_view OpenName() const = 0;
  // Start's texts and attribute values are valid during the call; when
  // the tokeniser hands them as views into the bytes being fed
  // (TakeTagsWith), until it leaves those bytes: the taker then copies
  // what it holds of them. The tree calls this after every Start of its
  // own and at the end of each chunk.
  virtual void Keep() {}

 protected:
  ~TXmlElementTaker() = default;
};

// --- Tokeniser --------------------------------------------------------------

// A part reader's matcher of whole elements of a form it knows, registered
// with SetFastForm: offered every start or empty-element tag before the
// tokeniser reads it.
class TXmlFastForm {
 public:
  // p is the byte after the tag's '<', [p, end) the bytes at hand. The
  // reader either takes the element whole, exactly as its hooks would have
  // taken it, leaves the tokeniser as the usual path would
  // (TXLSReadExcelXMLStream::ElementTaken) and returns the byte after the
  // element (at most end), or returns nullptr and changes nothing: the
  // element is then read as usual.
  virtual const uint8_t* TakeElement(const uint8_t* p, const uint8_t* end) = 0;

 protected:
  ~TXmlFastForm() = default;
};

class TXLSReadXML {
 public:
  TXLSReadXML() = default;
  virtual ~TXLSReadXML() = default;
  TXLSReadXML(const TXLSReadXML&) = delete;
  TXLSReadXML& operator=(const TXLSReadXML&) = delete;

  // Starts a part: the preserve flag is false, the level 0, the namespace
  // scope empty, no tag pending.
  void ResetTokens();
  // Tokenises the next bytes of the part. Events fire as soon as a tag and
  // the text after it are complete; an incomplete tail is kept.
  void FeedBytes(const uint8_t* data, size_t size);
  // Ends the part: a pending tag fires with the text read so far; an
  // unterminated tag, comment, CDATA section or declaration is dropped.
  void FinishBytes();

  // The fast form offered every tag (none by default; not owned).
  void SetFastForm(TXmlFastForm* form) { FFastForm = form; }

  TTagType TagType() const { return FTagType; }
  std::string_view TagClass() const { return FTagName; }
  int64_t Level() const { return FLevel; }
  bool PreserveSpaces() const { return FPreserveSpaces; }
  // Bytes of the current part consumed so far.
  uint64_t Position() const { return FPos; }
  // During an end event: the byte after the tag that ends the element (in
  // the bytes being fed).
  const uint8_t* TagEnd() const { return FTagEnd; }

 protected:
  // Inside an element taken whole (set by the reader while one is open):
  // at each '<' the tokeniser offers the bytes to TakeTags first.
  bool FTaking = false;
  // Reads the tags from p (the byte after a '<') on for as long as an
  // element is taken and their form allows, and returns where it stopped:
  // p itself when it read nothing (the tokeniser then reads the tag), else
  // with the tokeniser's state as if it had read those bytes itself.
  virtual const uint8_t* TakeTags(const uint8_t* p, const uint8_t*) { return p; }
  // The end of the bytes being fed while an element is taken: what the
  // taker holds of them must be copied now.
  virtual void BytesLeft() {}
  // TakeTags over a sink of the taken element's events (XmlTakeTags.h):
  //   sink.Start(id, name, text, atts, single)  an element starts (and,
  //       when single, ends); id from the local name as StartElement's
  //       lookupName, atts the recognised attributes in written order
  //   sink.End()                                 an end tag
  //   sink.Duplicate(name)                       raises a repeated attribute
  // Every tag goes through the same scanner as FastTag; anything but
  // plain start, empty-element and end tags, or a text not ended by a tag
  // in the bytes at hand, is left to the tokeniser.
  template <class Sink>
  const uint8_t* TakeTagsWith(Sink& sink, const uint8_t* p, const uint8_t* end);

  // An accepted attribute of the tag being read (raw value, quotes removed).
  virtual void StoreAttribute(std::string_view name, std::string_view value) = 0;
  // A start or empty-element tag with the text after it. lookupName is the
  // name to look up in the element table: the local name when the prefix is
  // bound to a SpreadsheetML, package-relationships or content-types
  // namespace, else the name as written.
  virtual void StartElement(std::string_view name, std::string_view lookupName, std::string_view text,
                            bool single) = 0;
  virtual void EndElement(std::string_view name, bool single) = 0;

 private:
  enum TScanState { ssSkip, ssText, ssLt, ssBang, ssComment, ssCData, ssPI, ssDecl, ssTag };
  struct TNsBinding {
    std::string prefix;
    bool known = false;
    int64_t depth = 0;
  };

  // UTF-8 (or any 8-bit text) goes to the tokeniser as it is, UTF-16 is
  // transcoded to UTF-8 first (FeedBytes decides from the first two bytes).
  enum TEncoding { encUnknown, encBytes, encUtf16LE, encUtf16BE };
  void FeedUtf8(const uint8_t* data, size_t size);
  void Transcode(const uint8_t* data, size_t size);
  void FinishEncoding();
  void FeedChunk(const uint8_t* data, size_t size);
  // The limits (see the header comment).
  void Deeper() {
    if (++FLevel > kXmlMaxDepth) DepthError();
  }
  [[noreturn]] void DepthError() const;
  void CheckText(std::string_view text) const {
    if (text.size() > kXmlMaxTextChars) CheckTextChars(text);
  }
  void CheckTextChars(std::string_view text) const;
  void CheckCollected(size_t bytes) const {
    if (bytes > 3 * kXmlMaxTextChars) TextError();
  }
  [[noreturn]] void TextError() const;
  std::u16string PartName() const;
  void FirePending();
  void TagComplete(std::string_view body);
  void TagFinish();
  const uint8_t* FastTag(const uint8_t* p, const uint8_t* end);
  // The tag scanner of FastTag: the tag's attributes into FFastAtts (count),
  // the end of its name, whether it is an empty-element tag; the byte
  // after it, or nullptr for a tag of another form or one past end.
  const uint8_t* ScanTag(const uint8_t* p, const uint8_t* end, const uint8_t*& nameEnd, size_t& count,
                         bool& slash);
  // The tag ScanTag read, fired as the tokeniser fires tags.
  void FireTag(const uint8_t* p, const uint8_t* nameEnd, size_t count, bool slash, const uint8_t* q);
  void FlushTextPart();
  void ParseAttributes(std::string_view rest, int64_t depth);
  void AcceptAttribute(std::string_view name, std::string_view value, int64_t depth);
  void AcceptValue(std::string_view name, std::string_view value, int64_t depth);
  void PopNamespaces(int64_t level);
  std::string_view LookupName(std::string_view name) const;
  bool DeclChar(uint8_t c);
  void AppendCData(uint8_t c);
  void AfterMarkup() { FState = FPending ? ssText : ssSkip; }

  TScanState FState = ssSkip;
  TTagType FTagType = ttUnknown;
  std::string FTagBuf;    // the tag body without the '/' marks
  std::string_view FTagName;  // element name of the last tag (in the chunk or FTagClass)
  std::string FTagClass;      // its copy once the chunk has been left
  size_t FLookupOff = 0;      // start of the name to look up (after a known prefix)
  std::string FText;      // text collected after the pending tag
  std::string_view FTextPart;  // text still in the current chunk (not yet in FText)
  std::string FMarkup;    // "<!" prefix while a comment/CDATA/declaration is told apart
  bool FPending = false;
  bool FPendingSingle = false;
  bool FInQuotes = false;
  bool FSlash = false;
  bool FEndTag = false;
  int FMatch = 0;          // terminator progress of comment, CDATA, PI
  int64_t FDeclDepth = 0;  // '[' nesting of a document type declaration
  uint8_t FDeclQuote = 0;
  int64_t FLevel = 0;
  bool FPreserveSpaces = false;
  uint64_t FPos = 0;
  TEncoding FEncoding = encUnknown;
  uint8_t FHead[2] = {0, 0};
  size_t FHeadLen = 0;
  bool FOddByte = false;        // a UTF-16 unit's first byte is held in FOdd
  uint8_t FOdd = 0;
  uint32_t FHighSurrogate = 0;  // a high surrogate waiting for its low half
  std::vector<uint8_t> FUtf8;   // the UTF-8 of a block of UTF-16
  std::vector<TNsBinding> FNs;
  size_t FNsCount = 0;
  TXmlFastForm* FFastForm = nullptr;
  const uint8_t* FTagEnd = nullptr;
  // The tree builder when this is one: its events are then called directly.
  friend class TXLSReadExcelXMLStream;
  TXLSReadExcelXMLStream* FTree = nullptr;
  void FireAttribute(std::string_view name, std::string_view value);
  void FireStart(std::string_view name, std::string_view lookupName, std::string_view text, bool single);
  void FireEnd(std::string_view name, bool single);
  // Attributes of the tag FastTag reads, fired once the tag is complete.
  struct TFastAtt {
    const char* name;
    size_t nameLen;
    const char* value;
    size_t valueLen;
  };
  static constexpr size_t kFastAttMax = 32;
  TFastAtt FFastAtts[kFastAttMax];
  // Their recognised ones as TakeTagsWith hands them on.
  TXmlAtt FTakenAtts[kFastAttMax];
};

// Binds the tokeniser to a stream positioned at the start of a part.
class TXLSReadXMLStream : public TXLSReadXML {
 public:
  // Attaches the stream (not owned) and resets the per-part state.
  void Read(Stream& stream);

 protected:
  // Feeds the attached stream to its end in chunks; false without a stream.
  bool FeedStream();

 private:
  Stream* FStream = nullptr;
  std::vector<uint8_t> FChunk;
};

// --- Element tree -----------------------------------------------------------

class TXLSReadExcelXMLStream : public TXLSReadXMLStream {
 public:
  TXLSReadExcelXMLStream();
  ~TXLSReadExcelXMLStream() override;

  // Reads the stream attached by Read to its end as the part name.
  void ProcessDoc(std::u16string_view name);
  void ProcessDoc(std::string_view name) { ProcessDoc(std::u16string_view(DocName16(name))); }
  // Reads a whole part held in memory.
  void ProcessDoc(std::u16string_view name, const uint8_t* data, size_t size);
  void ProcessDoc(std::string_view name, const uint8_t* data, size_t size) {
    ProcessDoc(std::u16string_view(DocName16(name)), data, size);
  }
  // The same in pieces: BeginDoc, any number of Feed calls, EndDoc.
  void BeginDoc(std::u16string_view name);
  void BeginDoc(std::string_view name) { BeginDoc(std::u16string_view(DocName16(name))); }
  void Feed(const uint8_t* data, size_t size) { FeedBytes(data, size); }
  void EndDoc() { FinishBytes(); }

  // The innermost open element (the root when none is open); during
  // ElementEnded, the element that ends.
  TExXMLTag* CurrTag() const { return FCurrTag; }
  // The pseudo element "PARENT", parent of every part's top-level elements.
  TExXMLTag* RootTag() const { return FRootTag; }
  const std::u16string& DocName() const { return FDocName; }
  const TExXMLTagPool& Pool() const { return *FPool; }

  // The state after an element that a fast form took whole (name: a
  // literal): the tag name and type and the preserve flag as the element's
  // end tag leaves them, the current element's finished children released
  // (as a hook answering true releases them).
  void ElementTaken(std::string_view name, TTagType type, bool preserve);

  // Elements with identifier id1 or id2 below the root go whole to taker
  // instead of the tree (nullptr: none); the end of one releases the
  // children of the element it was in, as a hook answering true does. Set
  // between parts.
  void SetTaker(TXmlElementTaker* taker, int id1, int id2) {
    FTaker = taker;
    FTakeId1 = id1;
    FTakeId2 = id2;
    FTakerDepth = 0;
    FTaking = false;
  }
  // Whether an element is with the taker now.
  bool Taking() const { return FTakerDepth > 0; }

 protected:
  // Called after a recognised element has been created and made current.
  virtual void ElementStarted(int id);
  // Called with the ending element current; true makes its parent release
  // all of its children (the ended element included).
  virtual bool ElementEnded(int id);

  // The tokeniser calls the tree's events without virtual dispatch, so they
  // are final; derived readers use the two hooks above.
  void StoreAttribute(std::string_view name, std::string_view value) final;
  void StartElement(std::string_view name, std::string_view lookupName, std::string_view text,
                    bool single) final;
  void EndElement(std::string_view name, bool single) final;

  // The tags inside a taken element straight to the taker (XmlTakeTags.h);
  // a reader whose taker is of a final type instantiates it with that type.
  const uint8_t* TakeTags(const uint8_t* p, const uint8_t* end) override;
  void BytesLeft() override {
    if (FTakerDepth > 0) FTaker->Keep();
  }
  template <class Taker>
  const uint8_t* TakeTagsTo(Taker& taker, const uint8_t* p, const uint8_t* end);

 private:
  friend class TXLSReadXML;
  void TakenEnded();
  void TreeAttribute(std::string_view name, std::string_view value);
  void TreeStart(std::string_view name, std::string_view lookupName, std::string_view text);
  void TreeEnd(bool single);
  static std::u16string DocName16(std::string_view name);
  void ClearStaging();
  std::unique_ptr<TExXMLTagPool> FPool;
  TExXMLTag* FRootTag = nullptr;
  TExXMLTag* FCurrTag = nullptr;
  std::u16string FDocName;
  // Attributes of the tag being read, moved into the element it starts.
  TXmlAttStage FStage;
  TXmlElementTaker* FTaker = nullptr;
  int FTakeId1 = -1, FTakeId2 = -1;
  int64_t FTakerDepth = 0;  // elements open with the taker
  size_t FLiveAtStart = 0;  // elements held when the part began (not the part's)
};

}  // namespace rc
