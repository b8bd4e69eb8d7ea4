#include "app/driver.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app/format_choice.h"
#include "app/options.h"
#include "app/progress.h"
#include "app/run_plan.h"
#include "app/selection.h"
#include "app/tally_run.h"
#include "parse/combined_format.h"
#include "parse/parsers.h"
#include "read/log_sequence.h"
#include "read/log_stream.h"
#include "read/pipeline.h"
#include "report/dashboard_writer.h"
#include "report/json_writer.h"
#include "report/list_orders.h"
#include "report/model_builder.h"
#include "report/report_document.h"
#include "report/sqlite_writer.h"
#include "report/writer.h"
#include "store/log_records.h"
#include "tables/agent_listings.h"
#include "tables/country_listing.h"
#include "util/ascii.h"
#include "util/cores.h"
#include "util/file_handle.h"
#include "util/platform.h"
#include "util/program.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

int fail(std::FILE* err, std::string_view message) {
  put(err, kProgramName);
  put(err, ": ");
  put(err, message);
  put(err, '\n');
  std::fflush(err);
  return 255;
}

// Whether the regular file open at `fd` starts as a compressed stream.
bool log_is_compressed(const Platform& platform, int fd) {
  char head[kCompressionHeadSize];
  const std::int64_t got = platform.read_at(fd, head, sizeof head, 0);
  if (got <= 0) return false;
  return compression_of(std::string_view(head, static_cast<std::size_t>(got))) !=
         Compression::kNone;
}

// Opens a log named by -l. A directory cannot be read as a log, so it is
// refused like a file that does not open instead of reading as an empty
// log. Anything else is opened and read as it comes: opening a FIFO waits
// for its writer, as cat does. A regular file of 0 bytes is empty; any
// other log (a pipe, /dev/stdin, a device, a compressed file) is empty when
// the first read of its text yields no byte, and that read is kept in the
// stream for the reader. With no stream to start (a log of several), the
// log is only opened, its text read when its turn comes. `cause` is the
// errno value of an open that failed.
enum class LogOpen { kOpened, kCannotOpen, kEmpty, kCannotRead };
LogOpen open_log(const Platform& platform, const std::string& path, const FileStatus& status,
                 FileHandle& file, std::optional<LogStream>* stream, int& cause) {
  if (status.is_directory) {
    cause = EISDIR;
    return LogOpen::kCannotOpen;
  }
  errno = 0;
  file = platform.open_file(path, "r");
  if (!file) {
    cause = errno != 0 ? errno : ENOENT;
    return LogOpen::kCannotOpen;
  }
  if (status.is_regular && status.size == 0) return LogOpen::kEmpty;
  if (stream == nullptr) return LogOpen::kOpened;
  stream->emplace(fileno(file.get()));
  switch ((*stream)->start()) {
    case LogStream::Start::kText: return LogOpen::kOpened;
    case LogStream::Start::kEmpty: return LogOpen::kEmpty;
    case LogStream::Start::kError: break;
  }
  return LogOpen::kCannotRead;
}

// "Couldn't open the log file.", then the file and the system's reason.
int cannot_open(std::FILE* err, const std::string& path, int cause) {
  put(err, kProgramName);
  put(err, ": Couldn't open the log file.\n");
  put(err, kProgramName);
  put(err, ": ");
  put(err, path);
  put(err, ": ");
  put(err, std::strerror(cause));
  put(err, '\n');
  std::fflush(err);
  return 255;
}

