/*
 * Turns the command line into run settings by way of one table of options, whose rows also supply
 * the text of --help. The parser walks the arguments in order, finds the row that fits and runs
 * that row's function on the settings; an argument that fits no row is looked up among the keyed
 * listings. Most rows overwrite a setting, so the last use wins, while a few add to a list.
 * Widening the choice for -a is a separate step that needs the finished settings, because it keeps
 * sort keys chosen anywhere on the line. Small helpers for numbers and white space close the file.
 */
#include "app/options.h"

#include <climits>
#include <cstdio>

#include "build_config.h"
#include "util/ascii.h"

namespace tallyweb {

namespace {

// How an option uses the argument after it.
enum class Takes {
  // The row's function still runs, with an empty value and `given` false.
  kNothing,
  kRequired,  // always the next argument, whatever it looks like
  kOptional,  // the next argument unless it is missing or starts with '-'
};

// What an option does to the settings. `value` is the option's argument;
// empty for an option without one, or an optional one that was not given.
using Apply = void (*)(RunSettings& s, std::string_view value, bool given);

// One option, as the parser matches it and as --help prints it, so a new row serves both. The name
// has its dash and one or two letters; fits() reads the second and third characters of every name
// that is not two characters long.
struct OptionRow {
  std::string_view name;  // "-f" (one letter) or "-fa" (two letters)
  // The row's lines of --help: what the argument is ("#", "[file]"; empty
  // for none), and what the option does, its lines set apart by '\n'.
  std::string_view argument;
  // help_text() indents the lines after the first itself, so the text carries no leading spaces of
  // its own.
  std::string_view help;
  Takes takes;
  // A plain function pointer, which keeps the table constexpr. The rows' lambdas therefore cannot
  // capture anything, and whatever they change goes through the settings they are handed.
  Apply apply;
};

// In matching order; the first row that fits an argument is applied. -z has
// no row: an argument that fits none prints the usage text, which is all
// that -z does. The keyed listings' options are their rows'
// (kKeyedListings), listed in --help after -Mc.
constexpr OptionRow kOptions[] = {
    {"-a", "",
     "all reports: every time report, the lists (by requests unless\n"
     "chosen) and the tree; with -Mc also -rr -ua -sc -nf -fr -vi\n"
     "-br -os -dv -cr; with -gd also -cn; with -Mf, -Mj or -Ma\n"
     "also -vh -tt",
     Takes::kNothing, [](RunSettings& s, std::string_view, bool) { s.all_reports = true; }},
    {"-f", "", "full report of the hosts, sorted by address", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.full_sort = "FULLADDR"; }},
    {"-fa", "", "full report sorted by requests", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.full_sort = "FULLACCESS"; }},
    {"-fd", "", "full report sorted by last access", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.full_sort = "FULLDATE"; }},
    {"-fb", "", "full report sorted by bytes (turns -b on)", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) {
       // A later -f or -fa replaces the sort key but leaves the byte statistics on, since no row
       // turns them off again. The same holds for the byte and file size sorts of the other
       // reports.
       s.full_sort = "FULLBYTES";
       s.byte_statistics = true;
     }},
    {"-c", "", "concise report: the general statistics only", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.concise_report = "YES"; }},
    {"-m", "", "monthly report", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.monthly_report = "YES"; }},
    {"-w", "", "weekly report", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.weekly_report = "YES"; }},
    {"-d", "", "daily report", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.daily_report = "YES"; }},
    {"-h", "", "hourly report", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.hourly_report = "YES"; }},
    {"-ds", "", "daily summary report", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.daily_summary_report = "YES"; }},
    {"-hs", "", "hourly summary report", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.hourly_summary_report = "YES"; }},
    {"-C", "", "CERN server log format", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.server_type = "CERN"; }},
    {"-N", "", "NCSA server log format (the default)", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.server_type = "NCSA"; }},
    {"-P", "", "Plexus server log format", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.server_type = "PLEXUS"; }},
    {"-G", "", "GN server log format", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.server_type = "GN"; }},
    {"-A", "", "MacHTTP server log format", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.server_type = "MAC"; }},
    {"-O", "", "UNIX Gopher server log format", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.server_type = "GOPHER"; }},
    {"-M", "", "common logfile format", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.common_format = true; }},
    {"-Mf", "format",
     "the log format: an Apache LogFormat or nginx log_format\n"
     "string, or a preset: combined, common, vhost_combined,\n"
     "combinedio, nginx_combined, nginx_timing, ingress_nginx,\n"
     "traefik, caddy_json, traefik_json, nginx_json, w3c (IIS\n"
     "and CloudFront)",
     Takes::kRequired,
     [](RunSettings& s, std::string_view value, bool) {
       // -Mf, -Mj and -Ma each clear what the other two set, so at most one source of the format
       // remains and the last on the line wins: "-Mf common -Ma" ends with no format string and
       // the choice left to the log. A new way to name a format has to join this exchange in all
       // three rows.
       s.log_format = std::string(value);
       s.json_fields.reset();
       s.choose_format = false;
     }},
    {"-Mj", "fields",
     "JSON lines named field by field: \"client=ip\n"
     "time=ts:epoch status=code path=uri ...\" (see the\n"
     "manual's FORMATS)",
     Takes::kRequired,
     [](RunSettings& s, std::string_view value, bool) {
       s.json_fields = std::string(value);
       s.log_format.reset();
       s.choose_format = false;
     }},
    {"-Ma", "",
     "the preset that reads the first lines of the log\n"
     "(named on standard error)",
     Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) {
       s.choose_format = true;
       s.log_format.reset();
       s.json_fields.reset();
     }},
    {"-xf", "", "the client from the forwarded-for field (-Mf, -Mj, -Ma)", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.forwarded_client = true; }},
    {"-tt", "",
     "times taken (%D, $request_time, ...): average and longest per\n"
     "request, the median and 95th percentile of the run",
     Takes::kNothing, [](RunSettings& s, std::string_view, bool) { s.time_taken_report = "YES"; }},
    {"-sv", "list", "only the virtual hosts that match the pattern list", Takes::kRequired,
     [](RunSettings& s, std::string_view value, bool) { s.only_vhosts = std::string(value); }},
    {"-sx", "list", "skip the virtual hosts that match the pattern list", Takes::kRequired,
     [](RunSettings& s, std::string_view value, bool) { s.skip_vhosts = std::string(value); }},
    {"-Mc", "", "combined format: the common format, then \"referrer\" \"agent\"", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) {
       // The combined format is an addition to the common one, so both switches go on. -M sets
       // only the first and clears nothing, which makes "-Mc -M" and "-M -Mc" the same.
       s.common_format = true;
       s.combined_format = true;
     }},
    {"-vi", "",
     "unique visitors (one address, one agent, one day), in all,\n"
     "by day and, with -r..., by request (with -Mc)",
     Takes::kNothing, [](RunSettings& s, std::string_view, bool) { s.visitors = true; }},
    {"-sb", "", "skip the entries of crawlers (with -Mc)", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.crawler_filter = CrawlerFilter::kSkip; }},
    {"-ob", "", "only the entries of crawlers (with -Mc)", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.crawler_filter = CrawlerFilter::kOnly; }},
    {"-gd", "file",
     "the country database for -cn: a MaxMind-format .mmdb file\n"
     "(GeoLite2 Country, DB-IP IP to Country Lite)",
     Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.country_db = std::string(v); }},
    {"-r", "", "request report, sorted by request", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.request_sort = "REQUEST"; }},
    {"-ra", "", "request report sorted by requests", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.request_sort = "REQACCESS"; }},
    {"-rd", "", "request report sorted by last access", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.request_sort = "REQDATE"; }},
    {"-rb", "", "request report sorted by bytes (turns -b on)", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) {
       s.request_sort = "REQBYTES";
       s.byte_statistics = true;
     }},
    {"-rf", "", "request report sorted by file size (turns -b on)", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) {
       s.request_sort = "REQFILE";
       s.byte_statistics = true;
     }},
    {"-dn", "", "domain report, sorted by domain", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.domain_sort = "DOMAIN"; }},
    {"-da", "", "domain report sorted by requests", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.domain_sort = "DOMACCESS"; }},
    {"-dd", "", "domain report sorted by last access", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.domain_sort = "DOMDATE"; }},
    {"-db", "", "domain report sorted by bytes (turns -b on)", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) {
       s.domain_sort = "DOMBYTES";
       s.byte_statistics = true;
     }},
    {"-du", "", "domain report sorted by unique hosts", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.domain_sort = "DOMUNIQ"; }},
    {"-dt", "", "directory tree report", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.tree_report = "YES"; }},
    {"-dl", "#", "domain levels in the domain report", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.domain_levels = read_int_argument(v); }},
    {"-ss", "list", "skip the addresses that match the pattern list", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.skip_addresses = std::string(v); }},
    {"-sa", "list", "only the addresses that match the pattern list", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.only_addresses = std::string(v); }},
    {"-sp", "list", "skip the requests that match the pattern list", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.skip_requests = std::string(v); }},
    {"-sr", "list", "only the requests that match the pattern list", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.only_requests = std::string(v); }},
    {"-sd", "date",
     "only the entries of a date: 12/25/95, 12/*/95, today,\n"
     "yesterday, thisweek, lastweek, thismonth, lastmonth",
     Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.date_selection = std::string(v); }},
    {"-sh", "hours", "only the entries of the hours: 9-17, 12, -5, 18-", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.hour_selection = std::string(v); }},
    {"-sw", "days", "only the entries of the days: weekdays, weekends, mon-fri, sat",
     Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.day_selection = std::string(v); }},
    {"-i", "",
     "read the log from standard input (-l must still name a\n"
     "non-empty file)",
     Takes::kNothing, [](RunSettings& s, std::string_view, bool) { s.use_stdin = true; }},
    {"-p", "", "progress meter on standard error", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.progress_meter = true; }},
    {"-ip", "", "look up the names of numeric addresses", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.lookup_addresses = "YES"; }},
    {"-ht", "", "one HTML page instead of text", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.html_output = true; }},
    {"-hd", "", "a dashboard instead: one self-contained HTML page", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) {
       // -hd and -js clear each other, so of the two the later one decides the kind of document.
       // The switch of -ht is not touched by either.
       s.dashboard_output = true;
       s.json_output = false;
     }},
    {"-js", "", "the report as one JSON document", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) {
       s.json_output = true;
       s.dashboard_output = false;
     }},
    {"-b", "", "byte traffic in all reports", Takes::kNothing,
     [](RunSettings& s, std::string_view, bool) { s.byte_statistics = true; }},
    {"-e", "[file]", "error report of the malformed lines, or append them to file",
     Takes::kOptional,
     [](RunSettings& s, std::string_view v,
        bool given) { s.error_report = given ? std::string(v) : std::string("YES"); }},
    {"-dr", "[dir]",
     "root of the served files (default /usr/local/www;\n"
     "none when dir is left out)",
     Takes::kOptional,
     [](RunSettings& s, std::string_view v,
        bool given) { s.root_directory = given ? std::string(v) : std::string("<nodir>"); }},
    {"-l", "file", "the log file (default /os2httpd/logs/access_log)", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) {
       // The first -l drops the paths the settings came with, and the flag set below keeps later
       // ones from doing so again: "-l a -l b" ends with the two paths a and b, in that order.
       if (!s.log_given) s.log_paths.clear();
       s.log_paths.emplace_back(v);
       s.log_given = true;
     }},
    {"-Tw", "file", "also write the run's tallies to a tally file", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.tally_write = std::string(v); }},
    {"-Tr", "file",
     "read a tally file as if its log came before this run's\n"
     "(repeatable, in order)",
     Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.tally_reads.emplace_back(v); }},
    {"-sq", "file",
     "also write the report's tables to an SQLite database\n"
     "(replaced only once written whole)",
     Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.sqlite_file = std::string(v); }},
    {"-Ts", "file",
     "read a tally file of another server's log of the same period,\n"
     "merged by time (repeatable)",
     Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.tally_servers.emplace_back(v); }},
    {"-Tp", "#",
     "write the -Tw tallies as # partitions by key hash,\n"
     "to file.0 ... file.#-1",
     Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.tally_partitions = read_int_argument(v); }},
    {"-Tk", "#", "write only partition # (from 0) of -Tp, to the -Tw file", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.tally_partition = read_int_argument(v); }},
    {"-df", "file", "file to look up domain codes from", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.domain_code_file = std::string(v); }},
    {"-t", "#", "only the first # lines of the list reports", Takes::kRequired,
     [](RunSettings& s, std::string_view v, bool) { s.top_lines = read_int_argument(v); }},
};

