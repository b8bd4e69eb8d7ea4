// Merging the time series of logs of the same period kept by different
// servers: the result is what counting the logs merged line by line in
// time order would give. Periods of the same key add up; the others take
// their places in time order.
#pragma once

#include "time/period_buckets.h"

namespace tallyweb {

// Adds `other` to `into`, period by period in time order, the summaries
// row by row. False, with `into` unchanged, when the periods of either are
// not in time order (a log whose time runs back): such a series cannot be
// merged by time.
bool merge_by_time(TimeSeries& into, const TimeSeries& other);

}  // namespace tallyweb