// Many logs are held open at once: the process may open as many files as
// the system lets it.
void allow_open_files(std::size_t logs) {
  rlimit limit{};
  if (logs < 256 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

int cannot_read(std::FILE* err, std::string_view reason) {
  std::string message("Couldn't read the log file: ");
  message += reason;
  message += '.';
  return fail(err, message);
}

// The progress meter's marks for the lines the reading reports.
class MeterMarks final : public LineObserver {
 public:
  MeterMarks(const ProgressMeter& meter, std::FILE* err) : meter_(meter), err_(err) {}
  void line_read(std::int64_t index) const override { meter_.tick(err_, index); }

 private:
  const ProgressMeter& meter_;
  std::FILE* err_;
};

// With -i the log file is tested, not read: it must exist, and a regular
// file (or directory) must not have 0 bytes. A pipe or device named there
// has no size to test and is never opened, so that no reader or writer on
// its other side is disturbed.
bool stdin_log_file_missing(const std::optional<FileStatus>& status) {
  if (!status) return true;
  const bool sized = status->is_regular || status->is_directory;
  return sized && status->size == 0;
}

// Ends the writing of `out`. Output that could not be written in full is a
// failure named by its cause. A reader that went away (the broken pipe of
// `| head`, when SIGPIPE is ignored and does not end the process first) ends
// the run quietly with the status it would have had.
int finish_output(const RunStreams& streams, std::string_view what, int status) {
  errno = 0;
  const bool flushed = std::fflush(streams.out) == 0;
  const int flush_error = errno;
  if (flushed && !std::ferror(streams.out)) return status;
  int cause = streams.out_write_error ? *streams.out_write_error : 0;
  if (cause == 0) cause = flush_error;
  if (cause == EPIPE) return status;
  std::string message = "Couldn't write the ";
  message += what;
  if (cause != 0) {
    message += ": ";
    message += std::strerror(cause);
  }
  message += '.';
  return fail(streams.err, message);
}

}  // namespace

// One line on standard error when the first lines of the log are plainly in
// the common or combined format (four in five of them) and the format chosen
// is another: a server format, or the common format refusing most of the
// lines. The report stays as it is.
static void print_format_hint(const RunPlan& plan, const FormatGuess& guess, std::FILE* err) {
  if (plan.format.combined() || guess.lines == 0) return;
  const int readable = guess.combined + guess.common;
  if (readable * 5 < guess.lines * 4) return;
  const bool combined = guess.combined * 2 > readable;
  if (plan.format.common_fields() && (!combined || guess.malformed * 2 <= guess.lines)) return;
  put(err, kProgramName);
  put(err, combined ? ": hint: this log looks like the combined log format; try -Mc.\n"
                    : ": hint: this log looks like the common log format; try -M.\n");
}

// One line on standard error when the log has lines and the format chosen
// took none of them as an entry (a log written in another format), so that
// the report has nothing to show: alone it would say only "No activity
// reported on this date.". A log read with tally files is one part of the
// traffic reported, and is not judged alone.
static void print_unreadable_notice(const RunPlan& plan, const ReadTables& read, std::FILE* err) {
  if (read.lines_read == 0 || read.entries_read != 0 || !plan.tallies.reads.empty()) return;
  std::string line(kProgramName);
  if (read.lines_read == 1)
    line += ": the one line read is not an entry in ";
  else
    line += ": none of the " + std::to_string(read.lines_read) + " lines read is an entry in ";
  line += plan.format.name();
  line += ".\n";
  put(err, line);
}

// One line on standard error when the resolver stopped being asked before
// every address was: the report then shows those addresses numeric.
static void print_lookup_note(const LookupOutcome& lookups, std::FILE* err) {
  if (!lookups.stopped_asking || lookups.addresses_not_asked == 0) return;
  put(err, kProgramName);
  put(err, ": the resolver timed out ");
  put_num(err, lookups.timeouts_in_a_row);
  put(err, " times in a row; it was asked no more, and ");
  put_num(err, static_cast<std::int64_t>(lookups.addresses_not_asked));
  put(err, lookups.addresses_not_asked == 1 ? " address is" : " addresses are");
  put(err, " left numeric.\n");
}

int finish_malformed_list(RunContext& run, const RunPlan& plan) {
  const bool none_malformed = run.totals.malformed_requests == 0;
  if (plan.keep_malformed && none_malformed)
    run.malformed_lines.append("No malformed requests reported.");
  return run.error_log.was_opened() ? run.error_log.close(none_malformed) : 0;
}

// Keys of a table worth sorting on a thread of their own.
constexpr std::size_t kSortApart = 16384;

// Sorts the keys of the large tables the reports list, each table as a
// task of `sorting` while the calling thread goes on: each store keeps its
// order for the printing (see TallyStore::ascending_order). Wait for the
// group before the tables are read.
void sort_ahead(const RunContext& run, const ReportSections& on, bool document,
                TaskGroup& sorting) {
  if (usable_cores() < 2) return;
  auto apart = [&](const TallyStore& store, auto sort) {
    if (store.size() >= kSortApart) sorting.run(sort);
  };
  // The listings sorted by their counts need no key order; those in key
  // order, the tree (built from the paths in ascending order) and the
  // document of the JSON and dashboard output do.
  if (on.full && (document || full_sort_choice(*on.full).order.fields == 0))
    apart(run.hosts.store(), [&run] { run.hosts.store().ascending_order(); });
  if (on.tree || (on.request && (document || request_sort_choice(*on.request).order.fields == 0)))
    apart(run.requests.store(), [&run] { run.requests.store().ascending_order(); });
  for (const KeyedListing& row : kKeyedListings) {
    const TallyStore& store = run.listings[row.listing].store();
    if (row.large && on.listings[row.listing])
      apart(store, [table = &store] { table->ascending_order(); });
  }
}

// Every entry of a host counts under the host's domains, so the domain
// table is built from the host table's totals rather than per entry: as a
// task of `beside` while the sections before it print, when the pool has
// `workers`. The document waits for it before it reads the table.
static std::shared_future<void> build_domains(RunContext& run, const RunPlan& plan,
                                              TaskGroup& beside, bool workers) {
  std::shared_future<void> domains_built;
  if (!plan.sections.domain) return domains_built;
  auto build = [&run, levels = plan.domain_levels] {
    run.domains.add_hosts(run.hosts.store(), levels);
  };
  if (workers) domains_built = run_ahead(beside, build);
  if (!domains_built.valid()) build();
  return domains_built;
}

// The tree, beside the printing and the domain table; or in its section,
// when the pool has no worker. The domain table sums its keys through an
// index of the few keys the hosts share, so the two are built at once.
static std::shared_future<void> build_tree(RunContext& run, const RunPlan& plan, TaskGroup& beside,
                                           bool workers) {
  std::shared_future<void> tree_built;
  // The JSON and dashboard documents walk the tree's lines from the paths
  // as they write them (see walk_plain_prefixes) and build it only when
  // they must.
  if (!plan.sections.tree || !workers || plan.documents()) return tree_built;
  // The tree reads the paths in the order the request report prints them
  // in: sorted here, unless sorted ahead, so that the two never sort at
  // once.
  run.requests.store().ascending_order();
  return run_ahead(beside, [&run] { run.tree.node_count(); });
}

// Writes the report, or the JSON or dashboard document, of `doc`; and the
// database, when there is one, from a model of every row.
static void write_document(const RunPlan& plan, const ReportDocument& doc, const ReportFrame& frame,
                           SqliteReportFile* database) {
  if (!plan.documents()) print_reports(doc, frame);
  if (!plan.documents() && !database) return;
  // The page shows the top rows of each listing; the document holds all.
  if (doc.domains_built.valid()) doc.domains_built.get();
  if (doc.tree_built.valid()) doc.tree_built.get();
  const bool page = plan.document == DocumentKind::kDashboard;
  const ModelCaps caps{page ? kDashboardDefaultRows : 0, page ? kDashboardTreeNodes : 0};
  if (plan.documents()) {
    const ReportModel model = build_report_model(doc, frame, caps);
    if (plan.document == DocumentKind::kJson)
      write_json_report(model, frame.out);
    else
      write_dashboard(model, frame.out);
  }
  if (database) database->write(build_report_model(doc, frame));
}

void report_run(RunContext& run, const RunPlan& plan, std::FILE* out, SqliteReportFile* database) {
  const ReportSections& on = plan.sections;
  close_periods(run.time_series, SeriesOn{on.monthly, on.weekly, on.daily, on.hourly});
  // The reports read the hosts and requests in order, never by key.
  run.hosts.drop_index();
  run.requests.drop_index();
  // The fingerprint tables are read on several threads at once below.
  for (const FingerprintTable* table : {&run.page_visitors, &run.agent_pages}) table->settle();
  // What is built beside the printing; waited for before the run ends.
  TaskGroup beside(run.pool);
  const bool workers = usable_cores() > 1 && run.pool.widen(1) > 0;
  if (plan.classifies_agents)
    fill_agent_listings(run.agents, on.listings, run.listings, run.pool, run.pool.most() + 1,
                        CrawlerPages{&run.agent_pages, &run.crawler_pages});
  run.crawler_pages.settle();
  if (on.listings[Listing::kCountries])
    fill_country_listing(run.countries, run.hosts.store(), run.listings[Listing::kCountries],
                         run.pool, run.pool.most() + 1);
  TaskGroup sorting(run.pool);
  sort_ahead(run, on, plan.documents(), sorting);
  const std::shared_future<void> domains_built = build_domains(run, plan, beside, workers);
  sorting.wait();
  const std::shared_future<void> tree_built = build_tree(run, plan, beside, workers);
  const std::string local_time = run.platform.local_time_text();
  const ReportDocument doc{
      on,
      {plan.format.server_type, plan.format.common_fields(), plan.format.doc_link, local_time,
       plan.format.combined(), plan.format.status_field(), plan.format.refused_lines_in_text},
      run.totals,
      run.time_series,
      run.hosts,
      run.requests,
      run.domains,
      run.domain_codes,
      plan.domain_levels,
      run.tree,
      {plan.root_usable, plan.root_directory, &run.platform},
      run.malformed_lines,
      plan.start_time,
      run.end_time,
      &run.listings,
      domains_built,
      tree_built,
      &run.time_taken,
      on.listings[Listing::kCountries] && run.countries.is_open() ? &run.countries : nullptr,
      &run.page_visitors,
      on.listings[Listing::kCrawlers] ? &run.crawler_pages : nullptr};
  ReportFrame frame;
  frame.out = out;
  frame.html = plan.html;
  frame.byte_statistics = plan.byte_statistics;
  frame.top_lines = plan.top_lines;
  frame.first = run.totals.first_time;
  frame.last = run.totals.last_time;
  write_document(plan, doc, frame, database);
}

// Holds the stores of a finished run so that they stay reachable until exit
// (and leak checkers see them as kept, not lost). Not static, so that the
// store to it cannot be dropped as unread.
RunContext* kept_run = nullptr;

void fatal_error(std::string_view message) {
  // The first thread here writes the message and ends the process; any
  // other (two running out of memory at once) waits for that end, so that
  // the message is written once.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set()) {
    for (;;) pause();
  }
  fail(stderr, message);
  std::_Exit(255);
}

