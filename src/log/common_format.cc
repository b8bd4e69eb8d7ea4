#include "log/parsers.h"

namespace tallyweb {

bool parse_common_line(std::string_view, LogEntry&) { return false; }  // STUB

}  // namespace tallyweb
