// Log lines for the tests that read a log through the program.
#pragma once

#include <string>

namespace tallyweb::testing {

// One common-format line: `host` asks for `request` on `date`
// ("01/Jul/1995:00:00:01") in `zone`, answered with `tail` (the status and
// the bytes).
inline std::string common_line(const std::string& host, const std::string& request,
                               const std::string& date = "01/Jul/1995:00:00:01",
                               const std::string& tail = "200 100",
                               const std::string& zone = "-0400") {
  return host + " - - [" + date + " " + zone + "] \"GET " + request + " HTTP/1.0\" " + tail + "\n";
}

}  // namespace tallyweb::testing
