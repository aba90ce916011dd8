// Tests of the streaming XML reader: tokeniser rules, chunked feeding,
// element tree and hooks, accessors and conversions, and real parts taken
// from producer workbooks.
#include "openxml/XLSReadXML4.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <clocale>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "openxml/XMLNames.h"
#include "platform/Error.h"
#include "platform/Stream.h"
#include "platform/Utf.h"

using namespace rc;

namespace {

// Only casts the pointer, so the text behind the view must stay alive while the reader is fed from
// it. The length is not carried along and is passed next to it in each feed.
const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The error text is UTF-16; it is converted so the tests can compare it with plain string
// literals.
std::string Message(const rc::Error& e) { return Utf16ToUtf8(e.message()); }

// Runs f and turns the outcome into one string, so a single EXPECT_EQ covers both success and the
// exact error text. Only rc::Error is caught; another exception type leaves the helper and fails
// the test.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const rc::Error& e) {
    return Message(e);
  }
  return "<no error>";
}

// Records the tokeniser's raw events.
class TokenLog : public TXLSReadXML {
 public:
  // The events in the order they fired; the expected strings in the tests are compared with it as
  // a whole, so order counts as much as content.
  std::string log;

 protected:
  // Written as A[name=value]. The value is logged as handed over, so an empty one shows as A[d=]
  // and can be told apart from an attribute that fired no event.
  void StoreAttribute(std::string_view name, std::string_view value) override {
    log += "A[" + std::string(name) + "=" + std::string(value) + "]";
  }
  // The lookup name is written after '~' only when it differs from the name as written: x:c bound
  // to a known namespace gives S[x:c~c|], a plain c gives S[c|]. An empty-element tag adds "|/"
  // after the text.
  void StartElement(std::string_view name, std::string_view lookup, std::string_view text, bool single) override {
    log += "S[" + std::string(name) + (lookup != name ? "~" + std::string(lookup) : "") + "|" + std::string(text) +
           (single ? "|/" : "") + "]";
  }
  void EndElement(std::string_view name, bool single) override {
    log += "E[" + std::string(name) + (single ? "|/" : "") + "]";
  }
};

// Runs the tokeniser without a tree: reset, feed, finish, in that order. FinishBytes must come
// last because text still pending at the end of the input is delivered there. Errors pass through
// to the caller, which is what ErrorOf relies on.
std::string Tokens(std::string_view doc) {
  TokenLog t;
  t.ResetTokens();
  t.FeedBytes(Bytes(doc), doc.size());
  t.FinishBytes();
  return t.log;
}

// Records the tree builder's hooks with the current element's attributes.
class TreeLog : public TXLSReadExcelXMLStream {
 public:
  std::string log;
  // Stays empty by default, so every element is kept in the tree unless a test fills this before
  // reading.
  std::vector<int> releaseOn;  // element ids whose end answers true

 protected:
  // Reads the attributes from CurrTag(), so it depends on the new element already being current
  // with its values stored when the hook runs. An element c with t="n" is logged as "+12 t=n;".
  void ElementStarted(int id) override {
    log += "+" + std::to_string(id);
    for (const TExXMLValue& v : CurrTag()->Values()) {
      log += ' ';
      log += XmlAttName(v.FId);
      log += '=';
      log += v.FText;
    }
    log += ";";
  }
  // The entry is logged before the answer is given, so elements released by answering true still
  // show up in the log with their name and text.
  bool ElementEnded(int id) override {
    log += "-" + std::to_string(id) + ":" + CurrTag()->Name() + "[" + CurrTag()->Text() + "];";
    for (int r : releaseOn)
      if (r == id) return true;
    return false;
  }
};

// The top-level element of the last part read.
const TExXMLTag* LastTop(const TXLSReadExcelXMLStream& r) {
  // The root collects the top-level elements of successive parts, so the last child belongs to the
  // latest part. Gives null when nothing was read, which callers have to check or rule out.
  const TExXMLTag* root = r.RootTag();
  return root->Count() ? root->Tag(root->Count() - 1) : nullptr;
}

// Goes back to UTF-8 after decoding, so that expected texts can be written as byte literals.
std::string Decode(std::string_view raw) { return Utf16ToUtf8(XmlDecodeText(raw)); }

// --- A minimal package member reader for the producer fixtures ---------------

uint32_t Le(const std::vector<uint8_t>& b, size_t off, int width) {
  // Least significant byte first: the bytes 50 4B 05 06 read with width 4 give 0x06054b50. The
  // width may be at most 4 to fit the result, and at() throws instead of reading past the end of
  // the file.
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(b.at(off + i)) << (8 * i);
  return v;
}

// Finds the member through the central directory at the end of the archive and returns its
// unpacked bytes. Sizes come from that directory because a local header may leave them at zero
// when the archive was written as a stream.
std::string ZipMember(const std::string& file, const std::string& member) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> z((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The end-of-central-directory record is 22 bytes long without a comment, so that is the last
  // place it can start. An archive comment pushes it further forward, hence the backward search
  // for its signature.
  size_t eocd = z.size() - 22;
  while (Le(z, eocd, 4) != 0x06054b50) --eocd;
  // Within that record, offset 16 holds where the central directory starts and offset 10 the total
  // number of entries.
  size_t p = Le(z, eocd + 16, 4);
  const size_t entries = Le(z, eocd + 10, 2);
  for (size_t i = 0; i < entries; ++i) {
    // These are fixed offsets in a central directory header: compression method, packed and
    // unpacked size, then the lengths of name, extra field and comment, and last the position of
    // the local header.
    const uint32_t method = Le(z, p + 10, 2), csize = Le(z, p + 20, 4), usize = Le(z, p + 24, 4);
    const uint32_t nlen = Le(z, p + 28, 2), xlen = Le(z, p + 30, 2), clen = Le(z, p + 32, 2);
    const uint32_t local = Le(z, p + 42, 4);
    const std::string name(z.begin() + p + 46, z.begin() + p + 46 + nlen);
    // Moves on to the next header before the name is compared, so that the continue below cannot
    // stay on the same entry. 46 is the fixed part; the three variable fields follow it.
    p += 46 + nlen + xlen + clen;
    if (name != member) continue;
    // The data starts after the local header's 30 fixed bytes and its own name and extra field.
    // Their lengths are read again here because the local extra field may differ in length from
    // the one in the central directory.
    const size_t data = local + 30 + Le(z, local + 26, 2) + Le(z, local + 28, 2);
    std::string out(usize, '\0');
    // Method 0 is a stored member: the bytes are copied as they are.
    if (method == 0) {
      std::memcpy(out.data(), z.data() + data, usize);
      return out;
    }
    z_stream s{};
    // Negative window bits select raw deflate data: members of a zip archive carry no zlib header
    // or checksum.
    inflateInit2(&s, -15);
    s.next_in = z.data() + data;
    s.avail_in = csize;
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = usize;
    // One call with Z_FINISH is enough because the whole input is in memory and the output buffer
    // has exactly the unpacked size.
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
    return out;
  }
  // Records a failure without stopping the test; the empty result then goes on to the caller's own
  // checks.
  ADD_FAILURE() << member << " not in " << file;
  return {};
}

}  // namespace

// --- Name tables -------------------------------------------------------------------

TEST(XmlNames, IdentifiersArePositionsInTheTables) {
  // The fixed numbers pin the table order: putting a name in the middle would shift every later
  // identifier and break these lines. Lookup is by exact, case-sensitive name, so C and x:c are
  // unknown even though c is known.
  EXPECT_EQ(XmlTagId("Default"), 0);
  EXPECT_EQ(XmlTagId("c"), xtag_c);
  EXPECT_EQ(xtag_c, 12);
  EXPECT_EQ(XmlTagId("row"), xtag_row);
  EXPECT_EQ(XmlTagId("x14:slicerStyles"), 174);
  EXPECT_EQ(XmlTagId("xf"), 175);
  EXPECT_EQ(XmlTagId("C"), kXmlTagUnknown);
  EXPECT_EQ(XmlTagId("x:c"), kXmlTagUnknown);
  EXPECT_EQ(XmlTagId(""), kXmlTagUnknown);
  EXPECT_EQ(XmlAttId("ContentType"), 0);
  EXPECT_EQ(XmlAttId("r:id"), xatt_r_id);
  EXPECT_EQ(XmlAttId("r"), xatt_r);
  EXPECT_EQ(XmlAttId("Id"), xatt_Id);
  EXPECT_EQ(XmlAttId("id"), xatt_id);
  EXPECT_NE(xatt_Id, xatt_id);
  EXPECT_EQ(XmlAttId("zoomScaleSheetLayoutView"), 246);
  EXPECT_EQ(XmlAttId("x14ac:dyDescent"), xatt_x14ac_dyDescent);
  EXPECT_EQ(XmlAttId("nope"), -1);
  // The round trip also shows that no name stands in a table twice: a lookup gives one identifier
  // per name, so the second position would fail.
  for (int i = 0; i < kXmlTagCount; ++i) EXPECT_EQ(XmlTagId(XmlTagName(i)), i);
  for (int i = 0; i < kXmlAttCount; ++i) EXPECT_EQ(XmlAttId(XmlAttName(i)), i);
  // 246 is a valid attribute identifier, checked above, so 247 tests the first value past the end
  // and -1 the first one before the start.
  EXPECT_EQ(ErrorOf([] { XmlAttName(247); }), "XML value id out of range");
  EXPECT_EQ(ErrorOf([] { XmlAttName(-1); }), "XML value id out of range");
}

