// The six time sections with their bar graphs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "report/frame.h"
#include "time/period_buckets.h"

namespace tallyweb {

void print_monthly_report(const ReportFrame& frame, const PeriodSeries& series);
void print_weekly_report(const ReportFrame& frame, const PeriodSeries& series);
void print_daily_summary_report(const ReportFrame& frame, const TimeSummaries& summaries);
void print_daily_report(const ReportFrame& frame, const PeriodSeries& series);
void print_hourly_summary_report(const ReportFrame& frame, const TimeSummaries& summaries);
void print_hourly_report(const ReportFrame& frame, const PeriodSeries& series);

// The rest of a line after its label: the value right-aligned to the
// column of `maximum`, " : ", the marks (cut to keep the line within 79
// characters), a newline.
void print_bar(std::FILE* out, int label_width, std::int64_t value, std::int64_t unit, char mark,
               std::int64_t maximum);
// The 11-character label of an hour ("  midnite: ", " 1:00 am: ", ...).
void print_hour_label(std::FILE* out, int hour);
// Decimal digits of n, minus one.
int extra_digits(std::int64_t n);

}  // namespace tallyweb
