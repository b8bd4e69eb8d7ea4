// The domain report.
#pragma once

#include <cstdio>

#include "report/frame.h"
#include "report/list_orders.h"
#include "tables/domain_table.h"

namespace tallyweb {

// The domains in the chosen order, `levels` levels deep, with the names of
// the domain codes when they were loaded.
void print_domain_report(const ReportFrame& frame, const DomainTable& domains,
                         const DomainCodes& codes, DomainSort sort, int levels);

}  // namespace tallyweb
