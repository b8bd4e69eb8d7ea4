// Helpers for the listing report tests: time counts for calendar dates, the
// captured output of one printer and the listing lines of a report.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "support/section_printers.h"
#include "time/calendar.h"

namespace tallyweb::testing {

// Six keys with (requests, day of July 1995 of the last access, bytes) whose
// orders the list report tests work out by hand from the tie-break rules.
struct Tally {
  const char* key;
  int requests;
  unsigned day;
  std::int64_t bytes;
};
inline constexpr Tally kTallies[] = {
    {"a", 3, 1, 500}, {"b", 3, 2, 100}, {"c", 1, 5, 500},
    {"d", 3, 2, 100}, {"e", 1, 5, 100}, {"f", 1, 2, 500},
};

// The program's time count of a local (here UTC) date and clock: days since
// 1970-01-01 plus one, times 86400, plus the seconds of the day.
inline TimeCount time_at(int year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
  using namespace std::chrono;
  const auto days =
      sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}}
          .time_since_epoch()
          .count();
  return (static_cast<TimeCount>(days) + 1) * 86400 + hour * 3600 + minute * 60;
}

// What `print` writes for `run`.
inline std::string capture(void (*print)(const RunContext&, std::FILE*), const RunContext& run) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  print(run, out);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// The lines after the ruler and the blank line that end a listing head.
inline std::vector<std::string> listing_lines(const std::string& report) {
  std::vector<std::string> lines;
  const std::size_t ruler = report.find("----------\n\n");
  if (ruler == std::string::npos) return lines;
  std::size_t at = ruler + 12;
  while (at < report.size()) {
    std::size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    lines.push_back(report.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The last field of each listing line (the host or the request).
inline std::vector<std::string> listed_keys(const std::string& report) {
  std::vector<std::string> keys;
  for (const std::string& line : listing_lines(report)) {
    const std::size_t colon = line.rfind(": ");
    keys.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
  }
  return keys;
}

}  // namespace tallyweb::testing
