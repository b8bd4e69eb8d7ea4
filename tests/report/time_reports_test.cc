/*
 * Tests the bar-chart listings of requests over time, from single labels and bars up to whole
 * runs. The first tests capture the output of one print function and compare it character by
 * character. The middle ones fill a FilledSeries by hand or through its tally calls, close the
 * periods where a listing by month, week, day or hour is wanted, and print one section. The
 * end-to-end tests run the program on a log and compare with golden files or search the output.
 * Much of the checking concerns rounding to marks, the width of the number column and the
 * 79-character line limit.
 */
#include "report/time_reports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "report/request_report.h"
#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/golden.h"
#include "support/listing_support.h"
#include "time/calendar.h"
#include "time/period_buckets.h"

namespace tallyweb {
namespace {

using testing::capture;
using testing::expect_golden;
using testing::FakePlatform;
using testing::fixture_path;
using testing::lines_of;
using testing::mask_clock_lines;
using testing::read_file;
using testing::run_in_process;
using testing::run_report;
using testing::with;
using testing::write_temp_file;

// Returns the line from the number onwards. print_bar is told how wide the label is but does not
// print it, so the full line on the page has label_width more characters than this result.
std::string bar(int label_width, std::int64_t value, std::int64_t unit, char mark,
                std::int64_t maximum) {
  return capture([&](std::FILE* out) { print_bar(out, label_width, value, unit, mark, maximum); });
}

std::string hour_label(int hour) {
  return capture([&](std::FILE* out) { print_hour_label(out, hour); });
}

// The text has fixed places: weekday, month, day, time, year, as in "Sun Jan 15 09:10:00 1995".
// The year need not be digits; the HTML test below relies on "19<>" being carried through to the
// labels.
EntryTime stamp(std::string_view text) {
  EntryTime t;
  t.assign(text);
  return t;
}

// The count is of digits after the first, so 0 and 9 both give 0 and 12345 gives 4. A minus sign
// is not counted, and the largest 64-bit value, with 19 digits, gives 18.
TEST(TimeReports, ExtraDigits) {
  struct Case {
    std::int64_t n;
    int digits;
  };
  const Case cases[] = {
      {0, 0},   {9, 0},     {10, 1},     {99, 1},
      {100, 2}, {12345, 4}, {-12345, 4}, {std::numeric_limits<std::int64_t>::max(), 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(extra_digits(c.n), c.digits);
  }
}

// The fixed width of eleven is what the bar tests pass as label_width for the hourly listings; a
// label of another length would shift the bars and upset the line limit.
TEST(TimeReports, HourLabelsAreElevenCharacters) {
  const std::string_view expected[24] = {
      "  midnite: ", "  1:00 am: ", "  2:00 am: ", "  3:00 am: ", "  4:00 am: ", "  5:00 am: ",
      "  6:00 am: ", "  7:00 am: ", "  8:00 am: ", "  9:00 am: ", " 10:00 am: ", " 11:00 am: ",
      "     noon: ", "  1:00 pm: ", "  2:00 pm: ", "  3:00 pm: ", "  4:00 pm: ", "  5:00 pm: ",
      "  6:00 pm: ", "  7:00 pm: ", "  8:00 pm: ", "  9:00 pm: ", " 10:00 pm: ", " 11:00 pm: "};
  for (int h = 0; h < 24; ++h) {
    SCOPED_TRACE(h);
    EXPECT_EQ(hour_label(h), expected[h]);
  }
}

// Marks are value divided by unit with halves rounded up: 1499 at 1000 a mark gives one, 1500
// gives two. The number is right-aligned to the digits of the maximum, not of the value, so 6789
// beside a maximum of 12345 gets one leading space.
TEST(TimeReports, BarsRoundToTheNearestMarkAndAlignTheirValues) {
  struct Case {
    int label_width;
    std::int64_t value, unit, maximum;
    char mark;
    std::string_view line;
  };
  const Case cases[] = {
      {16, 12345, 1000, 12345, '#', "12345 : ############\n"},
      {16, 6789, 1000, 12345, '#', " 6789 : #######\n"},
      {16, 1499, 1000, 1500, '#', "1499 : #\n"},
      {16, 1500, 1000, 1500, '#', "1500 : ##\n"},
      {16, 0, 1000, 1500, '#', "   0 : \n"},
      {16, 0, 1000, 0, '#', "0 : \n"},
      {11, 1, 2, 3, '#', "1 : #\n"},
      {18, 749999, 500000, 10, '+', "749999 : +\n"},  // wider than its column: no padding
      {8, 750000, 500000, 9999999, '+', " 750000 : ++\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bar(c.label_width, c.value, c.unit, c.mark, c.maximum), c.line);
  }
}

TEST(TimeReports, LongBarsAreCutAtTheLineLimitWithABarPair) {
  // 5000 requests at 2 a mark in the hourly listing: 2500 marks, cut.
  const std::string line = bar(11, 5000, 2, '#', 5000);
  // The number and separator take 7 characters, the marks 56 and the cut's ending 5, which makes
  // 68; with the label's 11 the line is exactly 79 wide.
  EXPECT_EQ(line, "5000 : " + std::string(56, '#') + "||###\n");
  EXPECT_EQ(11 + line.size() - 1, 79u);

  // Every label width at the edge of the limit, and the largest counts.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (int width : {8, 11, 16, 18}) {
    // 119 and 120 both need 60 marks, which fit after labels of 8 and 11 characters but not after
    // 16 or 18; 140 needs 70 and is cut at all four widths.
    for (std::int64_t value : {std::int64_t{0}, std::int64_t{1}, std::int64_t{119},
                               std::int64_t{120}, std::int64_t{140}, std::int64_t{1000000}, kMax}) {
      SCOPED_TRACE(std::to_string(width) + " " + std::to_string(value));
      const std::string b = bar(width, value, 2, '+', value);
      const auto w = static_cast<std::size_t>(width);
      EXPECT_LE(w + b.size() - 1, 79u);
      // The 4 stands for the three characters of the separator and the newline at the end.
      const std::size_t marks = b.size() - b.find(" : ") - 4;
      // The 75 is the limit of 79 less the separator's three characters and the number's first
      // digit; extra_digits takes off the rest. For width 11 and value 5000 this leaves 75 - 11 -
      // 3 = 61 places.
      const auto room = static_cast<std::size_t>(75 - width - extra_digits(value));
      // Halving before adding the remainder rounds up without overflow, which value + 1 would
      // cause for kMax. The simpler form in the else branch is only reached by values small enough
      // to fit.
      if (static_cast<std::size_t>((value / 2) + (value % 2)) > room) {
        EXPECT_EQ(w + b.size() - 1, 79u);
        // The six characters are the bar pair, three closing marks and the newline.
        EXPECT_EQ(b.substr(b.size() - 6), "||+++\n");
      } else {
        EXPECT_EQ(marks, static_cast<std::size_t>((value + 1) / 2));
        EXPECT_EQ(b.find('|'), std::string::npos);
      }
    }
  }
}

// The series of a run filled by hand, and the frame they print into.
struct FilledSeries {
  ReportFrame frame;
  TimeSeries series;

  // The dates given here only set the period in the heading; they add nothing to the series, so a
  // test must still call entry() for what it wants counted.
  FilledSeries(std::string_view first, std::string_view last) {
    frame.first = stamp(first);
    frame.last = stamp(last);
  }
  // Tallies one request into all six series, as one log line would be. Set frame.byte_statistics
  // before the first call, since the flag is read here each time and passed to the two summaries.
  // The other four get false, yet their byte sums are still kept and printed, as the byte line
  // test shows.
  void entry(std::string_view text, std::int64_t bytes) {
    const EntryTime e = stamp(text);
    const DateText d = entry_date_text(e);
    TimeSeries& t = series;
    const bool b = frame.byte_statistics;
    tally_month(t.monthly, d, bytes, false);
    tally_week(t.weekly, d, bytes, false);
    tally_weekday(t.summaries, d, bytes, b);
    tally_day(t.daily, d, bytes, false);
    tally_hour_of_day(t.summaries, e, bytes, b);
    tally_hour(t.hourly, e, d, bytes, false);
  }
  // Call this after the last entry() and before printing the monthly, weekly, daily or hourly
  // listing. The two summaries are printed without it.
  void close() { close_periods(series, SeriesOn{true, true, true, true}); }

  // Data is deduced from both the report function and the series, so pairing a report with a
  // series of the wrong type does not compile.
  template <class Data>
  std::string print(void (*report)(const ReportFrame&, const Data&), const Data& data) const {
    return testing::print_section(frame, [&](const ReportFrame& f) { report(f, data); });
  }
  std::string monthly() const { return print(print_monthly_report, series.monthly); }
  std::string weekly() const { return print(print_weekly_report, series.weekly); }
  std::string daily() const { return print(print_daily_report, series.daily); }
  std::string hourly() const { return print(print_hourly_report, series.hourly); }
  std::string daily_summary() const { return print(print_daily_summary_report, series.summaries); }
  std::string hourly_summary() const {
    return print(print_hourly_summary_report, series.summaries);
  }
};

TEST(TimeReports, MonthlyColumnFollowsTheLargestCount) {
  FilledSeries r("Sun Jan 15 09:10:00 1995", "Wed Feb 01 10:00:00 1995");
  // The buckets are set directly, without entry() or close(), so that counts in the thousands need
  // no thousands of calls.
  PeriodSeries& m = r.series.monthly;
  const auto label = [](std::string_view text) {
    PeriodBucket b;
    DateText d;
    // copy() adds no terminating zero, so the length must be set along with the characters. The
    // text has to fit the fixed array.
    text.copy(d.text.data(), text.size());
    d.length = text.size();
    b.key = d;
    return b;
  };
  const auto value = [](std::int64_t requests) {
    PeriodBucket b;
    b.requests = requests;
    b.bytes = 0;
    return b;
  };
  // The list alternates: a bucket holding only a period's date, then one holding its counts.
  m.buckets = {label("01/15/95"), value(12345), label("02/01/95"), value(6789)};
  // The maximum is set by hand too, as it fixes the column at five digits; 6789 is padded to
  // match.
  m.maximum = 12345;
  EXPECT_EQ(r.monthly(),
            "\nHTTP Server Monthly Statistics\n"
            "Covers: 01/15/95 to 02/01/95 (18 days).\n"
            "All dates are in local time.\n"
            "\n"
            "Each mark (#) represents 1000 requests.\n"
            "----------------------------------------------\n"
            "\n"
            "Jan (01/15/95): 12345 : ############\n"
            "Feb (02/01/95):  6789 : #######\n");
}

// The requests at 9:10 and 9:50 share one hour. At 2 requests a mark, 2 gives one mark, and 1 is
// exactly half a mark and also rounds up to one.
TEST(TimeReports, HourlyListingOpensEachDayAndEndsItWithItsTotal) {
  FilledSeries r("Sun Jan 15 09:10:00 1995", "Sun Jan 15 10:05:00 1995");
  r.entry("Sun Jan 15 09:10:00 1995", 0);
  r.entry("Sun Jan 15 09:50:00 1995", 0);
  r.entry("Sun Jan 15 10:05:00 1995", 0);
  r.close();
  EXPECT_EQ(r.hourly(),
            "\nHTTP Server Hourly Statistics\n"
            "This report covers the day of 01/15/95.\n"
            "All dates are in local time.\n"
            "\n"
            "Each mark (#) represents 2 requests.\n"
            "----------------------------------------------\n"
            "\n"
            "01/15/95 (Sun)\n"
            "\n"
            "  9:00 am: 2 : #\n"
            " 10:00 am: 1 : #\n"
            "\n"
            "    total: 3\n");
}

// Friday 12/31/99 and Saturday 01/01/00 fall in the same week, begun on Monday 12/27/99, so the
// weekly listing joins their 3 requests while the daily and monthly ones split them at the year.
// The 61 days count both ends: 1 in December, 31 in January and 29 in February.
TEST(TimeReports, ListingsOfTheTurnOfTheCentury) {
  FilledSeries r("Fri Dec 31 23:00:00 1999", "Tue Feb 29 01:00:00 2000");
  r.entry("Fri Dec 31 23:00:00 1999", 100);
  r.entry("Sat Jan 01 00:30:00 2000", 200);
  r.entry("Sat Jan 01 00:40:00 2000", 300);
  r.entry("Tue Feb 29 01:00:00 2000", 400);
  r.close();
  const std::string weekly = r.weekly();
  EXPECT_NE(weekly.find("Covers: 12/31/99 to 02/29/00 (61 days).\n"), std::string::npos) << weekly;
  // The byte sums widen the number column even without byte statistics.
  EXPECT_NE(weekly.find("\nWeek of 12/27/99:   3 : \nWeek of 02/28/00:   1 : \n"),
            std::string::npos)
      << weekly;
  const std::string daily = r.daily();
  EXPECT_NE(
      daily.find("\n12/31/99 (Fri):   1 : \n01/01/00 (Sat):   2 : \n02/29/00 (Tue):   1 : \n"),
      std::string::npos)
      << daily;
  const std::string monthly = r.monthly();
  EXPECT_NE(
      monthly.find("\nDec (12/31/99):   1 : \nJan (01/01/00):   2 : \nFeb (02/29/00):   1 : \n"),
      std::string::npos)
      << monthly;
  const std::string hourly = r.hourly();
  EXPECT_NE(hourly.find("\n12/31/99 (Fri)\n\n 11:00 pm:   1 : #\n\n    total: 1\n"
                        "\n01/01/00 (Sat)\n\n  midnite:   2 : #\n\n    total: 2\n"),
            std::string::npos)
      << hourly;
  EXPECT_NE(hourly.find("\n02/29/00 (Tue)\n\n  1:00 am:   1 : #\n\n    total: 1\n"),
            std::string::npos)
      << hourly;
}

// Dates 24 years apart go into one table of seven weekdays, and days without requests are still
// listed. At 100 requests a mark 150 gives two marks, and 2500000 bytes at 1000000 a mark gives
// three. The byte count also sets the width of the request column, at seven digits.
TEST(TimeReports, DailySummaryRunsMondayToSunday) {
  FilledSeries r("Sat Jan 01 00:30:00 2000", "Thu Feb 29 01:00:00 2024");
  r.frame.byte_statistics = true;
  r.entry("Sat Jan 01 00:30:00 2000", 2500000);
  for (int i = 0; i < 150; ++i) r.entry("Thu Feb 29 01:00:00 2024", 0);
  const std::string text = r.daily_summary();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_GE(lines.size(), 22u) << text;
  EXPECT_EQ(lines[5], "Each mark (#) represents 100 requests.");
  EXPECT_EQ(lines[6], "Each mark (+) represents 1000000 bytes.");
  EXPECT_EQ(lines[7], std::string(59, '-'));
  EXPECT_EQ(lines[8], "");
  // With byte statistics the heading has a second line for the marks, so the rows start at index 9
  // rather than 8.
  const std::vector<std::string> rows(lines.begin() + 9, lines.end());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "   Mon:       0 : ",
                      "bytes :       0 : ",
                      "   Tue:       0 : ",
                      "bytes :       0 : ",
                      "   Wed:       0 : ",
                      "bytes :       0 : ",
                      "   Thu:     150 : ##",
                      "bytes :       0 : ",
                      "   Fri:       0 : ",
                      "bytes :       0 : ",
                      "   Sat:       1 : ",
                      "bytes : 2500000 : +++",
                      "   Sun:       0 : ",
                      "bytes :       0 : ",
                  }));
}

