/*
 * Groups log entries into runs of equal month, week, day or hour, and adds them to fixed rows by
 * weekday and hour of day. A series keeps the totals of its open period in its own fields while
 * entries arrive; a change of key pushes them out as a totals bucket, followed by a label bucket
 * for the next period. The last period therefore reaches the bucket list only through
 * close_periods, after the final entry. EntryTallies drives the tally functions for each entry and
 * takes a shorter path when date and hour repeat.
 */
#include "time/period_buckets.h"

#include <algorithm>
#include <cstring>

#include "util/numbers.h"

namespace tallyweb {

namespace {

std::int64_t or_unset(std::int64_t value) { return value < 0 ? -1 : value; }

// Starts a period in the list with a bucket that has a date but no totals; those follow in a
// separate bucket from append_open_totals.
void append_label(PeriodSeries& series, const DateText& date, int hour) {
  PeriodBucket& b = series.buckets.emplace_back();
  b.key = date;
  b.hour = hour < 0 ? -1 : hour;
}

// Label for a later hour of the same day: the key stays empty, which tells it from an hour that
// begins a day.
void append_hour_label(PeriodSeries& series, int hour) {
  series.buckets.emplace_back().hour = hour < 0 ? -1 : hour;
}

void open_period(PeriodSeries& series, std::int64_t key, std::int64_t bytes) {
  series.current_key = key;
  series.count = 1;
  series.byte_sum = bytes;
}

// One more entry in the open period.
void add_to_open(PeriodSeries& series, std::int64_t bytes) {
  series.count = saturating_add(series.count, 1);
  series.byte_sum = saturating_add(series.byte_sum, bytes);
}

// One more entry in the weekday row of the date seen last.
void add_to_weekday(TimeSummaries& summaries, std::int64_t bytes, bool byte_statistics) {
  const std::size_t row = summaries.memo_row;
  summaries.weekday_requests[row] = saturating_add(summaries.weekday_requests[row], 1);
  if (byte_statistics)
    summaries.weekday_bytes[row] = saturating_add(summaries.weekday_bytes[row], bytes);
}

// One step of the monthly, weekly and daily series: a new period starts
// whenever the entry's key differs from the previous entry's.
void tally_by_key(PeriodSeries& series, std::int64_t key, const DateText& date, std::int64_t bytes,
                  bool closing) {
  // Closing leaves started and the running totals as they are, so a second closing call would
  // append the same totals again.
  if (closing) {
    if (series.started) append_open_totals(series, -1);
    return;
  }
  if (!series.started) {
    append_label(series, date, -1);
    series.started = true;
    open_period(series, key, bytes);
  } else if (key != series.current_key) {
    append_open_totals(series, -1);
    append_label(series, date, -1);
    open_period(series, key, bytes);
  } else {
    add_to_open(series, bytes);
  }
}

int digit(const DateText& date, std::size_t position) { return date.text[position] - '0'; }

// 100 * month + two-digit year, from the digit characters of the text.
std::int64_t month_key(const DateText& date) {
  // 03/15/95 gives 0 + 300 + 90 + 5 = 395. The characters are not checked, so a garbled date still
  // yields a number, possibly a negative one.
  return 1000 * digit(date, 0) + 100 * digit(date, 1) + 10 * digit(date, 6) + digit(date, 7);
}

// The twelve text bytes fill one and a half words, and the zeroed rest keeps the second comparison
// defined. Bytes past length are compared too, so equal views with different leftovers count as
// different, which costs the callers only a recomputation.
bool same_date(const DateText& a, const DateText& b) {
  std::uint64_t x[2] = {}, y[2] = {};
  std::memcpy(x, a.text.data(), 12);
  std::memcpy(y, b.text.data(), 12);
  return a.length == b.length && x[0] == y[0] && x[1] == y[1];
}

// The memo does not record which key function filled it, so one series must always be used with
// the same one.
template <class Key>
std::int64_t memo_key(PeriodSeries& series, const DateText& date, Key key) {
  if (!series.memo_set || !same_date(series.memo_date, date)) {
    series.memo_date = date;
    series.memo_key = key(date);
    series.memo_set = true;
  }
  return series.memo_key;
}

}  // namespace

void append_open_totals(PeriodSeries& series, std::int64_t day_total) {
  PeriodBucket& b = series.buckets.emplace_back();
  b.requests = or_unset(series.count);
  b.bytes = or_unset(series.byte_sum);
  b.day_total = or_unset(day_total);
  // One maximum covers both request counts and byte sums; day totals are left out.
  series.maximum = std::max({series.maximum, series.count, series.byte_sum});
}

std::int64_t period_key(PeriodKind kind, const DateText& date) {
  switch (kind) {
    case PeriodKind::kMonth: return month_key(date);
    case PeriodKind::kWeek: return date_week_key(date);
    case PeriodKind::kDay:
    case PeriodKind::kHour: return date_day_of_year(date);
  }
  return 0;
}

void tally_month(PeriodSeries& series, const DateText& date, std::int64_t bytes, bool closing) {
  tally_by_key(series, closing ? 0 : month_key(date), date, bytes, closing);
}

void tally_week(PeriodSeries& series, const DateText& date, std::int64_t bytes, bool closing) {
  tally_by_key(series, closing ? 0 : memo_key(series, date, date_week_key), date, bytes, closing);
}

void tally_day(PeriodSeries& series, const DateText& date, std::int64_t bytes, bool closing) {
  tally_by_key(series, closing ? 0 : memo_key(series, date, date_day_of_year), date, bytes,
               closing);
}

void tally_hour(PeriodSeries& series, const EntryTime& time, const DateText& date,
                std::int64_t bytes, bool closing) {
  if (closing) {
    if (series.started) append_open_totals(series, series.day_total);
    return;
  }
  const std::int64_t day = memo_key(series, date, date_day_of_year);
  const int hour = entry_hour(time);
  if (!series.started) {
    append_label(series, date, hour);
    series.started = true;
  } else if (day != series.current_key) {
    append_open_totals(series, series.day_total);
    append_label(series, date, hour);
  } else if (hour != series.current_hour) {
    // Still the same day, so its total stays unset here and goes on growing in series.day_total.
    // With hours 9, 9, 10 and then a new day, the totals for hour 9 have requests 2 and day_total
    // -1, those for hour 10 requests 1 and day_total 3.
    append_open_totals(series, -1);
    append_hour_label(series, hour);
    series.current_hour = hour;
    series.count = 1;
    series.byte_sum = bytes;
    series.day_total = saturating_add(series.day_total, 1);
    return;
  } else {
    add_to_open(series, bytes);
    series.day_total = saturating_add(series.day_total, 1);
    return;
  }
  // Only the first entry and a new day get here; both restart the day's count with this entry.
  open_period(series, day, bytes);
  series.current_hour = hour;
  series.day_total = 1;
}

void tally_weekday(TimeSummaries& summaries, const DateText& date, std::int64_t bytes,
                   bool byte_statistics) {
  if (!summaries.memo_set || !same_date(summaries.memo_date, date)) {
    const int w = date_weekday(date);
    // date_weekday has Sunday as 0 while the rows start at Monday: Sunday goes to row 6, Wednesday
    // (3) to row 2.
    summaries.memo_row = w == 0 ? 6 : static_cast<std::size_t>(w - 1);
    summaries.memo_date = date;
    summaries.memo_set = true;
  }
  add_to_weekday(summaries, bytes, byte_statistics);
}

void tally_hour_of_day(TimeSummaries& summaries, const EntryTime& time, std::int64_t bytes,
                       bool byte_statistics) {
  const int hour = entry_hour(time);
  // A garbled stamp can carry an hour up to 99; it has no row to go into.
  if (hour < 0 || hour > 23) return;
  const std::size_t h = static_cast<std::size_t>(hour);
  summaries.hour_requests[h] = saturating_add(summaries.hour_requests[h], 1);
  if (byte_statistics) summaries.hour_bytes[h] = saturating_add(summaries.hour_bytes[h], bytes);
}

void EntryTallies::tally(TimeSeries& series, const EntryTime& time, const DateText& date,
                         std::int64_t bytes) {
  if (!any_) return;
  const int hour = entry_hour(time);
  // The shortcut holds only while the caller keeps passing the same series, which nothing here
  // checks.
  if (repeat_ && hour == last_hour_ && same_date(date, last_date_)) {
    // Every series has the period of the entry before open, and the
    // summaries its rows.
    if (on_.series.monthly) add_to_open(series.monthly, bytes);
    if (on_.series.weekly) add_to_open(series.weekly, bytes);
    if (on_.series.daily) add_to_open(series.daily, bytes);
    if (on_.series.hourly) {
      add_to_open(series.hourly, bytes);
      series.hourly.day_total = saturating_add(series.hourly.day_total, 1);
    }
    if (on_.weekday) add_to_weekday(series.summaries, bytes, on_.byte_statistics);
    if (on_.hour_of_day) tally_hour_of_day(series.summaries, time, bytes, on_.byte_statistics);
    return;
  }
  if (on_.series.monthly) tally_month(series.monthly, date, bytes, false);
  if (on_.series.weekly) tally_week(series.weekly, date, bytes, false);
  if (on_.weekday) tally_weekday(series.summaries, date, bytes, on_.byte_statistics);
  if (on_.series.daily) tally_day(series.daily, date, bytes, false);
  if (on_.hour_of_day) tally_hour_of_day(series.summaries, time, bytes, on_.byte_statistics);
  if (on_.series.hourly) tally_hour(series.hourly, time, date, bytes, false);
  repeat_ = true;
  last_date_ = date;
  last_hour_ = hour;
}

void close_periods(TimeSeries& series, const SeriesOn& on) {
  // The empty date and stamp are never read: closing returns before a key is worked out.
  if (on.monthly) tally_month(series.monthly, {}, 0, true);
  if (on.weekly) tally_week(series.weekly, {}, 0, true);
  if (on.daily) tally_day(series.daily, {}, 0, true);
  if (on.hourly) tally_hour(series.hourly, EntryTime{}, {}, 0, true);
}

}  // namespace tallyweb
