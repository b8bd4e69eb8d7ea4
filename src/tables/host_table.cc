#include "tables/host_table.h"

namespace tallyweb {

// STUB
void HostTable::add_host(std::string_view host, TimeCount time, bool recent, std::int64_t bytes) {
  if (store_.add(host, time, bytes)) {
    ++total_unique_hosts_;
    if (recent) ++new_unique_hosts_last_7_days_;
  }
}
std::string_view HostNameCache::lookup_host_name(std::string_view address, const Platform&) {
  return address;
}
std::uint32_t ipv4_address(std::string_view) { return 0xffffffffu; }
std::uint32_t address_value(std::string_view) { return 0xffffffffu; }
void print_full_report(const RunContext&, std::FILE*) {}

}  // namespace tallyweb
