// The request report.
#pragma once

#include <cstdio>

#include "report/frame.h"
#include "report/list_orders.h"
#include "tables/request_table.h"

namespace tallyweb {

// The requested paths in the chosen order.
void print_request_report(const ReportFrame& frame, const RequestTable& requests, RequestSort sort);

}  // namespace tallyweb
