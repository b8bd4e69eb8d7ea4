// The run's counts of requests and the stamps of its first and last entry.
#pragma once

#include <cstdint>

#include "time/entry_time.h"
#include "util/numbers.h"

namespace tallyweb {

struct RunTotals {
  std::int64_t html_requests = 0;
  std::int64_t script_requests = 0;
  std::int64_t other_requests = 0;
  std::int64_t malformed_requests = 0;
  std::int64_t requests_last_7_days = 0;
  std::int64_t total_bytes = 0;
  // Stamps of the first and the last accepted entry in log order.
  EntryTime first_time;
  EntryTime last_time;

  std::int64_t requests() const { return html_requests + script_requests + other_requests; }
  std::int64_t all_requests() const { return requests() + malformed_requests; }

  // Adds the totals of a later part of the same log: the first stamp stays
  // the earliest part's that has one, the last is the latest part's.
  void merge_later(const RunTotals& later) {
    const bool had_entries = requests() > 0;
    html_requests = saturating_add(html_requests, later.html_requests);
    script_requests = saturating_add(script_requests, later.script_requests);
    other_requests = saturating_add(other_requests, later.other_requests);
    malformed_requests = saturating_add(malformed_requests, later.malformed_requests);
    requests_last_7_days = saturating_add(requests_last_7_days, later.requests_last_7_days);
    total_bytes = saturating_add(total_bytes, later.total_bytes);
    if (later.requests() > 0) {
      if (!had_entries) first_time = later.first_time;
      last_time = later.last_time;
    }
  }
};

}  // namespace tallyweb
