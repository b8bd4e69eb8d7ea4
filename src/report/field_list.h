// The shared body of the referrer, user agent and status code reports: the
// values of a FieldTable with their requests, last access and bytes.
#pragma once

#include <string>
#include <string_view>

#include "report/frame.h"
#include "tables/field_table.h"

namespace tallyweb {

struct FieldListLook {
  std::string_view html_title;  // "<a name=\"referrer\"><h2>HTTP Server Referrer Statistics"
  std::string_view text_title;  // "HTTP Server Referrer Statistics\n"
  std::string_view unique;      // "unique referrers"
  std::string_view column;      // "Referrer"
  // The line for the entries without a value, e.g. "Direct/unknown: ".
  std::string_view unknown_label;
  // Cut the value so that a line stays within 79 columns (as the request
  // report does); a status code is never cut.
  bool cut = true;
  // The text shown for a key (a status code's reason phrase); the key
  // itself when none.
  std::string (*shown)(std::string_view key) = nullptr;
};

// Rows by number of requests, larger first; rows with the same number by
// key, ascending (bytes compared as unsigned values). -t limits the rows;
// the line for the entries without a value follows them (unless -t is
// negative: no row at all).
void print_field_list(const ReportFrame& frame, const FieldTable& table, const FieldListLook& look);

}  // namespace tallyweb
