// The reading phase: every line through the parser, the selections, the
// patterns and into the run totals and the stores.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "parse/entry.h"
#include "tables/run_totals.h"
#include "time/calendar.h"

namespace tallyweb {

class Platform;
class DirectoryTree;
class HostNameCache;
class HostTable;
class RequestTable;
class FileSizeCache;
class TextList;
class ErrorLog;
struct TimeSeries;

// What the reading needs of the run's choices, resolved before it starts.
struct ReadSettings {
  LogParser parser = nullptr;
  bool common_format = false;
  bool byte_statistics = false;
  // Keep the malformed lines (the error report section shows them).
  bool keep_malformed = false;
  // A carriage return not followed by a newline ends a line (the classic
  // Mac OS line ends of MacHTTP logs).
  bool lone_cr_ends_lines = false;
  bool lookup_addresses = false;
  std::string_view root_directory;
  DateText today;
  // The selections and their prepared parts.
  bool hours = false, days = false, dates = false;
  int hour_from = 0, hour_to = 23;
  int day_from = 1, day_to = 7;
  std::string_view month_part, day_part, year_part;
  // The patterns; "NONE" passes everything.
  bool any_pattern = false;
  std::string_view skip_addresses, only_addresses, skip_requests, only_requests;
  // The series and tables that are reported.
  bool monthly = false, weekly = false, daily_summary = false, daily = false;
  bool hourly_summary = false, hourly = false;
  bool requests = false, tree = false;
  // Threads that read and count: 0 takes one per core the process may run
  // on, 1 reads on the calling thread alone. Every report is the same
  // whatever the count.
  unsigned threads = 0;
  // Lines per chunk handed to a thread; 0 takes the usual size. Small
  // chunks put many chunk edges into a short log (tests).
  std::size_t chunk_lines = 0;
};

// Where the reading counts.
struct ReadTables {
  RunTotals& totals;
  TimeSeries& time_series;
  HostTable& hosts;
  HostNameCache& host_names;
  RequestTable& requests;
  FileSizeCache& file_sizes;
  DirectoryTree& tree;
  TextList& malformed_lines;
  // Malformed lines are written here as they are counted when it is open.
  ErrorLog& error_log;
  const Platform& platform;
};

// Told of every line read, with its 0-based index (the progress meter).
class LineObserver {
 public:
  virtual void line_read(std::int64_t index) const = 0;

 protected:
  ~LineObserver() = default;
};

bool is_html_request(std::string_view request);
bool is_script_request(std::string_view request);

// Reads `input` to its end; `progress`, when given, sees every line.
// Returns 0, or the errno value of a read of the log that failed; the lines
// before the failure have been counted.
int read_log_entries(const ReadSettings& settings, ReadTables& tables, std::FILE* input,
                     const LineObserver* progress);

}  // namespace tallyweb
