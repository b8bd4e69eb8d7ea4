/*
 * Tests how entries, counted one at a time, become the buckets of a time series. A period opens
 * with a label bucket for its first date, sums requests and bytes while its key stays the same,
 * and gets a value bucket when the key changes or a closing call arrives. That call, with true as
 * its last argument, has to follow the last entry, or the open period keeps a label without a
 * value. Summaries by weekday and hour are plain rows of counters and need no closing.
 * EntryTallies, which does all of this in one call, is held to the results of the single tallies.
 */
#include "time/period_buckets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tallyweb {
namespace {

// Copies the text whole, so it must fit the buffer; the dates used here are eight characters long.
DateText date(std::string_view text) {
  DateText d;
  text.copy(d.text.data(), text.size());
  d.length = text.size();
  return d;
}

EntryTime stamp(std::string_view text) {
  EntryTime t;
  t.assign(text);
  return t;
}

// A bucket written as one short text: "L01/30/95" for a label (with "@h"
// for its hour), "V2/300" for a value (with "=t" for a day total) and "H10"
// for an hour label.
std::string describe(const PeriodBucket& b) {
  // A field that a bucket does not use holds -1. An exclamation mark is added when a field is set
  // that this kind of bucket should leave alone, so a stray value fails the comparison instead of
  // going unseen.
  std::string s;
  if (b.key) {
    s.assign("L").append(b.key->view());
    if (b.hour != -1) s.append("@").append(std::to_string(b.hour));
    if (b.requests != -1 || b.bytes != -1 || b.day_total != -1) s += "!";
  } else if (b.requests != -1) {
    s.assign("V").append(std::to_string(b.requests)).append("/").append(std::to_string(b.bytes));
    if (b.day_total != -1) s.append("=").append(std::to_string(b.day_total));
    if (b.hour != -1) s += "!";
  } else {
    s.assign("H").append(std::to_string(b.hour));
    if (b.bytes != -1 || b.day_total != -1) s += "!";
  }
  return s;
}

std::vector<std::string> describe(const PeriodSeries& series) {
  std::vector<std::string> out;
  for (const PeriodBucket& b : series.buckets) out.push_back(describe(b));
  return out;
}

using Texts = std::vector<std::string>;

TEST(PeriodBuckets, MonthlyStartsANewPeriodAtEveryMonthChange) {
  PeriodSeries s;
  tally_month(s, date("01/30/95"), 100, false);
  tally_month(s, date("01/31/95"), 200, false);
  tally_month(s, date("02/01/95"), 50, false);
  // The empty date and the zero are not counted as an entry: February stays at one request and 50
  // bytes.
  tally_month(s, {}, 0, true);
  EXPECT_EQ(describe(s), (Texts{"L01/30/95", "V2/300", "L02/01/95", "V1/50"}));
  // The maximum covers requests and bytes alike, so January's 300 bytes win over its 2 requests.
  EXPECT_EQ(s.maximum, 300);

  // Out of time order, a month shows up again.
  PeriodSeries back;
  // A new date is compared with the open period alone, so the second visit to February does not
  // rejoin the first.
  for (auto d : {"02/01/95", "01/31/95", "02/02/95"}) tally_month(back, date(d), 0, false);
  tally_month(back, {}, 0, true);
  EXPECT_EQ(describe(back), (Texts{"L02/01/95", "V1/0", "L01/31/95", "V1/0", "L02/02/95", "V1/0"}));

  // The same month of another year is another period.
  PeriodSeries years;
  for (auto d : {"12/31/99", "12/01/00", "12/02/00"}) tally_month(years, date(d), 1, false);
  tally_month(years, {}, 0, true);
  EXPECT_EQ(describe(years), (Texts{"L12/31/99", "V1/1", "L12/01/00", "V2/2"}));
}

TEST(PeriodBuckets, WeeklyPeriodsEndOnSunday) {
  PeriodSeries s;
  // 01/08/95 is a Sunday and still belongs with 01/07/95; Monday 01/09/95 starts the next week.
  // The label is the first date counted, not the week's Monday, which would be 01/02/95.
  for (auto d : {"01/07/95", "01/08/95", "01/09/95"}) tally_week(s, date(d), 0, false);
  tally_week(s, {}, 0, true);
  EXPECT_EQ(describe(s), (Texts{"L01/07/95", "V2/0", "L01/09/95", "V1/0"}));

  // One week across the turn of 1999 and 2000, and of 2024 and 2025.
  PeriodSeries turn;
  // The first three dates share the week of Monday 12/27/99, and 12/31/24 and 01/05/25 share that
  // of 12/30/24. Adding the date's own year to the week key would split both weeks at New Year.
  for (auto d :
       {"12/30/99", "01/01/00", "01/02/00", "01/03/00", "12/31/24", "01/05/25", "01/06/25"})
    tally_week(turn, date(d), 0, false);
  tally_week(turn, {}, 0, true);
  EXPECT_EQ(describe(turn), (Texts{"L12/30/99", "V3/0", "L01/03/00", "V1/0", "L12/31/24", "V2/0",
                                   "L01/06/25", "V1/0"}));
}

TEST(PeriodBuckets, DailyKeysCarryNoYear) {
  PeriodSeries s;
  // The key is the day of the year, here 59, 60, 60 and 61.
  for (auto d : {"02/28/24", "02/29/24", "02/29/24", "03/01/24"}) tally_day(s, date(d), 10, false);
  // The same day of the year, one year later and with nothing between,
  // stays in the open period.
  tally_day(s, date("03/01/25"), 10, false);  // day 60 of 2025
  tally_day(s, date("02/28/25"), 10, false);  // day 59 of 2025
  tally_day(s, {}, 0, true);
  EXPECT_EQ(describe(s), (Texts{"L02/28/24", "V1/10", "L02/29/24", "V2/20", "L03/01/24", "V1/10",
                                "L03/01/25", "V1/10", "L02/28/25", "V1/10"}));
  PeriodSeries gap;
  // Both dates are day 15 of their year, so the second joins the open period and the label keeps
  // 2025.
  for (auto d : {"01/15/25", "01/15/26"}) tally_day(gap, date(d), 1, false);
  tally_day(gap, {}, 0, true);
  EXPECT_EQ(describe(gap), (Texts{"L01/15/25", "V2/2"}));
}

TEST(PeriodBuckets, HourlyListsDaysHoursAndDayTotals) {
  PeriodSeries s;
  auto tally = [&](std::string_view t, std::int64_t bytes) {
    const EntryTime e = stamp(t);
    tally_hour(s, e, entry_date_text(e), bytes, false);
  };
  tally("Sun Jan 15 09:10:00 1995", 1);
  tally("Sun Jan 15 09:50:00 1995", 2);
  tally("Sun Jan 15 10:05:00 1995", 4);
  tally("Mon Jan 16 08:00:00 1995", 8);
  tally_hour(s, EntryTime{}, {}, 0, true);
  // The first hour of a day gets a label with its date, a later hour of that day only an H label.
  // The day total counts requests and goes on the day's last value: 2 at nine and 1 at ten make
  // =3, and the value for nine carries none.
  EXPECT_EQ(describe(s), (Texts{"L01/15/95@9", "V2/3", "H10", "V1/4=3", "L01/16/95@8", "V1/8=1"}));
  EXPECT_EQ(s.maximum, 8);
}

TEST(PeriodBuckets, HourlyMaximumIncludesTheLastHourOfADay) {
  PeriodSeries s;
  auto tally = [&](std::string_view t) {
    const EntryTime e = stamp(t);
    tally_hour(s, e, entry_date_text(e), 0, false);
  };
  tally("Sun Jan 15 09:10:00 1995");
  for (int i = 0; i < 5; ++i) tally("Sun Jan 15 23:10:00 1995");
  tally("Mon Jan 16  1:00:00 1995");
  // Read before the closing call: the first entry of January 16 has already closed hour 23, so its
  // 5 requests must be in. The day total of 6 does not enter the maximum.
  EXPECT_EQ(s.maximum, 5);
  tally_hour(s, EntryTime{}, {}, 0, true);
  EXPECT_EQ(describe(s), (Texts{"L01/15/95@9", "V1/0", "H23", "V5/0=6", "L01/16/95@1", "V1/0=1"}));
}

TEST(PeriodBuckets, ClosingAnEmptySeriesAddsNothing) {
  TimeSeries t;
  // With no period open there is no label, and a value bucket without one before it would break
  // the pairing.
  close_periods(t, SeriesOn{true, true, true, true});
  EXPECT_TRUE(t.monthly.buckets.empty());
  EXPECT_TRUE(t.weekly.buckets.empty());
  EXPECT_TRUE(t.daily.buckets.empty());
  EXPECT_TRUE(t.hourly.buckets.empty());
}

TEST(PeriodBuckets, ClosePeriodsClosesOnlyTheSeriesThatAreOn) {
  TimeSeries t;
  const EntryTime e = stamp("Sun Jan 15 09:10:00 1995");
  const DateText d = entry_date_text(e);
  tally_month(t.monthly, d, 0, false);
  tally_week(t.weekly, d, 0, false);
  tally_day(t.daily, d, 0, false);
  tally_hour(t.hourly, e, d, 0, false);
  // The switches start off, so setting two leaves the monthly and daily series open.
  SeriesOn on;
  on.weekly = true;
  on.hourly = true;
  close_periods(t, on);
  // One bucket is a label still waiting for its value; closing adds the second.
  EXPECT_EQ(t.monthly.buckets.size(), 1u);
  EXPECT_EQ(t.weekly.buckets.size(), 2u);
  EXPECT_EQ(t.daily.buckets.size(), 1u);
  EXPECT_EQ(t.hourly.buckets.size(), 2u);
}

TEST(PeriodBuckets, SumsStopAtTheLargestCount) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  PeriodSeries s;
  // The two sums would pass the limit by 4, and signed overflow is undefined, so adding has to
  // stop at kMax.
  tally_day(s, date("01/15/95"), kMax - 1, false);
  tally_day(s, date("01/15/95"), 5, false);
  tally_day(s, {}, 0, true);
  ASSERT_EQ(s.buckets.size(), 2u);
  EXPECT_EQ(s.buckets[1].bytes, kMax);
  EXPECT_EQ(s.maximum, kMax);

