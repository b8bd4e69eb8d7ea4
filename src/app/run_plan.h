// The run's plan: the command line resolved once into typed, settled
// choices. The options leave their words in RunSettings; only the resolver
// reads them. Every stage of the run takes a const view of the plan, and
// nothing changes it once it is made.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/selection.h"
#include "parse/entry.h"
#include "parse/field_entry.h"
#include "read/pipeline.h"
#include "report/report_document.h"
#include "time/calendar.h"
#include "util/row_limit.h"

namespace tallyweb {

class Platform;

enum class LogFormatKind {
  kServer,    // the server's own format (-C, -N, -P, -G, -A, -O)
  kCommon,    // -M: the common logfile format
  kCombined,  // -Mc: the common format with quoted fields after it
  kFields,    // -Mf, -Mj, -Ma: a format given by a description
};

// The format the log is read in and the parser that reads it.
struct LogFormat {
  LogFormatKind kind = LogFormatKind::kServer;
  // The server named (NCSA unless an option named another), whatever the
  // kind: its name and documentation link head the report.
  std::string server_type = "NCSA";
  LogParser parser = nullptr;
  std::string doc_link;
  // The format of kCombined and kFields, compiled.
  std::shared_ptr<const FieldFormat> fields;

  // The common format's fields are read (the common and combined formats).
  bool common_fields() const { return kind != LogFormatKind::kServer; }
  // The combined format's fields are read (-Mc and the formats given by a
  // description).
  bool combined() const {
    return kind == LogFormatKind::kCombined || kind == LogFormatKind::kFields;
  }
  // The format names a virtual host; a time taken.
  bool has_vhost() const;
  bool has_time_taken() const;
  // The lines carry a status that the reading tells apart from the rest of
  // a malformed line (the combined format's and those given by a
  // description).
  bool status_field() const { return combined(); }
  // The text report prints the split of the malformed lines (unreadable,
  // refused by status class) below their count. Off for the formats the
  // manual describes, whose text keeps its lines; on for those given by a
  // description.
  bool refused_lines_in_text = false;
  // A carriage return that no newline follows ends a line: only in the
  // MacHTTP format, whose logs have classic Mac OS line ends.
  bool lone_cr_ends_lines() const { return kind == LogFormatKind::kServer && server_type == "MAC"; }
  // The format as the notices name it: "the combined log format".
  std::string name() const;
  // The format as a tally file records it.
  std::string tally_name() const;
};

// The logs the run reads.
struct LogList {
  // Named by -l, in the order given (the default path when none is).
  std::vector<std::string> paths;
  // -i: standard input is read, the paths only tested.
  bool standard_input = false;
  // A run that reads tally files reads a log only when -l or -i asks.
  bool reads_log = true;

  bool several() const { return paths.size() > 1; }
  // The named files are opened and read.
  bool reads_files() const { return reads_log && !standard_input; }
};

// The tally files of -Tr, -Tw and -Ts.
struct TallyFiles {
  std::vector<std::string> reads;
  std::optional<std::string> write;
  // Other servers' tallies, merged by time after the log is read.
  std::vector<std::string> servers;
  // -Tp: the -Tw tallies as this many partitions by key hash (1: whole);
  // -Tk: only this one, written to the -Tw file itself.
  std::uint32_t partitions = 1;
  std::optional<std::uint32_t> only_partition;

  bool any() const { return !reads.empty() || write.has_value() || !servers.empty(); }
};

// What the document is.
enum class DocumentKind { kReport, kJson, kDashboard };

// The choices of the reading made outside the command line (tests);
// 0 keeps the usual (see ReadSettings).
struct ReadTuning {
  unsigned threads = 0;
  std::size_t chunk_lines = 0;
  std::size_t segment_bytes = 0;
  std::size_t keys_per_merge = 0;
  std::chrono::milliseconds lookup_time_out{0};
};

// What the open logs tell the plan.
struct PlanInputs {
  // Every log is a regular file, whose lines can be counted ahead (the
  // progress meter).
  bool logs_rewindable = true;
  ReadTuning tuning;
  // The run's classifier of user agents, loaded before the reading when the
  // plan classifies them (see RunPlan::classifies_agents).
  const AgentClassifier* classifier = nullptr;
};

class RunPlan {
 public:
  RunPlan() = default;
  // `read` views the plan's own texts.
  RunPlan(const RunPlan&) = delete;
  RunPlan& operator=(const RunPlan&) = delete;

  LogFormat format;
  LogList logs;
  TallyFiles tallies;

  // The sections reported.
  ReportSections sections;
  // The malformed lines are kept for the error section.
  bool keep_malformed = false;
  // -e named a file: the malformed lines go there instead of a section.
  std::optional<std::string> error_log;
  // The malformed lines the run keeps at most (the page shows no more).
  std::optional<std::size_t> malformed_kept;

  DocumentKind document = DocumentKind::kReport;
  // -sq: the SQLite database also written, beside the report.
  std::optional<std::string> database;
  bool html = false;
  bool byte_statistics = false;
  RowLimit top_lines;
  bool lookup_addresses = false;
  bool progress_meter = false;
  // The user agents are classified: a report of their classes is on, or
  // -sb or -ob keeps entries by them (the combined format only).
  bool classifies_agents = false;

  // -dr, its trailing '/' and blanks removed, and whether it is a folder.
  std::string root_directory;
  bool root_usable = false;
  // -dl, at least 1, and -df.
  int domain_levels = 1;
  std::optional<std::string> domain_code_file;
  // -gd: the country database of the country report.
  std::optional<std::string> country_db;
  // -sb, -ob: the crawlers left out or kept alone (with the combined
  // format's fields).
  CrawlerFilter crawler_filter = CrawlerFilter::kAll;

  // The clock when the run started and its local date.
  std::time_t start_time = 0;
  DateText today;

  // -sd, -sh and -sw.
  Selection selection;
  // The patterns, blanks removed; "NONE" passes everything.
  std::string skip_addresses = "NONE", only_addresses = "NONE";
  std::string skip_requests = "NONE", only_requests = "NONE";
  std::string skip_vhosts = "NONE", only_vhosts = "NONE";
  // -xf: the client from the forwarded-for field (a format given by a
  // description).
  bool forwarded_client = false;

  // The reading's view: what it counts and tests, resolved here once. A run
  // with tally files counts every series and table, whatever it reports.
  ReadSettings read;

  bool documents() const { return document != DocumentKind::kReport; }
};

// Removes every trailing '/' and white-space character (of -dr).
void trim_trailing(std::string& text);

// The logs the command line names, before any is opened.
LogList log_list(const RunSettings& settings);

// The plan of `settings`, a complete command line: the selections are
// resolved against the clock of `platform`. Null with `error` set to the
// message when a selection is invalid ("Invalid date string.") or the log
// format cannot be compiled. A -Ma run must have had its format chosen
// (settings.log_format set) before.
std::unique_ptr<const RunPlan> resolve_run_plan(const RunSettings& settings,
                                                const PlanInputs& inputs, const Platform& platform,
                                                std::string& error);

}  // namespace tallyweb
