#include "log/parsers.h"

namespace tallyweb {

bool parse_gn_line(std::string_view, LogEntry&) { return false; }      // STUB
bool parse_mac_line(std::string_view, LogEntry&) { return false; }     // STUB
bool parse_gopher_line(std::string_view, LogEntry&) { return false; }  // STUB

}  // namespace tallyweb
