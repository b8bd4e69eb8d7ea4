/*
 * Table-driven checks that the report's own date and time texts turn into ISO 8601 texts, and that
 * a text which is no real calendar date or time gives no value instead of a guess. Each test walks
 * rows of input and expected result through one function: short dates, then the local time stamp,
 * then the labels of chart points. The rows are independent of each other, so a new case is just a
 * new row.
 */
#include "report/iso_dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallyweb {
namespace {

TEST(IsoDates, DateTextsAsCalendarDates) {
  struct Case {
    std::string_view text;
    std::optional<std::string> iso;
  };
  // The day is checked against its month and year: 2000 is divisible by 400, so 02/29/00 stands,
  // while 1995 is no leap year and 02/29/95 gives nothing.
  const Case cases[] = {
      {"11/30/26", "2026-11-30"},  {"07/03/95", "1995-07-03"},   // 70-99 are 19xx
      {"01/01/69", "2069-01-01"},                                // 00-69 are 20xx
      {"01/01/70", "1970-01-01"},  {"02/29/96", "1996-02-29"},   // a leap year
      {"02/29/00", "2000-02-29"},  {"01/02/100", "2000-01-02"},  // three digits: 1900 + the field
      {"02/29/95", std::nullopt},  {"04/31/26", std::nullopt},
      {"13/01/26", std::nullopt},  {"00/10/26", std::nullopt},
      {"01/00/26", std::nullopt},  {"xx/xx/xx", std::nullopt},  // unknown in the text report
      {"01/<b>/95", std::nullopt}, {"1/2/26", std::nullopt},
      {"", std::nullopt},          {"01-02-26", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(iso_date(c.text), c.iso) << c.text;
}

TEST(IsoDates, LocalTimeAsTheReportWordsIt) {
  struct Case {
    std::string_view text;
    std::optional<std::string> iso;
  };
  // The hour is already on the 24-hour clock, so AM or PM must not shift it: 13:32:28 PM stays 13,
  // not 25. The zone name is dropped, without an offset in the result.
  const Case cases[] = {
      {"Sun Jan 03 04:45:55 AM UTC 2027", "2027-01-03T04:45:55"},
      {"Tue Dec 22 13:32:28 PM CET 2026", "2026-12-22T13:32:28"},
      {"Thu Feb 29 00:00:00 AM UTC 1996", "1996-02-29T00:00:00"},
      {"Sun Jan 03 04:45:55 UTC 2027", "2027-01-03T04:45:55"},  // no AM/PM in the locale
      {"Sun Foo 03 04:45:55 AM UTC 2027", std::nullopt},
      {"Sun Feb 30 04:45:55 AM UTC 2027", std::nullopt},
      {"Sun Jan 03 24:00:00 AM UTC 2027", std::nullopt},
      {"Sun Jan 03 4:45:55 AM UTC 2027", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(iso_local_time(c.text), c.iso) << c.text;
}

TEST(IsoDates, PointPeriodsFromTheirLabels) {
  struct Case {
    std::string_view id;
    std::size_t index;
    std::string_view label;
    std::optional<std::string> month, week_start, date;
    // Weekdays run from 1 for Monday to 7 for Sunday, with 0 for none; hours need -1 for none,
    // since 0 is midnight.
    int weekday, hour;
  };
  const std::nullopt_t none = std::nullopt;
  // The weekday follows the computed date, not the label's: 12/31/69 reads as 2069, whose last day
  // is a Tuesday, so 2 is expected beside "(Wed)".
  const Case cases[] = {
      {"monthly", 0, "Nov (11/01/26)", "2026-11", none, none, 0, -1},
      {"monthly", 0, "Jan (01/<b>/95)", none, none, none, 0, -1},
      {"weekly", 0, "Week of 10/26/26", none, "2026-10-26", none, 0, -1},
      {"daily", 0, "11/01/26 (Sun)", none, none, "2026-11-01", 7, -1},
      {"daily", 3, "02/29/96 (Thu)", none, none, "1996-02-29", 4, -1},
      {"daily", 0, "12/31/69 (Wed)", none, none, "2069-12-31", 2, -1},
      {"hourly", 0, "11/02/26 (Mon) midnite", none, none, "2026-11-02", 1, 0},
      {"hourly", 0, "11/02/26 (Mon) noon", none, none, "2026-11-02", 1, 12},
      {"hourly", 0, "11/02/26 (Mon) 11:00 pm", none, none, "2026-11-02", 1, 23},
      {"hourly", 0, " 1:00 am", none, none, none, 0, 1},  // an hour of no known date
      {"weekdays", 0, "Mon", none, none, none, 1, -1},
      {"weekdays", 6, "Sun", none, none, none, 7, -1},
      {"hours", 0, "midnite", none, none, none, 0, 0},
      {"hours", 23, "11:00 pm", none, none, none, 0, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::string(c.label));
    const PointPeriod p = point_period(c.id, c.index, c.label);
    EXPECT_EQ(p.month, c.month);
    EXPECT_EQ(p.week_start, c.week_start);
    EXPECT_EQ(p.date, c.date);
    EXPECT_EQ(p.weekday, c.weekday);
    EXPECT_EQ(p.hour, c.hour);
  }
}

}  // namespace
}  // namespace tallyweb
