// The full (host) report.
#pragma once

#include <cstdio>

#include "report/frame.h"
#include "report/list_orders.h"
#include "tables/host_table.h"

namespace tallyweb {

// The hosts in the chosen order, with their last access and bytes.
void print_full_report(const ReportFrame& frame, const HostTable& hosts, FullSort sort);

}  // namespace tallyweb
