#include "tables/malformed_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "run/context.h"
#include "run/driver.h"
#include "time/output.h"
#include "time/report_document.h"

namespace tallyweb {

void TextList::append(std::string_view text) {
  if (text.size() > block_left_) {
    const std::size_t size = std::max(kBlockSize, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_next_ = blocks_.back().get();
    block_left_ = size;
  }
  if (!text.empty()) std::memcpy(block_next_, text.data(), text.size());
  texts_.emplace_back(block_next_, text.size());
  block_next_ += text.size();
  block_left_ -= text.size();
}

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
  if (std::fflush(file_) != 0) note_failure();
  return true;
}

void ErrorLog::note_failure() {
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void ErrorLog::write_line(std::string_view line) {
  if (file_ == nullptr || error_ != 0) return;
  errno = 0;
  put(file_, line);
  if (std::ferror(file_)) note_failure();
}

int ErrorLog::close(bool none_malformed) {
  if (file_ == nullptr) return error_;
  errno = 0;
  if (none_malformed) put(file_, "No malformed requests reported.\n");
  put(file_, '\n');
  if (std::ferror(file_)) note_failure();
  errno = 0;
  if (std::fclose(file_) != 0) note_failure();
  file_ = nullptr;
  return error_;
}

int finish_malformed_list(RunContext& run) {
  const bool none_malformed = run.totals.malformed_requests == 0;
  if (run.settings.error_report == "YES" && none_malformed)
    run.malformed_lines.append("No malformed requests reported.");
  return run.error_log.was_opened() ? run.error_log.close(none_malformed) : 0;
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
