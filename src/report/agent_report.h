// The user agent report: the clients named by the combined format.
#pragma once

#include "report/field_list.h"
#include "report/frame.h"
#include "tables/field_table.h"

namespace tallyweb {

// The user agents by number of requests; the requests without one ("-")
// on a line of their own.
void print_agent_report(const ReportFrame& frame, const FieldTable& agents);

// How the user agent list reads (titles, column, the line for no value).
const FieldListLook& agent_list_look();

}  // namespace tallyweb
