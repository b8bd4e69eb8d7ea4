#include "report/host_report.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "parse/country_db.h"
#include "parse/numeric_host.h"
#include "report/row_printer.h"
#include "report/writer.h"
#include "time/calendar.h"
#include "util/ascii.h"

namespace tallyweb {

void print_full_report(const ReportFrame& frame, const HostTable& hosts, FullSort sort,
                       const CountryDb* countries) {
  std::FILE* out = frame.out;
  const bool html = frame.html;
  const auto& choice = full_sort_choice(sort);
  const bool by_address = choice.key == FullSort::kAddress;

  // The address order has rows of its own; the others need only the
  // entries' order.
  const TallyStore& store = hosts.store();
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  for (std::size_t i = 0; i < store.size(); ++i) {
    most_requests = std::max(most_requests, store.record_at(i).requests);
    most_bytes = std::max(most_bytes, store.record_at(i).bytes);
  }
  std::vector<ListRow> rows;
  std::vector<std::uint32_t> order;
  if (by_address) {
    rows.reserve(store.size());
    std::vector<Ipv6Bytes> v6;
    for (const std::uint32_t entry : store.ascending_order()) {
      ListRow host{store.key_at(entry), &store.record_at(entry),
                   static_cast<std::uint32_t>(rows.size()), -1};
      set_address_key(host, v6);
      rows.push_back(host);
    }
    sort_hosts_by_address(rows, v6);
  } else {
    order = list_order(store, choice.order, false);
  }
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);

  print_list_report_head(
      frame, "<a name=\"full\"><h2>HTTP Server Full Statistics", "HTTP Server Full Statistics\n",
      std::string("Sorted by ").append(choice.sorted_by),
      std::string(frame.byte_statistics ? "# of Requests : Last Access (M/D/Y) : Bytes : "
                                        : "# of Requests : Last Access (M/D/Y) : ")
          .append(countries ? "Country : Hostname\n" : "Hostname\n"));

  auto print_host = [&](OutBlock& block, std::string_view host, const TallyRecord& record) {
    put_aligned(block, record.requests, count_width);
    put(block, " : ");
    put(block, time_count_date_text(record.last_access).view());
    put(block, " :");
    if (frame.byte_statistics) {
      put_blanks(block, byte_width - ndigits(record.bytes) + 1);
      put_num(block, record.bytes);
      put(block, " :");
    }
    put(block, ' ');
    if (countries) {
      // "--" for a host the database gives no country.
      const std::string code = countries->code(host);
      put_text(block, html, code.empty() ? std::string_view("--") : std::string_view(code));
      put(block, " : ");
    }
    put_text(block, html, host);
    put(block, '\n');
  };
  if (by_address) {
    print_rows(out, listed_rows(rows.size(), frame.top_lines), [&](OutBlock& block, std::size_t i) {
      print_host(block, rows[i].key, *rows[i].record);
    });
    return;
  }
  print_rows(out, listed_rows(order.size(), frame.top_lines), [&](OutBlock& block, std::size_t i) {
    print_host(block, store.key_at(order[i]), store.record_at(order[i]));
  });
}

}  // namespace tallyweb
