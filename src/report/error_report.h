// The error report: the malformed lines in log order.
#pragma once

#include "report/frame.h"
#include "tables/malformed_list.h"

namespace tallyweb {

void print_error_report(const ReportFrame& frame, const TextList& lines);

}  // namespace tallyweb