// --- Tokeniser ---------------------------------------------------------------------

TEST(XmlTokens, EventsOfOneTagInOrder) {
  // Attributes fire before the element they belong to. The start event waits until the text is
  // known, that is until the next markup: S[c|] fires when <v> is met, and S[v|7] when </v> is
  // met.
  EXPECT_EQ(Tokens("<c r=\"A1\" s=\"2\"><v>7</v></c>"), "A[r=A1]A[s=2]S[c|]S[v|7]E[v]E[c]");
  EXPECT_EQ(Tokens("<c r=\"A1\"/>"), "A[r=A1]S[c||/]E[c|/]");
}

TEST(XmlTokens, Rules) {
  // Each row pins one rule. When reading the expected strings, remember that the log closes every
  // event with a bracket of its own: in the CDATA row the text is "a&lt;b &amp; ]]c]", and the
  // bracket after it belongs to the log.
  struct Case {
    const char* doc;
    const char* events;
  } cases[] = {
      // stray text, byte-order mark and white space outside tags are ignored
      {"\xEF\xBB\xBFjunk<a/>", "S[a||/]E[a|/]"},
      // text after an end tag is dropped; after an empty tag it is the tag's
      {"<a><b/>  x  </a>y", "S[a|]S[b|x|/]E[b|/]E[a]"},
      // the text is trimmed
      {"<t>\t a b \r\n</t>", "S[t|a b]E[t]"},
      // '/' marks an empty tag only right before '>'
      {"<a / >", "S[a|]"},
      {"<a/b>", "S[ab|]"},
      {"<a href=\"x/y\"/>", "A[href=x/y]S[a||/]E[a|/]"},
      {"<c r=A1/>", "A[r=A1]S[c||/]E[c|/]"},
      // '>' and spaces inside double quotes are part of the value
      {"<a b=\"x > y\"/>", "A[b=x > y]S[a||/]E[a|/]"},
      // single quotes lose one character at each end but protect nothing
      {"<a b='x'/>", "A[b=x]S[a||/]E[a|/]"},
      // a piece without '=' or with an empty value is ignored; "" is an empty value
      {"<a b c= d=\"\"/>", "A[d=]S[a||/]E[a|/]"},
      // x14ac attributes are ignored
      {"<row x14ac:dyDescent=\"0.25\" r=\"1\"/>", "A[r=1]S[row||/]E[row|/]"},
      // tab, CR and LF separate like a space
      {"<c\tr=\"A1\"\r\ns=\"2\"\n/>", "A[r=A1]A[s=2]S[c||/]E[c|/]"},
      {"<t\nxml:space=\"preserve\"> x </t>", "A[xml:space=preserve]S[t| x ]E[t]"},
      // white space around '=' is allowed
      {"<c r = \"A1\" s= \"2\" t =\"s\"/>", "A[r=A1]A[s=2]A[t=s]S[c||/]E[c|/]"},
      // the declaration, processing instructions, comments and DOCTYPE fire nothing
      {"<?xml version=\"1.0\"?><?pi a?b?><!DOCTYPE x [<!ENTITY e \"a>b\">]><a/>", "S[a||/]E[a|/]"},
      // a comment may hold '>' and does not interrupt the text
      {"<t>ab<!-- x > y -- z -->cd</t>", "S[t|abcd]E[t]"},
      {"<t>a<!---->b</t>", "S[t|ab]E[t]"},
      // CDATA content is literal; markup characters are kept as references
      {"<t><![CDATA[a<b & ]]c]]]></t>", "S[t|a&lt;b &amp; ]]c]]E[t]"},
      // a stray '<' inside a tag is part of the body
      {"<a <b>text", "S[a|text]"},
      // the end tag's name is not compared
      {"<a></b>", "S[a|]E[b]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.doc), c.events) << c.doc;
}

// The end of input is not an error in the tokeniser: FinishBytes delivers an open element with the
// text read so far and drops a tag that never reached its '>'. In "<a>x<b" only a is reported,
// with text x.
TEST(XmlTokens, UnterminatedConstructsAtTheEnd) {
  struct Case {
    const char* doc;
    const char* events;
  } cases[] = {
      {"<a>text", "S[a|text]"},          // text runs to the end
      {"<a>x<b c=\"1", "S[a|x]"},        // unterminated quote: tag dropped
      {"<a>x<b", "S[a|x]"},              // unterminated tag
      {"<a>x<", "S[a|x]"},               // lone '<'
      {"<a>x<!-- y", "S[a|x]"},          // unterminated comment
      {"<a>x<![CDATA[y", "S[a|xy]"},     // unterminated CDATA keeps what it read
      {"<a>x<?pi", "S[a|x]"},            // unterminated instruction
      {"<!DOCTYPE a [ <a>", ""},         // unterminated declaration
      {"<", ""},
      {"", ""},
      {"<![CDATA[x]]>", ""},             // CDATA outside an element is dropped
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.doc), c.events) << c.doc;
}

TEST(XmlTokens, LevelBelowZero) {
  std::string doc;
  // Ten opening and ten closing tags bring the level back to exactly zero, which is allowed. The
  // extra end tag in the next check takes it to -1 and throws, as does an end tag with nothing
  // opened before it.
  for (int i = 0; i < 10; ++i) doc += "<a>";
  for (int i = 0; i < 10; ++i) doc += "</a>";
  EXPECT_NO_THROW(Tokens(doc));
  EXPECT_EQ(ErrorOf([&] { Tokens(doc + "</a>"); }), "XML level < 0");
  EXPECT_EQ(ErrorOf([] { Tokens("</x>"); }), "XML level < 0");
}

TEST(XmlTokens, PreserveFlagFollowsTheLastAcceptedAttribute) {
  // The flag is kept through tags without attributes, reset by any other
  // accepted attribute, and false at the start of every part.
  EXPECT_EQ(Tokens("<t xml:space=\"preserve\"> a </t><t> b </t><r x=\"1\"/><t> c </t>"),
            "A[xml:space=preserve]S[t| a ]E[t]S[t| b ]E[t]A[x=1]S[r||/]E[r|/]S[t|c]E[t]");
  TokenLog t;
  t.ResetTokens();
  // The only attribute turns the flag on and nothing after it turns it off, so it is still set
  // after FinishBytes. ResetTokens has to clear it, or the next part would start out keeping its
  // white space.
  const std::string_view a = "<t xml:space=\"preserve\"/>";
  t.FeedBytes(Bytes(a), a.size());
  t.FinishBytes();
  EXPECT_TRUE(t.PreserveSpaces());
  t.ResetTokens();
  EXPECT_FALSE(t.PreserveSpaces());
}

// A UTF-16 part, either byte order, with or without its byte-order mark,
// gives the events of its UTF-8 twin, split anywhere (inside a unit and
// between the halves of a surrogate pair too).
TEST(XmlTokens, Utf16PartsGiveTheEventsOfTheirUtf8) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst><si><t xml:space=\"preserve\"> \xE4\xB8\xAD\xE6\x96\x87 "
      "\xF0\xA0\x80\x80 &amp;</t></si><si a=\"\xC3\xA9\"/></sst>";
  const std::string whole = Tokens(doc);
  ASSERT_NE(whole.find("\xF0\xA0\x80\x80"), std::string::npos) << whole;
  const std::u16string units = Utf8ToUtf16(doc);
  for (bool be : {false, true}) {
    for (bool bom : {false, true}) {
      SCOPED_TRACE(std::string(be ? "big" : "little") + "-endian, " + (bom ? "with" : "without") + " its mark");
      std::string bytes;
      auto unit = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += be ? std::string{hi, lo} : std::string{lo, hi};
      };
      if (bom) unit(0xFEFF);
      for (char16_t u : units) unit(u);
      EXPECT_EQ(Tokens(bytes), whole);
      for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        TokenLog t;
        t.ResetTokens();
        t.FeedBytes(Bytes(bytes), cut);
        t.FeedBytes(Bytes(bytes) + cut, bytes.size() - cut);
        t.FinishBytes();
        ASSERT_EQ(t.log, whole) << "split at " << cut;
      }
    }
  }
  // A lone surrogate and a last odd byte become U+FFFD.
  EXPECT_EQ(Tokens(std::string_view("<\0t\0>\0\x00\xD8x\0<\0/\0t\0>\0!", 19)),
            Tokens("<t>\xEF\xBF\xBDx</t>\xEF\xBF\xBD"));
}

