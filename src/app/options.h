// The run's choices, the option grammar that fills them and the usage text.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/crawler_table.h"
#include "parse/entry.h"
#include "tables/keyed_listings.h"
#include "time/calendar.h"

namespace tallyweb {

// The command line as the options leave it: report switches hold "YES" or
// "NONE"; sort settings a key word or "NONE"; selections their default
// words until an option sets them. Only the plan's resolver reads these
// words (see run_plan.h).
struct RunSettings {
  std::string server_type = "NCSA";
  bool common_format = false;
  // -Mc: the combined format (the common format with quoted fields after
  // it); common_format is then set too.
  bool combined_format = false;
  // -Mf: the format description (a preset's name or a format string); -Mj:
  // a JSON-lines field mapping; -Ma: the format chosen from the first
  // lines. The last of the format options counts.
  std::optional<std::string> log_format;
  std::optional<std::string> json_fields;
  bool choose_format = false;
  // -xf: the client from the forwarded-for field.
  bool forwarded_client = false;
  // -sv and -sx: only / skip virtual hosts (-vh, their report, is a
  // listing's row).
  std::string only_vhosts = "NONE";
  std::string skip_vhosts = "NONE";
  // -tt: the times taken, with a format that logs them.
  std::string time_taken_report = "NONE";
  // The logs to read, in the order given: every -l names one, read one
  // after another as one log; the default path when no -l is given.
  std::vector<std::string> log_paths{"/os2httpd/logs/access_log"};
  bool use_stdin = false;
  std::string concise_report = "NONE";
  std::string monthly_report = "NONE";
  std::string weekly_report = "NONE";
  std::string daily_summary_report = "NONE";
  std::string daily_report = "NONE";
  std::string hourly_summary_report = "NONE";
  std::string hourly_report = "NONE";
  std::string tree_report = "NONE";
  std::string error_report = "NONE";
  // The keyed listings asked for (their options, kKeyedListings).
  ListingSet listing_reports;
  // -vi: the unique visitors (one address with one agent on one day).
  bool visitors = false;
  // -sb leaves the crawlers' entries out, -ob keeps only theirs; the later
  // of the two counts.
  CrawlerFilter crawler_filter = CrawlerFilter::kAll;
  // -gd: the country database that -cn (a listing's row) reads.
  std::optional<std::string> country_db;
  bool all_reports = false;
  std::string full_sort = "NONE";
  std::string request_sort = "NONE";
  std::string domain_sort = "NONE";
  int domain_levels = 1;
  std::optional<std::string> domain_code_file;
  std::string only_addresses = "NONE";
  std::string skip_addresses = "NONE";
  std::string only_requests = "NONE";
  std::string skip_requests = "NONE";
  std::string date_selection = "ALLDATES";
  std::string hour_selection = "ALLHOURS";
  std::string day_selection = "ALLDAYS";
  bool byte_statistics = false;
  std::string lookup_addresses = "NO";
  bool progress_meter = false;
  bool html_output = false;
  // -hd and -js: the dashboard page or the JSON document in place of the
  // text or HTML report; the later of the two options counts.
  bool dashboard_output = false;
  bool json_output = false;
  // -sq: the SQLite database also written, one table a report.
  std::optional<std::string> sqlite_file;
  int top_lines = 0;
  std::string root_directory = "/usr/local/www";
  // -l was given (a run with tally files to read and no -l or -i reads no
  // log).
  bool log_given = false;
  // -Tw: where the run's tallies are written; -Tr: the tally files read, in
  // the order given.
  std::optional<std::string> tally_write;
  std::vector<std::string> tally_reads;
  // -Ts: tally files of other servers' logs of the same period, merged by
  // time, in the order given.
  std::vector<std::string> tally_servers;
  // -Tp: the -Tw tallies written as this many partitions by key hash;
  // -Tk: only this one of them.
  std::optional<int> tally_partitions;
  std::optional<int> tally_partition;
};

enum class ParseResult { kOk, kUsage, kHelp, kShowVersion };

// Fills `settings` from the arguments after the program name. kUsage when an
// argument is not an option of the table (the caller prints the usage text);
// kHelp or kShowVersion for an argument that is exactly "--help" or
// "--version".
ParseResult parse_command_line(const std::vector<std::string_view>& args, RunSettings& settings);
// True when a report option (-c, -m, ..., -e without a file, -a) was given.
bool any_report_chosen(const RunSettings& settings);
// The completion by -a, or by -hd, -js or -sq when no report option was
// given; call after the whole command line has been read.
void complete_all_reports(RunSettings& settings);
// The usage text, docs line included.
std::string usage_text();
// The text of --help: a line or more for every option of the table, in its
// order, then --help, --version and -z, and the docs line.
std::string help_text();
// Removes blanks, tabs, newlines, vertical tabs, form feeds and returns.
void remove_white_space(std::string& text);
// Decimal reading with leading blanks and a sign; no digits gives 0; values
// beyond the int range are clamped.
int read_int_argument(std::string_view text);

}  // namespace tallyweb
