#include "run/driver.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>

#include "log/parsers.h"
#include "log/pipeline.h"
#include "run/context.h"
#include "run/options.h"
#include "run/platform.h"
#include "run/progress.h"
#include "run/selection.h"
#include "time/output.h"
#include "time/report_document.h"

namespace tallyweb {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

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

}  // namespace

// Holds the stores of a finished run so that they stay reachable until exit
// (and leak checkers see them as kept, not lost). Not static, so that the
// store to it cannot be dropped as unread.
RunContext* kept_run = nullptr;

void trim_trailing(std::string& text) {
  while (!text.empty() &&
         (text.back() == '/' || std::isspace(static_cast<unsigned char>(text.back()))))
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

  if (s.error_report != "YES" && s.error_report != "NONE" &&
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

  if (const int read_error = read_log_entries(run, input, s.progress_meter ? &meter : nullptr, err))
    return fail(err, std::string("Couldn't read the log file: ") + std::strerror(read_error) + ".");

  log_file.reset();
  if (const int write_error = finish_malformed_list(run))
    return fail(err, std::string("Couldn't write to error log: ") + std::strerror(write_error) + ".");
  if (s.progress_meter) meter.end(err);
  s.end_time = platform.current_time();

  print_reports(run, streams.out);
  std::fflush(streams.out);
  if (streams.keep_stores_at_exit) kept_run = run_owner.release();
  return 0;
}

}  // namespace tallyweb
