// The request report.
#pragma once

#include <cstdio>

#include "report/list_orders.h"
#include "tables/request_table.h"
#include "report/frame.h"

namespace tallyweb {

// The requested paths in the chosen order.
void print_request_report(const ReportFrame& frame, const RequestTable& requests,
                          RequestSort sort);

}  // namespace tallyweb
