// The keyed tables of a report cut by -t, kept to the rows it can list: a
// run that reads every key partition of the same tallies (-Tr of each)
// keeps of each partition only the top rows of each list report, and the
// keys that set the widths of its columns, as soon as the partition is
// read, so that it never holds every key. Each key lives in one partition,
// so the top rows of the whole are among the partitions' top rows, and the
// report sorted from them lists the same rows as one run over the whole.
#pragma once

#include <cstdint>
#include <optional>

#include "app/run_plan.h"
#include "store/tally_tables.h"

namespace tallyweb {

// Which tables a run may cut, and to what.
struct TopRowCut {
  std::size_t rows = 0;  // the -t count
  // A table is cut when its flag is set: to the top rows of its listing
  // when that is on, else to nothing.
  bool hosts = false;
  bool requests = false;
  PerListing<bool> listings{};
};

// The cut of `plan`'s run, or none when it reports a table whole (no -t,
// the tree, the domains, -ip, a log or tallies written ...). A table none of
// whose rows the report shows (every table of the concise report) is cut
// to nothing, unless another report is worked out from it.
std::optional<TopRowCut> top_row_cut(const RunPlan& plan);

// Keeps of `part`'s tables what `cut` says; its new hosts are decided as of
// day number `today` first.
void cut_to_top_rows(PartTables& part, const TopRowCut& cut, const RunPlan& plan,
                     std::int64_t today);

}  // namespace tallyweb