TEST(XmlTokens, SplitAtEveryByteGivesTheSameEvents) {
  // Mixes the constructs that need state across chunks: byte-order mark, declaration, DOCTYPE,
  // comment, CDATA ending in extra brackets, quoted '>' and "/", a three-byte character and
  // prefixed names.
  const std::string doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE w [<!ELEMENT w ANY>]>"
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" a=\"q>/\">"
      "<!-- note --><x:row r=\"1\"\tspans=\"1:2\"><x:c r=\"A1\" t=\"s\"><x:v> 0 </x:v></x:c>"
      "<c r=\"B1\"/><t xml:space=\"preserve\"> \xE4\xB8\xAD &amp; <![CDATA[<&>]]]]> x</t><?pi ?></x:row>"
      "</x:worksheet>trailing";
  const std::string whole = Tokens(doc);
  // Guards the comparison below: if the prefix were not resolved even in the unsplit run, equal
  // logs would prove nothing about binding it across a split.
  ASSERT_NE(whole.find("S[x:c~c|]"), std::string::npos) << whole;
  // Both ends are included, so an empty first chunk and an empty second chunk are tested too.
  for (size_t cut = 0; cut <= doc.size(); ++cut) {
    TokenLog t;
    t.ResetTokens();
    t.FeedBytes(Bytes(doc), cut);
    t.FeedBytes(Bytes(doc) + cut, doc.size() - cut);
    t.FinishBytes();
    ASSERT_EQ(t.log, whole) << "split at " << cut;
  }
  TokenLog t;
  t.ResetTokens();
  // One byte at a time spreads every token longer than two bytes over more than two chunks, which
  // a single cut cannot do.
  for (size_t i = 0; i < doc.size(); ++i) t.FeedBytes(Bytes(doc) + i, 1);
  t.FinishBytes();
  EXPECT_EQ(t.log, whole);
}

TEST(XmlTokens, NamespacePrefixesBoundToKnownNamespaces) {
  const char* main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string doc = std::string("<x:worksheet xmlns:x=\"") + main +
                          "\"><x:c/><y:c xmlns:y=\"urn:other\"/><x:row xmlns:x=\"urn:other\"><x:c/></x:row><x:v/>"
                          "</x:worksheet><x:c/>"
                          "<Relationships xmlns:p=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<p:Relationship/></Relationships>"
                          "<t:Types xmlns:t=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  TreeLog r;
  r.ProcessDoc("p.xml", Bytes(doc), doc.size());
  const TExXMLTag* root = r.RootTag();
  // The four are x:worksheet, the x:c after it, Relationships and t:Types. t:Types also shows that
  // a prefix declared on an element already applies to that element's own name.
  ASSERT_EQ(root->Count(), 4u);
  const TExXMLTag* ws = root->Tag(0);
  EXPECT_EQ(ws->Id(), xtag_worksheet);
  // Only the identifier is resolved through the namespace; the name keeps the prefix as written.
  EXPECT_EQ(ws->Name(), "x:worksheet");
  ASSERT_EQ(ws->Count(), 4u);
  EXPECT_EQ(ws->Tag(0)->Id(), xtag_c);
  EXPECT_EQ(ws->Tag(1)->Id(), kXmlTagUnknown);          // y bound elsewhere
  EXPECT_EQ(ws->Tag(2)->Id(), kXmlTagUnknown);          // x rebound on this element
  EXPECT_EQ(ws->Tag(2)->Tag(0)->Id(), kXmlTagUnknown);  // ... and inside it
  EXPECT_EQ(ws->Tag(3)->Id(), xtag_v);                  // the outer binding again
  EXPECT_EQ(root->Tag(1)->Id(), kXmlTagUnknown);        // out of scope
  // The prefix is declared on the parent, whose own name has none, and is resolved for the child.
  EXPECT_EQ(root->Tag(2)->Tag(0)->Id(), xtag_Relationship);
  EXPECT_EQ(root->Tag(3)->Id(), xtag_Types);
}

// --- Element tree and hooks ------------------------------------------------------

TEST(XmlTree, DuplicateAttributeNamesTheCurrentElement) {
  TreeLog r;
  // The repeated r stands on c, yet the expected error says Tag=row: attributes are stored while
  // the tag is being read, before its element exists, so the current element is still the parent.
  // The r of row itself does not clash with the r of c.
  const std::string_view doc = "<sheetData><row r=\"1\"><c r=\"A1\" r=\"B1\"/></row></sheetData>";
  EXPECT_EQ(ErrorOf([&] { r.ProcessDoc("xl/worksheets/sheet1.xml", Bytes(doc), doc.size()); }),
            "Duplicate tag value: r; Doc=xl/worksheets/sheet1.xml; Tag=row");
  // Unknown attributes never collide; the same name on two elements is fine.
  TreeLog ok;
  const std::string_view doc2 = "<row r=\"1\" zz=\"1\" zz=\"2\"><c r=\"A1\"/><c r=\"B1\"/></row>";
  EXPECT_NO_THROW(ok.ProcessDoc("s", Bytes(doc2), doc2.size()));
}

TEST(XmlTree, UnknownElementDropsItsAttributes) {
  TreeLog r;
  const std::string_view doc = "<row><x:c r=\"A1\" s=\"3\"><v>1</v></x:c><c t=\"n\"/></row>";
  r.ProcessDoc("s", Bytes(doc), doc.size());
  const TExXMLTag* row = LastTop(r);
  ASSERT_EQ(row->Count(), 2u);
  // 999 is the value of kXmlTagUnknown; it also appears as a plain number in the log below.
  EXPECT_EQ(row->Tag(0)->Id(), 999);
  EXPECT_EQ(row->Tag(0)->Name(), "x:c");
  EXPECT_TRUE(row->Tag(0)->Values().empty());
  // Only its own t is there. The r and s read for the unknown element before it must be thrown
  // away, or they would end up on this one.
  EXPECT_EQ(row->Tag(1)->Values().size(), 1u);
  EXPECT_FALSE(row->Tag(1)->HasValue(xatt_r));
  // no hook for the unknown element's start
  const std::string v = std::to_string(xtag_v);
  // The end hook does fire for the unknown element, as -999:x:c[], although its start was silent.
  // A handler that pairs starts with ends has to allow for this. The known v inside it gets both
  // hooks as usual.
  EXPECT_EQ(r.log, "+123;+" + v + ";-" + v + ":v[1];-999:x:c[];+12 t=n;-12:c[];-123:row[];");
}

TEST(XmlTree, AttributesOnAnEndTagBelongToNoElement) {
  TreeLog r;
  // The r is written on the end tag of the first c. The second c, which is Tag(1), is the next
  // element to start and must not pick it up.
  const std::string_view doc = "<row><c></c r=\"A1\"><c/></row>";
  r.ProcessDoc("s", Bytes(doc), doc.size());
  EXPECT_FALSE(LastTop(r)->Tag(1)->HasValue(xatt_r));
}

TEST(XmlTree, ReleaseWhenTheHookAnswersTrue) {
  TreeLog r;
  r.releaseOn = {xtag_c, xtag_row};
  std::string doc = "<worksheet><sheetData>";
  // A row takes five elements: itself, two cells and two values. Without reuse the 2000 rows would
  // need 10000; with it, five plus worksheet and sheetData stay under the bound of ten checked
  // below.
  for (int i = 1; i <= 2000; ++i)
    doc += "<row r=\"" + std::to_string(i) + "\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\"><v>2.5</v></c></row>";
  doc += "</sheetData></worksheet>";
  r.ProcessDoc("s", Bytes(doc), doc.size());
  const TExXMLTag* ws = LastTop(r);
  ASSERT_EQ(ws->Count(), 1u);
  EXPECT_EQ(ws->Tag(0)->Count(), 0u);  // every row released with its cells
  // A finished row's elements are reused: the pool stays at one row's worth.
  EXPECT_LE(r.Pool().Allocated(), 10u);
  // The hook sees the ended element as current.
  EXPECT_NE(r.log.find("-12:c[];"), std::string::npos);
  // The v elements are not released by their own hook but together with their cell, so their end
  // is logged with the text still in place.
  EXPECT_NE(r.log.find("-" + std::to_string(xtag_v) + ":v[2.5];"), std::string::npos);
}

