/*
 * Checks how the texts of the date, hour and weekday selections are resolved, and which log
 * entries the results then keep. Small helpers build fixed times, entry dates and stamps, and
 * prepare resolves three texts against a given clock and hands back the error with the selection.
 * The tests move from resolving text, to matching single entries with date_selected, hour_selected
 * and weekday_selected, to the run plan and whole runs over a log. The clock comes from the test
 * or the fake platform, so expected dates do not depend on the day the tests run.
 */
#include "app/selection.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "app/run_plan.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::fixture_path;
using testing::run_in_process;

// Noon UTC of a calendar date, the fake platform's local time.
std::time_t noon(int year, int month, int day) {
  // The braces zero the minutes, seconds and daylight saving flag, which are not set below. Years
  // count from 1900 and months from 0, so 12/22/2026 is stored as year 126, month 11, day 22.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  // timegm reads the fields as UTC, where mktime would apply the time zone of the machine that
  // runs the tests.
  return timegm(&t);
}

// Appends the characters one by one and counts them in length, with no check of the room left. The
// callers here pass eight characters, such as 12/25/95.
DateText date_of(std::string_view text) {
  DateText date;
  for (char c : text) date.text[date.length++] = c;
  return date;
}

// The stamps passed in are 24 characters long, such as "Mon Jan 02 09:04:05 1995". The columns
// matter: an hour below ten is written with a leading 0 or a blank, so that the fields after it
// stay in place.
EntryTime stamp_of(std::string_view text) {
  EntryTime time;
  time.assign(text);
  return time;
}

// Pairs the outcome with the selection it belongs to; the tests check that error is kNone before
// they rely on the selection.
struct Prepared {
  SelectionError error;
  Selection selection;
};

// Resolves three texts as a run would receive them. The default clock is noon of 12/22/2026, a
// Tuesday, which the expected texts for today and thisweek depend on.
Prepared prepare(std::string date, std::string hours, std::string days,
                 std::time_t now = noon(2026, 12, 22)) {
  RunSettings settings;
  settings.date_selection = std::move(date);
  settings.hour_selection = std::move(hours);
  settings.day_selection = std::move(days);
  FakePlatform platform;
  // The same time goes to the platform and, below, to resolve_selection as an argument, so both
  // sources of the clock agree.
  platform.now = now;
  Prepared p;
  p.error = resolve_selection(settings, now, platform, p.selection);
  return p;
}

// The default words for hours and weekdays raise no error of their own, so an error seen by the
// caller comes from the date text.
Prepared prepare_date(std::string date, std::time_t now = noon(2026, 12, 22)) {
  return prepare(std::move(date), "ALLHOURS", "ALLDAYS", now);
}

TEST(DateSelection, KeywordsFollowTheClock) {
  struct Case {
    const char* keyword;
    std::time_t now;
    const char* text;
  };
  const Case cases[] = {
      {"today", noon(2026, 12, 22), "12/22/26"},
      {"yesterday", noon(2026, 12, 22), "12/21/26"},
      {"yesterday", noon(2026, 1, 1), "12/31/25"},
      {"yesterday", noon(2000, 3, 1), "02/29/00"},
      {"thisweek", noon(2026, 12, 22), "[12-12]/[21-27]/[26-26]"},
      {"lastweek", noon(2026, 12, 22), "[12-12]/[14-20]/[26-26]"},
      // The week of 2025-12-29 crosses the year end: its Monday's day in
      // both Decembers.
      {"lastweek", noon(2026, 1, 10), "[12-12]/[29-29]/[25-26]"},
      {"thisweek", noon(1995, 1, 4), "[1-1]/[2-8]/[95-95]"},
      {"thismonth", noon(2026, 12, 22), "12/*/26"},
      {"thismonth", noon(2005, 7, 3), "07/*/05"},
      {"lastmonth", noon(2026, 12, 22), "11/*/26"},
      {"lastmonth", noon(2026, 1, 10), "12/*/25"},
      {"lastmonth", noon(2000, 1, 15), "12/*/99"},
      {"lastmonth", noon(1995, 3, 10), "02/*/95"},
      {"lastmonth", noon(1995, 1, 10), "12/*/94"},
      {" to day ", noon(2026, 12, 22), "12/22/26"},  // blanks go first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.now));
    Prepared p = prepare_date(c.keyword, c.now);
    // ASSERT leaves the whole test at the first keyword that fails to resolve, since its date_text
    // would then say nothing.
    ASSERT_EQ(p.error, SelectionError::kNone);
    EXPECT_EQ(p.selection.date_text, c.text);
  }
}

