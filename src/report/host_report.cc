#include "report/host_report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "report/writer.h"
#include "time/calendar.h"
#include "util/ascii.h"

namespace tallyweb {

void print_full_report(const ReportFrame& frame, const HostTable& hosts, FullSort sort) {
  std::FILE* out = frame.out;
  const bool html = frame.html;
  const auto& choice = full_sort_choice(sort);
  const bool by_address = choice.key == FullSort::kAddress;

  std::vector<ListRow> rows;
  rows.reserve(hosts.store().size());
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  for (const TallyStore::Row& row : hosts.store().ascending()) {
    most_requests = std::max(most_requests, row.record->requests);
    most_bytes = std::max(most_bytes, row.record->bytes);
    ListRow host{row.key, row.record, static_cast<std::uint32_t>(rows.size()), -1};
    if (by_address && is_numeric_address(row.key)) host.aux = address_value(row.key);
    rows.push_back(host);
  }
  if (by_address)
    sort_hosts_by_address(rows);
  else
    sort_list_rows(rows, choice.order);
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);

  print_list_report_head(
      frame, "<a name=\"full\"><h2>HTTP Server Full Statistics", "HTTP Server Full Statistics\n",
      std::string("Sorted by ").append(choice.sorted_by),
      frame.byte_statistics ? "# of Requests : Last Access (M/D/Y) : Bytes : Hostname\n"
                            : "# of Requests : Last Access (M/D/Y) : Hostname\n");

  TopLimit limit(frame.top_lines);
  for (const ListRow& row : rows) {
    if (!limit.admit()) break;
    const TallyRecord& record = *row.record;
    put_aligned(out, record.requests, count_width);
    put(out, " : ");
    put(out, time_count_date_text(record.last_access).view());
    put(out, " :");
    if (frame.byte_statistics) {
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
