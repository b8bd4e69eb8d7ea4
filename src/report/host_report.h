// The full (host) report.
#pragma once

#include <cstdio>

#include "report/frame.h"
#include "report/list_orders.h"
#include "tables/host_table.h"

namespace tallyweb {

class CountryDb;

// The hosts in the chosen order, with their last access and bytes; with
// `countries`, the ISO code of each host's country before it ("--" for
// none).
void print_full_report(const ReportFrame& frame, const HostTable& hosts, FullSort sort,
                       const CountryDb* countries = nullptr);

}  // namespace tallyweb