// A one-letter option fits only itself; a two-letter option fits every
// argument whose second and third characters are its letters.
bool fits(const OptionRow& row, std::string_view arg) {
  // Comparing the whole argument keeps a one-letter option from swallowing longer ones: "-mw" does
  // not fit "-m".
  if (row.name.size() == 2) return arg == row.name;
  // Characters after the third are ignored, so "-html" fits "-ht". The size check guards the two
  // reads after it. The dash is not compared, because the parser has already turned away arguments
  // without one.
  return arg.size() >= 3 && arg[1] == row.name[1] && arg[2] == row.name[2];
}

// Returns a pointer into the constant table, which stays valid for the whole run, or null when no
// row fits.
const OptionRow* find_option(std::string_view arg) {
  for (const OptionRow& row : kOptions)
    if (fits(row, arg)) return &row;
  return nullptr;
}

// No option of the table takes the letters of a listing's option.
static_assert([] {
  // The parser searches the table before the listings, so a shared pair of letters would make the
  // listing's option unreachable; the clash stops the build instead. One-letter rows are passed
  // over because they fit only an argument of two characters. The check needs every listing's
  // option to have at least three characters.
  for (const KeyedListing& listing : kKeyedListings)
    for (const OptionRow& row : kOptions)
      if (row.name.size() == 3 && row.name[1] == listing.option[1] &&
          row.name[2] == listing.option[2])
        return false;
  return true;
}());

}  // namespace

