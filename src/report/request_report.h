// The request report.
#pragma once

#include <cstdio>
#include <string>

#include "report/frame.h"
#include "report/list_orders.h"
#include "tables/fingerprint_table.h"
#include "tables/request_table.h"
#include "tables/time_taken.h"

namespace tallyweb {

// The requested paths in the chosen order.
// With `times`, each row shows the average and the longest time taken of
// its request; with `visitors`, the visitors of its request (after the
// times).
void print_request_report(const ReportFrame& frame, const RequestTable& requests, RequestSort sort,
                          const TimeTakenTable* times = nullptr,
                          const FingerprintTable* visitors = nullptr);
// The general statistics' line of the times taken: "Time taken per
// request: median 4.012 ms, 95th percentile 150.000 ms (of 1234 requests)".
void print_time_taken(const TimeTakenTable& times, std::FILE* out);
// Microseconds as milliseconds with three decimals: "4.012".
std::string milliseconds_text(std::int64_t micros);

}  // namespace tallyweb
