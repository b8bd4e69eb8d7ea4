// The program's phases: set-up, reading and reporting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include "util/program.h"

namespace tallyweb {

class SqliteReportFile;

class Platform;
struct RunContext;
class RunPlan;

// The stores of the last run that asked to keep them until exit.
extern RunContext* kept_run;

struct RunStreams {
  std::FILE* standard_input;
  std::FILE* out;
  std::FILE* err;
  // Skip freeing the stores at the end (the process exits right after).
  bool keep_stores_at_exit = false;
  // errno of the first failed write on `out`, when the stream keeps it
  // (else the cause is taken from the final flush).
  const int* out_write_error = nullptr;
  // The reading threads, the lines per segment they take, the bytes per
  // segment of a file read by position and the keys a thread counts before
  // it merges them (see ReadSettings::threads, chunk_lines, segment_bytes
  // and keys_per_merge); 0 keeps the usual. For tests: the plan takes them
  // as its ReadTuning.
  unsigned reading_threads = 0;
  std::size_t segment_lines = 0;
  std::size_t segment_bytes = 0;
  std::size_t keys_per_merge = 0;
  // A lookup that ends without a name after this long is a time-out (see
  // ReadSettings::lookup_time_out); 0 keeps the usual. For tests.
  std::chrono::milliseconds lookup_time_out{0};
};

// Runs the program on the arguments after its name and returns the exit
// status: 0 after a report, 255 after the usage text or a fatal message, or
// when the report or the usage text could not be written in full.
int run_tallyweb(const std::vector<std::string_view>& args, const Platform& platform,
                 const RunStreams& streams);

// After reading: the "none" line of the error report when nothing was
// malformed, and the end of the error log when one is open. Returns 0, or
// the errno value of a write to the error log that failed.
int finish_malformed_list(RunContext& run, const RunPlan& plan);
// Closes the open periods and builds the domains, then writes the document.
// With `database`, also writes the report's SQLite database (not yet in
// place: see SqliteReportFile::commit).
void report_run(RunContext& run, const RunPlan& plan, std::FILE* out,
                SqliteReportFile* database = nullptr);

// Writes "tallyweb: message" to standard error and ends the process with
// status 255. For the failures that cannot be handed back to the driver.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace tallyweb
