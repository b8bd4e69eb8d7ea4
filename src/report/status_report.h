// The status code report: every well-formed line of the combined format by
// its status, the 2xx lines that count and the 1xx and 3xx-5xx lines that
// are malformed alike.
#pragma once

#include <string_view>

#include "report/field_list.h"
#include "report/frame.h"
#include "tables/field_table.h"

namespace tallyweb {

// The reason phrase of a status code ("Not Found" for 404); empty for a
// code without one.
std::string_view status_reason(int status);

// The status codes by number of lines, each with its reason phrase.
void print_status_report(const ReportFrame& frame, const FieldTable& statuses);

// How the status code list reads (titles, column, the line for no value).
const FieldListLook& status_list_look();

}  // namespace tallyweb
