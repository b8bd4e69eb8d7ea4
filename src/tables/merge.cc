#include "tables/merge.h"

#include <algorithm>

#include "time/calendar.h"
#include "util/numbers.h"

namespace tallyweb {

namespace {

// Adds requests and bytes to the open period of `into`.
void add_to_open(PeriodSeries& into, std::int64_t requests, std::int64_t bytes) {
  into.count = saturating_add(into.count, requests);
  into.byte_sum = saturating_add(into.byte_sum, bytes);
}

void take_open_state(PeriodSeries& into, const PeriodSeries& later) {
  into.current_key = later.current_key;
  into.current_hour = later.current_hour;
  into.count = later.count;
  into.byte_sum = later.byte_sum;
  into.day_total = later.day_total;
  into.maximum = std::max(into.maximum, later.maximum);
}

void take_memo(PeriodSeries& into, const PeriodSeries& later) {
  if (!later.memo_set) return;
  into.memo_date = later.memo_date;
  into.memo_key = later.memo_key;
  into.memo_set = true;
}

// A monthly, weekly or daily series: the later part's first period is the
// earlier part's open one when their keys are equal.
void join_by_key(PeriodSeries& into, const PeriodSeries& later, PeriodKind kind) {
  const std::int64_t first_key = period_key(kind, *later.buckets.front().key);
  std::size_t from = 0;
  if (first_key == into.current_key) {
    if (later.buckets.size() == 1) {  // the later part never left the period
      add_to_open(into, later.count, later.byte_sum);
      take_memo(into, later);
      return;
    }
    const PeriodBucket& first = later.buckets[1];
    add_to_open(into, first.requests, first.bytes);
    from = 2;
  }
  append_open_totals(into, -1);
  into.buckets.insert(into.buckets.end(), later.buckets.begin() + static_cast<std::ptrdiff_t>(from),
                      later.buckets.end());
  take_open_state(into, later);
  take_memo(into, later);
}

// The hourly series: a day open at the end of the earlier part runs on
// when the later part starts on the same day key, and so does its open
// hour when the hour is the same. The day's total, written with the
// closing of its last hour, then counts the entries of both parts.
void join_hourly(PeriodSeries& into, const PeriodSeries& later) {
  const PeriodBucket& label = later.buckets.front();
  const std::int64_t first_day = period_key(PeriodKind::kHour, *label.key);
  if (first_day != into.current_key) {
    append_open_totals(into, into.day_total);
    into.buckets.insert(into.buckets.end(), later.buckets.begin(), later.buckets.end());
    take_open_state(into, later);
    take_memo(into, later);
    return;
  }
  const std::int64_t earlier_day = into.day_total;
  bool day_closed = false;
  auto shifted = [&](PeriodBucket b) {
    if (!day_closed && b.day_total >= 0) {
      b.day_total = saturating_add(b.day_total, earlier_day);
      day_closed = true;
    }
    return b;
  };
  std::size_t from = 1;
  if (label.hour == into.current_hour) {
    if (later.buckets.size() == 1) {  // the later part never left the hour
      add_to_open(into, later.count, later.byte_sum);
      into.day_total = saturating_add(into.day_total, later.day_total);
      take_memo(into, later);
      return;
    }
    const PeriodBucket& first = later.buckets[1];
    add_to_open(into, first.requests, first.bytes);
    append_open_totals(into, -1);
    into.buckets.back().day_total = shifted(first).day_total;
    from = 2;
  } else {
    append_open_totals(into, -1);
    into.buckets.emplace_back().hour = label.hour;  // an hour of the same day
  }
  for (std::size_t i = from; i < later.buckets.size(); ++i)
    into.buckets.push_back(shifted(later.buckets[i]));
  take_open_state(into, later);
  if (!day_closed) into.day_total = saturating_add(into.day_total, earlier_day);
  take_memo(into, later);
}

template <std::size_t N>
void add_rows(std::array<std::int64_t, N>& into, const std::array<std::int64_t, N>& later) {
  for (std::size_t i = 0; i < N; ++i) into[i] = saturating_add(into[i], later[i]);
}

}  // namespace

void merge_later(RunTotals& into, const RunTotals& later) {
  if (later.requests() > 0) {
    if (into.requests() == 0) {
      into.first_time = later.first_time;
      into.last_time = later.last_time;
    } else {
      if (entry_time_count(later.first_time) < entry_time_count(into.first_time))
        into.first_time = later.first_time;
      if (entry_time_count(later.last_time) >= entry_time_count(into.last_time))
        into.last_time = later.last_time;
    }
  }
  into.html_requests = saturating_add(into.html_requests, later.html_requests);
  into.script_requests = saturating_add(into.script_requests, later.script_requests);
  into.other_requests = saturating_add(into.other_requests, later.other_requests);
  into.malformed_requests = saturating_add(into.malformed_requests, later.malformed_requests);
  for (std::size_t c = 0; c < into.refused.size(); ++c)
    into.refused[c] = saturating_add(into.refused[c], later.refused[c]);
  into.requests_last_7_days = saturating_add(into.requests_last_7_days, later.requests_last_7_days);
  into.total_bytes = saturating_add(into.total_bytes, later.total_bytes);
  into.days.merge_later(later.days);
  if (!later.visitors.empty()) into.visitors.merge(later.visitors);
}

void merge_later(PeriodSeries& into, const PeriodSeries& later, PeriodKind kind) {
  if (!later.started) return;
  if (!into.started) {
    into = later;
    return;
  }
  if (kind == PeriodKind::kHour) {
    join_hourly(into, later);
  } else {
    join_by_key(into, later, kind);
  }
}

void merge_later(TimeSummaries& into, const TimeSummaries& later) {
  add_rows(into.weekday_requests, later.weekday_requests);
  add_rows(into.weekday_bytes, later.weekday_bytes);
  add_rows(into.hour_requests, later.hour_requests);
  add_rows(into.hour_bytes, later.hour_bytes);
  if (later.memo_set) {
    into.memo_date = later.memo_date;
    into.memo_row = later.memo_row;
    into.memo_set = true;
  }
}

void merge_later(TimeSeries& into, const TimeSeries& later) {
  merge_later(into.monthly, later.monthly, PeriodKind::kMonth);
  merge_later(into.weekly, later.weekly, PeriodKind::kWeek);
  merge_later(into.daily, later.daily, PeriodKind::kDay);
  merge_later(into.hourly, later.hourly, PeriodKind::kHour);
  merge_later(into.summaries, later.summaries);
}

void merge_later(TextList& into, const TextList& later) {
  for (const std::string_view text : later) into.append(text);
}

}  // namespace tallyweb
