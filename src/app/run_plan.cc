#include "app/run_plan.h"

#include <limits>
#include <utility>

#include "app/selection.h"
#include "parse/combined_format.h"
#include "parse/parsers.h"
#include "report/dashboard_writer.h"
#include "util/ascii.h"
#include "util/assert.h"
#include "util/platform.h"

namespace tallyweb {

namespace {

bool is_yes(const std::string& word) { return word == "YES"; }
bool is_set(const std::string& word) { return word != "NONE"; }

// A sort word the options never set takes the first key of its report.
std::optional<FullSort> full_sort(const std::string& word) {
  if (word == "NONE") return std::nullopt;
  if (word == "FULLADDR") return FullSort::kAddress;
  if (word == "FULLDATE") return FullSort::kDate;
  if (word == "FULLBYTES") return FullSort::kBytes;
  return FullSort::kAccesses;
}

std::optional<RequestSort> request_sort(const std::string& word) {
  if (word == "NONE") return std::nullopt;
  if (word == "REQUEST") return RequestSort::kRequest;
  if (word == "REQDATE") return RequestSort::kDate;
  if (word == "REQBYTES") return RequestSort::kBytes;
  if (word == "REQFILE") return RequestSort::kFileSize;
  return RequestSort::kAccesses;
}

std::optional<DomainSort> domain_sort(const std::string& word) {
  if (word == "NONE") return std::nullopt;
  if (word == "DOMAIN") return DomainSort::kDomain;
  if (word == "DOMUNIQ") return DomainSort::kUnique;
  if (word == "DOMDATE") return DomainSort::kDate;
  if (word == "DOMBYTES") return DomainSort::kBytes;
  return DomainSort::kAccesses;
}

LogFormat log_format(const RunSettings& s) {
  LogFormat format;
  format.kind = s.log_format || s.json_fields ? LogFormatKind::kFields
                : s.combined_format           ? LogFormatKind::kCombined
                : s.common_format             ? LogFormatKind::kCommon
                                              : LogFormatKind::kServer;
  const ServerFormat server = server_format(s.server_type, s.common_format);
  format.server_type = s.server_type;
  format.parser = format.combined() ? parse_combined_entry : server.parser;
  format.doc_link = std::string(server.doc_link);
  // The formats given by a description print the split of their malformed
  // lines; the text of the others keeps its lines.
  format.refused_lines_in_text = format.kind == LogFormatKind::kFields;
  return format;
}

// Compiles the format of -Mc, -Mf or -Mj; false with `error` set when it
// cannot be.
bool compile_fields(const RunSettings& s, LogFormat& format, std::string& error) {
  if (format.kind == LogFormatKind::kCombined) {
    // -Mc is the combined preset read by the common format's rules.
    auto fields = std::make_shared<FieldFormat>();
    compile_combined_field_format(*fields);
    format.fields = std::move(fields);
    return true;
  }
  if (format.kind != LogFormatKind::kFields) return true;
  auto fields = std::make_shared<FieldFormat>();
  std::string why;
  const bool compiled = s.json_fields ? compile_json_field_format(*s.json_fields, *fields, why)
                                      : compile_field_format(*s.log_format, *fields, why);
  if (!compiled) {
    error = std::string(s.json_fields ? "Invalid JSON field list: " : "Invalid log format: ") +
            why + ".";
    return false;
  }
  format.fields = std::move(fields);
  return true;
}

ReportSections report_sections(const RunSettings& s, const LogFormat& format) {
  ReportSections on;
  on.concise = is_yes(s.concise_report);
  on.monthly = is_yes(s.monthly_report);
  on.weekly = is_yes(s.weekly_report);
  on.daily_summary = is_yes(s.daily_summary_report);
  on.daily = is_yes(s.daily_report);
  on.hourly_summary = is_yes(s.hourly_summary_report);
  on.hourly = is_yes(s.hourly_report);
  on.full = full_sort(s.full_sort);
  on.request = request_sort(s.request_sort);
  on.domain = domain_sort(s.domain_sort);
  on.tree = is_set(s.tree_report);
  on.error = is_yes(s.error_report);
  // The countries of the hosts, in any format.
  on.listings[Listing::kCountries] = s.listing_reports[Listing::kCountries];
  // Only the combined format has the fields these report.
  if (format.combined()) {
    on.listings = s.listing_reports;
    on.listings[Listing::kVirtualHosts] = on.listings[Listing::kVirtualHosts] && format.has_vhost();
    on.visitors = s.visitors;
    // The request report shows each request's visitors beside it.
    on.page_visitors = on.visitors && on.request.has_value();
  }
  on.time_taken = is_yes(s.time_taken_report) && format.has_time_taken();
  return on;
}

}  // namespace

// Fills a plan from the command line's words; the one reader of them.
struct PlanResolver {
  static void outputs(const RunSettings& s, RunPlan& plan) {
    plan.document = s.json_output        ? DocumentKind::kJson
                    : s.dashboard_output ? DocumentKind::kDashboard
                                         : DocumentKind::kReport;
    plan.database = s.sqlite_file;
    plan.html = s.html_output;
    plan.top_lines = RowLimit(s.top_lines);
    plan.keep_malformed = is_yes(s.error_report);
    if (!is_yes(s.error_report) && is_set(s.error_report)) plan.error_log = s.error_report;
    // The page shows the first malformed lines and the count of all: the
    // run keeps no more (the tally files keep them all).
    if (plan.document == DocumentKind::kDashboard && !plan.tallies.any())
      plan.malformed_kept = plan.top_lines.of(std::numeric_limits<std::size_t>::max(),
                                              static_cast<std::size_t>(kDashboardDefaultRows));
  }