TEST(TimeReports, HourlySummaryListsEveryHour) {
  FilledSeries r("Tue Dec 22 00:10:00 2026", "Tue Dec 22 23:59:00 2026");
  for (int i = 0; i < 30; ++i) r.entry("Tue Dec 22 13:10:00 2026", 0);
  r.entry("Tue Dec 22 23:59:00 2026", 0);
  const std::vector<std::string> lines = lines_of(r.hourly_summary());
  // Eight heading lines come first, so the row of hour h is at index 8 + h.
  ASSERT_EQ(lines.size(), 8u + 24u);
  EXPECT_EQ(lines[8], "  midnite:  0 : ");
  EXPECT_EQ(lines[8 + 12], "     noon:  0 : ");
  EXPECT_EQ(lines[8 + 13], "  1:00 pm: 30 : ##");
  EXPECT_EQ(lines[8 + 23], " 11:00 pm:  1 : ");
}

// At 20000 bytes a mark, 30000 gives two marks, 10000 is half a mark and gives one, and 9999 gives
// none. The weekly part checks the Monday boundary: Sunday 01/15/95 closes the week of 01/09/95,
// with 30000 + 10000 bytes, and Monday 01/16/95 opens the next.
TEST(TimeReports, ByteLinesFollowEveryValueLine) {
  FilledSeries r("Sun Jan 15 09:10:00 1995", "Mon Jan 16 08:00:00 1995");
  r.frame.byte_statistics = true;
  r.entry("Sun Jan 15 09:10:00 1995", 30000);
  r.entry("Sun Jan 15 10:05:00 1995", 10000);
  r.entry("Mon Jan 16 08:00:00 1995", 9999);
  r.close();
  const std::string hourly = r.hourly();
  EXPECT_NE(hourly.find("Each mark (#) represents 2 requests.\n"
                        "Each mark (+) represents 20000 bytes.\n" +
                        std::string(59, '-') +
                        "\n\n01/15/95 (Sun)\n\n"
                        "  9:00 am:     1 : #\n"
                        "   bytes : 30000 : ++\n"
                        " 10:00 am:     1 : #\n"
                        "   bytes : 10000 : +\n"
                        "\n    total: 2\n"
                        "\n01/16/95 (Mon)\n\n"
                        "  8:00 am:     1 : #\n"
                        "   bytes :  9999 : \n"
                        "\n    total: 1\n"),
            std::string::npos)
      << hourly;
  const std::string weekly = r.weekly();
  EXPECT_NE(weekly.find("Week of 01/09/95:     2 : \n          bytes : 40000 : \n"
                        "Week of 01/16/95:     1 : \n          bytes :  9999 : \n"),
            std::string::npos)
      << weekly;
}

