// Relationships of an Open XML package: the workbook's and each sheet's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

enum TXMLNamespace : uint8_t { xnsUnknown, xnsOpenXML, xnsMicrosoft };
enum TRelTargetMode : uint8_t { rtmNone, rtmInternal, rtmExternal };

struct TXMLRelation {
  std::u16string FId;
  int32_t FSubId = 0;
  std::u16string FRelType;
  TXMLNamespace FNamespace = xnsUnknown;
  int32_t FWorkbookRel = 0;  // TWorkbookRel, 0 = wrNone
  std::u16string FTarget;
  TRelTargetMode FTargetMode = rtmNone;
};

class TXMLRelations {
 public:
  void BeginUpdate() { updating_ = true; }
  // Ends the update: the list is sorted by Id (ordinal).
  void EndUpdate();
  bool Updating() const { return updating_; }
  // "Duplicate relation id" outside an update for an Id already present.
  TXMLRelation& Add(TXMLRelation r);
  // Binary search by Id (the list must be sorted); "Required relationship
  // missing: " + Id when absent and required.
  const TXMLRelation* Find(const std::u16string& id, bool required) const;
  void Sort();
  size_t Count() const { return items_.size(); }
  const TXMLRelation& operator[](size_t i) const { return items_.at(i); }
  void Clear() {
    items_.clear();
    updating_ = false;
  }

 private:
  std::vector<TXMLRelation> items_;
  bool updating_ = false;
};
using TXMLRelationsWorkbook = TXMLRelations;

}  // namespace rc