TEST(XmlTree, NestingUpToTheLimitIsReleasedWithoutRecursion) {
  const int depth = static_cast<int>(kXmlMaxDepth);
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<a>";
  for (int i = 0; i < depth; ++i) doc += "</a>";
  {
    TreeLog r;  // kept until the reader is freed
    r.ProcessDoc("deep", Bytes(doc), doc.size());
    const TExXMLTag* t = LastTop(r);
    int n = 0;
    // Follows the single chain of first children in a loop and counts the elements on it.
    while (t) {
      ++n;
      t = t->Count() ? t->Tag(0) : nullptr;
    }
    EXPECT_EQ(n, depth);
    const std::string s = LastTop(r)->NodesAsString();
    // Every level but the deepest writes "<a>" and "</a>\r", eight characters, and the deepest
    // writes "<a/>\r", five. With 256 levels that is 255 * 8 + 5 = 2045.
    EXPECT_EQ(s.size(), static_cast<size_t>(depth - 1) * 8 + 5);
    EXPECT_TRUE(s.starts_with("<a><a>"));
    // The childless element comes after the opening tags of the levels above it, three characters
    // each: at 255 * 3 = 765.
    EXPECT_EQ(s.find("<a/>\r"), static_cast<size_t>(depth - 1) * 3);
    EXPECT_TRUE(s.ends_with("</a>\r</a>\r"));
    // Releasing below the root has to return the whole chain to the pool, not just the top
    // element: the free count equals the number of levels.
    r.RootTag()->ReleaseChildren();
    EXPECT_EQ(r.Pool().Free(), static_cast<size_t>(depth));
  }
  {
    // Unclosed to the end of the part within the limit: read as far as it
    // goes; the reader frees the elements.
    TreeLog r;
    // Three bytes per level is exactly the run of opening tags, so the part ends with every
    // element still open.
    r.ProcessDoc("deep", Bytes(doc), static_cast<size_t>(depth) * 3);
    EXPECT_EQ(r.Level(), depth);
  }
}

