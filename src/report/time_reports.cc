/*
 * Prints the time reports as text bar charts: four listings that follow a series of buckets, and
 * two summaries over the weekdays and the hours of the day. Each report is described by a constant
 * with its titles, mark units and label width. A report prints its head first, then for each row a
 * label and, through print_values, a request bar and a byte bar. All bars of one listing share a
 * single maximum, which sets the width of the number column.
 */
#include "report/time_reports.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "report/frame.h"
#include "report/writer.h"
#include "time/calendar.h"
#include "time/period_buckets.h"

namespace tallyweb {

namespace {

enum class Kind { kMonthly, kWeekly, kDailySummary, kDaily, kHourlySummary, kHourly };

// What sets one report apart from the others. In the six constants below a byte mark is worth
// 10,000 times a request mark. Changing a label's wording means changing label_width and
// byte_label with it, or the bars no longer line up.
struct TimeReport {
  Kind kind;
  std::string_view html_title;
  std::string_view text_title;
  std::int64_t requests_per_mark;
  std::int64_t bytes_per_mark;
  int label_width;  // every request label and its byte label are this wide
  std::string_view byte_label;
};

constexpr TimeReport kMonthly = {Kind::kMonthly,
                                 "<a name=\"monthly\"><h2>HTTP Server Monthly Statistics",
                                 "HTTP Server Monthly Statistics\n",
                                 1000,
                                 10000000,
                                 16,
                                 "        bytes : "};
constexpr TimeReport kWeekly = {Kind::kWeekly,
                                "<a name=\"weekly\"><h2>HTTP Server Weekly Statistics",
                                "HTTP Server Weekly Statistics\n",
                                50,
                                500000,
                                18,
                                "          bytes : "};
constexpr TimeReport kDailySummary = {Kind::kDailySummary,
                                      "<a name=\"daysum\"><h2>HTTP Server Daily Summary",
                                      "HTTP Server Daily Summary\n",
                                      100,
                                      1000000,
                                      8,
                                      "bytes : "};
constexpr TimeReport kDaily = {Kind::kDaily,
                               "<a name=\"daily\"><h2>HTTP Server Daily Statistics",
                               "HTTP Server Daily Statistics\n",
                               10,
                               100000,
                               16,
                               "        bytes : "};
constexpr TimeReport kHourlySummary = {Kind::kHourlySummary,
                                       "<a name=\"hoursum\"><h2>HTTP Server Hourly Summary",
                                       "HTTP Server Hourly Summary\n",
                                       20,
                                       200000,
                                       11,
                                       "   bytes : "};
constexpr TimeReport kHourly = {Kind::kHourly,
                                "<a name=\"hourly\"><h2>HTTP Server Hourly Statistics",
                                "HTTP Server Hourly Statistics\n",
                                2,
                                20000,
                                11,
                                "   bytes : "};

// Longest line a bar may make, newline not counted.
constexpr int kReportLineLimit = 79;

void print_time_report_head(const ReportFrame& frame, const TimeReport& report) {
  std::FILE* out = frame.out;
  print_section_title(frame, report.html_title, "\n", report.text_title);
  print_covers(frame);
  open_listing(frame);
  put(out, "\nEach mark (#) represents ");
  put_num(out, report.requests_per_mark);
  put(out, " requests.\n");
  if (frame.byte_statistics) {
    put(out, "Each mark (+) represents ");
    put_num(out, report.bytes_per_mark);
    put(out, " bytes.\n");
  }
  print_ruler(frame);
  // The hourly listing opens every day with a blank line of its own.
  if (report.kind != Kind::kHourly) put(out, '\n');
}

// Prints up to two bars for one row, where -1 means that there is no value and a 0 still prints
// its number with an empty bar. The request bar continues the line on which the caller left its
// label; the byte bar starts with its own label. Both use the same maximum so that their numbers
// align.
void print_values(const ReportFrame& frame, const TimeReport& report, std::int64_t requests,
                  std::int64_t bytes, std::int64_t maximum) {
  std::FILE* out = frame.out;
  if (requests != -1)
    print_bar(out, report.label_width, requests, report.requests_per_mark, '#', maximum);
  if (frame.byte_statistics && bytes != -1) {
    put(out, report.byte_label);
    print_bar(out, report.label_width, bytes, report.bytes_per_mark, '+', maximum);
  }
}

// Writes the label that precedes a bucket's values. Apart from the hourly one, a label ends
// without a newline, because the request bar continues on the same line; the hourly label is a day
// heading, set between blank lines.
void print_period_label(std::FILE* out, bool html, Kind kind, const DateText& key) {
  switch (kind) {
    case Kind::kMonthly:
      put(out, month_abbrev(key.view()));
      put(out, " (");
      put_text(out, html, key.view());
      put(out, "): ");
      break;
    case Kind::kWeekly:
      put(out, "Week of ");
      // The label shows a bound of the week worked out from the key, not the key itself.
      put_text(out, html, date_week_bound(key, true).view());
      put(out, ": ");
      break;
    case Kind::kDaily:
      put_text(out, html, key.view());
      put(out, " (");
      put(out, day_names[static_cast<std::size_t>(date_weekday(key))]);
      put(out, "): ");
      break;
    case Kind::kHourly:
      put(out, '\n');
      put_text(out, html, key.view());
      put(out, " (");
      put(out, day_names[static_cast<std::size_t>(date_weekday(key))]);
      put(out, ")\n\n");
      break;
    case Kind::kDailySummary:
    // The two summaries write their row labels themselves and do not come through here.
    case Kind::kHourlySummary: break;
  }
}

void print_period_listing(const ReportFrame& frame, const TimeReport& report,
                          const PeriodSeries& series) {
  std::FILE* out = frame.out;
  const bool html = frame.html;
  for (const PeriodBucket& b : series.buckets) {
    // The parts of a bucket are independent of each other: a day heading appears only with a key,
    // an hour label only with an hour, and the day's total only where one is set. An hourly bucket
    // without a key thus continues the day above it.
    if (b.key) print_period_label(out, html, report.kind, *b.key);
    if (report.kind == Kind::kHourly && b.hour != -1) print_hour_label(out, b.hour);
    print_values(frame, report, b.requests, b.bytes, series.maximum);
    if (report.kind == Kind::kHourly && b.day_total != -1) {
      put(out, "\n    total: ");
      put_num(out, b.day_total);
      put(out, '\n');
    }
  }
}

template <std::size_t N>
std::int64_t summary_maximum(const std::array<std::int64_t, N>& requests,
                             const std::array<std::int64_t, N>& bytes, bool byte_statistics) {
  std::int64_t m = 0;
  for (std::size_t i = 0; i < N; ++i) {
    m = std::max(m, requests[i]);
    // Bytes count only when they are printed; otherwise large byte values would widen the column
    // of a listing that shows requests alone.
    if (byte_statistics) m = std::max(m, bytes[i]);
  }
  return m;
}

}  // namespace

void print_monthly_report(const ReportFrame& frame, const PeriodSeries& series) {
  print_time_report_head(frame, kMonthly);
  print_period_listing(frame, kMonthly, series);
}

void print_weekly_report(const ReportFrame& frame, const PeriodSeries& series) {
  print_time_report_head(frame, kWeekly);
  print_period_listing(frame, kWeekly, series);
}

void print_daily_report(const ReportFrame& frame, const PeriodSeries& series) {
  print_time_report_head(frame, kDaily);
  print_period_listing(frame, kDaily, series);
}

void print_hourly_report(const ReportFrame& frame, const PeriodSeries& series) {
  print_time_report_head(frame, kHourly);
  print_period_listing(frame, kHourly, series);
}

void print_daily_summary_report(const ReportFrame& frame, const TimeSummaries& t) {
  std::FILE* out = frame.out;
  print_time_report_head(frame, kDailySummary);
  const std::int64_t m =
      summary_maximum(t.weekday_requests, t.weekday_bytes, frame.byte_statistics);
  for (std::size_t i = 0; i < 7; ++i) {  // Monday first, Sunday last
    put(out, "   ");
    // The values start with Monday but day_names starts with Sunday: i = 0 picks name 1, and i = 6
    // wraps round to name 0.
    put(out, day_names[(i + 1) % 7]);
    put(out, ": ");
    print_values(frame, kDailySummary, t.weekday_requests[i], t.weekday_bytes[i], m);
  }
}

void print_hourly_summary_report(const ReportFrame& frame, const TimeSummaries& t) {
  std::FILE* out = frame.out;
  print_time_report_head(frame, kHourlySummary);
  const std::int64_t m = summary_maximum(t.hour_requests, t.hour_bytes, frame.byte_statistics);
  // The array index is the hour itself, so the rows run from midnight to 11 pm, including hours
  // without requests.
  for (std::size_t h = 0; h < 24; ++h) {
    print_hour_label(out, static_cast<int>(h));
    print_values(frame, kHourlySummary, t.hour_requests[h], t.hour_bytes[h], m);
  }
}

// Prints the number, right-aligned, and its bar, after a label the caller has already written.
// label_width must be the width of that label, since the line limit is worked out from it, and
// maximum must be at least as large as value, or the padding would come out negative.
void print_bar(std::FILE* out, int label_width, std::int64_t value, std::int64_t unit, char mark,
               std::int64_t maximum) {
  const int w = extra_digits(maximum);
  // Rounded to the nearest whole mark, halves up; written without the
  // usual value + unit / 2 so that the largest counts cannot overflow.
  std::int64_t marks = 0;
  // With a unit of 1000, 1499 gives 1 mark and 1500 gives 2. A value or unit of zero or less gives
  // no marks, which also keeps the division away from zero.
  if (value > 0 && unit > 0) marks = value / unit + ((value % unit) * 2 >= unit ? 1 : 0);
  // The line is label, value column, " : " and the marks; a bar that would
  // pass the line limit is cut to end exactly there, with a "||" four marks
  // before its end to show the cut.
  bool cut = false;
  // The number column is w + 1 wide and the separator takes 3. For a label of 16 and a maximum of
  // 250000, w is 5 and the room is 79 - 16 - 6 - 3 = 54 marks.
  const std::int64_t room = kReportLineLimit - label_width - (w + 1) - 3;
  if (marks > room) {
    // A label and number that already fill the line leave a negative room, which becomes an empty
    // bar.
    marks = std::max<std::int64_t>(room, 0);
    cut = true;
  }
  // Pads up to the width of the maximum: with a maximum of 250000, the value 1234 gets 5 - 3 = 2
  // blanks.
  put_blanks(out, w - extra_digits(value));
  put_num(out, value);
  put(out, " : ");
  char bar[kReportLineLimit + 1];
  const auto n = static_cast<std::size_t>(marks);
  std::fill(bar, bar + n, mark);
  // A cut bar of 54 marks becomes 49 marks, "||" and 3 more marks. The test for 5 keeps n - 5 from
  // wrapping below zero on very short bars.
  if (cut && n >= 5) bar[n - 4] = bar[n - 5] = '|';
  put(out, std::string_view(bar, n));
  put(out, '\n');
}

// For the hours 0 to 23 each label is 11 characters wide, matching the label_width of both hourly
// reports.
void print_hour_label(std::FILE* out, int hour) {
  if (hour == 0) {
    put(out, "  midnite: ");
    return;
  }
  if (hour == 12) {
    put(out, "     noon: ");
    return;
  }
  const int shown = hour > 12 ? hour - 12 : hour;
  // A one-digit hour gets a second blank, so that 9 and 10 end in the same column.
  put(out, shown >= 10 ? " " : "  ");
  put_num(out, shown);
  put(out, hour > 12 ? ":00 pm: " : ":00 am: ");
}

// Counts the digits after the first: 7 gives 0 and 1234 gives 3. Zero also gives 0, as it still
// prints one digit, so a full column width is this result plus 1.
int extra_digits(std::int64_t n) {
  int digits = 0;
  for (n /= 10; n != 0; n /= 10) ++digits;
  return digits;
}

}  // namespace tallyweb
