// The parsers of the seven log formats, and the choice of one by server type.
#pragma once

#include <string_view>

#include "parse/entry.h"

namespace tallyweb {

bool parse_common_line(std::string_view line, LogEntry& entry);  // -M
// The common format read by its rules alone, without the shortcut
// parse_common_line takes on lines of the usual shape; the two give the
// same entries.
bool parse_common_line_by_rules(std::string_view line, LogEntry& entry);
bool parse_ncsa_line(std::string_view line, LogEntry& entry);    // default, -N
bool parse_plexus_line(std::string_view line, LogEntry& entry);  // -P
bool parse_cern_line(std::string_view line, LogEntry& entry);    // -C
bool parse_gn_line(std::string_view line, LogEntry& entry);      // -G
bool parse_mac_line(std::string_view line, LogEntry& entry);     // -A
bool parse_gopher_line(std::string_view line, LogEntry& entry);  // -O

struct ServerFormat {
  std::string_view server_type;  // "CERN", "NCSA", "PLEXUS", "GN", "MAC", "GOPHER"
  LogParser parser;
  std::string_view doc_link;
};

// The row of the server type (the NCSA row for an unknown word); with
// `common_format` the parser is the common logfile format parser while the
// type and link stay those of the server.
ServerFormat server_format(std::string_view server_type, bool common_format);

}  // namespace tallyweb
