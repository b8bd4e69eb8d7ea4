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

std::string milliseconds_text(std::int64_t micros) {
  if (micros < 0) {
    std::string text = std::to_string(micros / 1000);
    const std::string fraction = std::to_string(1000 + micros % 1000);
    return text.append(".").append(fraction, 1, 3);
  }
  // Written from the right, into the string's own small buffer.
  char digits[24];
  char* at = digits + sizeof digits;
  auto rest = static_cast<std::uint64_t>(micros);
  for (int i = 0; i < 3; ++i, rest /= 10) *--at = static_cast<char>('0' + rest % 10);
  *--at = '.';
  do {
    *--at = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  return std::string(at, digits + sizeof digits);
}

void print_time_taken(const TimeTakenTable& times, std::FILE* out) {
  put(out, "Time taken per request: ");
  if (times.empty()) {
    put(out, "none logged\n");
    return;
  }
  put(out, "median ");
  put(out, milliseconds_text(times.percentile(50)));
  put(out, " ms, 95th percentile ");
  put(out, milliseconds_text(times.percentile(95)));
  put(out, " ms (of ");
  put_num(out, times.entries());
  put(out, times.entries() == 1 ? " request)\n" : " requests)\n");
}

void print_request_report(const ReportFrame& frame, const RequestTable& requests, RequestSort sort,
                          const TimeTakenTable* times, const FingerprintTable* visitors) {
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
  const auto unique_requests = static_cast<std::int64_t>(store.keys_counted());
  const std::vector<std::uint32_t> order = list_order(store, choice.order, true);
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);
  const int file_width = ndigits(largest_file);
  // The times of each row, "average / longest" in milliseconds, aligned.
  std::size_t average_width = 1, longest_width = 1;
  if (times != nullptr) {
    for (std::size_t i = 0; i < store.size(); ++i) {
      if (const TimeTaken* t = times->of(store.key_at(i))) {
        average_width = std::max(average_width, milliseconds_text(t->average()).size());
        longest_width = std::max(longest_width, milliseconds_text(t->longest).size());
      }
    }
  }
  const int time_width = times != nullptr ? static_cast<int>(average_width + longest_width) + 6 : 0;
  std::int64_t most_visitors = 0;
  if (visitors != nullptr)
    for (std::size_t i = 0; i < store.size(); ++i)
      most_visitors = std::max(most_visitors, visitors->count(store.key_at(i)));
  const int visitor_width = ndigits(most_visitors);
  const std::size_t room =
      request_room(count_width, (frame.byte_statistics ? byte_width + file_width + 6 : 0) +
                                    time_width + (visitors != nullptr ? visitor_width + 3 : 0));
  std::string columns = "# of requests : Last Access (M/D/Y) : ";
  if (frame.byte_statistics) columns += "Bytes/File : ";
  if (times != nullptr) columns += "Avg/Max ms : ";
  if (visitors != nullptr) columns += "Visitors : ";
  columns += "Request\n";

  print_list_report_head(frame, "<a name=\"request\"><h2>HTTP Server Request Statistics",
                         "HTTP Server Request Statistics\n",
                         std::string("Sorted by ")
                             .append(choice.sorted_by)
                             .append(" ")
                             .append(std::to_string(unique_requests))
                             .append(" unique requests.\n"),
                         columns);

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
               if (times != nullptr) {
                 const TimeTaken* t = times->of(store.key_at(entry));
                 const std::string average = t ? milliseconds_text(t->average()) : "-";
                 const std::string longest = t ? milliseconds_text(t->longest) : "-";
                 put_blanks(block, static_cast<std::int64_t>(average_width - average.size()));
                 put(block, average);
                 put(block, " / ");
                 put_blanks(block, static_cast<std::int64_t>(longest_width - longest.size()));
                 put(block, longest);
                 put(block, " : ");
               }
               if (visitors != nullptr) {
                 put_aligned(block, visitors->count(store.key_at(entry)), visitor_width);
                 put(block, " : ");
               }
               // Cut on the raw text, so an escaped character never counts as several.
               put_text(block, html, store.key_at(entry).substr(0, room));
               put(block, '\n');
             });
}

}  // namespace tallyweb
