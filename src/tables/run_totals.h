// The run's counts of requests and the stamps of its earliest and latest
// entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tables/visitor_set.h"
#include "time/calendar.h"
#include "time/entry_time.h"
#include "util/numbers.h"

namespace tallyweb {

// Accepted entries by the day number of their date: what the requests of
// the last seven days are of any later day. Entries come in runs of one
// date, so a day is looked up only when it changes.
class DayCounts {
 public:
  void add(std::int32_t day) {
    if (!last_set_ || day != last_day_) find(day);
    ++counts_[last_].second;
  }
  // `n` more entries of `day` (stopping at the largest count).
  void add(std::int32_t day, std::int64_t n) {
    find(day);
    counts_[last_].second = saturating_add(counts_[last_].second, n);
  }
  void merge_later(const DayCounts& later) {
    for (const auto& [day, n] : later.counts_) add(day, n);
  }
  // The entries of the last seven days of `today` (a day number).
  std::int64_t within_last_week(std::int64_t today) const {
    std::int64_t sum = 0;
    for (const auto& [day, n] : counts_)
      if (day != kNoDay && day_within_last_week(day, today)) sum = saturating_add(sum, n);
    return sum;
  }
  // Day and count, in the order the days first came.
  const std::vector<std::pair<std::int32_t, std::int64_t>>& days() const { return counts_; }

 private:
  void find(std::int32_t day) {
    const auto [at, added] = index_.try_emplace(day, counts_.size());
    if (added) counts_.emplace_back(day, 0);
    last_ = at->second;
    last_day_ = day;
    last_set_ = true;
  }
  std::vector<std::pair<std::int32_t, std::int64_t>> counts_;
  std::unordered_map<std::int32_t, std::size_t> index_;
  std::size_t last_ = 0;
  std::int32_t last_day_ = 0;
  bool last_set_ = false;
};

// The place in RunTotals::refused of a status of 100 to 599 outside
// 200-299, or -1.
constexpr int refused_class(int status) {
  if (status < 100 || status > 599 || (status >= 200 && status <= 299)) return -1;
  const int hundreds = status / 100;
  return hundreds == 1 ? 0 : hundreds - 2;
}

struct RunTotals {
  std::int64_t html_requests = 0;
  std::int64_t script_requests = 0;
  std::int64_t other_requests = 0;
  std::int64_t malformed_requests = 0;
  // The malformed lines of a format with a status that were read whole but
  // answered with a status outside 200-299: by class, 1xx, 3xx, 4xx and
  // 5xx (see refused_class). The other malformed lines could not be read.
  std::array<std::int64_t, 4> refused{};
  // The visitors (one address with one agent on one day) of the lines read
  // whole, whatever their status, when they are counted (-vi).
  VisitorSet visitors;
  std::int64_t requests_last_7_days = 0;
  std::int64_t total_bytes = 0;
  DayCounts days;
  // Stamps of the earliest and the latest accepted entry, wherever they
  // stand in the log (a log written newest first covers the same span as
  // one in time order). Of entries of the same time, the first in log order
  // is the earliest and the last in log order the latest.
  EntryTime first_time;
  EntryTime last_time;

  std::int64_t requests() const {
    return saturating_add(saturating_add(html_requests, script_requests), other_requests);
  }
  std::int64_t all_requests() const { return saturating_add(requests(), malformed_requests); }
  // The malformed lines that could not be read.
  std::int64_t unreadable() const {
    std::int64_t n = malformed_requests;
    for (const std::int64_t r : refused) n -= r;
    return n < 0 ? 0 : n;
  }
};

}  // namespace tallyweb
