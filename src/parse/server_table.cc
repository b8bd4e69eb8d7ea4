/*
 * Picks the parser and link for a server type by scanning one constant table, where the first
 * matching row wins.
 */
#include <array>

#include "build_config.h"
#include "parse/parsers.h"

namespace tallyweb {

namespace {

const std::array<ServerFormat, 6> kServerFormats = {{
    {"CERN", parse_cern_line, config::kDocCern},
    {"NCSA", parse_ncsa_line, config::kDocNcsa},
    {"PLEXUS", parse_plexus_line, config::kDocPlexus},
    {"GN", parse_gn_line, config::kDocGn},
    {"MAC", parse_mac_line, config::kDocMac},
    {"GOPHER", parse_gopher_line, config::kDocGopher},
}};

}  // namespace

ServerFormat server_format(std::string_view server_type, bool common_format) {
  // The fallback is taken by position, so NCSA must stay the second row. It is a copy, so
  // replacing its parser below leaves the table unchanged.
  ServerFormat chosen = kServerFormats[1];
  for (const ServerFormat& row : kServerFormats) {
    if (row.server_type == server_type) {
      chosen = row;
      break;
    }
  }
  if (common_format) chosen.parser = parse_common_line;
  return chosen;
}

}  // namespace tallyweb
