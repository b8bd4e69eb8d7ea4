#include "tables/host_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "log/entry.h"
#include "log/patterns.h"
#include "run/context.h"
#include "run/platform.h"
#include "time/calendar.h"
#include "time/output.h"
#include "time/report_document.h"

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

enum class FullOrder { kAddress, kAccess, kDate, kBytes };

FullOrder full_order(const std::string& word) {
  if (word == "FULLADDR") return FullOrder::kAddress;
  if (word == "FULLDATE") return FullOrder::kDate;
  if (word == "FULLBYTES") return FullOrder::kBytes;
  return FullOrder::kAccess;
}

std::string_view sorted_by(FullOrder order) {
  switch (order) {
    case FullOrder::kAddress:
      return "address.\n";
    case FullOrder::kAccess:
      return "number of requests.\n";
    case FullOrder::kDate:
      return "last access date.\n";
    case FullOrder::kBytes:
      return "byte traffic.\n";
  }
  return "";
}

struct HostRow {
  std::string_view key;
  const TallyRecord* record;
  std::uint32_t rank;  // position of the key in ascending key order
  bool numeric;
  std::uint32_t value;  // address value of a numeric key
};

// -1 when a lists before b on the order's own fields, 1 when after, 0 on a
// tie. Larger counts and later times come first.
int compare_fields(const HostRow& a, const HostRow& b, FullOrder order) {
  auto desc = [](std::int64_t x, std::int64_t y) { return x > y ? -1 : x < y ? 1 : 0; };
  const TallyRecord& x = *a.record;
  const TallyRecord& y = *b.record;
  switch (order) {
    case FullOrder::kAddress:
      // Host names first, in key order; then numeric addresses by value.
      if (a.numeric != b.numeric) return a.numeric ? 1 : -1;
      if (!a.numeric) return a.rank < b.rank ? -1 : a.rank > b.rank ? 1 : 0;
      return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
    case FullOrder::kAccess:
      if (int d = desc(x.requests, y.requests)) return d;
      return desc(x.last_access, y.last_access);
    case FullOrder::kDate:
      if (int d = desc(x.last_access, y.last_access)) return d;
      return desc(x.requests, y.requests);
    case FullOrder::kBytes:
      if (int d = desc(x.bytes, y.bytes)) return d;
      return desc(x.last_access, y.last_access);
  }
  return 0;
}

// Hosts that tie on every compared field list with the greater key first.
// The rank stands in for the key, so sorting never compares texts.
void sort_rows(std::vector<HostRow>& rows, FullOrder order) {
  std::sort(rows.begin(), rows.end(), [order](const HostRow& a, const HostRow& b) {
    if (int c = compare_fields(a, b, order)) return c < 0;
    return a.rank > b.rank;
  });
}

}  // namespace

void print_full_report(const RunContext& run, std::FILE* out) {
  const RunSettings& s = run.settings;
  const bool html = s.html_output;
  const FullOrder order = full_order(s.full_sort);

  std::vector<HostRow> rows;
  rows.reserve(run.hosts.store().size());
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  for (const TallyStore::Row& row : run.hosts.store().ascending()) {
    most_requests = std::max(most_requests, row.record->requests);
    most_bytes = std::max(most_bytes, row.record->bytes);
    HostRow host{row.key, row.record, static_cast<std::uint32_t>(rows.size()), false, 0};
    if (order == FullOrder::kAddress && is_numeric_address(row.key)) {
      host.numeric = true;
      host.value = address_value(row.key);
    }
    rows.push_back(host);
  }
  sort_rows(rows, order);
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);

  print_list_report_head(
      s, out, run.totals.first_time, run.totals.last_time,
      "<a name=\"full\"><h2>HTTP Server Full Statistics", "HTTP Server Full Statistics\n",
      std::string("Sorted by ").append(sorted_by(order)),
      s.byte_statistics ? "# of Requests : Last Access (M/D/Y) : Bytes : Hostname\n"
                        : "# of Requests : Last Access (M/D/Y) : Hostname\n");

  TopLimit limit(s.top_lines);
  for (const HostRow& row : rows) {
    if (!limit.admit()) break;
    const TallyRecord& record = *row.record;
    put_blanks(out, count_width - ndigits(record.requests));
    put_num(out, record.requests);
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
