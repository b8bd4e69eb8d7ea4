#include "tables/domain_table.h"

namespace tallyweb {

// STUB
bool DomainCodes::load_domain_codes(const std::string&) { return true; }
std::optional<std::string_view> DomainCodes::domain_code_name(std::string_view) const {
  return std::nullopt;
}
void DomainTable::add_domain(std::string_view, TimeCount, int, std::int64_t) {}
void print_domain_report(const RunContext&, std::FILE*) {}

}  // namespace tallyweb
