/*
 * Lists the visitors of each day: one pass over the counts finds the widest, and a second writes a
 * row per day, lined up to that width and labelled by day_label.
 */
#include "report/visitor_report.h"

#include <algorithm>
#include <string>

#include "report/writer.h"
#include "time/calendar.h"

namespace tallyweb {

std::string day_label(std::int32_t day) {
  const DateFields f = day_number_date_fields(day);
  static constexpr const char* kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  // The remainder takes the sign of the day, so 7 is added before the second one: day -1 gives -1,
  // then 6, "Wed"; day 9 gives 2, "Sat".
  const std::int64_t weekday = ((static_cast<std::int64_t>(day) % 7) + 7) % 7;  // 0 is a Thursday
  return std::string(make_date_text(f.month, f.day, f.year).view())
      .append(" (")
      .append(kWeekdays[weekday])
      .append(")");
}

void print_daily_visitors(const ReportFrame& frame, const VisitorSet& visitors) {
  std::FILE* out = frame.out;
  const auto days = visitors.by_day();
  // Starting from 0 gives a width of 1 when there are no days.
  std::int64_t most = 0;
  for (const auto& day : days) most = std::max(most, day.second);
  const int width = ndigits(most);
  print_list_report_head(frame, "<a name=\"visitors\"><h2>HTTP Server Daily Visitor Statistics",
                         "HTTP Server Daily Visitor Statistics\n",
                         std::string("A visitor is one address with one user agent on one day; ")
                             .append(std::to_string(visitors.total()))
                             .append(" in all.\n"),
                         "# of visitors : Date (M/D/Y)\n");
  for (const auto& [day, n] : days) {
    put_aligned(out, n, width);
    put(out, " : ");
    put(out, day_label(day));
    put(out, '\n');
  }
}

}  // namespace tallyweb
