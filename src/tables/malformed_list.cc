#include "tables/malformed_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/program.h"

namespace tallyweb {

namespace {

void put(std::FILE* file, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file);
}
void put(std::FILE* file, char c) { std::fputc(static_cast<unsigned char>(c), file); }

}  // namespace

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

}  // namespace tallyweb
