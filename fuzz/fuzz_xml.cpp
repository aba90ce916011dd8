// XML tokeniser and element tree. The tokeniser runs over the whole input
// and again over the input cut in two at a place the input chooses; both
// runs must give the same events. The tree builder then reads the input,
// releasing some finished elements, and every element's accessors are used.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzTarget.h"
#include "openxml/XLSReadXML4.h"
#include "platform/Error.h"

namespace {

class TEventLog : public rc::TXLSReadXML {
 public:
  std::string Log;

 protected:
  void StoreAttribute(std::string_view name, std::string_view value) override {
    Log.append("A").append(name).append("=").append(value).push_back('\0');
  }
  void StartElement(std::string_view name, std::string_view lookupName, std::string_view text,
                    bool single) override {
    Log.append(single ? "E" : "S").append(name).append("|").append(lookupName).append("|").append(text);
    Log.push_back('\0');
  }
  void EndElement(std::string_view name, bool single) override {
    Log.append(single ? "e" : "s").append(name).push_back('\0');
  }
};

class TTree : public rc::TXLSReadExcelXMLStream {
 protected:
  bool ElementEnded(int id) override {
    rc::TExXMLTag* t = CurrTag();
    for (const auto& v : t->Values()) (void)rc::XmlDecodeText(v.FText);
    (void)t->AsString();
    (void)t->AsFloat();
    (void)t->ValDefInteger(0, 0);
    (void)t->FindTag(rc::xtag_c);
    if (t->HasValue(rc::xatt_r)) {
      try {
        int c1, r1, c2, r2;
        t->ValReqRef(rc::xatt_r, c1, r1, c2, r2);
      } catch (const rc::Error&) {
      }
    }
    return id % 3 == 0;
  }
};

std::string Events(const uint8_t* data, size_t size, size_t cut) {
  TEventLog log;
  log.ResetTokens();
  log.FeedBytes(data, cut);
  log.FeedBytes(data + cut, size - cut);
  log.FinishBytes();
  return log.Log;
}

}  // namespace

RC_FUZZ_TARGET(xml) {
  try {
    const size_t cut = size == 0 ? 0 : (data[0] * 257u + (size > 1 ? data[1] : 0)) % (size + 1);
    const std::string whole = Events(data, size, size);
    const std::string split = Events(data, size, cut);
    if (whole != split) rc::fuzz::Fail("a cut between chunks must not change the events");
  } catch (const rc::Error&) {
  }
  try {
    TTree tree;
    tree.ProcessDoc(std::string_view("xl/worksheets/sheet1.xml"), data, size);
  } catch (const rc::Error&) {
  }
  return 0;
}