  static void places(const RunSettings& s, const Platform& platform, RunPlan& plan) {
    plan.root_directory = s.root_directory;
    trim_trailing(plan.root_directory);
    plan.root_usable = platform.is_directory(plan.root_directory);
    // A format without byte counts takes the sizes of the files under -dr.
    plan.byte_statistics = s.byte_statistics && (plan.root_usable || plan.format.common_fields());
    plan.domain_levels = s.domain_levels < 1 ? 1 : s.domain_levels;
    plan.domain_code_file = s.domain_code_file;
    plan.lookup_addresses = is_yes(s.lookup_addresses);
    plan.forwarded_client = s.forwarded_client;
    plan.country_db = s.country_db;
    plan.crawler_filter = s.crawler_filter;
  }

  static void patterns(const RunSettings& s, RunPlan& plan) {
    const std::pair<const std::string*, std::string*> pairs[] = {
        {&s.skip_addresses, &plan.skip_addresses}, {&s.only_addresses, &plan.only_addresses},
        {&s.skip_requests, &plan.skip_requests},   {&s.only_requests, &plan.only_requests},
        {&s.skip_vhosts, &plan.skip_vhosts},       {&s.only_vhosts, &plan.only_vhosts}};
    for (const auto& [word, into] : pairs) {
      *into = *word;
      if (*into != "NONE") remove_white_space(*into);
    }
  }

