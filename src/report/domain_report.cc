#include "report/domain_report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "parse/numeric_host.h"
#include "report/writer.h"
#include "time/calendar.h"
#include "util/ascii.h"

namespace tallyweb {

void print_domain_report(const ReportFrame& frame, const DomainTable& domains,
                         const DomainCodes& codes, DomainSort sort, int levels) {
  std::FILE* out = frame.out;
  const bool html = frame.html;
  const auto& choice = domain_sort_choice(sort);

  std::vector<ListRow> rows;
  rows.reserve(domains.store().size());
  std::int64_t unique_domains = 0;
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  std::int64_t most_unique = 0;
  const TallyStore& store = domains.store();
  for (const std::uint32_t i : store.ascending_order()) {
    const std::string_view key = store.key_at(i);
    const TallyRecord& record = store.record_at(i);
    if (count_char(key, '.') <= 1) ++unique_domains;
    most_requests = std::max(most_requests, record.requests);
    most_bytes = std::max(most_bytes, record.bytes);
    const std::int64_t hosts = domains.unique_hosts_at(i);
    most_unique = std::max(most_unique, hosts);
    rows.push_back({key, &record, static_cast<std::uint32_t>(rows.size()), hosts});
  }
  sort_list_rows(rows, choice.order);
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);
  const int unique_width = ndigits(most_unique);

  print_list_report_head(frame, "<a name=\"domain\"><h2>HTTP Server Domain Statistics",
                         "HTTP Server Domain Statistics\n",
                         std::to_string(levels)
                             .append(levels == 1 ? " level, sorted by " : " levels, sorted by ")
                             .append(choice.sorted_by)
                             .append(" ")
                             .append(std::to_string(unique_domains))
                             .append(" unique domains.\n"),
                         frame.byte_statistics
                             ? "# reqs : # uniq : Last Access (M/D/Y) : Bytes : Domain\n"
                             : "# reqs : # uniq : Last Access (M/D/Y) : Domain\n");

  const bool with_names = codes.loaded();
  OutBlock block(out);
  TopLimit limit(frame.top_lines);
  for (const ListRow& row : rows) {
    if (!limit.admit()) break;
    const TallyRecord& record = *row.record;
    put_aligned(block, record.requests, count_width);
    put(block, " : ");
    put_aligned(block, row.aux, unique_width);
    put(block, " : ");
    put(block, time_count_date_text(record.last_access).view());
    put(block, " : ");
    if (frame.byte_statistics) {
      const int pad = byte_width - ndigits(record.bytes);
      put_blanks(block, pad < 0 ? 1 : pad);
      put_num(block, record.bytes);
      put(block, " : ");
    }
    const std::size_t dots = count_char(row.key, '.');
    put_blanks(block, static_cast<std::int64_t>(dots) - 1);
    std::optional<std::string_view> name;
    if (with_names && dots == 1) name = codes.domain_code_name(row.key);
    if (name) {
      put_text(block, html, *name);
      put(block, " (");
      put_text(block, html, row.key);
      put(block, ")\n");
    } else {
      put_text(block, html, row.key);
      put(block, '\n');
    }
  }
}

}  // namespace tallyweb
