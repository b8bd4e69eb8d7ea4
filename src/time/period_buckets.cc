#include "time/period_buckets.h"

namespace tallyweb {

// STUB
void tally_month(PeriodSeries&, const DateText&, std::int64_t, bool) {}
void tally_week(PeriodSeries&, const DateText&, std::int64_t, bool) {}
void tally_day(PeriodSeries&, const DateText&, std::int64_t, bool) {}
void tally_hour(PeriodSeries&, const EntryTime&, const DateText&, std::int64_t, bool) {}
void tally_weekday(TimeSummaries&, const DateText&, std::int64_t, bool) {}
void tally_hour_of_day(TimeSummaries&, const EntryTime&, std::int64_t, bool) {}
void close_periods(TimeSeries&, const RunSettings&) {}

}  // namespace tallyweb
