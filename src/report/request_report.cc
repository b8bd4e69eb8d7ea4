#include "report/request_report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "report/row_printer.h"
#include "report/writer.h"
#include "time/calendar.h"

namespace tallyweb {

namespace {

// Longest request text a line shows; with eight-character dates the line
// stays within 79 characters.
std::size_t request_room(int count_width, int extra) {
  const int room = 65 - count_width - extra;
  return room > 0 ? static_cast<std::size_t>(room) : 0;
}

}  // namespace

void print_request_report(const ReportFrame& frame, const RequestTable& requests,
                          RequestSort sort) {
  std::FILE* out = frame.out;
  const bool html = frame.html;
  const auto& choice = request_sort_choice(sort);

  const TallyStore& store = requests.store();
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  std::int64_t largest_file = 0;
  for (std::size_t i = 0; i < store.size(); ++i) {
    const TallyRecord& record = store.record_at(i);
    most_requests = std::max(most_requests, record.requests);
    most_bytes = std::max(most_bytes, record.bytes);
    largest_file = std::max(largest_file, record.first_bytes);
  }
  const auto unique_requests = static_cast<std::int64_t>(store.size());
  const std::vector<std::uint32_t> order = list_order(store, choice.order, true);
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);
  const int file_width = ndigits(largest_file);
  const std::size_t room =
      request_room(count_width, frame.byte_statistics ? byte_width + file_width + 6 : 0);

  print_list_report_head(frame, "<a name=\"request\"><h2>HTTP Server Request Statistics",
                         "HTTP Server Request Statistics\n",
                         std::string("Sorted by ")
                             .append(choice.sorted_by)
                             .append(" ")
                             .append(std::to_string(unique_requests))
                             .append(" unique requests.\n"),
                         frame.byte_statistics
                             ? "# of requests : Last Access (M/D/Y) : Bytes/File : Request\n"
                             : "# of requests : Last Access (M/D/Y) : Request\n");

  print_rows(out, listed_rows(order.size(), frame.top_lines),
             [&](OutBlock& block, std::size_t row) {
               const std::uint32_t entry = order[row];
               const TallyRecord& record = store.record_at(entry);
               put_aligned(block, record.requests, count_width);
               put(block, " : ");
               put(block, time_count_date_text(record.last_access).view());
               put(block, " : ");
               if (frame.byte_statistics) {
                 put_aligned(block, record.bytes, byte_width);
                 put(block, " / ");
                 put_aligned(block, record.first_bytes, file_width);
                 put(block, " : ");
               }
               // Cut on the raw text, so an escaped character never counts as several.
               put_text(block, html, store.key_at(entry).substr(0, room));
               put(block, '\n');
             });
}

}  // namespace tallyweb