namespace {

// The reading's choices that the tests make.
ReadTuning tuning_of(const RunStreams& streams) {
  return {streams.reading_threads, streams.segment_lines, streams.segment_bytes,
          streams.keys_per_merge, streams.lookup_time_out};
}

// The logs of the run, open from the step that opens them to the end of the
// reading.
struct OpenInput {
  std::vector<FileHandle> files;
  // The stream of the one log, started when it is opened, when only one is
  // named.
  std::optional<LogStream> stream;
  LogSequence logs;
  // Every log is a regular file (the meter counts its lines ahead).
  bool rewindable = true;
  // The tallies read counted every byte of every log.
  bool nothing_new = false;
  // A log is read from past its start.
  bool read_past_counted = false;
};

// What the command line asks of a run that reads nothing: the usage text
// (a command line not understood), the help text or the version. Nothing
// when the run goes on.
std::optional<int> answer_without_run(ParseResult parsed, const RunStreams& streams) {
  switch (parsed) {
    case ParseResult::kOk: return std::nullopt;
    case ParseResult::kUsage:
      put(streams.out, usage_text());
      return finish_output(streams, "usage text", 255);
    case ParseResult::kHelp:
      put(streams.out, help_text());
      return finish_output(streams, "help text", 0);
    case ParseResult::kShowVersion:
      put(streams.out, kProgramName);
      put(streams.out, ' ');
      put(streams.out, kVersion);
      put(streams.out, '\n');
      return finish_output(streams, "version", 0);
  }
  return std::nullopt;
}

// Opens the logs named by -l, in order. Several logs are empty together:
// when every one is a file of 0 bytes here, or (see read_named_logs) when
// none yields a line. False after the message of a log that cannot be used.
bool open_named_logs(const LogList& list, const Platform& platform, std::FILE* err,
                     OpenInput& input) {
  allow_open_files(list.paths.size());
  const bool several = list.several();
  bool all_empty = true;
  for (const std::string& path : list.paths) {
    errno = 0;
    const std::optional<FileStatus> status = platform.file_status(path);
    int cause = errno != 0 ? errno : ENOENT;
    if (!status) return cannot_open(err, path, cause), false;
    FileHandle file;
    switch (open_log(platform, path, *status, file, several ? nullptr : &input.stream, cause)) {
      case LogOpen::kOpened: all_empty = false; break;
      case LogOpen::kCannotOpen: return cannot_open(err, path, cause), false;
      case LogOpen::kEmpty:
        if (!several) return fail(err, "The log file is empty."), false;
        break;
      case LogOpen::kCannotRead:
        return cannot_read(err, (input.stream->window_needed() != 0 ? path + ": " : "") +
                                    input.stream->error()),
               false;
    }
    input.logs.add(path, fileno(file.get()), several ? nullptr : &*input.stream);
    input.files.push_back(std::move(file));
    // A log that is not a regular file can be read only once, and its
    // length is not known until it ends.
    if (!status->is_regular) input.rewindable = false;
  }
  if (all_empty) return fail(err, "The log file is empty."), false;
  return true;
}

// Opens the input of the run: the logs named, or with -i only tests them
// (standard input is read). A run with tally files and neither -l nor -i
// reads no log.
bool open_input(const LogList& list, const Platform& platform, std::FILE* err, OpenInput& input) {
  if (!list.reads_log) return true;
  if (!list.standard_input) return open_named_logs(list, platform, err, input);
  for (const std::string& path : list.paths)
    if (stdin_log_file_missing(platform.file_status(path)))
      return fail(err, "The log file is empty."), false;
  return true;
}

// -Ma: the format is chosen by the first lines of the log, and named on
// standard error. The one log (or standard input) has its first block read
// already; of several logs the first is opened once more for it, when it
// is a file. False after the message when no choice can be made.
bool choose_log_format_of_input(RunSettings& settings, const RunStreams& streams,
                                const Platform& platform, OpenInput& input) {
  if (!settings.choose_format) return true;
  std::FILE* err = streams.err;
  const LogList list = log_list(settings);
  std::string_view text;
  bool whole = false;
  FileHandle again;
  std::optional<LogStream> first;
  if (list.standard_input) {
    if (fileno(streams.standard_input) < 0)
      return fail(err, "-Ma cannot look ahead in this input; name the format with -Mf."), false;
    input.stream.emplace(fileno(streams.standard_input));
  } else if (list.reads_log && list.several()) {
    const std::optional<FileStatus> status = platform.file_status(list.paths.front());
    if (status && status->is_regular) again = platform.open_file(list.paths.front(), "rb");
    if (!again)
      return fail(err, "-Ma reads ahead only in a file; name the format with -Mf."), false;
    first.emplace(::fileno(again.get()));
  } else if (!list.reads_log || !input.stream) {
    return fail(err, "-Ma needs a log to read; name the format with -Mf."), false;
  }
  LogStream& stream = first ? *first : *input.stream;
  text = stream.first_text(whole);
  const ChosenFormat chosen = choose_format_of(text, whole);
  put(err, format_choice_note(chosen));
  put(err, '\n');
  if (chosen.name.empty()) return false;
  settings.log_format = chosen.name;
  settings.choose_format = false;
  return true;
}

// The places the run writes to and reads from beside the log: the error
// log, the progress meter and the domain code file.
bool prepare_outputs(RunContext& run, const RunPlan& plan, ProgressMeter& meter, std::FILE* err) {
  const Platform& platform = run.platform;
  if (plan.error_log &&
      !run.error_log.open_error_log(platform, *plan.error_log, platform.local_time_text()))
    return fail(err, "Couldn't write to error log."), false;
  if (plan.progress_meter)
    meter.start(err, plan.logs.paths, platform.local_time_text(), plan.format.lone_cr_ends_lines(),
                &platform);
  if (plan.domain_code_file &&
      !run.domain_codes.load_domain_codes(platform, *plan.domain_code_file))
    return fail(err, "Couldn't open domain code file."), false;
  if (plan.malformed_kept) run.malformed_lines.keep_at_most(*plan.malformed_kept);
  std::string error;
  if (plan.sections.listings[Listing::kCountries] && plan.country_db &&
      !run.countries.open(*plan.country_db, &error))
    return fail(err, "Couldn't open the country database: " + error), false;
  return true;
}

// The rules and the crawler table that classify the user agents, when the
// run classifies them: loaded on a thread of their own while the log is
// read (they take a while to compile), unless the reading needs them (-sb,
// -ob).
class AgentRulesLoad {
 public:
  void start(RunContext& run, const RunPlan& plan) {
    if (!plan.classifies_agents) return;
    loaded_ = std::async(std::launch::async,
                         [&agents = run.agents, &error = error_, &platform = run.platform] {
                           return agents.load(default_agent_files(platform), &error, platform);
                         });
  }
  // Waits for the load; false after the message of one that failed.
  bool finish(std::FILE* err) {
    if (!loaded_.valid() || loaded_.get()) return true;
    return fail(err, "Couldn't load the user agent rules: " + error_), false;
  }

