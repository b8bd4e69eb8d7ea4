// The daily visitors (-vi): each day's unique visitors, one address with
// one user agent on that day.
#pragma once

#include "report/frame.h"
#include "tables/visitor_set.h"

namespace tallyweb {

void print_daily_visitors(const ReportFrame& frame, const VisitorSet& visitors);

// The date of a day number ("07/01/95 (Sat)"), as the daily report labels it.
std::string day_label(std::int32_t day);

}  // namespace tallyweb
