// The combined log format: the common logfile format followed by any number
// of quoted fields, of which the first two are the referring page and the
// user agent:
//   host ident user [01/Jul/1995:00:00:01 -0400] "GET /p HTTP/1.0" 200 6245 "referrer" "agent" ...
#pragma once

#include <cstdint>
#include <string_view>

#include "parse/entry.h"

namespace tallyweb {

// What a combined line carries beyond a common-format entry. The views
// point into the line and are valid as long as it.
struct CombinedFields {
  // The first and second quoted fields after the byte count, without their
  // quotes and with escapes as the server wrote them (\" and \\ stay two
  // characters). Empty when the line has fewer fields; a logged "-" is "-".
  std::string_view referrer;
  std::string_view agent;
  // How many quoted fields follow the byte count.
  int extra_fields = 0;
  // True when the line is well formed in every field, the status aside: the
  // parser accepted it (a 2xx status, or "-"), or it refused it only for a
  // status of 100 to 599 outside 200-299. Then `status` and `bytes` hold
  // the line's status (0 for "-") and byte count, and the entry's host,
  // time and request are written as for an accepted line.
  bool status_well_formed = false;
  int status = 0;
  std::int64_t bytes = 0;
};

// Parses a combined line. The common part (everything before the first
// quoted field after the request) is judged by exactly the rules of
// parse_common_line, so a 2xx status counts and any other is malformed; a
// line with no quoted field after the request is a common-format line and
// reads exactly as under the common format. After the byte count there may
// only be quoted fields, each separated from the one before by blanks or
// tabs; a field that is not closed (a cut line), or unquoted text among them,
// makes the line malformed. Inside a quoted field (and the request) \" and
// \\ are escapes, as servers write them.
//
// A virtual host written before the client ("example.com:443 1.2.3.4 - -
// [...]") is not taken apart: the first word is the host, as in the common
// format.
//
// `fields` is written whenever the line gets as far as its fields, and must
// be ignored unless the return is true or fields.status_well_formed is.
bool parse_combined_line(std::string_view line, LogEntry& entry, CombinedFields& fields);

// The same as a LogParser, for the parser table (the fields are dropped).
bool parse_combined_entry(std::string_view line, LogEntry& entry);

}  // namespace tallyweb