// One level more than the limit is refused, naming the part, whether the
// elements are closed or not, written as empty elements below or cells of
// the fast forms; in the tokeniser alone too.
TEST(XmlTree, NestingPastTheLimitIsRefused) {
  const std::string message = "Elements of xl/worksheets/sheet1.xml are nested deeper than 256 levels";
  std::string open;
  // Opens exactly as many levels as allowed; each case then adds what goes beyond or just stays
  // within the limit.
  for (int64_t i = 0; i < kXmlMaxDepth; ++i) open += "<a x=\"1\">";
  // The limit counts open elements. <a></a> opens level 257 and is refused, although <a/> in the
  // same place is accepted because it never stays open. A cell with a value does open a level, so
  // it is refused.
  const struct {
    const char* what;
    std::string doc;
    bool refused;
  } cases[] = {
      {"one more, closed", open + "<a></a>", true},
      {"one more, unclosed, split tag", open + "<a  y = \"2\" >", true},
      {"an empty element at the limit", open + "<a/>", false},
      {"a cell at the limit", open + "<c r=\"A1\"><v>1</v></c>", true},
      {"a million levels", [] {
         std::string d;
         for (int i = 0; i < 1000000; ++i) d += "<b>";
         return d;
       }(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TreeLog r;
    const std::string got = ErrorOf([&] { r.ProcessDoc("xl/worksheets/sheet1.xml", Bytes(c.doc), c.doc.size()); });
    EXPECT_EQ(got, c.refused ? message : "<no error>");
  }
  // The tokeniser is given no part name when used alone, so the message speaks of "an XML part"
  // instead.
  EXPECT_EQ(ErrorOf([&] { Tokens(open + "<a>"); }), "Elements of an XML part are nested deeper than 256 levels");
}

// A part keeps at most 2,000,000 elements in the tree at once (open ones
// and finished ones no handler released): at the bound it is read, one
// more is refused naming the part. Released elements do not count.
TEST(XmlTree, ElementsKeptAtOnceAreBounded) {
  const size_t n = kXmlMaxLiveElements;
  const std::string message = "The part xl/styles.xml keeps more than 2000000 elements at once";
  // The enclosing r counts as well: n - 1 children make n kept elements, which is the bound, and n
  // children make one too many.
  auto doc = [](size_t children) {
    std::string d = "<r>";
    for (size_t i = 0; i < children; ++i) d += "<x/>";
    return d + "</r>";
  };
  for (size_t children : {n - 1, n}) {
    TreeLog r;
    const std::string d = doc(children);
    EXPECT_EQ(ErrorOf([&] { r.ProcessDoc("xl/styles.xml", Bytes(d), d.size()); }),
              children < n ? "<no error>" : message);
  }
  // Released at their end (a shared string, a cell): any number.
  TreeLog r;
  // Each si is handed back as it ends, so only sst and the current si are held at once, however
  // many the part contains.
  r.releaseOn = {XmlTagId("si")};
  std::string d = "<sst>";
  for (size_t i = 0; i < n + 10; ++i) d += "<si/>";
  d += "</sst>";
  EXPECT_EQ(ErrorOf([&] { r.ProcessDoc("xl/sharedStrings.xml", Bytes(d), d.size()); }), "<no error>");
}

// A text holds at most 1,048,576 characters as written (UTF-16 units of
// its UTF-8): at the bound it is read, one more is refused naming the
// part, in one buffer and in small chunks alike, element text and
// attribute values, plain and multi-byte; collecting a longer text stops
// at three bytes a character.
TEST(XmlTree, TextsPastTheBoundAreRefused) {
  const size_t n = kXmlMaxTextChars;
  const std::string message = "A text of xl/sharedStrings.xml is longer than 1048576 characters";
  // One character of three UTF-8 bytes but a single UTF-16 unit, so n of them take 3n bytes and
  // are still within the bound. Counting bytes would refuse this text.
  std::string han;
  for (size_t i = 0; i < n; ++i) han += "\xE4\xB8\xAD";
  // The spaces case has n + 4 characters between the tags and passes because the length is judged
  // after trimming. The unclosed text has no end tag to trigger the check: at 4n bytes it passes
  // the limit of three bytes a character while still being collected.
  const struct {
    const char* what;
    std::string doc;
    bool refused;
  } cases[] = {
      {"text at the bound", "<t>" + std::string(n, 'x') + "</t>", false},
      {"text one more", "<t>" + std::string(n + 1, 'x') + "</t>", true},
      {"spaces around a text at the bound", "<t>  " + std::string(n, 'x') + "  </t>", false},
      {"multi-byte text at the bound", "<t>" + han + "</t>", false},
      {"multi-byte text one more", "<t>" + han + "\xE4\xB8\xAD</t>", true},
      {"attribute at the bound", "<t v=\"" + std::string(n, 'x') + "\"/>", false},
      {"attribute one more", "<t v=\"" + std::string(n + 1, 'x') + "\"/>", true},
      {"unclosed text", "<t>" + std::string(4 * n, 'x'), true},
      {"CDATA one more", "<t><![CDATA[" + std::string(n + 1, 'x') + "]]></t>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With chunks of 4096 the multi-byte texts are cut inside a character: after "<t>" the first
    // chunk has room for 1364 whole characters and one byte of the next.
    for (size_t chunk : {c.doc.size(), size_t{4096}}) {
      TreeLog r;
      const std::string got = ErrorOf([&] {
        r.BeginDoc(std::string_view("xl/sharedStrings.xml"));
        for (size_t at = 0; at < c.doc.size(); at += chunk)
          r.Feed(Bytes(c.doc) + at, std::min(chunk, c.doc.size() - at));
        // Inside the lambda because the error may come up only when the part is finished.
        r.EndDoc();
      });
      EXPECT_EQ(got, c.refused ? message : "<no error>") << "chunk " << chunk;
    }
  }
}

TEST(XmlTree, PartsStartAtTheRoot) {
  TreeLog r;
  // Leaves two elements open at the end of the first part. The second part must not attach its c
  // below b.
  const std::string_view a = "<a><b>";
  const std::string_view b = "<c/>";
  r.ProcessDoc("one", Bytes(a), a.size());
  r.ProcessDoc("two", Bytes(b), b.size());
  // Starting another part keeps the elements of the earlier ones; they add up below the same root.
  ASSERT_EQ(r.RootTag()->Count(), 2u);
  EXPECT_EQ(r.RootTag()->Tag(1)->Name(), "c");
  EXPECT_EQ(r.CurrTag(), r.RootTag());
  EXPECT_EQ(r.RootTag()->Name(), "PARENT");
}

TEST(XmlTree, StreamAndChunkedFormsMatchTheBuffer) {
  const std::string doc =
      "<sst count=\"2\"><si><t>a</t></si><si><r><rPr><b/></rPr><t xml:space=\"preserve\"> b </t></r></si></sst>";
  TreeLog whole;
  whole.ProcessDoc("x", Bytes(doc), doc.size());
  TreeLog chunked;
  // The part name is taken as UTF-16 here and as a narrow string elsewhere; it does not show in
  // the log, so the forms can be compared.
  chunked.BeginDoc(u"x");
  // Chunks of three bytes cut through names, quotes and tags; min keeps the last one within the
  // document.
  for (size_t i = 0; i < doc.size(); i += 3) chunked.Feed(Bytes(doc) + i, std::min<size_t>(3, doc.size() - i));
  chunked.EndDoc();
  EXPECT_EQ(chunked.log, whole.log);
  TreeLog streamed;
  // The stream form takes two calls: Read is given the stream first, and ProcessDoc then needs
  // only the name.
  MemoryStream ms(Bytes(doc), doc.size());
  streamed.Read(ms);
  streamed.ProcessDoc(u"x");
  EXPECT_EQ(streamed.log, whole.log);
  // The log compares what the hooks saw; the dump compares the tree that is left afterwards.
  EXPECT_EQ(LastTop(streamed)->NodesAsString(), LastTop(whole)->NodesAsString());
}

TEST(XmlTree, NodesAsString) {
  // The attributes come back in a different order than written: rightToLeft, tabSelected,
  // workbookViewId. Each is followed by a space, the unknown one is gone, and a carriage return
  // follows every element's end.
  TreeLog r;
  const std::string_view doc =
      "<sheetViews><sheetView workbookViewId=\"0\" tabSelected=\"1\" unknownAtt=\"9\" rightToLeft=\"1\">"
      "<selection sqref=\"B2\" activeCell=\"B2\"/><pane/></sheetView></sheetViews>";
  r.ProcessDoc("s", Bytes(doc), doc.size());
  EXPECT_EQ(LastTop(r)->NodesAsString(),
            "<sheetViews><sheetView rightToLeft=\"1\" tabSelected=\"1\" workbookViewId=\"0\" >"
            "<selection activeCell=\"B2\" sqref=\"B2\" />\r<pane/>\r</sheetView>\r</sheetViews>\r");
  TreeLog t;
  // Stored text keeps its character references, so &quot; is written back unchanged and the dump
  // stays well-formed without escaping it again.
  const std::string_view doc2 = "<numFmt formatCode=\"0.0&quot;x&quot;\">text</numFmt>";
  t.ProcessDoc("s", Bytes(doc2), doc2.size());
  EXPECT_EQ(LastTop(t)->NodesAsString(), "<numFmt formatCode=\"0.0&quot;x&quot;\" >text</numFmt>\r");
}

TEST(XmlTree, CDataDecodesToItsLiteralContent) {
  TreeLog r;
  // Inside CDATA "&amp;" is five literal characters. It is stored as "&amp;amp;", so that decoding
  // once gives "&amp;" back, the same as what was written. The dump below shows the stored form,
  // the decoded text the literal one.
  const std::string_view doc = "<t>x <![CDATA[a<b & &amp; c>]]></t>";
  r.ProcessDoc("s", Bytes(doc), doc.size());
  EXPECT_EQ(Utf16ToUtf8(LastTop(r)->AsString()), "x a<b & &amp; c>");
  EXPECT_EQ(LastTop(r)->NodesAsString(), "<t>x a&lt;b &amp; &amp;amp; c&gt;</t>\r");
}

// A fast form takes whole elements out of the bytes: the tokeniser goes on
// after each as after the element's end tag, whole or split anywhere, and
// offers it only start and empty-element tags. Here it takes <v>text</v>
// and logs what the hooks would.
TEST(XmlTree, FastFormTakesWholeElements) {
  // Acts as reader and fast form at once, so TakeElement can write to the same log as the hooks
  // and ask the reader whether spaces are kept.
  class Taker : public TreeLog, public TXmlFastForm {
   public:
    Taker() { SetFastForm(this); }
    // The first byte of every offer, accepted or not; it is checked at the end for tags that
    // should not have been offered.
    std::string offered;
    // Called with p just after the '<'. Returning null leaves the element to the tokeniser;
    // otherwise the result is the position from which the tokeniser goes on.
    const uint8_t* TakeElement(const uint8_t* p, const uint8_t* end) override {
      offered += static_cast<char>(*p);
      // Only a bare <v> is taken. <v x="1"> and <v/> fail on the second character and take the
      // normal path.
      if (end - p < 2 || p[0] != 'v' || p[1] != '>') return nullptr;
      const auto* close = static_cast<const uint8_t*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
      // The first '<' after the text must begin "</v>" in full. A value holding CDATA, an end tag
      // written "</v >" and one cut off by the end of the chunk are all declined.
      if (!close || end - close < 4 || std::memcmp(close, "</v>", 4) != 0) return nullptr;
      const std::string id = std::to_string(xtag_v);
      std::string text(reinterpret_cast<const char*>(p + 2), static_cast<size_t>(close - (p + 2)));
      // Repeats the tokeniser's trimming, which no longer happens for an element taken here. For
      // text made only of spaces the first erase already removes everything, and npos + 1 wraps to
      // zero, so the second is harmless.
      if (!PreserveSpaces()) {
        text.erase(0, text.find_first_not_of(' '));
        text.erase(text.find_last_not_of(' ') + 1);
      }
      log += "+" + id + ";-" + id + ":v[" + text + "];";
      // Tells the tokeniser that an end tag was the last thing seen. Without this, the t after
      // </v> in the first document could be taken for element text instead of being dropped.
      ElementTaken("v", ttEnd, PreserveSpaces());
      return close + 4;
    }
  };
  // Both documents mix values the form takes with ones it must decline, plus a <v> inside a
  // comment and one inside a processing instruction, which must not be offered at all.
  const std::string docs[] = {
      "<a><v>1</v>t<v> 2 </v><b/><v x=\"1\">3</v><!-- <v>9</v> --><v>4</v ><v/><v>5</v></a>",
      "<a xml:space=\"preserve\"><v> 6 </v><b><v>7</v></b><?pi <v>?><v><![CDATA[8]]></v></a>",
  };
  for (const std::string& d : docs) {
    TreeLog plain;
    // The fast form never adds a v to the tree, so the plain reader has to release its own for the
    // two dumps to match.
    plain.releaseOn = {xtag_v};
    plain.ProcessDoc("s", Bytes(d), d.size());
    for (size_t chunk : {d.size(), size_t(1), size_t(3), size_t(7)}) {
      Taker fast;
      // Still needed here: the v elements that the form declines go through the tree and must be
      // released as well.
      fast.releaseOn = plain.releaseOn;
      fast.BeginDoc(u"s");
      for (size_t i = 0; i < d.size(); i += chunk) fast.Feed(Bytes(d) + i, std::min(chunk, d.size() - i));
      fast.EndDoc();
      EXPECT_EQ(fast.log, plain.log) << d << " chunk " << chunk;
      EXPECT_EQ(LastTop(fast)->NodesAsString(), LastTop(plain)->NodesAsString()) << d << " chunk " << chunk;
      // Offers begin with the first character of a name; one of these characters would mean an end
      // tag, comment or instruction had been offered.
      EXPECT_EQ(fast.offered.find_first_of("/!?"), std::string::npos) << fast.offered;
    }
  }
}

// Elements given to a taker leave the tree: the taker gets each of them
// and everything inside as the hooks would (identifiers, texts, recognised
// attributes), whole or split anywhere; the tree keeps the rest, a taken
// element's end releases its siblings, and a duplicate attribute inside
// one names the taker's open element.
TEST(XmlTree, TakerGetsWholeElementsOutOfTheTree) {
  class Log final : public TXmlElementTaker {
   public:
    std::string log;
    std::vector<std::string> open;
    void Start(int id, std::string_view name, std::string_view text, std::span<const TXmlAtt> atts) override {
      log += "+" + std::to_string(id) + ":" + std::string(name) + "[" + std::string(text) + "]";
      for (const TXmlAtt& v : atts) log += " " + std::string(XmlAttName(v.FId)) + "=" + std::string(v.FText);
      log += ";";
      open.emplace_back(name);
    }
    void End() override {
      log += "-;";
      open.pop_back();
    }
    std::string_view OpenName() const override { return open.empty() ? std::string_view() : open.back(); }
  };
  const std::string d =
      "<a><b/><row r=\"1\" zz=\"q\"><c t=\"s\"><v> 7 </v><x:v xmlns:x=\"" + std::string("http://schemas.openxmlformats.org/spreadsheetml/2006/main") +
      "\">8</x:v></c></row><c r=\"A2\"/><i>t</i></a>";
  const std::string want = "+" + std::to_string(xtag_row) + ":row[] r=1;+" + std::to_string(xtag_c) +
                           ":c[] t=s;+" + std::to_string(xtag_v) + ":v[7];-;+" + std::to_string(xtag_v) +
                           ":x:v[8];-;-;-;+" + std::to_string(xtag_c) + ":c[] r=A2;-;";
  for (size_t chunk : {d.size(), size_t(1), size_t(5)}) {
    Log taken;
    TreeLog tree;
    tree.SetTaker(&taken, xtag_row, xtag_c);
    tree.BeginDoc(u"s");
    for (size_t i = 0; i < d.size(); i += chunk) tree.Feed(Bytes(d) + i, std::min(chunk, d.size() - i));
    tree.EndDoc();
    EXPECT_EQ(taken.log, want) << "chunk " << chunk;
    EXPECT_EQ(tree.log, "+" + std::to_string(xtag_b) + ";-" + std::to_string(xtag_b) + ":b[];+" +
                            std::to_string(xtag_i) + ";-" + std::to_string(xtag_i) + ":i[t];-" +
                            std::to_string(kXmlTagUnknown) + ":a[];")
        << "chunk " << chunk;
    // b went with the taken elements' ends; i stays.
    EXPECT_EQ(LastTop(tree)->NodesAsString(), "<a><i>t</i>\r</a>\r") << "chunk " << chunk;
  }
  Log taken;
  TreeLog tree;
  tree.SetTaker(&taken, xtag_row, xtag_c);
  const std::string dup = "<a><row><c r=\"A1\" r=\"A2\"/></row></a>";
  try {
    tree.ProcessDoc("s", Bytes(dup), dup.size());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Duplicate tag value: r; Doc=s; Tag=row");
  }
}

// Inside a taken element the tokeniser reads tags straight to the taker
// when the bytes allow and leaves the rest to its general states: the
// events are the same whole (mostly the first) or split anywhere (mostly
// the second), for every form that makes it switch between the two. The
// taker here reads the views it was given only at the element's end,
// after Keep, so a view into bytes already left would show.
TEST(XmlTree, TakenTagsAlikeWholeAndSplit) {
  class Held final : public TXmlElementTaker {
   public:
    std::string log;
    struct Open {
      std::string_view name, text;
      std::vector<std::pair<int, std::string_view>> atts;
      std::string keptName, keptText;
      std::vector<std::string> keptAtts;
      bool kept = false;
    };
    std::vector<Open> open;
    void Start(int id, std::string_view name, std::string_view text, std::span<const TXmlAtt> atts) override {
      Open& o = open.emplace_back();
      o.name = name;
      o.text = text;
      for (const TXmlAtt& a : atts) o.atts.emplace_back(a.FId, a.FText);
      log += "+" + std::to_string(id);
    }
    void End() override {
      Open& o = open.back();
      log += ":" + std::string(o.kept ? o.keptName : o.name) + "[" + std::string(o.kept ? o.keptText : o.text) + "]";
      for (size_t i = 0; i < o.atts.size(); ++i)
        log += " " + std::string(XmlAttName(o.atts[i].first)) + "=" +
               (o.kept ? o.keptAtts[i] : std::string(o.atts[i].second));
      log += ";";
      open.pop_back();
    }
    std::string_view OpenName() const override { return open.empty() ? std::string_view() : open.back().name; }
    void Keep() override {
      for (Open& o : open) {
        if (o.kept) continue;
        o.kept = true;
        o.keptName.assign(o.name);
        o.keptText.assign(o.text);
        for (const auto& a : o.atts) o.keptAtts.emplace_back(a.second);
      }
    }
  };
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::vector<std::string> rows = {
      // plain cells, an empty-element cell last, text between rows
      "<row r=\"1\" spans=\"1:2\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"/></row>\n <row r=\"2\"/>",
      // inline texts, preserved spaces, the preserve flag left set by the last attribute
      "<row><c t=\"inlineStr\"><is><t xml:space=\"preserve\"> a </t></is></c><c><v> 2 </v></c></row>",
      // a comment, CDATA and an instruction inside a text; references
      "<row><c><v>1<!-- x -->2</v></c><c><v><![CDATA[<&>]]></v></c><c><v>3<?p?>4</v></c><c><v>&amp;</v></c></row>",
      // a namespace declared inside a cell, a prefixed element, x14ac attributes, an unknown element
      "<row x14ac:dyDescent=\"0.25\"><c r=\"A1\"><x:v xmlns:x=\"" + ns + "\">8</x:v><zz q=\"1\">t</zz></c></row>",
      // tags of other forms: spaces before '>', single quotes, white space around '='
      "<row ><c r = \"A1\" ><v >5</v ></c ><c r='B1'><v>6</v></c></row>",
      // nested unknown elements and an end tag with spaces
      "<row><c><is><r><rPr><b/></rPr><t>x</t></r><r><t>y</t></r></is></c></row   >",
  };
  for (const std::string& r : rows) {
    const std::string d = "<worksheet xmlns:r=\"rel\"><sheetData>" + r + "</sheetData><after/></worksheet>";
    std::string want;
    for (size_t chunk : {d.size(), size_t(1), size_t(2), size_t(7), size_t(16)}) {
      Held taken;
      TreeLog tree;
      tree.SetTaker(&taken, xtag_row, xtag_c);
      tree.BeginDoc(u"s");
      // Bytes fed from a buffer reused for every chunk, as a part is inflated.
      std::string buf;
      for (size_t i = 0; i < d.size(); i += chunk) {
        buf.assign(d, i, std::min(chunk, d.size() - i));
        tree.Feed(Bytes(buf), buf.size());
        buf.assign(buf.size(), '#');
      }
      tree.EndDoc();
      EXPECT_TRUE(taken.open.empty()) << r << " chunk " << chunk;
      if (chunk == d.size()) want = taken.log;
      else EXPECT_EQ(taken.log, want) << r << " chunk " << chunk;
      EXPECT_EQ(tree.log.find(std::to_string(xtag_c) + ";"), std::string::npos) << tree.log;
    }
  }
  // A repeated attribute names the open element on either path.
  for (const std::string_view d : {std::string_view("<a><row><c r=\"A1\"><v t=\"1\" t=\"2\">1</v></c></row></a>"),
                                   std::string_view("<a><row><c r=\"A1\"/></row><row r=\"2\" r=\"3\"/></a>")}) {
    for (size_t chunk : {d.size(), size_t(1)}) {
      Held taken;
      TreeLog tree;
      tree.SetTaker(&taken, xtag_row, xtag_c);
      tree.BeginDoc(u"s");
      std::string error;
      try {
        for (size_t i = 0; i < d.size(); i += chunk) tree.Feed(Bytes(d) + i, std::min(chunk, d.size() - i));
        tree.EndDoc();
      } catch (const Error& e) {
        error = e.what();
      }
      EXPECT_EQ(error, d.find("<v t") != std::string_view::npos ? "Duplicate tag value: t; Doc=s; Tag=c"
                                                                 : "Duplicate tag value: r; Doc=s; Tag=a")
          << d << " chunk " << chunk;
    }
  }
}

// --- Accessors ----------------------------------------------------------------------

TEST(XmlAccessors, AttributeValues) {
  TreeLog r;
  const std::string_view doc =
      "<c r=\"B3\" s=\"x\" t=\"str\" ht=\"12.5\" hidden=\"1\" ref=\"A1:C10\" sqref=\"\"/>";
  r.ProcessDoc("s", Bytes(doc), doc.size());
  const TExXMLTag* c = LastTop(r);
  EXPECT_EQ(c->ValReqString(xatt_r), "B3");
  EXPECT_EQ(ErrorOf([&] { c->ValReqString(xatt_width); }), "Required value missing: width");
  EXPECT_EQ(ErrorOf([&] { c->ValReqInteger(xatt_r_id); }), "Required value missing: r:id");
  EXPECT_EQ(ErrorOf([&] { c->ValReqFloat(xatt_min); }), "Required value missing: min");
  // An identifier outside the table is an error, unlike a valid one whose attribute is just
  // absent.
  EXPECT_EQ(ErrorOf([&] { c->GetValue(247); }), "XML value id out of range");
  EXPECT_EQ(c->ValDefInteger(xatt_s, 5), 0);  // present but unreadable
  EXPECT_EQ(c->ValDefInteger(xatt_min, 5), 5);
  EXPECT_EQ(c->ValDefFloat(xatt_ht, 1), 12.5);
  EXPECT_EQ(c->ValReqFloat(xatt_ht), 12.5);
  EXPECT_EQ(c->ValDefFloat(xatt_width, 9.5), 9.5);
  EXPECT_EQ(c->ValDefString(xatt_width, "d"), "d");
  // Present but empty counts as present, so the default is not used.
  EXPECT_EQ(c->ValDefString(xatt_sqref, "d"), "");
  EXPECT_TRUE(c->ValDefBoolean(xatt_hidden, false));
  // The default only covers a missing attribute. t is present with "str", which is not "1", so the
  // result is false in spite of the default.
  EXPECT_FALSE(c->ValDefBoolean(xatt_t, true));
  EXPECT_TRUE(c->ValDefBoolean(xatt_width, true));
  // The result is the position in the list, counted from zero: "str" is third, so 2. The default
  // is given back when the attribute is missing, as the 7 below shows.
  EXPECT_EQ(c->ValInStrings(xatt_t, -1, {"n", "s", "str"}), 2);
  EXPECT_EQ(c->ValInStrings(xatt_s, -1, {"n", "s", "str"}), -1);
  EXPECT_EQ(c->ValInStrings(xatt_width, 7, {"n"}), 7);
  int c1, r1, c2, r2;
  c->ValReqRef(xatt_ref, c1, r1, c2, r2);
  // Column comes before row and both count from zero: A1:C10 gives 0, 0 and 2, 9.
  EXPECT_EQ((std::vector<int>{c1, r1, c2, r2}), (std::vector<int>{0, 0, 2, 9}));
  c->ValReqRef(xatt_r, c1, r1, c2, r2);
  // A single cell fills both corners, so B3 is the range from 1, 2 to 1, 2.
  EXPECT_EQ((std::vector<int>{c1, r1, c2, r2}), (std::vector<int>{1, 2, 1, 2}));
  c->ValReqRef(xatt_r, c1, r1);
  EXPECT_EQ(c1, 1);
  EXPECT_EQ(r1, 2);
  EXPECT_EQ(ErrorOf([&] { c->ValReqRef(xatt_spans, c1, r1); }), "Required value missing: spans");
}

TEST(XmlAccessors, ChildLookupAndIteration) {
  TreeLog r;
  const std::string_view doc =
      "<font><b/><i val=\"0\"/><sz/><sz val=\"11\"/><name val=\"Arial\"/><color rgb=\"FF000000\"/></font>";
  r.ProcessDoc("s", Bytes(doc), doc.size());
  TExXMLTag* f = const_cast<TExXMLTag*>(LastTop(r));
  // FindTag takes the first element of that kind even without attributes, whereas the value
  // accessors below pass over it until they find one that has the attribute.
  EXPECT_EQ(f->FindTag(xtag_sz), f->Tag(2));
  EXPECT_EQ(f->FindTag(xtag_u), nullptr);
  EXPECT_EQ(f->TagValReqInteger(xtag_sz, xatt_val), 11);  // first sz that has val
  EXPECT_EQ(f->TagValReqString(xtag_name, xatt_val), "Arial");
  EXPECT_EQ(f->TagValReqFloat(xtag_sz, xatt_val), 11.0);
  EXPECT_EQ(ErrorOf([&] { f->TagValReqString(xtag_rFont, xatt_val); }), "Tag value rFont:val missing");
  EXPECT_EQ(f->TagValDefString(xtag_rFont, xatt_val, "none"), "none");
  EXPECT_EQ(f->TagValDefInteger(xtag_charset, xatt_val, 3), 3);
  EXPECT_EQ(f->TagValDefFloat(xtag_sz, xatt_val, 8), 11.0);
  EXPECT_TRUE(f->TagValDefBoolean(xtag_b, xatt_val, true));    // present without val
  EXPECT_FALSE(f->TagValDefBoolean(xtag_i, xatt_val, true));   // val 0
  // An absent element gives false even with a default of true. The string and integer forms above
  // return their default in that case.
  EXPECT_FALSE(f->TagValDefBoolean(xtag_strike, xatt_val, true));  // absent
  TreeLog it;
  const std::string_view list = "<fonts><font/><font/><fill/></fonts><fills><fill/><fill/></fills>";
  it.ProcessDoc("s", Bytes(list), list.size());
  TExXMLTag* fonts = it.RootTag()->Tag(0);
  TExXMLTag* fills = it.RootTag()->Tag(1);
  TExXMLTag* child = nullptr;
  // The iteration expects children of one kind only. The two font elements are returned, and the
  // fill after them raises an error instead of being skipped.
  fonts->BeginIterate(xtag_font);
  EXPECT_TRUE(fonts->NextIterate(child));
  EXPECT_TRUE(fonts->NextIterate(child));
  EXPECT_EQ(ErrorOf([&] { fonts->NextIterate(child); }), "Unexpected tag 63, fill");
  int n = 0;
  fills->BeginIterate(xtag_fill);
  while (fills->NextIterate(child)) ++n;
  EXPECT_EQ(n, 2);
  // The caller's pointer is cleared at the end, which matters because the children it pointed to
  // have been released.
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(fills->Count(), 0u);  // released at the end of the iteration
  // Iterating again over the emptied element ends at once without an error.
  fills->BeginIterate(xtag_fill);
  EXPECT_FALSE(fills->NextIterate(child));
}

TEST(XmlAccessors, ElementTextConversions) {
  TreeLog r;
  const std::string_view doc = "<c><v>42</v><v>1.5E-3</v><v>1</v><v>Tom &amp; Jerry</v></c>";
  r.ProcessDoc("s", Bytes(doc), doc.size());
  const TExXMLTag* c = LastTop(r);
  EXPECT_EQ(c->Tag(0)->AsInteger(), 42);
  EXPECT_DOUBLE_EQ(c->Tag(1)->AsFloat(), 0.0015);
  EXPECT_TRUE(c->Tag(2)->AsBoolean());
  // Only the text "1" is true, so 42 is false even though it is a nonzero number.
  EXPECT_FALSE(c->Tag(0)->AsBoolean());
  EXPECT_EQ(Utf16ToUtf8(c->Tag(3)->AsString()), "Tom & Jerry");
}

TEST(XmlConversions, Integers) {
  // The whole text must be a number: a trailing letter, a leading space or a decimal point gives
  // 0. Numbers too large for int are not turned into 0 but stop at INT_MAX or INT_MIN.
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"12", 12},         {"-5", -5},           {"+7", 7},         {"007", 7},
               {"", 0},            {"-", 0},             {"1a", 0},         {" 1", 0},
               {"1.0", 0},         {"2147483647", 2147483647}, {"99999999999999999999", INT_MAX},
               {"-2147483648", INT_MIN}, {"-99999999999999999999", INT_MIN}, {"0x10", 0}};
  for (const Case& c : cases) EXPECT_EQ(XmlStrToInt(c.text), c.value) << c.text;
}

TEST(XmlConversions, FloatsIgnoreTheLocale) {
  // Copied into a string because a later setlocale call may overwrite the text the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // Tries two locales that write a decimal comma. If neither is installed the values are still
  // checked in the current locale, and the failure message says which situation applied.
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  // The point is the decimal sign whatever the locale, so "12,5" gives 0. Infinity, NaN and a
  // number beyond the range of double give 0 too, so no such value reaches a cell.
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"12.5", 12.5},   {"1e3", 1000},  {"abc", 0},     {"1.5E-3", 0.0015},
               {"-2", -2},       {"+2.25", 2.25}, {".5", 0.5},   {"", 0},
               {"1e", 0},        {"12,5", 0},    {"inf", 0},     {"nan", 0},
               {"-inf", 0},      {"1e999", 0},   {"+-1", 0},     {"4.2010619880214E+017", 4.2010619880214e17},
               {"13812345678", 13812345678.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(XmlStrToFloat(c.text), c.value) << c.text << " comma=" << comma;
  // The locale belongs to the whole process. The checks above do not stop the test on failure, so
  // this line is reached and later tests run in the original locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(XmlConversions, Booleans) {
  EXPECT_TRUE(XmlStrToBool("1"));
  // The word "true" is not accepted, nor is "1" with a space or a leading zero.
  for (const char* s : {"0", "true", "", " 1", "01"}) EXPECT_FALSE(XmlStrToBool(s)) << s;
}

TEST(XmlConversions, TextDecoding) {
  // References that cannot be decoded stay in the text exactly as written. In the malformed UTF-8
  // case the literal is split after \xFF because b would otherwise be read as another hex digit.
  struct Case {
    const char* raw;
    const char* text;
  } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&amp;lt;", "&lt;"},  // produced characters are not read again
      {"&#20013;", "\xE4\xB8\xAD"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"&#x4E2D;&#xa;", "\xE4\xB8\xAD\n"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"a&nbsp;b", "a b"},
      {"&iexcl;&eacute;&yuml;&AElig;&frac12;", "\xC2\xA1\xC3\xA9\xC3\xBF\xC3\x86\xC2\xBD"},
      {"&#0;", "&#0;"},                        // zero
      {"&#55296;", "&#55296;"},                // a surrogate
      {"&#xD800;", "&#xD800;"},
      {"&#1114112;", "&#1114112;"},            // beyond U+10FFFF
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"&#;&#x;&#12", "&#;&#x;&#12"},
      {"&#X41;", "&#X41;"},
      {"&bogus; &Amp; & &amp", "&bogus; &Amp; & &amp"},
      {"_x000D_", "_x000D_"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},       // malformed UTF-8
      {"&#38;amp;", "&amp;"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.raw), c.text) << c.raw;
}