 private:
  // The error before the load that writes it: the future, ended first,
  // waits for the load.
  std::string error_;
  std::future<bool> loaded_;
};

// Gathers the counts of the -Tr files into the run's tables, before the
// log is read.
bool gather_tallies(RunContext& run, const RunPlan& plan, const TallyHead& head, std::FILE* err) {
  if (plan.tallies.reads.empty()) return true;
  std::vector<std::string> notes;
  if (auto refused = read_tally_files(run, plan, head, notes)) return fail(err, *refused), false;
  for (const std::string& note : notes) {
    put(err, kProgramName);
    put(err, ": ");
    put(err, note);
    put(err, '\n');
  }
  // The lines of the tallies come before this run's in the error log.
  if (run.error_log.was_opened())
    for (const std::string_view line : run.malformed_lines) run.error_log.write_line(line);
  return true;
}

// Merges the -Ts files into the run's tables, once its log is read.
bool merge_servers(RunContext& run, const RunPlan& plan, const TallyHead& head, std::FILE* err) {
  if (plan.tallies.servers.empty()) return true;
  std::vector<std::string> notes;
  if (auto refused = merge_server_tallies(run, plan, head, notes))
    return fail(err, *refused), false;
  for (const std::string& note : notes) {
    put(err, kProgramName);
    put(err, ": ");
    put(err, note);
    put(err, '\n');
  }
  return true;
}

// A log file counted with tally files is recorded in them, and read only
// past the bytes the tallies counted of it (none, or all of a log that was
// rotated); bytes they counted in any other way are not counted again.
// Standard input has no place in a file to record.
bool skip_counted(RunContext& run, const RunPlan& plan, OpenInput& input, std::FILE* err) {
  if (!plan.tallies.any() || !plan.logs.reads_files()) return true;
  const bool several = plan.logs.several();
  input.nothing_new = true;
  for (std::size_t i = 0; i < input.logs.size(); ++i) {
    const std::string& path = input.logs.path(i);
    const int fd = fileno(input.files[i].get());
    const std::optional<FileStatus> status = run.platform.file_status(path);
    if (!status || !status->is_regular) {
      input.nothing_new = false;
      continue;
    }
    const LogPlan reading = plan_log_reading(run.platform, fd, path,
                                             log_is_compressed(run.platform, fd), run.counted_logs);
    if (reading.refusal) return fail(err, *reading.refusal), false;
    if (reading.error != 0)
      return cannot_read(err, path + ": " + std::strerror(reading.error)), false;
    // The log is read from its first byte not counted (the stream of the
    // one log, started when it was opened, starts again there).
    if (!several) input.stream.reset();
    if (!run.platform.seek(fd, reading.start))
      return cannot_read(err, path + ": " + std::strerror(errno)), false;
    if (!several) {
      input.stream.emplace(fd);
      input.stream->limit(reading.end - reading.start);
    } else {
      input.logs.limit(i, reading.end - reading.start);
    }
    if (reading.start < reading.end) input.nothing_new = false;
    if (reading.start > 0) input.read_past_counted = true;
    run.counted_logs.logs.push_back(reading.record);
    run.counted_logs.from.push_back("this run");
  }
  return true;
}

ReadTables tables_of(RunContext& run) {
  ReadTables tables{run.totals,    run.time_series, run.hosts, run.host_names,
                    run.requests,  run.file_sizes,  run.tree,  run.malformed_lines,
                    run.error_log, run.platform};
  tables.listings = &run.listings;
  tables.format_guess = &run.format_guess;
  tables.time_taken = &run.time_taken;
  tables.page_visitors = &run.page_visitors;
  tables.agent_pages = &run.agent_pages;
  tables.lookups = &run.lookups;
  return tables;
}

// Reads the logs named by -l, one after another as one log.
bool read_named_logs(const RunPlan& plan, ReadTables& tables, OpenInput& input,
                     const LineObserver* marks, WorkerPool& pool, std::FILE* err) {
  LogSequence& logs = input.logs;
  if (read_log_entries(plan.read, tables, logs, marks, pool) != 0) {
    const std::size_t failed = logs.failed().value_or(0);
    std::string reason = logs.stream(failed).error();
    // Of several logs, the one that failed is named, and so is a log whose
    // window is too large, whose data is sound.
    if (plan.logs.several() || logs.stream(failed).window_needed() != 0)
      reason = logs.path(failed) + ": " + reason;
    return cannot_read(err, reason), false;
  }
  if (plan.logs.several() && tables.lines_read == 0 && !input.read_past_counted)
    return fail(err, "The log file is empty."), false;
  return true;
}

// Standard input is read through the same stream as a named log, so that a
// compressed one reads as its text; a stream without a descriptor (an
// in-memory one) is read as it is.
bool read_standard_input(const RunPlan& plan, ReadTables& tables, OpenInput& input,
                         std::FILE* standard_input, const LineObserver* marks, WorkerPool& pool,
                         std::FILE* err) {
  if (fileno(standard_input) < 0) {
    if (const int read_error = read_log_entries(plan.read, tables, standard_input, marks, pool))
      return cannot_read(err, std::strerror(read_error)), false;
    return true;
  }
  // -Ma has started the stream already.
  if (!input.stream) input.stream.emplace(fileno(standard_input));
  if (read_log_entries(plan.read, tables, *input.stream, marks, pool) != 0)
    return cannot_read(err, (input.stream->window_needed() != 0 ? "standard input: " : "") +
                                input.stream->error()),
           false;
  return true;
}

// Reads the log of the run into its tables, unless the run reads none or
// the tallies counted all of it.
bool read_input(RunContext& run, const RunPlan& plan, OpenInput& input, ReadTables& tables,
                const RunStreams& streams, const ProgressMeter& meter) {
  if (plan.sections.tree) run.tree.share_paths(&run.requests.store());
  const MeterMarks marks(meter, streams.err);
  const LineObserver* observer = plan.progress_meter ? &marks : nullptr;
  bool read = true;
  if (plan.logs.reads_files() && !input.nothing_new)
    read = read_named_logs(plan, tables, input, observer, run.pool, streams.err);
  else if (plan.logs.reads_log && plan.logs.standard_input)
    read = read_standard_input(plan, tables, input, streams.standard_input, observer, run.pool,
                               streams.err);
  input.files.clear();
  return read;
}

// After the reading: the tallies written (before the report, which closes
// the open periods; put in place only once the report is written whole),
// the end of the malformed list and the notes on standard error.
bool finish_reading(RunContext& run, const RunPlan& plan, const TallyHead& head,
                    RunTallyWriters& writer, const ReadTables& tables, const ProgressMeter& meter,
                    std::FILE* err) {
  if (plan.tallies.write) {
    if (auto failed = writer.write(run, plan, head)) return fail(err, *failed), false;
  }
  if (const int write_error = finish_malformed_list(run, plan))
    return fail(err,
                std::string("Couldn't write to error log: ") + std::strerror(write_error) + "."),
           false;
  if (plan.progress_meter) meter.end(err);
  print_unreadable_notice(plan, tables, err);
  print_lookup_note(run.lookups, err);
  print_format_hint(plan, run.format_guess, err);
  if (plan.sections.listings[Listing::kCountries] && !plan.country_db)
    put(err, "tallyweb: the country report needs a country database (-gd file).\n");
  run.end_time = run.platform.current_time();
  return true;
}

}  // namespace