  TimeSummaries t;
  tally_weekday(t, date("01/15/95"), kMax, true);
  tally_weekday(t, date("01/15/95"), kMax, true);
  EXPECT_EQ(t.weekday_bytes[6], kMax);
}

TEST(PeriodBuckets, SummariesCountByWeekdayAndHour) {
  TimeSummaries t;
  tally_weekday(t, date("01/15/95"), 10, true);  // Sunday
  tally_weekday(t, date("01/16/95"), 20, true);  // Monday
  tally_weekday(t, date("01/01/00"), 40, true);  // Saturday
  tally_weekday(t, date("02/29/24"), 80, true);  // Thursday
  // The rows start at Monday, while date_weekday gives Sunday as 0. Monday's 20 bytes stand at
  // index 0 and Sunday's 10 at index 6, so a plain weekday number must be shifted before it picks
  // a row.
  EXPECT_EQ(t.weekday_requests, (std::array<std::int64_t, 7>{1, 0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(t.weekday_bytes, (std::array<std::int64_t, 7>{20, 0, 0, 80, 0, 40, 10}));

  // A blank and a zero before the 9 give the same hour, so both entries land in row 9.
  tally_hour_of_day(t, stamp("Sun Jan 15  9:10:00 1995"), 5, true);
  tally_hour_of_day(t, stamp("Sun Jan 15 09:10:00 1995"), 5, true);
  tally_hour_of_day(t, stamp("Sun Jan 15 23:10:00 1995"), 7, true);
  EXPECT_EQ(t.hour_requests[9], 2);
  EXPECT_EQ(t.hour_bytes[9], 10);
  EXPECT_EQ(t.hour_requests[23], 1);
  // An hour that no day has is not counted, and nothing is written past
  // the rows.
  tally_hour_of_day(t, stamp("Sun Jan 15 99:10:00 1995"), 5, true);
  tally_hour_of_day(t, stamp("Sun Jan 15 24:10:00 1995"), 5, true);
  std::int64_t total = 0;
  for (std::int64_t n : t.hour_requests) total += n;
  EXPECT_EQ(total, 3);
}

TEST(PeriodBuckets, SummaryBytesNeedByteStatisticsButSeriesSumThemAnyway) {
  TimeSummaries t;
  // The last argument here says whether bytes are summed. The series tallies take their closing
  // flag in the same place, so the two are easily mixed up.
  tally_weekday(t, date("01/15/95"), 10, false);
  tally_hour_of_day(t, stamp("Sun Jan 15 09:10:00 1995"), 10, false);
  EXPECT_EQ(t.weekday_requests[6], 1);
  EXPECT_EQ(t.weekday_bytes[6], 0);
  EXPECT_EQ(t.hour_requests[9], 1);
  EXPECT_EQ(t.hour_bytes[9], 0);

  PeriodSeries s;
  tally_month(s, date("01/15/95"), 10, false);
  tally_month(s, {}, 0, true);
  EXPECT_EQ(s.buckets[1].bytes, 10);
}

// EntryTallies against the six tallies called one by one, over runs of
// one date and hour, changes of only the hour or only the date (to a date
// of the same week and month, and back to an earlier one), an hour no day
// has, and sums at their limit.
TEST(PeriodBuckets, EntryTalliesCountAsEachTallyInTurn) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // 01/15/96 has the same day of the year as 01/15/95, so a move between them keeps the daily key
  // while month and week change.
  const char* const dates[] = {"01/15/95", "01/16/95", "01/17/95", "02/01/95", "01/15/96"};
  // The first and last stamps give the same hour in different writing. The dates inside the stamps
  // often disagree with the date passed beside them, but both sides of the comparison get the same
  // pair.
  const char* const stamps[] = {"Sun Jan 15 09:10:00 1995", "Sun Jan 15 10:10:00 1995",
                                "Sun Jan 15 99:10:00 1995", "Sun Jan 15  9:59:59 1995"};
  // The seed is fixed, so a failure comes back on the next run. The generator runs on from one
  // mask to the next, so a mask tried alone would see other entries.
  std::minstd_rand random(7);
  const auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  // Seven switches make 128 combinations. Which bit sets which switch does not matter, since the
  // code below reads them back by name.
  for (unsigned mask = 0; mask < 128; ++mask) {
    const TallyOn on{{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0},
                     (mask & 16) != 0,
                     (mask & 32) != 0,
                     (mask & 64) != 0};
    TimeSeries one_by_one, together;
    // One object serves all 400 entries, so whatever it carries from one entry to the next is
    // tested too.
    EntryTallies tallies(on);
    std::size_t d = 0, t = 0;
    for (int i = 0; i < 400; ++i) {
      const unsigned r = below(10);
      // Eight draws in ten change neither date nor stamp, which makes the runs of equal entries; a
      // new pick may also return the old value.
      if (r == 0) d = below(std::size(dates));
      if (r == 1) t = below(std::size(stamps));
      const DateText day = date(dates[d]);
      const EntryTime time = stamp(stamps[t]);
      // About one entry in five brings kMax - 3 bytes, after which 3 more bytes in the same sum
      // reach the limit.
      const std::int64_t bytes = below(5) == 0 ? kMax - 3 : std::int64_t{below(1000)};
      if (on.series.monthly) tally_month(one_by_one.monthly, day, bytes, false);
      if (on.series.weekly) tally_week(one_by_one.weekly, day, bytes, false);
      if (on.weekday) tally_weekday(one_by_one.summaries, day, bytes, on.byte_statistics);
      if (on.series.daily) tally_day(one_by_one.daily, day, bytes, false);
      if (on.hour_of_day) tally_hour_of_day(one_by_one.summaries, time, bytes, on.byte_statistics);
      if (on.series.hourly) tally_hour(one_by_one.hourly, time, day, bytes, false);
      tallies.tally(together, time, day, bytes);
    }
    // Without closing, the last period of each series would have no value to compare.
    close_periods(one_by_one, on.series);
    close_periods(together, on.series);
    SCOPED_TRACE(mask);
    // A series that is off must stay empty on both sides. The maximum is compared on its own
    // because describe does not show it.
    for (PeriodSeries TimeSeries::*s :
         {&TimeSeries::monthly, &TimeSeries::weekly, &TimeSeries::daily, &TimeSeries::hourly}) {
      EXPECT_EQ(describe(together.*s), describe(one_by_one.*s));
      EXPECT_EQ((together.*s).maximum, (one_by_one.*s).maximum);
    }
    EXPECT_EQ(together.summaries.weekday_requests, one_by_one.summaries.weekday_requests);
    EXPECT_EQ(together.summaries.weekday_bytes, one_by_one.summaries.weekday_bytes);
    EXPECT_EQ(together.summaries.hour_requests, one_by_one.summaries.hour_requests);
    EXPECT_EQ(together.summaries.hour_bytes, one_by_one.summaries.hour_bytes);
  }
}

}  // namespace
}  // namespace tallyweb
