#include "time/period_buckets.h"

#include <algorithm>
#include <cstring>

#include "util/numbers.h"

namespace tallyweb {

namespace {

std::int64_t or_unset(std::int64_t value) { return value < 0 ? -1 : value; }

void append_label(PeriodSeries& series, const DateText& date, int hour) {
  PeriodBucket& b = series.buckets.emplace_back();
  b.key = date;
  b.hour = hour < 0 ? -1 : hour;
}

void append_hour_label(PeriodSeries& series, int hour) {
  series.buckets.emplace_back().hour = hour < 0 ? -1 : hour;
}

// The totals of the open period; `day_total` is -1 except for the last hour
// of a day in the hourly series.
void append_value(PeriodSeries& series, std::int64_t day_total) {
  PeriodBucket& b = series.buckets.emplace_back();
  b.requests = or_unset(series.count);
  b.bytes = or_unset(series.byte_sum);
  b.day_total = or_unset(day_total);
  series.maximum = std::max({series.maximum, series.count, series.byte_sum});
}

void open_period(PeriodSeries& series, std::int64_t key, std::int64_t bytes) {
  series.current_key = key;
  series.count = 1;
  series.byte_sum = bytes;
}

// One step of the monthly, weekly and daily series: a new period starts
// whenever the entry's key differs from the previous entry's.
void tally_by_key(PeriodSeries& series, std::int64_t key, const DateText& date, std::int64_t bytes,
                  bool closing) {
  if (closing) {
    if (series.started) append_value(series, -1);
    return;
  }
  if (!series.started) {
    append_label(series, date, -1);
    series.started = true;
    series.first_key = key;
    open_period(series, key, bytes);
  } else if (key != series.current_key) {
    append_value(series, -1);
    append_label(series, date, -1);
    open_period(series, key, bytes);
  } else {
    series.count = saturating_add(series.count, 1);
    series.byte_sum = saturating_add(series.byte_sum, bytes);
  }
}

int digit(const DateText& date, std::size_t position) { return date.text[position] - '0'; }

// 100 * month + two-digit year, from the digit characters of the text.
std::int64_t month_key(const DateText& date) {
  return 1000 * digit(date, 0) + 100 * digit(date, 1) + 10 * digit(date, 6) + digit(date, 7);
}

bool same_date(const DateText& a, const DateText& b) {
  std::uint64_t x[2] = {}, y[2] = {};
  std::memcpy(x, a.text.data(), 12);
  std::memcpy(y, b.text.data(), 12);
  return a.length == b.length && x[0] == y[0] && x[1] == y[1];
}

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
    if (series.started) append_value(series, series.day_total);
    return;
  }
  const std::int64_t day = memo_key(series, date, date_day_of_year);
  const int hour = entry_hour(time);
  if (!series.started) {
    append_label(series, date, hour);
    series.started = true;
    series.first_key = day;
  } else if (day != series.current_key) {
    append_value(series, series.day_total);
    append_label(series, date, hour);
  } else if (hour != series.current_hour) {
    append_value(series, -1);
    append_hour_label(series, hour);
    series.current_hour = hour;
    series.count = 1;
    series.byte_sum = bytes;
    series.day_total = saturating_add(series.day_total, 1);
    return;
  } else {
    series.count = saturating_add(series.count, 1);
    series.byte_sum = saturating_add(series.byte_sum, bytes);
    series.day_total = saturating_add(series.day_total, 1);
    return;
  }
  open_period(series, day, bytes);
  series.current_hour = hour;
  series.day_total = 1;
}

