#include "tables/time_merge.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tables/merge.h"
#include "time/calendar.h"
#include "util/numbers.h"

namespace tallyweb {

namespace {

// One period of a series: its key, the date of its first entry (the label
// a report shows), its hour in the hourly series, and its totals.
struct Period {
  std::int64_t key = 0;  // period_key, or the day number for days and hours
  std::int64_t day = 0;  // the day number of `label`, for the order
  DateText label;
  int hour = -1;
  std::int64_t requests = 0;
  std::int64_t bytes = 0;
};

std::int64_t count_of(std::int64_t value) { return std::max<std::int64_t>(value, 0); }

// The periods of a monthly, weekly or daily series in the order counted,
// the open one last. False when the buckets are not as counting leaves
// them.
bool key_periods(const PeriodSeries& s, PeriodKind kind, std::vector<Period>& out) {
  if (!s.started) return true;
  const std::size_t n = s.buckets.size();
  for (std::size_t i = 0; i < n; i += 2) {
    const PeriodBucket& label = s.buckets[i];
    if (!label.key) return false;
    Period& p = out.emplace_back();
    p.label = *label.key;
    p.day = date_day(p.label);
    p.key = kind == PeriodKind::kDay ? p.day : period_key(kind, p.label);
    const bool open = i + 1 == n;
    p.requests = count_of(open ? s.count : s.buckets[i + 1].requests);
    p.bytes = count_of(open ? s.byte_sum : s.buckets[i + 1].bytes);
  }
  return true;
}

// The hours of the hourly series in the order counted, the open one last.
bool hour_periods(const PeriodSeries& s, std::vector<Period>& out) {
  if (!s.started) return true;
  bool waiting = false;  // a label read, its totals not yet
  Period at;
  for (const PeriodBucket& b : s.buckets) {
    if (b.key) {  // the first hour of a day
      if (waiting) return false;
      at.label = *b.key;
      at.day = date_day(at.label);
      at.key = at.day;
      at.hour = b.hour;
      waiting = true;
    } else if (b.requests < 0) {  // a further hour of the day
      if (waiting || out.empty()) return false;
      at.hour = b.hour;
      waiting = true;
    } else {
      if (!waiting) return false;
      at.requests = b.requests;
      at.bytes = count_of(b.bytes);
      out.push_back(at);
      waiting = false;
    }
  }
  if (!waiting) return false;
  at.requests = count_of(s.count);
  at.bytes = count_of(s.byte_sum);
  out.push_back(at);
  return true;
}

bool before(const Period& a, const Period& b) {
  return a.day != b.day ? a.day < b.day : a.hour < b.hour;
}

bool same(const Period& a, const Period& b, bool hourly) {
  return a.key == b.key && (!hourly || a.hour == b.hour);
}

// Whether each period comes after the one before it in time.
bool in_time_order(const std::vector<Period>& periods, bool hourly) {
  for (std::size_t i = 1; i < periods.size(); ++i)
    if (same(periods[i - 1], periods[i], hourly) || !before(periods[i - 1], periods[i]))
      return false;
  return true;
}

// Both lists in time order, periods of the same key added together.
std::vector<Period> merged(const std::vector<Period>& a, const std::vector<Period>& b,
                           bool hourly) {
  std::vector<Period> out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && same(a[i], b[j], hourly)) {
      Period p = before(b[j], a[i]) ? b[j] : a[i];  // the earlier label
      p.requests = saturating_add(a[i].requests, b[j].requests);
      p.bytes = saturating_add(a[i].bytes, b[j].bytes);
      out.push_back(p);
      ++i, ++j;
    } else if (j == b.size() || (i < a.size() && before(a[i], b[j]))) {
      out.push_back(a[i++]);
    } else {
      out.push_back(b[j++]);
    }
  }
  return out;
}

void append_totals(PeriodSeries& s, const Period& p, std::int64_t day_total) {
  PeriodBucket& b = s.buckets.emplace_back();
  b.requests = p.requests;
  b.bytes = p.bytes;
  b.day_total = day_total;
  s.maximum = std::max({s.maximum, p.requests, p.bytes});
}

// The series as counting its periods in order leaves it: every period
// closed but the last, which is open.
void rebuild_by_key(PeriodSeries& s, const std::vector<Period>& periods, PeriodKind kind) {
  s.buckets.clear();
  s.maximum = 0;
  s.started = !periods.empty();
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const Period& p = periods[i];
    PeriodBucket& label = s.buckets.emplace_back();
    label.key = p.label;
    if (i + 1 < periods.size()) {
      append_totals(s, p, -1);
    } else {
      s.current_key = period_key(kind, p.label);
      s.count = p.requests;
      s.byte_sum = p.bytes;
    }
  }
}

void rebuild_hourly(PeriodSeries& s, const std::vector<Period>& periods) {
  s.buckets.clear();
  s.maximum = 0;
  s.started = !periods.empty();
  std::int64_t day_total = 0;
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const Period& p = periods[i];
    if (i == 0 || p.day != periods[i - 1].day) {
      if (i > 0) append_totals(s, periods[i - 1], day_total);
      PeriodBucket& label = s.buckets.emplace_back();
      label.key = p.label;
      label.hour = p.hour;
      day_total = p.requests;
    } else {
      append_totals(s, periods[i - 1], -1);
      s.buckets.emplace_back().hour = p.hour;
      day_total = saturating_add(day_total, p.requests);
    }
  }
  if (!periods.empty()) {
    const Period& last = periods.back();
    s.current_key = period_key(PeriodKind::kHour, last.label);
    s.current_hour = last.hour;
    s.count = last.requests;
    s.byte_sum = last.bytes;
    s.day_total = day_total;
  }
}

struct SeriesPlace {
  PeriodSeries TimeSeries::*series;
  PeriodKind kind;
};
constexpr SeriesPlace kSeries[] = {{&TimeSeries::monthly, PeriodKind::kMonth},
                                   {&TimeSeries::weekly, PeriodKind::kWeek},
                                   {&TimeSeries::daily, PeriodKind::kDay},
                                   {&TimeSeries::hourly, PeriodKind::kHour}};

}  // namespace

bool merge_by_time(TimeSeries& into, const TimeSeries& other) {
  std::vector<Period> merged_series[4];
  for (std::size_t k = 0; k < 4; ++k) {
    const auto [series, kind] = kSeries[k];
    const bool hourly = kind == PeriodKind::kHour;
    std::vector<Period> a, b;
    const bool read =
        hourly ? hour_periods(into.*series, a) && hour_periods(other.*series, b)
               : key_periods(into.*series, kind, a) && key_periods(other.*series, kind, b);
    if (!read || !in_time_order(a, hourly) || !in_time_order(b, hourly)) return false;
    merged_series[k] = merged(a, b, hourly);
  }
  for (std::size_t k = 0; k < 4; ++k) {
    const auto [series, kind] = kSeries[k];
    if (!(into.*series).started && !(other.*series).started) continue;
    if (kind == PeriodKind::kHour) {
      rebuild_hourly(into.*series, merged_series[k]);
    } else {
      rebuild_by_key(into.*series, merged_series[k], kind);
    }
  }
  merge_later(into.summaries, other.summaries);
  return true;
}

}  // namespace tallyweb