// Works from left to right and returns at the first argument that settles the outcome, so "-m
// --help" gives the help and whatever follows it is not looked at. The settings are changed as the
// walk goes on: after a result other than kOk they hold the effect of the arguments before that
// point.
ParseResult parse_command_line(const std::vector<std::string_view>& args, RunSettings& settings) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help") return ParseResult::kHelp;
    if (arg == "--version") return ParseResult::kShowVersion;
    // There are no positional arguments, a log being named with -l, so a bare word or an empty
    // argument is a usage error. The test also lets the matching below rely on a leading dash.
    if (arg.empty() || arg[0] != '-') return ParseResult::kUsage;
    const OptionRow* row = find_option(arg);
    if (!row) {
      const KeyedListing* listing = listing_of_option(arg);
      if (!listing) return ParseResult::kUsage;
      // Several listings may answer to one option, while the lookup hands back a single row. Going
      // through the whole table by the option's name switches on every listing that shares it.
      for (const KeyedListing& shared : kKeyedListings)
        if (shared.option == listing->option) settings.listing_reports[shared.listing] = true;
      continue;
    }
    // Tested before each read of the next argument, as that read has no bounds check of its own.
    const bool has_next = i + 1 < args.size();
    switch (row->takes) {
      case Takes::kNothing: row->apply(settings, {}, false); break;
      case Takes::kRequired:
        // An option missing its argument at the end of the line is a usage
        // error rather than an option with an empty value.
        if (!has_next) return ParseResult::kUsage;
        // Stepping the index here keeps the value from being read as an option on the next round.
        // The value is taken whatever it looks like: "-l --help" names a log called --help, and
        // "-t -5" hands "-5" to the number reader.
        row->apply(settings, args[++i], true);
        break;
      case Takes::kOptional:
        // In "-dr -m" the next argument starts with a dash, so -dr is applied without a value and
        // -m is read as an option on the next round. An empty argument does count as a value,
        // which is why the row's function is told through `given` and does not test for an empty
        // string.
        if (has_next && (args[i + 1].empty() || args[i + 1][0] != '-'))
          row->apply(settings, args[++i], true);
        else
          row->apply(settings, {}, false);
        break;
    }
  }
  return ParseResult::kOk;
}