TEST(DateSelection, TextIsSplitIntoThreeParts) {
  struct Case {
    const char* text;
    const char* month;
    const char* day;
    const char* year;
  };
  // Digits, stars, brackets and dashes survive in a part; letters and blanks are dropped. So a/b/c
  // resolves without error to three empty parts, because the two slashes are there.
  const Case cases[] = {
      {"12/25/95", "12", "25", "95"},
      {"[1-3]/*/1995", "[1-3]", "*", "1995"},
      {"//95", "", "", "95"},
      {"a/b/c", "", "", ""},
      {"1 2/2 5/9 5", "12", "25", "95"},
      {"12/25/95junk", "12", "25", "95"},
      // Parts are not cut at any length.
      {"000000000000012/[00000000001-31]/*", "000000000000012", "[00000000001-31]", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Prepared p = prepare_date(c.text);
    ASSERT_EQ(p.error, SelectionError::kNone);
    EXPECT_EQ(p.selection.month_part, c.month);
    EXPECT_EQ(p.selection.day_part, c.day);
    EXPECT_EQ(p.selection.year_part, c.year);
  }
}

TEST(DateSelection, TextWithoutExactlyTwoSlashesIsInvalid) {
  // Date keywords are matched in lower case, unlike weekday names: Today is no keyword, has no
  // slashes and is refused. The text 1/2/3/4 fails for having three slashes.
  for (const char* text : {"12/25", "Today", "TODAY", "1/2/3/4", "", "tomorrow"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(prepare_date(text).error, SelectionError::kDate);
  }
}

TEST(DateSelection, EntriesKeptBySelection) {
  struct Case {
    const char* selection;
    const char* date;
    bool kept;
  };
  // A lone number is compared with the entry's full year, where 95 stands for 1995 and 26 for
  // 2026; that is why 1926 rejects an entry of 26 and 2099 one of 99. A range is compared with the
  // two digits themselves, so 94 lies outside 1994-1995. Ranges work with or without brackets, and
  // an empty month or day part matches no entry.
  const Case cases[] = {
      {"12/25/95", "12/25/95", true},
      {"12/25/95", "12/24/95", false},
      {"12/25/95", "12/25/96", false},
      {"12/*/95", "12/01/95", true},
      {"12/*/95", "11/01/95", false},
      {"*/*/95", "06/15/95", true},
      {"*/*/1995", "06/15/95", true},
      {"*/*/1995", "06/15/96", false},
      {"[1-3]/*/95", "02/10/95", true},
      {"[1-3]/*/95", "04/01/95", false},
      {"1-3/*/95", "03/31/95", true},
      {"*/[20-25]/*", "12/22/26", true},
      {"*/[20-25]/*", "12/26/26", false},
      {"//95", "01/01/95", false},
      {"[5-]/*/95", "06/01/95", false},  // the range 5 to 0
      {"*/*/[94-95]", "01/01/94", true},
      {"*/*/[94-95]", "01/01/96", false},
      {"*/*/[1994-1995]", "01/01/94", false},  // ranges use the two-digit field
      {"[5]/*/*", "06/01/95", true},           // no digits-only part, no range
      {"a/b/c", "01/01/95", false},
      {"000000000000012/25/95", "12/25/95", true},
      // A four-digit year names its century.
      {"*/*/2026", "12/22/26", true},
      {"*/*/26", "12/22/26", true},
      {"*/*/1926", "12/22/26", false},
      {"*/*/2000", "01/01/00", true},
      {"*/*/1999", "12/31/99", true},
      {"*/*/2099", "12/31/99", false},
      {"*/*/[25-26]", "01/05/26", true},
      {"today", "12/22/26", true},
      {"today", "12/21/26", false},
      {"thismonth", "12/01/26", true},
      {"thismonth", "12/01/25", false},
      {"thisweek", "12/27/26", true},
      {"thisweek", "12/28/26", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selection) + " on " + c.date);
    Prepared p = prepare_date(c.selection);
    ASSERT_EQ(p.error, SelectionError::kNone);
    const Selection& s = p.selection;
    EXPECT_EQ(date_selected(s.month_part, s.day_part, s.year_part, date_of(c.date)), c.kept);
  }
}

TEST(DateSelection, WeekSelectionText) {
  struct Case {
    int month, day, year;
    const char* text;
  };
  // 2/1/1995 is a Wednesday whose week runs from January 30 to February 5. A day range of 30-5
  // would hold nothing, so the text names the Monday's day alone, 30, with months 1-2. Across a
  // year end the month stays 12-12 for the same reason, and 1999 stays 99-99 because the two-digit
  // year after it is 0.
  const Case cases[] = {
      {1, 4, 1995, "[1-1]/[2-8]/[95-95]"},
      {2, 1, 1995, "[1-2]/[30-30]/[95-95]"},  // crosses a month end
      {12, 30, 1996, "[12-12]/[30-30]/[96-97]"},
      {12, 22, 2026, "[12-12]/[21-27]/[26-26]"},
      {2, 29, 2000, "[2-3]/[28-28]/[0-0]"},
      {12, 29, 1999, "[12-12]/[27-27]/[99-99]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(week_selection_text(c.month, c.day, c.year), c.text);
  }
}

TEST(HourSelection, RangesAndSingleHours) {
  struct Case {
    const char* text;
    int from, to;
  };
  // A missing end means 23, and so does an end of 0, while a missing start means 0. Characters
  // other than digits are dropped, so 1a0-2b2 reads as 10 to 22 and x as hour 0. Too large a
  // number is held at 2147483647. The hour 25 is accepted here, though no entry can match it.
  const Case cases[] = {
      {"9-17", 9, 17},     {"9-", 9, 23},
      {"9-0", 9, 23},      {"-5", 0, 5},
      {"12", 12, 12},      {"25", 25, 25},
      {"x", 0, 0},         {" 9 - 17 ", 9, 17},
      {"+7", 7, 7},        {"1a0-2b2", 10, 22},
      {"[9]-[17]", 9, 17}, {"99999999999999-99999999999999", 2147483647, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Prepared p = prepare("ALLDATES", c.text, "ALLDAYS");
    ASSERT_EQ(p.error, SelectionError::kNone);
    EXPECT_EQ(p.selection.hour_from, c.from);
    EXPECT_EQ(p.selection.hour_to, c.to);
  }
  // A range whose end lies before its start is an error and does not wrap past midnight; 23-22
  // shows it for neighbouring hours.
  EXPECT_EQ(prepare("ALLDATES", "17-9", "ALLDAYS").error, SelectionError::kHour);
  EXPECT_EQ(prepare("ALLDATES", "23-22", "ALLDAYS").error, SelectionError::kHour);
}

TEST(HourSelection, EntryHourFromTheStamp) {
  struct Case {
    const char* stamp;
    bool kept;  // for hours 9 to 17
  };
  // Both ends of the range are included, and the last hour counts in full: 17:59:59 is kept and
  // 18:00:00 is not. The day name plays no part, so xxx does no harm.
  const Case cases[] = {
      {"Mon Jan 02 09:04:05 1995", true},  {"Mon Jan 02 17:59:59 1995", true},
      {"Mon Jan 02 08:59:59 1995", false}, {"Mon Jan 02 18:00:00 1995", false},
      {"Mon Jan 02  9:04:05 1995", true},  // a blank reads as 0
      {"xxx Jan 02 12:00:00 1995", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(hour_selected(stamp_of(c.stamp), 9, 17), c.kept);
  }
  EXPECT_TRUE(hour_selected(stamp_of("Mon Jan 02 00:00:00 1995"), 0, 0));
  EXPECT_FALSE(hour_selected(stamp_of("Mon Jan 02 12:00:00 1995"), 25, 25));
}

TEST(WeekdaySelection, RangesAndNames) {
  struct Case {
    const char* text;
    int from, to;
  };
  // Days are numbered from Monday 1 to Sunday 7. An open start means 1 and an open end 7, so a
  // lone dash covers the week. A name that is not recognised counts as 7, which makes xyz select
  // Sunday.
  const Case cases[] = {
      {"weekdays", 1, 5},
      {"weekends", 6, 7},
      {"WeekDays", 1, 5},
      {"week ends", 6, 7},
      {"Sat-Sun", 6, 7},
      {"-wed", 1, 3},
      {"fri-", 5, 7},
      {"mon", 1, 1},
      {"Tuesday", 2, 2},
      {"xyz", 7, 7},
      {"-", 1, 7},
      // Whole names work on both sides of a range.
      {"monday-friday", 1, 5},
      {"Thursday-Saturday", 4, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Prepared p = prepare("ALLDATES", "ALLHOURS", c.text);
    ASSERT_EQ(p.error, SelectionError::kNone);
    EXPECT_EQ(p.selection.day_from, c.from);
    EXPECT_EQ(p.selection.day_to, c.to);
  }
  // With Sunday as 7, sun-sat is 7 to 6 and fri-mon is 5 to 1; a range that runs backwards is
  // refused, not wrapped into the next week.
  for (const char* text : {"sun-sat", "fri-mon", "sunday-monday"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(prepare("ALLDATES", "ALLHOURS", text).error, SelectionError::kDay);
  }
}

TEST(WeekdaySelection, DayNumberSearchesTheAbbreviationsInOrder) {
  struct Case {
    const char* text;
    int number;
  };
  // A name is found anywhere in the text and in either case. The text monsun gives 7 because sun
  // is searched before mon, and text without a known name, even empty text, also gives 7.
  const Case cases[] = {
      {"monday", 1}, {"mon", 1}, {"xmonx", 1}, {"SUNDAY", 7}, {"thu", 4}, {"Fri", 5},
      {"sat", 6},    {"", 7},    {"none", 7},  {"satmon", 1},  // mon is searched before sat
      {"monsun", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(day_number(c.text), c.number);
  }
}

TEST(WeekdaySelection, EntryWeekdayFromTheStampOrItsDate) {
  struct Case {
    const char* stamp;
    bool workday;  // kept by Monday to Friday
  };
  const Case cases[] = {
      {"Mon Jan 02 09:04:05 1995", true},
      {"Fri Jan 06 09:04:05 1995", true},
      {"Sat Jan 07 09:04:05 1995", false},
      {"Sun Jan 08 09:04:05 1995", false},
      // No day name: the weekday comes from the date.
      {"xxx Jul 01 00:00:01 1995", false},  // a Saturday
      {"xxx Jul 03 00:00:01 1995", true},   // a Monday
      {"xxx Dec 22 12:00:00 2026", true},   // a Tuesday
      {"xxx Dec 27 12:00:00 2026", false},  // a Sunday
      {"xxx Jan 01 00:00:00 2000", false},  // a Saturday
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(weekday_selected(stamp_of(c.stamp), 1, 5), c.workday);
  }
  // The range 1 to 5 above tells workdays from weekends but not one workday from another. These
  // one-day ranges pin the number worked out from the date: 7/2/1995 is a Sunday, 12/23/2026 a
  // Wednesday.
  EXPECT_TRUE(weekday_selected(stamp_of("xxx Jul 02 00:00:01 1995"), 7, 7));
  EXPECT_TRUE(weekday_selected(stamp_of("xxx Dec 23 12:00:00 2026"), 3, 3));
}

TEST(Selection, NormalisationLeavesDefaultWordsAlone) {
  Prepared defaults = prepare("ALLDATES", "ALLHOURS", "ALLDAYS");
  EXPECT_EQ(defaults.error, SelectionError::kNone);
  EXPECT_EQ(defaults.selection.date_text, "ALLDATES");
  EXPECT_EQ(defaults.selection.hour_text, "ALLHOURS");
  EXPECT_EQ(defaults.selection.day_text, "ALLDAYS");

  // Blanks are removed inside the text as well as around it, and the weekday text is put in lower
  // case. The default words above keep their capitals.
  Prepared p = prepare(" 12 / 25 / 95 ", " 9 - 17 ", " Mon - Fri ");
  EXPECT_EQ(p.error, SelectionError::kNone);
  EXPECT_EQ(p.selection.date_text, "12/25/95");
  EXPECT_EQ(p.selection.hour_text, "9-17");
  EXPECT_EQ(p.selection.day_text, "mon-fri");
}

TEST(Selection, FirstInvalidSelectionInTheOrderDateHourDay) {
  // Each line mends one more selection, so the next error in the order comes to light.
  EXPECT_EQ(prepare("x", "17-9", "sun-sat").error, SelectionError::kDate);
  EXPECT_EQ(prepare("1/2/3", "17-9", "sun-sat").error, SelectionError::kHour);
  EXPECT_EQ(prepare("1/2/3", "9-17", "sun-sat").error, SelectionError::kDay);
  EXPECT_EQ(prepare("ALLDATES", "ALLHOURS", "sun-sat").error, SelectionError::kDay);
}

// The run's plan holds the resolved selection, and the reading views the
// plan's own texts, which live as long as the plan.
TEST(Selection, ThePlanHoldsTheSelectionThatTheReadingViews) {
  FakePlatform platform;
  RunSettings settings;
  settings.date_selection = " yesterday ";
  settings.hour_selection = "9-";
  settings.day_selection = "Mon-Fri";
  std::string error;
  auto plan = resolve_run_plan(settings, {}, platform, error);
  // The settings are wiped before the plan is looked at, so a plan that still pointed into them
  // would fail the checks below.
  settings = RunSettings{};
  ASSERT_NE(plan, nullptr) << error;
  const Selection& selected = plan->selection;
  EXPECT_EQ(selected.date_text, "12/21/26");
  EXPECT_EQ(selected.hour_text, "9-");
  EXPECT_EQ(selected.day_text, "mon-fri");
  const ReadSettings& r = plan->read;
  EXPECT_TRUE(r.dates && r.hours && r.days);
  // Comparing the data pointers, not the characters, shows that the reading refers to the plan's
  // storage; an equal copy would fail here.
  EXPECT_EQ(r.month_part.data(), selected.month_part.data());
  EXPECT_EQ(r.day_part.data(), selected.day_part.data());
  EXPECT_EQ(r.year_part.data(), selected.year_part.data());
  EXPECT_EQ(
      std::string(r.month_part) + "/" + std::string(r.day_part) + "/" + std::string(r.year_part),
      "12/21/26");
  EXPECT_EQ(r.hour_from, 9);
  EXPECT_EQ(r.hour_to, 23);
  EXPECT_EQ(r.day_from, 1);
  EXPECT_EQ(r.day_to, 5);

  auto defaults = resolve_run_plan(RunSettings{}, {}, platform, error);
  ASSERT_NE(defaults, nullptr) << error;
  EXPECT_FALSE(defaults->read.dates || defaults->read.hours || defaults->read.days);
}

// Whole runs over the sample log.
TEST(SelectionRun, InvalidSelectionsStopTheRun) {
  struct Case {
    std::vector<std::string> selection;
    const char* message;
  };
  // The last two cases give several bad selections in the order weekday, hour, date. The message
  // still names the date first, then the hour, so the order on the command line does not matter.
  const Case cases[] = {
      {{"-sd", "12/25"}, "Invalid date string."},
      {{"-sd", "Today"}, "Invalid date string."},
      {{"-sh", "17-9"}, "Invalid hour string."},
      {{"-sw", "sun-sat"}, "Invalid day string."},
      {{"-sw", "fri-mon", "-sh", "9-2", "-sd", "1"}, "Invalid date string."},
      {{"-sw", "fri-mon", "-sh", "9-2"}, "Invalid hour string."},
  };
  FakePlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"-M", "-l", fixture_path("general.log")};
    args.insert(args.end(), c.selection.begin(), c.selection.end());
    auto result = run_in_process(args, platform);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, std::string("tallyweb: ") + c.message + "\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST(SelectionRun, SelectionsChooseTheCoveredDates) {
  struct Case {
    std::vector<std::string> selection;
    const char* covers;  // the line naming the dates covered
  };
  // Selections given together must both hold: weekends alone would allow 07/01/95 and 07/02/95,
  // and hours from 13 leave the second day.
  const Case cases[] = {
      {{"-sd", "07/02/95"}, "This report covers the day of 07/02/95.\n"},
      {{"-sd", "*/*/1995"}, "Covers: 07/01/95 to 07/02/95 (2 days).\n"},
      // The common logfile format logs no day name: 07/01/95 was a Saturday.
      {{"-sw", "sat"}, "This report covers the day of 07/01/95.\n"},
      {{"-sw", "weekends", "-sh", "13-"}, "This report covers the day of 07/02/95.\n"},
  };
  FakePlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.covers);
    std::vector<std::string> args = {"-M", "-l", fixture_path("general.log")};
    args.insert(args.end(), c.selection.begin(), c.selection.end());
    auto result = run_in_process(args, platform);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(c.covers), std::string::npos) << result.out;
  }
}

TEST(SelectionRun, TodayAndFourDigitYearsMatchEntriesOfThisCentury) {
  // The second and third entries share day and month but lie a year apart, so a match on 12/22
  // alone would count two hosts for today where one is expected.
  const std::string log = testing::write_temp_file(
      "recent.log",
      "a.example.com - - [21/Dec/2026:10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 10\n"
      "b.example.com - - [22/Dec/2026:10:00:00 +0000] \"GET /b.html HTTP/1.0\" 200 10\n"
      "c.example.com - - [22/Dec/2025:10:00:00 +0000] \"GET /c.html HTTP/1.0\" 200 10\n");
  FakePlatform platform;
  platform.now = noon(2026, 12, 22);
  auto today = run_in_process({"-M", "-l", log, "-sd", "today"}, platform);
  ASSERT_EQ(today.status, 0) << today.err;
  EXPECT_NE(today.out.find("This report covers the day of 12/22/26.\n"), std::string::npos)
      << today.out;
  EXPECT_NE(today.out.find("Total unique hosts: 1\n"), std::string::npos) << today.out;

  // Both entries of December 2026 match the four-digit year and the one of 2025 does not, which
  // gives two hosts.
  auto year = run_in_process({"-M", "-l", log, "-sd", "*/*/2026"}, platform);
  ASSERT_EQ(year.status, 0) << year.err;
  EXPECT_NE(year.out.find("Total unique hosts: 2\n"), std::string::npos) << year.out;
}

}  // namespace
}  // namespace tallyweb
