// The reading phase: every line through the parser, the selections, the
// patterns and into the run totals and the stores.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "parse/crawler_table.h"
#include "parse/entry.h"
#include "tables/keyed_listings.h"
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
class LogStream;
class LogSequence;
class WorkerPool;
class AgentClassifier;
struct TimeSeries;
struct FieldFormat;
class TimeTakenTable;
class FingerprintTable;

// What the reading needs of the run's choices: the reading's view of the
// run's plan, filled once when the plan is resolved (resolve_run_plan). The
// texts it views belong to the plan.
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
  // A lookup that ends without a name after this long counts as a time-out
  // (see ResolverPatience); 0 takes the usual. Short for tests.
  std::chrono::milliseconds lookup_time_out{0};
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
  // The series and tables that are counted (those reported, or all of
  // them for tally files).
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
  // Bytes per segment of a plain file read by position (with chunk_lines
  // 0); 0 takes the usual size. Small segments put many segment edges into
  // a short log (tests).
  std::size_t segment_bytes = 0;
  // Keys a reading thread counts before it merges them into the run's
  // tables; 0 takes the usual count. A small count merges often (tests).
  std::size_t keys_per_merge = 0;
  // The combined format: its fields are read, and tallied when their
  // tables are counted (never in another format).
  bool combined_format = false;
  ListingSet listings;
  // The visitors are counted (with the combined format only).
  bool visitors = false;
  // The combined format (-Mc) or a format given by a description (-Mf,
  // -Ma, -Mj), read in place of the parser: the combined format's fields
  // and the virtual host are read from it. Set whenever combined_format
  // is. Owned by the plan.
  const FieldFormat* field_format = nullptr;
  // The times taken are counted (-tt, or tally files, with a format that
  // logs them).
  bool time_taken = false;
  // The visitors of each request path are counted (with the requests and
  // the visitors).
  bool page_visitors = false;
  // The pages each user agent took are counted (with the agents).
  bool agent_pages = false;
  // The client is the first address of the forwarded-for field (-xf).
  bool forwarded_client = false;
  // The virtual-host patterns (-sv, -sx); "NONE" passes everything.
  std::string_view only_vhosts = "NONE", skip_vhosts = "NONE";
  // -sb and -ob (the combined format only): the entries kept by whether
  // their agent is a crawler's, as `classifier` (then loaded) tells.
  CrawlerFilter crawlers = CrawlerFilter::kAll;
  const AgentClassifier* classifier = nullptr;
};

// What the first lines of a log looked like, for the hint that names the
// format option that reads them: of the first kLines lines of the log as
// read, before any selection or pattern, how many the format chosen did
// not take as entries, and how many the combined-format parser takes as
// entries with a dated stamp (with quoted fields after the byte count, or
// without: the common format), a status aside.
struct FormatGuess {
  static constexpr int kLines = 20;
  // What one line showed.
  enum Mark : std::uint8_t { kMalformed = 1, kCombined = 2, kCommon = 4 };
  int lines = 0;
  int malformed = 0;
  int combined = 0;
  int common = 0;
  std::array<std::uint8_t, kLines> marks{};

  bool full() const { return lines >= kLines; }
  void add(std::uint8_t mark) {
    if (full()) return;
    marks[static_cast<std::size_t>(lines++)] = mark;
    if (mark & kMalformed) ++malformed;
    if (mark & kCombined) ++combined;
    if (mark & kCommon) ++common;
  }
  // The lines of a later part of the log, after these.
  void add_later(const FormatGuess& later) {
    for (int i = 0; i < later.lines && !full(); ++i) add(later.marks[static_cast<std::size_t>(i)]);
  }
};

// What the address lookup came to: whether the resolver timed out
// `timeouts_in_a_row` times in a row, so that it was asked no more, and how
// many distinct addresses then kept their numeric text without being asked.
struct LookupOutcome {
  bool stopped_asking = false;
  unsigned timeouts_in_a_row = 0;
  std::size_t addresses_not_asked = 0;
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
  // The listings of the combined format's fields, each filled when its
  // switch is on.
  ListingTables* listings = nullptr;
  // Filled from the first lines when given.
  FormatGuess* format_guess = nullptr;
  // The times taken, counted when given and on.
  TimeTakenTable* time_taken = nullptr;
  // The visitors of each request path, counted when given and on.
  FingerprintTable* page_visitors = nullptr;
  // The pages each user agent took, counted when given and on.
  FingerprintTable* agent_pages = nullptr;
  // Set by the reading: the lines read from the log, and how many of them
  // the format chosen took as entries, before any selection or pattern.
  std::int64_t lines_read = 0;
  std::int64_t entries_read = 0;
  // The lines read from each log, by its place in the list read.
  std::vector<std::int64_t> lines_per_log = {};
  // Filled after the reading when given and addresses were looked up.
  LookupOutcome* lookups = nullptr;
};

// Told of every line read, with its 0-based index (the progress meter).
class LineObserver {
 public:
  virtual void line_read(std::int64_t index) const = 0;

 protected:
  ~LineObserver() = default;
};

// Reads `input` to its end; `progress`, when given, sees every line. The
// reading threads (see ReadSettings::threads) are workers of `workers`.
// Returns 0, or the errno value of a read of the log that failed; the lines
// before the failure have been counted. (A plain file read by position on
// several threads may have had lines after the failure read too: then its
// keyed tables are left as they were, and only the totals, the time series
// and the malformed lines count the lines before the failure.)
int read_log_entries(const ReadSettings& settings, ReadTables& tables, std::FILE* input,
                     const LineObserver* progress, WorkerPool& workers);
// The same for a log that may be compressed; after a failure (a nonzero
// return) input.error() says why.
int read_log_entries(const ReadSettings& settings, ReadTables& tables, LogStream& input,
                     const LineObserver* progress, WorkerPool& workers);
// The same for the logs of `logs`, read one after another as one log:
// each log's compression is told apart, and a log's last line ends at its
// end, newline or not. After a failure logs.failed() is the log whose
// stream's error() says why; nothing after it is counted.
int read_log_entries(const ReadSettings& settings, ReadTables& tables, LogSequence& logs,
                     const LineObserver* progress, WorkerPool& workers);

}  // namespace tallyweb
