/*
 * Three line parsers that refuse every line and leave the entry as it was.
 */
#include "log/parsers.h"

namespace tallyweb {

bool parse_ncsa_line(std::string_view, LogEntry&) { return false; }    // STUB
bool parse_plexus_line(std::string_view, LogEntry&) { return false; }  // STUB
bool parse_cern_line(std::string_view, LogEntry&) { return false; }    // STUB

}  // namespace tallyweb
