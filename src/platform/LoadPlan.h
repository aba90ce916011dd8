// How a load shares out its work, decided in one place from the cores the
// process may run on: the readers and the checker do what the plan says
// and ask nothing of the machine themselves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rc {

struct TLoadPlan {
  // The cores the plan was made for.
  unsigned Cores = 1;
  // A large shared-strings part is read into the table on a thread of its
  // own while the worksheets are read (on one core it would only take
  // turns with them: it is read first, on the calling thread).
  bool StringsBeside = false;
  // That stage merges its items into the table on a thread of its own
  // beside the one reading them, with cores to spare beside the
  // worksheet's threads.
  bool StringsMergeBeside = false;
  // The stage's part is inflated a few pieces ahead on a thread of its own
  // (on two cores the stage and the worksheet keep them busy).
  bool StringsInflateAhead = false;
  // A large worksheet is inflated ahead on a thread of its own while the
  // calling thread stores its cells.
  bool SheetInflateAhead = false;
  // Threads reading the rows of the worksheet's pieces ahead beside the
  // inflating one (0: the inflating thread reads them itself).
  unsigned RowWorkers = 0;
  // The last workbook of a run is freed on a thread of its own beside the
  // next one's load.
  bool ReleaseBeside = false;

  // Shared-strings parts of at least this many bytes (uncompressed) are
  // read beside the worksheets; smaller ones first, on the calling thread.
  uint64_t StringsBesideBytes = 1 << 20;
  // Worksheet parts, and shared-strings parts read beside them, of at
  // least this many bytes are inflated ahead (where the plan has a thread
  // for it); smaller ones piece by piece on the reading thread.
  uint64_t InflateAheadBytes = 1 << 20;

  // The plan for a process that may run on this many cores.
  static TLoadPlan For(unsigned cores);
};

// This process's plan (its cores as Cores() counts them).
const TLoadPlan& LoadPlan();

}  // namespace rc