TEST(XmlConversions, ParseCellRef) {
  // Letters count in base 26 with A as 1, then one is subtracted: AA is 26 + 1 - 1 = 26, and XFD
  // is 24 * 676 + 6 * 26 + 4 - 1 = 16383. The row is the written number less one.
  struct Case {
    const char* ref;
    int col, row;
  } cases[] = {{"A1", 0, 0}, {"Z1", 25, 0}, {"AA10", 26, 9}, {"XFD1048576", 16383, 1048575}, {"AZ2", 51, 1}};
  for (const Case& c : cases) {
    // -9 is no valid position, so an output that was never written would show up.
    int col = -9, row = -9;
    ParseCellRef(c.ref, col, row);
    EXPECT_EQ(col, c.col) << c.ref;
    EXPECT_EQ(row, c.row) << c.ref;
  }
  int col, row;
  // The letters are taken off first and the rest is read as the row, so the message quotes only
  // that rest: nothing for "A", the digits for the number that does not fit.
  EXPECT_EQ(ErrorOf([&] { ParseCellRef("A", col, row); }), "'' is not a valid integer value");
  EXPECT_EQ(ErrorOf([&] { ParseCellRef("", col, row); }), "'' is not a valid integer value");
  EXPECT_EQ(ErrorOf([&] { ParseCellRef("A99999999999", col, row); }), "'99999999999' is not a valid integer value");
  // Without a leading capital letter there is no column, and the whole reference is quoted. The
  // long run of letters further down is refused in the same way instead of overflowing the column.
  EXPECT_EQ(ErrorOf([&] { ParseCellRef("12", col, row); }), "Invalid cell reference: 12");
  EXPECT_EQ(ErrorOf([&] { ParseCellRef("a1", col, row); }), "Invalid cell reference: a1");
  EXPECT_EQ(ErrorOf([&] { ParseCellRef("AAAAAAAAAAAAAAAA1", col, row); }),
            "Invalid cell reference: AAAAAAAAAAAAAAAA1");
}

