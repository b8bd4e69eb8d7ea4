#include "tables/host_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "parse/entry.h"
#include "util/ascii.h"
#include "app/context.h"
#include "util/platform.h"
#include "time/calendar.h"
#include "report/writer.h"
#include "report/report_document.h"

namespace tallyweb {

void HostTable::add_host(std::string_view host, std::uint32_t hash, TimeCount time, bool recent,
                         std::int64_t bytes) {
  if (store_.add(host, hash, time, bytes)) {
    ++total_unique_hosts_;
    if (recent) ++new_unique_hosts_last_7_days_;
  }
}

std::uint32_t ipv4_address(std::string_view text) {
  // The conversion reads a C string: an embedded NUL would let trailing
  // garbage pass, so such a text is rejected outright.
  if (text.find('\0') != std::string_view::npos) return INADDR_NONE;
  char small[64];
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    return inet_addr(small);
  }
  return inet_addr(std::string(text).c_str());
}

std::uint32_t address_value(std::string_view text) {
  const std::uint32_t address = ipv4_address(text);
  unsigned char bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string_view HostNameCache::lookup_host_name(std::string_view address,
                                                 const Platform& platform) {
  // Every answer is kept under the address text, a missing name as the
  // address itself: an unresolvable address would otherwise cost a resolver
  // time-out on every one of its lines.
  if (auto found = names_.find(address); found != names_.end()) return found->second;
  std::string name(address);
  const std::uint32_t binary = ipv4_address(address);
  // The all-ones value is also the conversion's failure value, so
  // 255.255.255.255 is never asked for.
  if (binary != INADDR_NONE) {
    if (auto answer = platform.reverse_lookup(binary)) {
      name = std::move(*answer);
      if (name.size() > kHostLimit) name.resize(kHostLimit);
      lowercase_in_place(name);
    }
  }
  return names_.emplace(std::string(address), std::move(name)).first->second;
}

namespace {

using Field = ListOrder::Field;

// Full ties list with the greater key first. The first row serves for an
// unknown word; the address order has a rule of its own (by_address).
constexpr SortChoice kFullOrders[] = {
    {"FULLACCESS", "number of requests.\n", {Field::kRequests, Field::kLastAccess, 2, false}},
    {"FULLADDR", "address.\n", {Field::kRequests, Field::kRequests, 0, true}},
    {"FULLDATE", "last access date.\n", {Field::kLastAccess, Field::kRequests, 2, false}},
    {"FULLBYTES", "byte traffic.\n", {Field::kBytes, Field::kLastAccess, 2, false}},
};

// Host names first, in key order; then numeric addresses by value (`aux`,
// -1 for a name), equal values with the greater key first.
void sort_by_address(std::vector<ListRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const ListRow& a, const ListRow& b) {
    const bool a_numeric = a.aux >= 0, b_numeric = b.aux >= 0;
    if (a_numeric != b_numeric) return b_numeric;
    if (!a_numeric) return a.rank < b.rank;
    if (a.aux != b.aux) return a.aux < b.aux;
    return a.rank > b.rank;
  });
}

}  // namespace

void print_full_report(const RunContext& run, std::FILE* out) {
  const RunSettings& s = run.settings;
  const bool html = s.html_output;
  const SortChoice& choice = sort_choice(kFullOrders, s.full_sort);
  const bool by_address = choice.word == "FULLADDR";

  std::vector<ListRow> rows;
  rows.reserve(run.hosts.store().size());
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  for (const TallyStore::Row& row : run.hosts.store().ascending()) {
    most_requests = std::max(most_requests, row.record->requests);
    most_bytes = std::max(most_bytes, row.record->bytes);
    ListRow host{row.key, row.record, static_cast<std::uint32_t>(rows.size()), -1};
    if (by_address && is_numeric_address(row.key)) host.aux = address_value(row.key);
    rows.push_back(host);
  }
  if (by_address)
    sort_by_address(rows);
  else
    sort_list_rows(rows, choice.order);
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);

  print_list_report_head(
      s, out, run.totals.first_time, run.totals.last_time,
      "<a name=\"full\"><h2>HTTP Server Full Statistics", "HTTP Server Full Statistics\n",
      std::string("Sorted by ").append(choice.sorted_by),
      s.byte_statistics ? "# of Requests : Last Access (M/D/Y) : Bytes : Hostname\n"
                        : "# of Requests : Last Access (M/D/Y) : Hostname\n");

  TopLimit limit(s.top_lines);
  for (const ListRow& row : rows) {
    if (!limit.admit()) break;
    const TallyRecord& record = *row.record;
    put_aligned(out, record.requests, count_width);
    put(out, " : ");
    put(out, time_count_date_text(record.last_access).view());
    put(out, " :");
    if (s.byte_statistics) {
      put_blanks(out, byte_width - ndigits(record.bytes) + 1);
      put_num(out, record.bytes);
      put(out, " :");
    }
    put(out, ' ');
    put_text(out, html, row.key);
    put(out, '\n');
  }
}

}  // namespace tallyweb
