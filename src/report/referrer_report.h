// The referrer report: the referring pages of the combined format.
#pragma once

#include "report/field_list.h"
#include "report/frame.h"
#include "tables/field_table.h"

namespace tallyweb {

// The referrers by number of requests; the requests without one ("-")
// on a line of their own.
void print_referrer_report(const ReportFrame& frame, const FieldTable& referrers);

// How the referrer list reads (titles, column, the line for no value).
const FieldListLook& referrer_list_look();

}  // namespace tallyweb
