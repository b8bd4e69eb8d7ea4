// The date, hour and weekday selections tested on every well-formed entry.
#pragma once

#include <string_view>

#include "time/calendar.h"

namespace tallyweb {

// Weekday numbers of the day abbreviations, in the order they are searched.
inline constexpr int kDayNumbers[] = {7, 1, 2, 3, 4, 5, 6};  // Sun, Mon, ... Sat

bool all_digits(std::string_view text);
// The decimal value of every digit of `text` in turn, all other characters
// skipped; no digits gives 0. Long digit runs stop at INT_MAX.
int digits_value(std::string_view text);

bool hour_selected(const EntryTime& time, int hour_from, int hour_to);
// The weekday comes from the stamp's day name, or from the entry's date when
// the stamp carries none.
bool weekday_selected(const EntryTime& time, int day_from, int day_to);
bool date_selected(std::string_view month_part, std::string_view day_part,
                   std::string_view year_part, const DateText& date);

}  // namespace tallyweb