void tally_weekday(TimeSummaries& summaries, const DateText& date, std::int64_t bytes,
                   bool byte_statistics) {
  if (!summaries.memo_set || !same_date(summaries.memo_date, date)) {
    const int w = date_weekday(date);
    summaries.memo_row = w == 0 ? 6 : static_cast<std::size_t>(w - 1);
    summaries.memo_date = date;
    summaries.memo_set = true;
  }
  const std::size_t index = summaries.memo_row;
  summaries.weekday_requests[index] = saturating_add(summaries.weekday_requests[index], 1);
  if (byte_statistics)
    summaries.weekday_bytes[index] = saturating_add(summaries.weekday_bytes[index], bytes);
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

namespace {

bool is_value(const PeriodBucket& b) { return b.requests >= 0 || b.bytes >= 0; }

// Joins `later`'s first period (its first value bucket, or its open one)
// to `earlier`'s open period.
void join_first_period(PeriodSeries& earlier, const PeriodSeries& later, std::size_t& next) {
  if (later.buckets.size() == 1) {
    earlier.count = saturating_add(earlier.count, later.count);
    earlier.byte_sum = saturating_add(earlier.byte_sum, later.byte_sum);
    next = 1;
    return;
  }
  const PeriodBucket& first = later.buckets[1];
  earlier.count = saturating_add(earlier.count, std::max<std::int64_t>(first.requests, 0));
  earlier.byte_sum = saturating_add(earlier.byte_sum, std::max<std::int64_t>(first.bytes, 0));
  next = 2;
}

}  // namespace

void merge_later_series(PeriodSeries& earlier, const PeriodSeries& later, bool hourly) {
  if (!later.started) return;
  if (!earlier.started) {
    earlier = later;
    return;
  }
  const bool same_period = later.first_key == earlier.current_key;
  std::size_t next = 0;  // the first of `later`'s buckets still to copy
  // The day total of the earlier part's open day goes on in the later part
  // while that part's first day lasts.
  std::int64_t day_carry = 0;
  if (!hourly) {
    if (same_period) {
      join_first_period(earlier, later, next);
      if (next == 1) {
        earlier.memo_set = false;
        return;
      }
      append_value(earlier, -1);
    } else {
      append_value(earlier, -1);
    }
  } else if (!same_period) {
    append_value(earlier, earlier.day_total);
  } else {
    day_carry = earlier.day_total;
    const int first_hour = later.buckets[0].hour;
    if (first_hour == earlier.current_hour) {
      const std::size_t size = later.buckets.size();
      join_first_period(earlier, later, next);
      if (next == 1) {
        earlier.day_total = saturating_add(earlier.day_total, later.day_total);
        earlier.memo_set = false;
        return;
      }
      const PeriodBucket& first = later.buckets[1];
      append_value(earlier, first.day_total < 0 ? -1 : saturating_add(first.day_total, day_carry));
      if (first.day_total >= 0) day_carry = 0;
      (void)size;
    } else {
      append_value(earlier, -1);
      append_hour_label(earlier, first_hour);
      next = 1;
    }
  }
  for (std::size_t i = next; i < later.buckets.size(); ++i) {
    PeriodBucket b = later.buckets[i];
    if (day_carry != 0 && is_value(b) && b.day_total >= 0) {
      b.day_total = saturating_add(b.day_total, day_carry);
      day_carry = 0;
    }
    earlier.buckets.push_back(b);
  }
  earlier.current_key = later.current_key;
  earlier.current_hour = later.current_hour;
  earlier.count = later.count;
  earlier.byte_sum = later.byte_sum;
  earlier.day_total = saturating_add(later.day_total, day_carry);
  earlier.maximum = std::max(earlier.maximum, later.maximum);
  earlier.memo_set = false;
}

void merge_later_summaries(TimeSummaries& earlier, const TimeSummaries& later) {
  for (std::size_t i = 0; i < 7; ++i) {
    earlier.weekday_requests[i] =
        saturating_add(earlier.weekday_requests[i], later.weekday_requests[i]);
    earlier.weekday_bytes[i] = saturating_add(earlier.weekday_bytes[i], later.weekday_bytes[i]);
  }
  for (std::size_t i = 0; i < 24; ++i) {
    earlier.hour_requests[i] = saturating_add(earlier.hour_requests[i], later.hour_requests[i]);
    earlier.hour_bytes[i] = saturating_add(earlier.hour_bytes[i], later.hour_bytes[i]);
  }
  earlier.memo_set = false;
}

void close_periods(TimeSeries& series, const SeriesOn& on) {
  if (on.monthly) tally_month(series.monthly, {}, 0, true);
  if (on.weekly) tally_week(series.weekly, {}, 0, true);
  if (on.daily) tally_day(series.daily, {}, 0, true);
  if (on.hourly) tally_hour(series.hourly, EntryTime{}, {}, 0, true);
}

}  // namespace tallyweb