  // The reading's view of the plan.
  static void reading(const PlanInputs& inputs, RunPlan& plan) {
    ReadSettings& r = plan.read;
    r.parser = plan.format.parser;
    r.common_format = plan.format.common_fields();
    r.combined_format = plan.format.combined();
    r.lone_cr_ends_lines = plan.format.lone_cr_ends_lines();
    r.byte_statistics = plan.byte_statistics;
    // A run with tally files keeps the malformed lines for its error log
    // too: the lines of the tallies come before this run's there.
    r.keep_malformed = plan.keep_malformed || (plan.tallies.any() && plan.error_log);
    r.lookup_addresses = plan.lookup_addresses;
    r.root_directory = plan.root_directory;
    r.today = plan.today;
    const Selection& selected = plan.selection;
    r.hours = selected.hours();
    r.days = selected.days();
    r.dates = selected.dates();
    r.hour_from = selected.hour_from;
    r.hour_to = selected.hour_to;
    r.day_from = selected.day_from;
    r.day_to = selected.day_to;
    r.month_part = selected.month_part;
    r.day_part = selected.day_part;
    r.year_part = selected.year_part;
    r.skip_addresses = plan.skip_addresses;
    r.only_addresses = plan.only_addresses;
    r.skip_requests = plan.skip_requests;
    r.only_requests = plan.only_requests;
    r.field_format = plan.format.fields.get();
    r.forwarded_client = plan.forwarded_client && r.field_format != nullptr;
    // The virtual-host selections are for the formats given by a
    // description; -Mc names no virtual host and reads as it always did.
    if (plan.format.kind == LogFormatKind::kFields) {
      r.skip_vhosts = plan.skip_vhosts;
      r.only_vhosts = plan.only_vhosts;
    }
    r.any_pattern = is_set(plan.skip_addresses) || is_set(plan.only_addresses) ||
                    is_set(plan.skip_requests) || is_set(plan.only_requests);
    // What is counted: what is reported, or everything for tally files, so
    // that they can be printed later with any reports.
    const ReportSections& on = plan.sections;
    const bool all = plan.tallies.any();
    r.monthly = all || on.monthly;
    r.weekly = all || on.weekly;
    r.daily_summary = all || on.daily_summary;
    r.daily = all || on.daily;
    r.hourly_summary = all || on.hourly_summary;
    r.hourly = all || on.hourly;
    r.requests = all || on.request.has_value();
    r.tree = on.tree;
    r.time_taken = plan.format.has_time_taken() && (all || on.time_taken);
    // The combined format's fields exist in that format alone.
    if (r.combined_format) {
      r.listings = all ? ListingSet::all() : on.listings;
      // The virtual hosts only of a format that names them.
      if (!plan.format.has_vhost()) r.listings[Listing::kVirtualHosts] = false;
      // The agents' classes are worked out from the agent listing after the
      // reading.
      if (on.listings.any_classified()) r.listings[Listing::kAgents] = true;
      for (const KeyedListing& row : kKeyedListings)
        if (worked_out_key(row.key)) r.listings[row.listing] = false;
    }
    r.visitors = r.combined_format && (all || on.visitors);
    r.page_visitors = r.visitors && r.requests && (all || on.page_visitors);
    // The crawler report's pages are worked out from the agents'.
    r.agent_pages = r.combined_format && r.listings[Listing::kAgents] &&
                    (all || on.listings[Listing::kCrawlers]);
    r.crawlers = r.combined_format ? plan.crawler_filter : CrawlerFilter::kAll;
    // A concise report shows no listing: its agents need no classes (the
    // tally files keep the agent listing they come from).
    plan.classifies_agents =
        (!on.concise && on.listings.any_classified()) || r.crawlers != CrawlerFilter::kAll;
    if (r.crawlers != CrawlerFilter::kAll) r.classifier = inputs.classifier;
    r.threads = inputs.tuning.threads;
    // A W3C log's layout holds from its #Fields: line to the next: its
    // lines are read in order, on one thread.
    if (r.field_format != nullptr && r.field_format->kind == FieldFormat::Kind::kW3c) r.threads = 1;
    r.chunk_lines = inputs.tuning.chunk_lines;
    r.segment_bytes = inputs.tuning.segment_bytes;
    r.keys_per_merge = inputs.tuning.keys_per_merge;
    r.lookup_time_out = inputs.tuning.lookup_time_out;
  }
};

void trim_trailing(std::string& text) {
  while (!text.empty() && (text.back() == '/' || is_space(text.back()))) text.pop_back();
}

bool LogFormat::has_vhost() const { return fields != nullptr && fields->has(FieldKind::kVhost); }

bool LogFormat::has_time_taken() const {
  return fields != nullptr &&
         (fields->has(FieldKind::kDuration) || fields->has(FieldKind::kUpstreamDuration));
}

std::string LogFormat::name() const {
  if (kind == LogFormatKind::kFields) return "the log format " + fields->label;
  if (kind == LogFormatKind::kCombined) return "the combined log format";
  if (kind == LogFormatKind::kCommon) return "the common log format";
  if (server_type == "MAC") return "the MacHTTP format";
  if (server_type == "PLEXUS") return "the Plexus format";
  if (server_type == "GOPHER") return "the Gopher format";
  return "the " + server_type + " format";
}

std::string LogFormat::tally_name() const {
  if (kind == LogFormatKind::kFields) return "format " + fields->label;
  if (kind == LogFormatKind::kCombined) return "combined";
  if (kind == LogFormatKind::kCommon) return "common";
  return server_type;
}

LogList log_list(const RunSettings& s) {
  LogList logs;
  logs.paths = s.log_paths;
  logs.standard_input = s.use_stdin;
  logs.reads_log = (s.tally_reads.empty() && s.tally_servers.empty()) || s.log_given || s.use_stdin;
  return logs;
}

std::unique_ptr<const RunPlan> resolve_run_plan(const RunSettings& settings,
                                                const PlanInputs& inputs, const Platform& platform,
                                                std::string& error) {
  // The words -a completes are worked on in a copy.
  RunSettings s = settings;
  complete_all_reports(s);
  auto plan = std::make_unique<RunPlan>();
  plan->format = log_format(s);
  if (!compile_fields(s, plan->format, error)) return nullptr;
  plan->logs = log_list(s);
  plan->tallies.reads = s.tally_reads;
  plan->tallies.write = s.tally_write;
  plan->tallies.servers = s.tally_servers;
  if (s.tally_partitions || s.tally_partition) {
    const int count = s.tally_partitions.value_or(0);
    const int index = s.tally_partition.value_or(0);
    if (!s.tally_write || !s.tally_partitions || count < 1 || count > 65536 || index < 0 ||
        index >= count) {
      error =
          "Invalid tally partitions: -Tp takes 1 to 65536 partitions, -Tk one of them from 0, "
          "and both need -Tw.";
      return nullptr;
    }
    plan->tallies.partitions = static_cast<std::uint32_t>(count);
    if (s.tally_partition) plan->tallies.only_partition = static_cast<std::uint32_t>(index);
  }
  plan->sections = report_sections(s, plan->format);
  // The meter counts the lines ahead by reading the files once more: a log
  // read from standard input, or one that is not a regular file, can be
  // read only once.
  plan->progress_meter = s.progress_meter && plan->logs.reads_files() && inputs.logs_rewindable;
  PlanResolver::outputs(s, *plan);
  PlanResolver::places(s, platform, *plan);
  plan->start_time = platform.current_time();
  const std::tm today = platform.local_time(plan->start_time);
  plan->today = make_date_text(today.tm_mon + 1, today.tm_mday, today.tm_year + 1900);
  PlanResolver::patterns(s, *plan);
  switch (resolve_selection(s, plan->start_time, platform, plan->selection)) {
    case SelectionError::kNone: break;
    case SelectionError::kDate: error = "Invalid date string."; return nullptr;
    case SelectionError::kHour: error = "Invalid hour string."; return nullptr;
    case SelectionError::kDay: error = "Invalid day string."; return nullptr;
  }
  PlanResolver::reading(inputs, *plan);
  TALLYWEB_ASSERT(!plan->read.listings.any() || plan->format.combined(),
                  "only the combined format has listings of its fields to count");
  TALLYWEB_ASSERT(plan->domain_levels >= 1, "a domain has at least one level");
  return plan;
}

}  // namespace tallyweb