int run_tallyweb(const std::vector<std::string_view>& args, const Platform& platform,
                 const RunStreams& streams) {
  RunSettings settings;
  if (auto answered = answer_without_run(parse_command_line(args, settings), streams))
    return *answered;
  // The stores of a large log take a while to free; the process is about to
  // end, so the real program keeps them (reachable) instead.
  auto run_owner = std::make_unique<RunContext>(platform);
  RunContext& run = *run_owner;
  const RunPool run_pool(run.pool);
  std::FILE* err = streams.err;

  OpenInput input;
  if (!open_input(log_list(settings), platform, err, input)) return 255;
  if (!choose_log_format_of_input(settings, streams, platform, input)) return 255;
  std::string invalid;
  const std::unique_ptr<const RunPlan> planned = resolve_run_plan(
      settings, {input.rewindable, tuning_of(streams), &run.agents}, platform, invalid);
  if (!planned) return fail(err, invalid);
  const RunPlan& plan = *planned;

  ProgressMeter meter;
  if (!prepare_outputs(run, plan, meter, err)) return 255;
  // A database that cannot be made stops the run before the log is read.
  SqliteReportFile database(platform);
  if (plan.database && !database.open(*plan.database)) return fail(err, database.error());
  AgentRulesLoad agent_rules;
  agent_rules.start(run, plan);
  if (plan.read.crawlers != CrawlerFilter::kAll && !agent_rules.finish(err)) return 255;
  const TallyHead head = plan.tallies.any() ? make_tally_head(plan) : TallyHead{};
  if (!gather_tallies(run, plan, head, err) || !skip_counted(run, plan, input, err)) return 255;
  ReadTables tables = tables_of(run);
  if (!read_input(run, plan, input, tables, streams, meter) || !agent_rules.finish(err)) return 255;
  if (!merge_servers(run, plan, head, err)) return 255;
  RunTallyWriters tally_writer(platform);
  if (!finish_reading(run, plan, head, tally_writer, tables, meter, err)) return 255;

  report_run(run, plan, streams.out, plan.database ? &database : nullptr);
  if (streams.keep_stores_at_exit) kept_run = run_owner.release();
  const int status = finish_output(streams, "report", 0);
  // The database and the tallies are put in place only after a whole report.
  if (status == 0 && plan.database && !database.commit()) return fail(err, database.error());
  if (status == 0 && plan.tallies.write) {
    if (auto failed = tally_writer.commit()) return fail(err, *failed);
  }
  return status;
}

}  // namespace tallyweb
