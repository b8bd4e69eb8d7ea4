/*
 * Tests the conversions between MM/DD/YY date texts, log entry stamps and second counts, and the
 * weekdays, week keys and day numbers taken from them. Two small builders wrap literals in the
 * calendar's types, and many tests run a table of cases through them, with SCOPED_TRACE naming the
 * row that failed. Three conventions shape the expected values: two-digit years below 70 belong to
 * the 2000s, weekdays count from Sunday as 0, and a time count is Unix time plus one day.
 * Malformed stamps and extreme counts are mostly held to a form and a range, not to a certain
 * date.
 */
#include "time/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tallyweb {
namespace {

// Cuts the text to one character less than the buffer, so that the overlong fields of the garbage
// test cannot run past it. The length is cut by the same rule and so matches what was copied.
DateText date(std::string_view text) {
  DateText d;
  text.copy(d.text.data(), std::min(text.size(), d.text.size() - 1));
  d.length = std::min(text.size(), d.text.size() - 1);
  return d;
}

EntryTime stamp(std::string_view text) {
  EntryTime t;
  t.assign(text);
  return t;
}

// Seconds in a day, and also the distance between a time count and Unix time: midnight of 01/01/70
// is count 86400, not 0.
constexpr std::int64_t kDay = 86400;

// The year field is kept as written and the full year is worked out from it: 70 to 99 add 1900, 0
// to 69 add 2000, and three digits count from 1900, so 126 gives 2026. The rows for 69 and 70 hold
// the turn in place.
TEST(Calendar, DateTextsReadTwoDigitYearsAcrossTheCentury) {
  struct Case {
    std::string_view text;
    int month, day, field, year;
  };
  const Case cases[] = {
      {"01/15/95", 1, 15, 95, 1995},   {"12/31/99", 12, 31, 99, 1999},
      {"01/01/00", 1, 1, 0, 2000},     {"02/29/24", 2, 29, 24, 2024},
      {"12/31/69", 12, 31, 69, 2069},  {"01/01/70", 1, 1, 70, 1970},
      {"01/15/100", 1, 15, 100, 2000}, {"06/30/126", 6, 30, 126, 2026},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DateFields f = read_date_text(date(c.text));
    EXPECT_EQ(f.month, c.month);
    EXPECT_EQ(f.day, c.day);
    EXPECT_EQ(f.year_field, c.field);
    EXPECT_EQ(f.year, c.year);
  }
}

TEST(Calendar, MadeDateTextsCarryTwoYearDigits) {
  EXPECT_EQ(make_date_text(12, 22, 2026).view(), "12/22/26");
  EXPECT_EQ(make_date_text(1, 5, 1995).view(), "01/05/95");
  EXPECT_EQ(make_date_text(3, 1, 2000).view(), "03/01/00");
  // The century is lost in the text: 2100 is written as 00, which reads back as 2000.
  EXPECT_EQ(make_date_text(12, 31, 2100).view(), "12/31/00");
  // Fields beyond two digits are written whole, as printf would.
  EXPECT_EQ(make_date_text(123, 7, 1995).view(), "123/07/95");
  EXPECT_EQ(make_date_text(1, 100, 1995).view(), "01/100/95");
  // The sign takes one of the two places, so -1 gets no leading zero.
  EXPECT_EQ(make_date_text(-1, 5, 1995).view(), "-1/05/95");
}

// The text of the last day is kept between calls: counts that go back and
// forth between days, and within one day, must each get their own date.
TEST(Calendar, DateTextsOfAlternatingDays) {
  // Count 0 is 12/31/69, which makes day 9131 the last of 1994. The rows visit the first and the
  // last second of a day and step back after a step forward, so a kept text must be checked
  // against both ends of its day before it is used again.
  const std::int64_t day = 86400;
  const struct {
    std::int64_t count;
    std::string_view date;
  } cases[] = {
      {9131 * day, "12/31/94"},         {9131 * day + 86399, "12/31/94"},
      {9132 * day, "01/01/95"},         {9131 * day + 5, "12/31/94"},
      {9132 * day + 86399, "01/01/95"}, {9133 * day, "01/02/95"},
      {9133 * day - 1, "01/01/95"},     {0, "12/31/69"},
      {9131 * day, "12/31/94"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(time_count_date_text(c.count).view(), c.date);
  }
}

TEST(Calendar, LeapYears) {
  // A year divisible by 100 is a leap year only if 400 divides it too: 2000 is one, 1900 and 2100
  // are not.
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_TRUE(is_leap_year(1996));
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_FALSE(is_leap_year(2025));
  EXPECT_FALSE(is_leap_year(2100));
}

TEST(Calendar, WeekdaysMatchTheCalendar) {
  struct Case {
    std::string_view text;
    int weekday;
  };
  // Checked against the system calendar.
  const Case cases[] = {
      {"01/01/95", 0}, {"12/31/96", 2}, {"07/01/95", 6}, {"01/01/70", 4}, {"12/31/99", 5},
      {"01/01/00", 6}, {"02/28/00", 1}, {"02/29/00", 2}, {"03/01/00", 3}, {"02/29/24", 4},
      {"03/01/24", 5}, {"12/22/26", 2}, {"12/31/69", 2}, {"01/01/38", 5}, {"01/20/38", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date_weekday(date(c.text)), c.weekday);
    // The split fields must lead to the same weekday as the text. They carry the full year, so
    // 12/31/69 is the Tuesday of 2069 and not the Wednesday of 1969.
    const DateFields f = read_date_text(date(c.text));
    EXPECT_EQ(weekday_of(f.month, f.day, f.year), c.weekday);
  }
}

TEST(Calendar, DayOfYearCountsLeapDays) {
  struct Case {
    std::string_view text;
    int day;
  };
  // Day 60 is February 29 in a leap year and March 1 in any other, so a day number alone does not
  // name a date. For 12/22/26, the 334 days to the end of November plus 22 give 356.
  const Case cases[] = {
      {"02/29/96", 60},  {"03/01/96", 61},  {"03/01/95", 60}, {"12/31/96", 366},
      {"03/01/00", 61},  {"12/31/00", 366}, {"02/29/24", 60}, {"12/31/24", 366},
      {"12/31/25", 365}, {"12/22/26", 356}, {"01/01/26", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date_day_of_year(date(c.text)), c.day);
  }
}

TEST(Calendar, WeeksRunMondayToSundayAcrossYearEnds) {
  struct Case {
    std::string_view text;
    int key;
    std::string_view monday, sunday;
  };
  // The week key is the day of the year of the week's Monday, counted in the year that Monday
  // falls in. 01/01/95 is a Sunday whose Monday is 12/26/94, so its key is 360. The key holds no
  // year, and different weeks can share one: 12/31/96 and 12/30/24 both give 365.
  const Case cases[] = {
      {"12/26/94", 360, "12/26/94", "01/01/95"},
      {"12/31/94", 360, "12/26/94", "01/01/95"},
      {"01/01/95", 360, "12/26/94", "01/01/95"},
      {"12/31/96", 365, "12/30/96", "01/05/97"},
      {"01/05/97", 365, "12/30/96", "01/05/97"},
      // 1999 into 2000: the Monday of 01/01/00 is day 361 of 1999.
      {"12/27/99", 361, "12/27/99", "01/02/00"},
      {"01/01/00", 361, "12/27/99", "01/02/00"},
      {"01/02/00", 361, "12/27/99", "01/02/00"},
      {"01/03/00", 3, "01/03/00", "01/09/00"},
      // Leap day 2000 and 2024.
      {"02/29/00", 59, "02/28/00", "03/05/00"},
      {"02/29/24", 57, "02/26/24", "03/03/24"},
      // 2024 is a leap year, so its last Monday is day 365.
      {"12/30/24", 365, "12/30/24", "01/05/25"},
      {"01/05/25", 365, "12/30/24", "01/05/25"},
      {"01/06/25", 6, "01/06/25", "01/12/25"},
      {"12/22/26", 355, "12/21/26", "12/27/26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date_week_key(date(c.text)), c.key);
    // True asks for the Monday and false for the Sunday six days later.
    EXPECT_EQ(date_week_bound(date(c.text), true).view(), c.monday);
    EXPECT_EQ(date_week_bound(date(c.text), false).view(), c.sunday);
  }
}

TEST(Calendar, TimeCountsRunOneDayAheadOfUnixTime) {
  EXPECT_EQ(date_time_count(date("01/01/70")), 86400);
  EXPECT_EQ(date_time_count(date("01/02/70")), 172800);
  // The 365 days of 1970 and the one-day lead make 366 days, and 366 * 86400 is 31622400.
  EXPECT_EQ(date_time_count(date("01/01/71")), 31622400);
  EXPECT_EQ(date_time_count(date("01/01/95")), 789004800);
  // Unix times of the system calendar, plus one day.
  EXPECT_EQ(date_time_count(date("01/01/00")), 946684800 + kDay);
  EXPECT_EQ(date_time_count(date("02/29/24")), 1709164800 + kDay);
  EXPECT_EQ(date_time_count(date("12/22/26")), 1797897600 + kDay);
  // Past 2038, where 32-bit seconds end.
  EXPECT_EQ(date_time_count(date("12/31/69")), std::int64_t{3155673600} + kDay);
  // A stamp adds its time of day to the count of its date: noon puts 43200 seconds on top of
  // 1797897600 + kDay.
  EXPECT_EQ(entry_time_count(stamp("Tue Dec 22 12:00:00 2026")), 1797940800 + kDay);
  EXPECT_EQ(entry_time_count(stamp("Wed Jul 01 23:59:59 2026")), std::int64_t{1782950399} + kDay);
}

TEST(Calendar, DaysBetweenAndTheLastWeek) {
  // The result is the second date minus the first, so swapping them turns the sign.
  EXPECT_EQ(date_days_between(date("10/15/95"), date("11/15/95")), 31);
  EXPECT_EQ(date_days_between(date("11/15/95"), date("10/15/95")), -31);
  EXPECT_EQ(date_days_between(date("12/31/99"), date("01/01/00")), 1);
  EXPECT_EQ(date_days_between(date("02/28/24"), date("03/01/24")), 2);
  EXPECT_EQ(date_days_between(date("01/01/95"), date("12/22/26")), 11678);

  const DateText today = date("03/08/95");
  // Seven days back still counts and eight do not: 03/01/95 is seven days before 03/08/95,
  // 02/28/95 is eight. A date after today has a negative distance and counts as well.
  EXPECT_TRUE(within_last_week(date("03/01/95"), today));
  EXPECT_FALSE(within_last_week(date("02/28/95"), today));
  EXPECT_TRUE(within_last_week(date("03/09/95"), today));
  const DateText now = date("12/22/26");
  EXPECT_TRUE(within_last_week(date("12/15/26"), now));
  EXPECT_FALSE(within_last_week(date("12/14/26"), now));
  // The same month and day one year earlier, so the year has to take part in the comparison.
  EXPECT_FALSE(within_last_week(date("12/22/25"), now));
  const DateText new_year = date("01/03/00");
  EXPECT_TRUE(within_last_week(date("12/27/99"), new_year));
  EXPECT_FALSE(within_last_week(date("12/26/99"), new_year));
}

TEST(Calendar, EntryStampsBecomeDateTexts) {
  struct Case {
    std::string_view stamp, date;
    int month, hour;
  };
  // The date text is put together from the stamp's columns. A blank before the day becomes 0, and
  // the weekday name plays no part, as the xxx rows show. The last two characters of the year are
  // copied unread, which is how Jan7 ends up as n7.
  const Case cases[] = {
      {"Mon Jan  2 03:04:05 1995", "01/02/95", 1, 3},
      {"xxx Feb 10 23:00:00 1996", "02/10/96", 2, 23},
      {"Sat Jan 01 00:00:00 2000", "01/01/00", 1, 0},
      {"Tue Dec 22  9:30:00 2026", "12/22/26", 12, 9},
      // The month is the first name found in table order, wherever it is.
      {"xxx Dec 05 10:00:00 Jan7", "01/05/n7", 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(entry_date_text(stamp(c.stamp)).view(), c.date);
    EXPECT_EQ(entry_month(stamp(c.stamp)), c.month);
    EXPECT_EQ(entry_hour(stamp(c.stamp)), c.hour);
  }
  // A name that matches no month gives 0, just below the range 1 to 12 of real months.
  EXPECT_EQ(entry_month(stamp("Mon Foo 02 03:04:05 1995")), 0);
}

TEST(Calendar, TimeCountsComeBackAsTheirDay) {
  struct Case {
    std::string_view stamp, date;
  };
  // The time of day is dropped on the way back, so the first and last second of a day give one
  // text. The row for 2069 yields 12/31/69, the same text that count 0 gives for 1969: a text does
  // not lead back to a single count.
  const Case cases[] = {
      {"Sun Jan 01 00:00:00 1995", "01/01/95"}, {"Sun Jan 01 23:59:59 1995", "01/01/95"},
      {"Thu Feb 29 12:00:00 1996", "02/29/96"}, {"Tue Oct 31 08:00:00 1995", "10/31/95"},
      {"Fri Dec 31 23:59:59 1999", "12/31/99"}, {"Sat Jan 01 00:00:00 2000", "01/01/00"},
      {"Thu Feb 29 06:00:00 2024", "02/29/24"}, {"Tue Dec 22 12:00:00 2026", "12/22/26"},
      {"Sat Dec 31 18:00:00 2069", "12/31/69"}, {"Thu Jan 01 00:00:00 1970", "01/01/70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(time_count_date_text(entry_time_count(stamp(c.stamp))).view(), c.date);
  }
  // Before 1970 counts go below the first day and still come back.
  EXPECT_EQ(time_count_date_text(0).view(), "12/31/69");
  // The division into days must round down. Cut towards zero, -1 would land on day 0 and give
  // 12/31/69.
  EXPECT_EQ(time_count_date_text(-1).view(), "12/30/69");
}

TEST(Calendar, MonthAbbreviations) {
  EXPECT_EQ(month_abbrev("01/15/95"), "Jan");
  EXPECT_EQ(month_abbrev("12/01/94"), "Dec");
  EXPECT_EQ(month_abbrev("00/01/94"), "???");
  EXPECT_EQ(month_abbrev("13/01/94"), "???");
  EXPECT_EQ(month_abbrev("a"), "???");
}

// Stamps reach the calendar unvalidated; every operation must still give
// some value at once, within the date text's buffer.
TEST(Calendar, GarbageDatesGiveDefinedValues) {
  const std::string_view garbage[] = {
      "Mon Jan ab 03:04:05 19<>",
      "Mon Jan 00 03:04:05 1995",
      "Mon Jan 99 99:99:99 1995",
      "Mon Dec 99 03:04:05 20&&",
      "xxx Feb    :  :        ",
      "Mon Jan",
      "",
  };
  for (std::string_view g : garbage) {
    SCOPED_TRACE(g);
    const EntryTime t = stamp(g);
    const DateText d = entry_date_text(t);
    // Even the empty stamp fills the whole MM/DD/YY pattern, so the length does not depend on what
    // the characters are.
    EXPECT_EQ(d.length, 8u);
    const int w = date_weekday(d);
    EXPECT_GE(w, 0);
    EXPECT_LE(w, 6);
    EXPECT_GE(date_week_key(d), 1);
    EXPECT_EQ(date_week_bound(d, true).length, 8u);
    EXPECT_EQ(date_week_bound(d, false).length, 8u);
    // The bound comes from the two digits and not from the clock, so code that uses the hour as an
    // index has to check its range first.
    EXPECT_LE(entry_hour(t), 99);
    (void)entry_time_count(t);
    (void)within_last_week(d, date("12/22/26"));
    EXPECT_EQ(time_count_date_text(entry_time_count(t)).length, 8u);
  }
  // A day of 00 is the last day of the month before, 99 runs on.
  EXPECT_EQ(date_week_bound(date("03/00/24"), false).view(), "03/03/24");
  // The day is added to the lengths of the months before it and is not cut to its own month.
  // January has none before it, so 99 stays 99.
  EXPECT_EQ(date_day_of_year(date("01/99/95")), 99);
  // Overlong and empty fields.
  for (std::string_view text : {"99999999999/99999999999/9", "//", "", "13/45/-5", "ab/cd/ef"}) {
    SCOPED_TRACE(text);
    const DateText d = date(text);
    EXPECT_GE(date_weekday(d), 0);
    EXPECT_EQ(date_week_bound(d, true).length, 8u);
    (void)date_time_count(d);
  }
}

TEST(Calendar, ExtremeTimeCountsConvertAtOnce) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The largest count spans about 10^14 days, so stepping through days or years would not end in
  // useful time. At the limits there is also no room to add or take away a day of seconds before
  // dividing, since signed overflow is undefined.
  for (std::int64_t count : {kMax, kMin, kMax - 86400, kMin + 1, std::int64_t{-86400}}) {
    SCOPED_TRACE(count);
    const DateText d = time_count_date_text(count);
    EXPECT_EQ(d.length, 8u);
    // The text keeps two digits of the year, so the year is left unchecked, but month and day must
    // still lie in their calendar ranges.
    const DateFields f = read_date_text(d);
    EXPECT_GE(f.month, 1);
    EXPECT_LE(f.month, 12);
    EXPECT_GE(f.day, 1);
    EXPECT_LE(f.day, 31);
  }
}

}  // namespace
}  // namespace tallyweb