// Dates in the labels copy the log's characters; in HTML they are escaped.
TEST(TimeReports, HtmlEscapesDatesCopiedFromTheLog) {
  FilledSeries r("Sun Jan 15 09:10:00 19<>", "Sun Jan 15 09:10:00 19<>");
  r.frame.html = true;
  r.entry("Sun Jan 15 09:10:00 19<>", 0);
  r.close();
  const std::string monthly = r.monthly();
  EXPECT_EQ(monthly,
            "\n<a name=\"monthly\"><h2>HTTP Server Monthly Statistics</a> (See <a "
            "href=\"#general\">general</a> statistics)</h2>\n"
            "<b>This report covers the day of 01/15/&lt;&gt;.</b>\n"
            "<b>All dates are in local time.\n</b><listing>\n"
            "Each mark (#) represents 1000 requests.\n"
            "----------------------------------------------\n"
            "\n"
            "Jan (01/15/&lt;&gt;): 1 : \n");
  for (const std::string& text : {r.daily(), r.hourly()}) {
    // Searching from one past the start of the listing tag skips that tag's own bracket, so any
    // later one must be an unescaped date. Were the tag absent, npos + 1 would wrap to 0 and the
    // heading's markup would fail the check.
    EXPECT_EQ(text.find('<', text.find("<listing>") + 1), std::string::npos) << text;
    EXPECT_NE(text.find("01/15/&lt;&gt;"), std::string::npos) << text;
  }
}

