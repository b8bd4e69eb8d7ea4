// Helpers for the listing report tests: time counts for calendar dates, a
// frame to print a section into, and the listing lines of a report.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/frame.h"
#include "support/capture.h"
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

// A frame whose covers block reads 07/01/95 to 07/03/95 (3 days).
inline ReportFrame july_frame() {
  ReportFrame frame;
  frame.first.assign("Sat Jul 01 00:00:01 1995");
  frame.last.assign("Mon Jul 03 23:59:59 1995");
  return frame;
}

// What `print` writes when handed `frame` on a fresh stream.
template <class Print>
std::string print_section(ReportFrame frame, Print print) {
  return capture([&](std::FILE* out) {
    frame.out = out;
    print(std::as_const(frame));
  });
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
