// Date, hour and weekday selection: prepared once from the option texts,
// tested on every well-formed entry.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "parse/entry.h"
#include "app/options.h"
#include "time/calendar.h"

namespace tallyweb {

class Platform;

enum class SelectionError { kNone, kDate, kHour, kDay };

// Normalises the three selection texts of `settings`, resolves the date
// keywords from the clock reading `now` (local time through `platform`) and
// fills the derived fields. Returns the first invalid selection, in the order
// date, hour, weekday.
SelectionError prepare_selection(RunSettings& settings, std::time_t now, const Platform& platform);

bool hour_selected(const EntryTime& time, int hour_from, int hour_to);
// The weekday comes from the stamp's day name, or from the entry's date when
// the stamp carries none.
bool weekday_selected(const EntryTime& time, int day_from, int day_to);
bool date_selected(std::string_view month_part, std::string_view day_part,
                   std::string_view year_part, const DateText& date);
int day_number(std::string_view text);
std::string week_selection_text(int month, int day, int year);

}  // namespace tallyweb
