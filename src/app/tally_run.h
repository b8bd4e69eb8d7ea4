// The run's side of tally files: the settings recorded in them, the files
// read before the log and the one written after it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/run_plan.h"
#include "store/tally_file.h"

namespace tallyweb {

// The head of a tally file of this run: today's date, the clock and every
// setting that changes what is counted.
TallyHead make_tally_head(const RunPlan& plan);

// Reads the -Tr files in order and adds each to the run's tables, as though
// their logs came, in that order, before this run's. Every file is checked
// against the first and against this run's settings. A message when a file
// is refused (the run's tables are then not to be reported).
// A file made on another day than today is read all the same; its counts of
// the last seven days stay those of the day it was made, and `notes` gets a
// line saying so.
std::optional<std::string> read_tally_files(RunContext& run, const RunPlan& plan,
                                            const TallyHead& own, std::vector<std::string>& notes);

// Merges the -Ts files, in order, into the run's tables once its log is
// read: the tallies of other servers' logs of the same period, as though
// the lines of all the logs had been counted in time order (the time
// series by period; the keyed tables as -Tr merges them). The same checks
// as read_tally_files; a message when a file is refused or a series is not
// in time order.
std::optional<std::string> merge_server_tallies(RunContext& run, const RunPlan& plan,
                                                const TallyHead& own,
                                                std::vector<std::string>& notes);

// Writes the run's tallies for the -Tw file; with -Tp one file a key
// partition (the -Tw name with ".0", ".1" ... added), with -Tk that one
// partition to the -Tw file. A run whose -Tr files hold one partition
// writes that partition. The old files stay until commit(), which the run
// calls once its report is written.
class RunTallyWriters {
 public:
  explicit RunTallyWriters(const Platform& platform) : platform_(&platform) {}
  // A message when a file cannot be written.
  std::optional<std::string> write(RunContext& run, const RunPlan& plan, const TallyHead& own);
  // Puts every file written in place; a message when one fails.
  std::optional<std::string> commit();

 private:
  const Platform* platform_;
  std::vector<std::unique_ptr<TallyFileWriter>> writers_;
};

}  // namespace tallyweb
