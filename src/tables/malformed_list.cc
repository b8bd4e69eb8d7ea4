#include "tables/malformed_list.h"

#include <algorithm>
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

}  // namespace tallyweb
