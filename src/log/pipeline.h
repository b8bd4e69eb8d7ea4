// The reading phase: every line through the parser, the selections, the
// patterns and into the run totals and the stores.
#pragma once

#include <cstdint>
#include <cstdio>

#include "log/entry.h"

namespace tallyweb {

struct RunContext;
class ProgressMeter;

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
};

bool is_html_request(std::string_view request);
bool is_script_request(std::string_view request);

struct RunSettings;

// Whether a carriage return that is not followed by a newline ends a line:
// only in logs read with the MacHTTP parser, which wrote classic Mac OS
// line ends.
bool lone_cr_ends_lines(const RunSettings& settings);

// Reads `input` to its end. `progress` and `err` are used only when the
// meter is on. Returns 0, or the errno value of a read of the log that
// failed; the lines before the failure have been counted.
int read_log_entries(RunContext& run, std::FILE* input, const ProgressMeter* progress,
                     std::FILE* err);

}  // namespace tallyweb