// Tells whether the user asked for a particular report, which decides if a document option brings
// them all. In the string settings "NONE" means not chosen; a new report setting of that kind has
// to be added to the list below to count. The time-taken report is not in the list, so -tt alone
// is no choice here.
bool any_report_chosen(const RunSettings& s) {
  if (s.all_reports) return true;
  for (const std::string* report :
       {&s.concise_report, &s.monthly_report, &s.weekly_report, &s.daily_summary_report,
        &s.daily_report, &s.hourly_summary_report, &s.hourly_report, &s.tree_report, &s.full_sort,
        &s.request_sort, &s.domain_sort})
    if (*report != "NONE") return true;
  // The keyed listings and the visitors are plain switches, so they are tested apart from the
  // strings.
  if (s.listing_reports.any() || s.visitors) return true;
  // -e with a file name writes the error log; only -e alone is the report.
  return s.error_report == "YES";
}

// Call this once the whole command line is parsed: it fills in only what is still open, and could
// not know of a sort key that came later.
void complete_all_reports(RunSettings& s) {
  // A document for other tools (-hd, -js, -sq) without a report chosen
  // holds every report, as with -a.
  const bool document = s.dashboard_output || s.json_output || s.sqlite_file.has_value();
  // "-js" alone goes on to fill in every report, "-js -m" stops here and keeps the monthly report
  // only, and "-js -m -a" goes on again. "-js -e bad.log" goes on as well, because a log file for
  // the malformed lines is not a chosen report.
  if (!s.all_reports && !(document && !any_report_chosen(s))) return;
  for (std::string* report : {&s.monthly_report, &s.weekly_report, &s.daily_summary_report,
                              &s.daily_report, &s.hourly_summary_report, &s.hourly_report})
    *report = "YES";
  // A sort key chosen on the command line stays, wherever -a stood.
  if (s.full_sort.find("FULL") == std::string::npos) s.full_sort = "FULLACCESS";
  // Each key the request options store contains REQ, so the search tells a chosen key from an
  // unset one: "-rb -a" keeps REQBYTES. A new sort key has to contain its report's marker, or -a
  // would replace it.
  if (s.request_sort.find("REQ") == std::string::npos) s.request_sort = "REQACCESS";
  if (s.domain_sort.find("DOM") == std::string::npos) s.domain_sort = "DOMACCESS";
  s.tree_report = "YES";
  // The country report needs a database.
  if (s.country_db) s.listing_reports[Listing::kCountries] = true;
  // The referrer, agent and status reports need the fields of the combined
  // format (or a format given by a description); the virtual-host report a
  // format that names the host (the plan shows it only then).
  if (s.combined_format || s.log_format || s.json_fields || s.choose_format) {
    // The listing's own row says whether -a includes it, so a new listing is brought in through
    // its `with_all` and needs no change here.
    for (const KeyedListing& row : kKeyedListings)
      if (row.with_all) s.listing_reports[row.listing] = true;
    s.visitors = true;
  }
  // Narrower than the test before it: -Mc alone sets only the combined format and does not get
  // these two reports, as its fields are fixed and a description's are not.
  if (s.log_format || s.json_fields || s.choose_format) {
    s.listing_reports[Listing::kVirtualHosts] = true;
    s.time_taken_report = "YES";
  }
}

