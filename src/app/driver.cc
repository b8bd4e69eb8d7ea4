#include "app/driver.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/options.h"
#include "app/progress.h"
#include "app/report_plan.h"
#include "app/selection.h"
#include "parse/parsers.h"
#include "read/pipeline.h"
#include "report/report_document.h"
#include "report/writer.h"
#include "util/ascii.h"
#include "util/file_handle.h"
#include "util/platform.h"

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

// Opens the log named by the settings. A directory cannot be read as a log,
// so it is refused like a file that does not open instead of reading as an
// empty log. Anything else is opened and read as it comes: opening a FIFO
// waits for its writer, as cat does. Only a regular file has a size that
// tells whether it is empty; any other log (a pipe, /dev/stdin, a device) is
// empty when its first read yields no byte, and that byte is pushed back into
// the stream for the reader.
enum class LogOpen { kOpened, kCannotOpen, kEmpty };
LogOpen open_log(const std::string& path, const FileStatus& status, FileHandle& file) {
  if (status.is_directory) return LogOpen::kCannotOpen;
  file.reset(std::fopen(path.c_str(), "r"));
  if (!file) return LogOpen::kCannotOpen;
  if (status.is_regular) return status.size == 0 ? LogOpen::kEmpty : LogOpen::kOpened;
  const int first = std::getc(file.get());
  if (first == EOF) return std::ferror(file.get()) ? LogOpen::kCannotOpen : LogOpen::kEmpty;
  std::ungetc(first, file.get());
  return LogOpen::kOpened;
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

int finish_malformed_list(RunContext& run, const ReportPlan& plan) {
  const bool none_malformed = run.totals.malformed_requests == 0;
  if (plan.keep_malformed && none_malformed)
    run.malformed_lines.append("No malformed requests reported.");
  return run.error_log.was_opened() ? run.error_log.close(none_malformed) : 0;
}

void report_run(RunContext& run, const ReportPlan& plan, std::FILE* out) {
  const RunSettings& s = run.settings;
  const ReportSections& on = plan.sections;
  close_periods(run.time_series, SeriesOn{on.monthly, on.weekly, on.daily, on.hourly});
  // Every entry of a host counts under the host's domains, so the domain
  // table is built from the host table's totals rather than per entry.
  if (on.domain) {
    run.hosts.store().for_each([&](std::string_view host, const TallyRecord& totals) {
      run.domains.add_host_totals(host, totals, s.domain_levels);
    });
  }
  const std::string local_time = run.platform.local_time_text();
  const ReportDocument doc{on,
                           {s.server_type, s.common_format, s.server_doc_link, local_time},
                           run.totals,
                           run.time_series,
                           run.hosts,
                           run.requests,
                           run.domains,
                           run.domain_codes,
                           s.domain_levels,
                           run.tree,
                           {s.root_usable, s.root_directory, &run.platform},
                           run.malformed_lines,
                           s.start_time,
                           s.end_time};
  ReportFrame frame;
  frame.out = out;
  frame.html = s.html_output;
  frame.byte_statistics = s.byte_statistics;
  frame.top_lines = s.top_lines;
  frame.first = run.totals.first_time;
  frame.last = run.totals.last_time;
  print_reports(doc, frame);
}

// Holds the stores of a finished run so that they stay reachable until exit
// (and leak checkers see them as kept, not lost). Not static, so that the
// store to it cannot be dropped as unread.
RunContext* kept_run = nullptr;

void trim_trailing(std::string& text) {
  while (!text.empty() && (text.back() == '/' || is_space(text.back()))) text.pop_back();
}

void fatal_error(std::string_view message) {
  fail(stderr, message);
  std::_Exit(255);
}

int run_tallyweb(const std::vector<std::string_view>& args, const Platform& platform,
                 const RunStreams& streams) {
  // The stores of a large log take a while to free; the process is about to
  // end, so the real program keeps them (reachable) instead.
  auto run_owner = std::make_unique<RunContext>(platform);
  RunContext& run = *run_owner;
  RunSettings& s = run.settings;
  std::FILE* err = streams.err;

  if (parse_command_line(args, s) == ParseResult::kUsage) {
    put(streams.out, usage_text());
    return finish_output(streams, "usage text", 255);
  }

  FileHandle log_file;
  std::FILE* input = streams.standard_input;
  const std::optional<FileStatus> log_status = platform.file_status(s.log_path);
  if (s.use_stdin) {
    s.progress_meter = false;
    if (stdin_log_file_missing(log_status)) return fail(err, "The log file is empty.");
  } else {
    if (!log_status) return fail(err, "Couldn't open the log file.");
    switch (open_log(s.log_path, *log_status, log_file)) {
      case LogOpen::kOpened: break;
      case LogOpen::kCannotOpen: return fail(err, "Couldn't open the log file.");
      case LogOpen::kEmpty: return fail(err, "The log file is empty.");
    }
    input = log_file.get();
    // The meter counts the lines ahead by reading the file once more; a log
    // that is not a regular file can be read only once, and its length is
    // not known until it ends, so it goes without the meter, as with -i.
    if (!log_status->is_regular) s.progress_meter = false;
  }

  if (s.all_reports) complete_all_reports(s);

  trim_trailing(s.root_directory);
  s.root_usable = platform.is_directory(s.root_directory);
  if (!s.root_usable && !s.common_format) s.byte_statistics = false;

  s.start_time = platform.current_time();
  std::tm today = platform.local_time(s.start_time);
  s.today_text = make_date_text(today.tm_mon + 1, today.tm_mday, today.tm_year + 1900);

  for (std::string* pattern :
       {&s.skip_addresses, &s.only_addresses, &s.skip_requests, &s.only_requests}) {
    if (*pattern != "NONE") remove_white_space(*pattern);
  }

  switch (prepare_selection(s, s.start_time, platform)) {
    case SelectionError::kNone: break;
    case SelectionError::kDate: return fail(err, "Invalid date string.");
    case SelectionError::kHour: return fail(err, "Invalid hour string.");
    case SelectionError::kDay: return fail(err, "Invalid day string.");
  }

  if (s.domain_levels < 1) s.domain_levels = 1;

  const ReportPlan plan = make_report_plan(s);
  if (plan.error_log_file &&
      !run.error_log.open_error_log(s.error_report, platform.local_time_text()))
    return fail(err, "Couldn't write to error log.");

  const ServerFormat format = server_format(s.server_type, s.common_format);
  s.parser = format.parser;
  s.server_doc_link = std::string(format.doc_link);

  ProgressMeter meter;
  if (s.progress_meter)
    meter.start(err, s.log_path, platform.local_time_text(), lone_cr_ends_lines(s));

  if (s.domain_code_file && !run.domain_codes.load_domain_codes(*s.domain_code_file))
    return fail(err, "Couldn't open domain code file.");

  ReadSettings read = read_settings(s, plan);
  read.threads = streams.reading_threads;
  read.chunk_lines = streams.segment_lines;
  ReadTables tables{run.totals,    run.time_series, run.hosts, run.host_names,
                    run.requests,  run.file_sizes,  run.tree,  run.malformed_lines,
                    run.error_log, run.platform};
  const MeterMarks marks(meter, err);
  if (const int read_error =
          read_log_entries(read, tables, input, s.progress_meter ? &marks : nullptr))
    return fail(err, std::string("Couldn't read the log file: ") + std::strerror(read_error) + ".");

  log_file.reset();
  if (const int write_error = finish_malformed_list(run, plan))
    return fail(err,
                std::string("Couldn't write to error log: ") + std::strerror(write_error) + ".");
  if (s.progress_meter) meter.end(err);
  s.end_time = platform.current_time();

  report_run(run, plan, streams.out);
  if (streams.keep_stores_at_exit) kept_run = run_owner.release();
  return finish_output(streams, "report", 0);
}

}  // namespace tallyweb
