#include "tables/malformed_list.h"

#include <algorithm>
#include <cstring>

#include "app/context.h"
#include "app/driver.h"
#include "report/writer.h"
#include "report/report_document.h"

namespace tallyweb {

void TextList::append(std::string_view text) { texts_.push_back(text_.keep(text)); }

ErrorLog::~ErrorLog() {
  // A run that stops after set-up leaves the header with no lines after it.
  if (file_ != nullptr) std::fclose(file_);
}

bool ErrorLog::open_error_log(const std::string& name, const std::string& local_time_text) {
  file_ = std::fopen(name.c_str(), "a+");
  if (file_ == nullptr) return false;
  was_opened_ = true;
  put(file_, kProgramName);
  put(file_, " run on ");
  put(file_, local_time_text);
  put(file_, " local time:\n\n");
  // The header is on disk before the log is read, whatever happens later.
  std::fflush(file_);
  return true;
}

void ErrorLog::write_and_close(const TextList& lines, bool none_malformed) {
  if (file_ == nullptr) return;
  for (std::size_t i = 0; i < lines.size(); ++i) put(file_, lines[i]);
  put(file_, '\n');
  if (none_malformed) put(file_, '\n');
  std::fclose(file_);
  file_ = nullptr;
}

void finish_malformed_list(RunContext& run) {
  const bool none_malformed = run.totals.malformed_requests == 0;
  if (run.settings.error_report != "NONE" && none_malformed)
    run.malformed_lines.append("No malformed requests reported.");
  if (run.error_log.was_opened())
    run.error_log.write_and_close(run.malformed_lines, none_malformed);
}

void print_error_report(const RunContext& run, std::FILE* out) {
  const RunSettings& s = run.settings;
  // The list covers every date, also those the selection leaves out, so
  // there is no covers line.
  print_section_title(s, out, "<a name=\"error\"><h2>HTTP Server Error Report (All Dates)", "\n",
                      "HTTP Server Error Report (All Dates)\n");
  open_listing(s, out);
  put(out, '\n');
  print_ruler(s, out);
  put(out, '\n');
  const TextList& lines = run.malformed_lines;
  for (std::size_t i = 0; i < lines.size(); ++i) put_text(out, s.html_output, lines[i]);
}

}  // namespace tallyweb
