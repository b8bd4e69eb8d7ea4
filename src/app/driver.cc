#include "app/driver.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "parse/parsers.h"
#include "read/pipeline.h"
#include "app/context.h"
#include "app/options.h"
#include "util/platform.h"
#include "app/progress.h"
#include "app/report_plan.h"
#include "app/selection.h"
#include "report/writer.h"
#include "util/ascii.h"
#include "util/file_handle.h"
#include "report/report_document.h"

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
// empty log; a FIFO or socket without data is not opened at all (opening a
// FIFO that has no writer would wait forever) and counts as empty.
enum class LogOpen { kOpened, kCannotOpen, kEmpty };
LogOpen open_log(const RunSettings& settings, const Platform& platform, FileHandle& file) {
  auto status = platform.file_status(settings.log_path);
  if (!status || status->is_directory) return LogOpen::kCannotOpen;
  if (!status->is_regular && status->size == 0) return LogOpen::kEmpty;
  file.reset(std::fopen(settings.log_path.c_str(), "r"));
  return file ? LogOpen::kOpened : LogOpen::kCannotOpen;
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

}  // namespace

void finish_malformed_list(RunContext& run, const ReportPlan& plan) {
  const bool none_malformed = run.totals.malformed_requests == 0;
  if (plan.keep_malformed && none_malformed)
    run.malformed_lines.append("No malformed requests reported.");
  if (run.error_log.was_opened())
    run.error_log.write_and_close(run.malformed_lines, none_malformed);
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
  while (!text.empty() &&
         (text.back() == '/' || is_space(text.back())))
    text.pop_back();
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
    std::fflush(streams.out);
    return 255;
  }

  FileHandle log_file;
  std::FILE* input = streams.standard_input;
  if (s.use_stdin) {
    s.progress_meter = false;
  } else {
    switch (open_log(s, platform, log_file)) {
      case LogOpen::kOpened: break;
      case LogOpen::kCannotOpen: return fail(err, "Couldn't open the log file.");
      case LogOpen::kEmpty: return fail(err, "The log file is empty.");
    }
    input = log_file.get();
  }
  if (platform.is_empty_file(s.log_path)) return fail(err, "The log file is empty.");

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
  if (plan.error_log_file && !run.error_log.open_error_log(s.error_report, platform.local_time_text()))
    return fail(err, "Couldn't write to error log.");

  const ServerFormat format = server_format(s.server_type, s.common_format);
  s.parser = format.parser;
  s.server_doc_link = std::string(format.doc_link);

  ProgressMeter meter;
  if (s.progress_meter) meter.start(err, s.log_path, platform.local_time_text());

  if (s.domain_code_file && !run.domain_codes.load_domain_codes(*s.domain_code_file))
    return fail(err, "Couldn't open domain code file.");

  const ReadSettings read = read_settings(s, plan);
  ReadTables tables{run.totals,    run.time_series, run.hosts,
                    run.host_names, run.requests,    run.file_sizes,
                    run.tree,      run.malformed_lines, run.platform};
  const MeterMarks marks(meter, err);
  read_log_entries(read, tables, input, s.progress_meter ? &marks : nullptr);

  log_file.reset();
  finish_malformed_list(run, plan);
  if (s.progress_meter) meter.end(err);
  s.end_time = platform.current_time();

  report_run(run, plan, streams.out);
  std::fflush(streams.out);
  if (streams.keep_stores_at_exit) kept_run = run_owner.release();
  return 0;
}

}  // namespace tallyweb