// This text is written out by hand and not built from the option table, so a new row appears in
// --help but not here. It already leaves out options that the table has, such as -Mf and -Tw.
std::string usage_text() {
  static constexpr std::string_view kLines =
      "  usage: tallyweb [-C,-N,-P,-G,-A,-O], -M, -c, -m, -w, -ds -d, -hs, -h,\n"
      "         -e [\"file\"], -a, -dt, [-f,-fa,-fd,-fb], [-r,-ra,-rd,-rb,-rf],\n"
      "         [-dn,-da,-dd,-db,-du], -dl #, -df \"file\",\n"
      "         -sa \"string\", -ss \"string\", -sr \"string\", -sp \"string\",\n"
      "         -sd \"string\", -sh \"string\", -sw \"string\",\n"
      "         -b, -i, -ip, -p, -ht, -t #, -dr [\"dir\"], -l \"file\"\n"
      "options: No option gives the default report.\n"
      "         -C, -N, -P, -G, -A, -O\n"
      "             : use CERN, NCSA, Plexus, GN, MacHTTP,\n"
      "               or UNIX Gopher server log format\n"
      "         -M  : use common logfile format\n"
      "         -c, -m, -w, -ds, -d, -hs, -h, -e, -a\n"
      "             : concise, monthly, weekly, daily summary, daily, hourly summary,\n"
      "               hourly, error, and all reports\n"
      "         -f, -fa, -fd, -fb : full report\n"
      "             : sorted by address, accesses, date, or bytes\n"
      "         -r, -ra, -rd, -rb, -rf : file request report\n"
      "             : sorted by request, accesses, date, bytes, or file size\n"
      "         -dn, -da, -dd, -db, -du : domain report\n"
      "             : sorted by domain, accesses, date, bytes, or unique domains\n"
      "         -dl : number of domain levels to report\n"
      "         -df : file to look up domain codes from\n"
      "         -dt : directory tree report\n"
      "         -sa, -ss, -sr, -sp : filter log by \"string\"\n"
      "             : only addresses, skip addresses, only reqs, skip reqs\n"
      "         -sd : report entries with date \"m/d/y\"\n"
      "         -sh : report entries with hour \"h\"\n"
      "         -sw : report entries with day \"day\"\n"
      "         -b  : add byte traffic statistics to all reports\n"
      "         -i  : take input from standard input\n"
      "         -ip : look up all IP addresses\n"
      "         -p  : display progress meter\n"
      "         -ht : produce HTML output\n"
      "         -t  : take top # lines of list reports\n"
      "         -dr : root Web/Gopher directory\n"
      "         -l  : logfile to use\n";
  std::string text(kLines);
  text += "   docs: ";
  text += config::kDocumentationLink;
  text += '\n';
  return text;
}