// --- Parts written by producers --------------------------------------------------------

TEST(XmlProducerParts, WorksheetsOfThreeProducers) {
  // The three files hold the same table, so one set of expected numbers serves them all and
  // differences in how each producer writes XML must not show.
  for (const char* file : {"producers/gnumeric.xlsx", "producers/openpyxl.xlsx", "producers/xlsxwriter.xlsx"}) {
    const std::string part = ZipMember(std::string(RC_FIXTURES_DIR) + "/" + file, "xl/worksheets/sheet1.xml");
    TreeLog r;
    // Cells are released as they end and are therefore counted from the log later; the rows are
    // kept and counted in the tree.
    r.releaseOn = {xtag_c};
    r.ProcessDoc("xl/worksheets/sheet1.xml", Bytes(part), part.size());
    const TExXMLTag* ws = LastTop(r);
    ASSERT_NE(ws, nullptr) << file;
    EXPECT_EQ(ws->Id(), xtag_worksheet) << file;
    int c1, r1, c2, r2;
    ws->FindTag(xtag_dimension)->ValReqRef(xatt_ref, c1, r1, c2, r2);
    // Corresponds to A1:C21, which also agrees with the 21 rows found below.
    EXPECT_EQ((std::vector<int>{c1, r1, c2, r2}), (std::vector<int>{0, 0, 2, 20})) << file;
    const TExXMLTag* data = ws->FindTag(xtag_sheetData);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Count(), 21u) << file;
    size_t cells = 0;
    // Steps from one logged end of a c element to the next. The colon after 12 matters: without it
    // the entries for row, which begin with -123, would be counted as well.
    for (size_t i = 0; i < r.log.size(); i = r.log.find("-12:c", i) + 1) {
      if (r.log.find("-12:c", i) == std::string::npos) break;
      ++cells;
    }
    EXPECT_EQ(cells, 61u) << file;
  }
}

