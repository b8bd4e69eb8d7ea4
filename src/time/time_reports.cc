/*
 * Gives the report, bar and label printers empty bodies, so a call writes nothing to the stream it
 * gets; extra_digits likewise ignores its argument and returns 0 for every value.
 */
#include "time/time_reports.h"

namespace tallyweb {

// STUB
void print_monthly_report(const RunContext&, std::FILE*) {}
void print_weekly_report(const RunContext&, std::FILE*) {}
void print_daily_summary_report(const RunContext&, std::FILE*) {}
void print_daily_report(const RunContext&, std::FILE*) {}
void print_hourly_summary_report(const RunContext&, std::FILE*) {}
void print_hourly_report(const RunContext&, std::FILE*) {}
void print_bar(std::FILE*, int, std::int64_t, std::int64_t, char, std::int64_t) {}
void print_hour_label(std::FILE*, int) {}
int extra_digits(std::int64_t) { return 0; }

}  // namespace tallyweb
