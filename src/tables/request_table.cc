#include "tables/request_table.h"

namespace tallyweb {

// STUB
void RequestTable::add_request(std::string_view path, TimeCount time, std::int64_t bytes) {
  store_.add(path, time, bytes);
}
std::int64_t FileSizeCache::file_size(std::string_view, const std::string&, const Platform&) {
  return 0;
}
void print_request_report(const RunContext&, std::FILE*) {}

}  // namespace tallyweb