// Builds the list from the option table in its own order, then adds the entries that have no row.
// Moving a row therefore moves its help as well.
std::string help_text() {
  std::string text(
      "usage: tallyweb [options] [-l file]\n"
      "Each option is its own argument (-m -w, never -mw) and its value the next\n"
      "argument; two-letter options may be written longer (-html is -ht). No option\n"
      "gives the general statistics of the default log in the NCSA format.\n\n");
  // The option and its argument, then what it does from this column on.
  constexpr std::size_t kHelpColumn = 16;
  // Adds one entry: the option with its argument on the left, the help text from the fixed column
  // on. It appends straight to the text being built, so the order of the calls is the order of the
  // page.
  auto add = [&text](std::string_view option, std::string_view argument, std::string_view help) {
    std::string head = "  ";
    head.append(option);
    if (!argument.empty()) head.append(" ").append(argument);
    // At least one space must part the option from its help. "  -Mf format" has 12 characters and
    // shares its line with the help; 15 would still fit, while 16 would take a line of their own.
    // The emptied head is then padded to the full column, so the help starts below.
    if (head.size() + 1 > kHelpColumn) {
      text.append(head).append("\n");
      head.clear();
    }
    // Only ever pads, since the head has at most 15 characters at this point.
    head.resize(kHelpColumn, ' ');
    text.append(head);
    // One round for each line of the help. For "a\nb" the first round adds "a" and indents the
    // next line, and the second starts at 2, finds no newline and ends the loop after adding "b".
    for (std::size_t from = 0;;) {
      const std::size_t end = help.find('\n', from);
      // On the last line `end` is npos, so the count is far larger than what remains; substr cuts
      // it down to the rest of the text.
      text.append(help.substr(from, end - from)).append("\n");
      if (end == std::string_view::npos) break;
      text.append(kHelpColumn, ' ');
      from = end + 1;
    }
  };
  for (const OptionRow& row : kOptions) {
    add(row.name, row.argument, row.help);
    // The listings' options hang on this row's name: without a row called "-Mc" they would still
    // be parsed but vanish from the help. A listing with no help text is skipped, so listings that
    // share an option can be shown as one entry.
    if (row.name == "-Mc")
      for (const KeyedListing& listing : kKeyedListings)
        if (!listing.help.empty()) add(listing.option, "", listing.help);
  }
  // The parser compares --help and --version as whole words before it looks at the table, so they
  // have no rows and are listed by hand.
  add("--help", "", "this text");
  add("--version", "", "the program's name and version");
  add("-z", "",
      "the usage text, with status 255, as for any argument that is\n"
      "no option");
  text += "docs: ";
  text += config::kDocumentationLink;
  text += '\n';
  return text;
}

// Works in place. `kept` counts the characters written so far and cannot run ahead of the reading
// position, so no character is overwritten before it has been read.
void remove_white_space(std::string& text) {
  std::size_t kept = 0;
  for (char c : text)
    if (!is_space(c)) text[kept++] = c;
  // Cuts off what is left behind the kept characters: "a b" has become "abb" by now, with `kept`
  // at 2, and ends as "ab".
  text.resize(kept);
}

// Reads white space, one optional sign and then digits, and stops at the first other character
// without reporting it: "12abc" gives 12, and "abc", "-" and an empty text give 0. Values outside
// the range of int end at its nearest limit.
int read_int_argument(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_space(text[at])) ++at;
  bool negative = false;
  // The index moves past the sign in the same step that records it, so a plus sign is skipped too.
  // A second sign is no digit and ends the number: "--5" gives 0.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Holding the value down after each digit keeps the next multiplication within long long,
    // however many digits follow. The limit is one above INT_MAX because that is the magnitude of
    // INT_MIN: with a 32-bit int, "-2147483648" is read exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  // The sign is applied only now, to a value already held down, so negating it cannot overflow.
  if (negative) value = -value;
  // "99999999999" arrives here as INT_MAX + 1 and is returned as INT_MAX.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace tallyweb