TEST(XmlProducerParts, EncodedEntitiesAndCommentedWorkbook) {
  const std::string sst = ZipMember(std::string(RC_FIXTURES_DIR) + "/real/encoded_entities.xlsx", "xl/sharedStrings.xml");
  TreeLog r;
  r.ProcessDoc("xl/sharedStrings.xml", Bytes(sst), sst.size());
  const TExXMLTag* t = LastTop(r);
  ASSERT_EQ(t->Id(), xtag_sst);
  ASSERT_EQ(t->Count(), 2u);
  // Both strings are made of markup or control characters that must survive decoding, so they are
  // compared after AsString and not as stored.
  EXPECT_EQ(Utf16ToUtf8(t->Tag(0)->FindTag(xtag_t)->AsString()), "&");
  EXPECT_EQ(Utf16ToUtf8(t->Tag(1)->FindTag(xtag_t)->AsString()), "\n");
  const std::string wb =
      ZipMember(std::string(RC_FIXTURES_DIR) + "/real/inlineStr_with_value.xlsx", "xl/workbook.xml");
  TreeLog w;
  w.ProcessDoc("xl/workbook.xml", Bytes(wb), wb.size());
  ASSERT_EQ(w.RootTag()->Count(), 1u);  // the comment makes no element
  const TExXMLTag* sheets = LastTop(w)->FindTag(xtag_sheets);
  ASSERT_NE(sheets, nullptr);
  EXPECT_EQ(sheets->TagValReqString(xtag_sheet, xatt_name), "Requirements");
  EXPECT_EQ(sheets->TagValReqString(xtag_sheet, xatt_r_id), "rId3");
}

// Every truncated prefix of a document and a stream of random bytes end
// without a crash or hang; the only failures are the reader's own errors.
TEST(XmlRobustness, TruncatedPrefixesAndGarbage) {
  // The entity value holds "]>" in quotes, which must not end the DOCTYPE early at some cut. The
  // rest covers a bound prefix, a formula and CDATA inside preserved text.
  const std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"]>\">]><worksheet xmlns:x=\"http://schemas.openxmlformats.org/"
      "spreadsheetml/2006/main\"><!-- c --><x:sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
      "<c r=\"B1\"><f>SUM(A1)</f><v>1</v></c><is><t xml:space=\"preserve\"><![CDATA[ a ]]></t></is></row>"
      "</x:sheetData></worksheet>";
  // Runs from the empty document to the complete one. A cut anywhere must be read without any
  // error at all, which is stricter than what the random input below is held to.
  for (size_t n = 0; n <= doc.size(); ++n) {
    TreeLog r;
    r.releaseOn = {xtag_c};
    EXPECT_NO_THROW(r.ProcessDoc("p", Bytes(doc), n)) << n;
  }
  // A fixed start value makes the bytes the same on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  std::string junk;
  // Mostly markup characters, so that the stream keeps opening and breaking off constructs. The
  // last byte starts a multi-byte UTF-8 character that is never completed.
  const char alphabet[] = "<>/\"'=!?-[]& \tabcx:;#\xE4";
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245 + 12345;
    // Takes the upper bits because the low bits of such a generator repeat after a short cycle.
    // The - 1 leaves out the literal's terminating zero.
    junk.push_back(alphabet[(seed >> 16) % (sizeof alphabet - 1)]);
  }
  for (size_t chunk : {size_t(1), size_t(7), junk.size()}) {
    TreeLog r;
    // Elements with unknown names are released as they end, which keeps the tree small on this
    // input.
    r.releaseOn = {kXmlTagUnknown};
    // One of the reader's own errors is an acceptable end here, such as a level below zero. An
    // exception of another type is not caught and fails the test.
    try {
      r.BeginDoc("junk");
      for (size_t i = 0; i < junk.size(); i += chunk) r.Feed(Bytes(junk) + i, std::min(chunk, junk.size() - i));
      r.EndDoc();
    } catch (const rc::Error&) {
    }
  }
}
