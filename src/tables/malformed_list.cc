#include "tables/malformed_list.h"

namespace tallyweb {

void TextList::append(std::string_view text) {
  storage_.append(text);
  ends_.push_back(storage_.size());
}

// STUB
ErrorLog::~ErrorLog() {}
bool ErrorLog::open_error_log(const std::string&, const std::string&) { return true; }
void ErrorLog::write_and_close(const TextList&, bool) {}
void finish_malformed_list(RunContext&) {}
void print_error_report(const RunContext&, std::FILE*) {}

}  // namespace tallyweb
