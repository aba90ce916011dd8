/*
 * Keeps relationships ordered by id so that Find can use a binary search; while an update is open
 * Add only appends, and EndUpdate restores the order.
 */
#include "workbook/Relations.h"

#include <algorithm>

#include "platform/Error.h"

namespace rc {

void TXMLRelations::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [](const TXMLRelation& a, const TXMLRelation& b) { return a.FId < b.FId; });
}

void TXMLRelations::EndUpdate() {
  updating_ = false;
  Sort();
}

TXMLRelation& TXMLRelations::Add(TXMLRelation r) {
  if (!updating_) {
    for (const auto& x : items_)
      if (x.FId == r.FId) throw Error("Duplicate relation id");
    // The id is kept because r is moved from, and sorting shifts the elements, so the new one must
    // be looked up again for the returned reference.
    const std::u16string id = r.FId;
    items_.push_back(std::move(r));
    Sort();
    for (auto& x : items_)
      if (x.FId == id) return x;
  }
  items_.push_back(std::move(r));
  return items_.back();
}

const TXMLRelation* TXMLRelations::Find(const std::u16string& id, bool required) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), id,
                             [](const TXMLRelation& a, const std::u16string& k) { return a.FId < k; });
  if (it != items_.end() && it->FId == id) return &*it;
  if (required) throw Error(u"Required relationship missing: " + Quoted(id));
  return nullptr;
}

}  // namespace rc