// Shared by the end-to-end tests, which add the log and, where wanted, -b and -ht.
const std::vector<std::string> kAllTimeReports = {"-M", "-m", "-w", "-ds", "-d", "-hs", "-h"};

// A log across the turn of 1999 into 2000, the leap day of 2000 and the
// turn of 2024 into 2025, whose last week spans both years.
TEST(TimeReportsEndToEnd, SixSectionsInText) {
  const std::string log = fixture_path("time_reports.log");
  expect_golden("time_reports.M.time.txt", run_report(with(kAllTimeReports, {"-l", log})));
  expect_golden("time_reports.M.time.b.txt", run_report(with(kAllTimeReports, {"-b", "-l", log})));
}

TEST(TimeReportsEndToEnd, SixSectionsInHtml) {
  const std::string log = fixture_path("time_reports.log");
  expect_golden("time_reports.M.time.b.ht.html",
                run_report(with(kAllTimeReports, {"-b", "-ht", "-l", log})));
}

// Garbled stamps that the common format still accepts: every report is
// printed, dates from the stamp are escaped in HTML, no text line runs long.
TEST(TimeReportsEndToEnd, GarbledStampsStillReport) {
  const std::string log = write_temp_file(
      "garbled.log",
      "h1.example.com - - [ab/Jan/19<>:99:99:99 -0000] \"GET /x.html HTTP/1.0\" 200 10\n"
      "h1.example.com - - [00/Feb/2000:00:00:00 -0000] \"GET /x.html HTTP/1.0\" 200 10\n"
      "h1.example.com - - [99/Dec/20&&:23:00:00 -0000] \"GET /x.html HTTP/1.0\" 200 10\n");
  for (bool html : {false, true}) {
    std::vector<std::string> args = with(kAllTimeReports, {"-b", "-l", log});
    if (html) args.push_back("-ht");
    const std::string out = run_report(args);
    SCOPED_TRACE(out);
    EXPECT_NE(out.find("HTTP Server Hourly Statistics"), std::string::npos);
    // The day "ab" and the year's last two characters reach the label unchanged, apart from the
    // escaping in HTML.
    EXPECT_NE(out.find(html ? "Jan (01/ab/&lt;&gt;): " : "Jan (01/ab/<>): "), std::string::npos);
    EXPECT_NE(out.find(html ? "\n12/99/&amp;&amp; (" : "\n12/99/&& ("), std::string::npos);
    if (html) {
      EXPECT_EQ(out.find("/<>"), std::string::npos);
    } else {
      // The limit is checked in text only, since tags and escapes such as &lt; lengthen the HTML
      // source.
      for (const std::string& line : lines_of(out)) EXPECT_LE(line.size(), 79u) << line;
    }
  }
}

// Times are shown in milliseconds with three decimals, any size.
TEST(TimeTakenText, MillisecondsWithThreeDecimals) {
  // The input is in microseconds. The last case needs all 19 digits exact, which a conversion
  // through double would lose.
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "0.000"},
      {1, "0.001"},
      {999, "0.999"},
      {1000, "1.000"},
      {12345, "12.345"},
      {1500000, "1500.000"},
      {100000000, "100000.000"},
      {INT64_MAX, "9223372036854775.807"},
  };
  for (const auto& [micros, text] : cases) EXPECT_EQ(milliseconds_text(micros), text) << micros;
}

}  // namespace
}  // namespace tallyweb
