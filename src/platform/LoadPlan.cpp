#include "platform/LoadPlan.h"

#include <algorithm>

#include "platform/Threads.h"

namespace rc {

TLoadPlan TLoadPlan::For(unsigned cores) {
  TLoadPlan p;
  p.Cores = std::max(cores, 1u);
  p.StringsBeside = p.Cores > 1;
  p.StringsMergeBeside = p.Cores > 3;
  p.StringsInflateAhead = p.Cores > 2;
  p.SheetInflateAhead = p.Cores > 1;
  p.RowWorkers = p.Cores > 2 ? std::min(p.Cores, 6u) - 2 : 0;
  p.ReleaseBeside = p.Cores > 1;
  return p;
}

const TLoadPlan& LoadPlan() {
  static const TLoadPlan plan = TLoadPlan::For(Cores());
  return plan;
}

}  // namespace rc
