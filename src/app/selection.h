// Date, hour and weekday selection: prepared once from the option texts,
// tested on every well-formed entry.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "app/options.h"
#include "parse/entry.h"
#include "read/selection_match.h"
#include "time/calendar.h"

namespace tallyweb {

class Platform;

enum class SelectionError { kNone, kDate, kHour, kDay };

// Normalises the three selection texts of `settings`, resolves the date
// keywords from the clock reading `now` (local time through `platform`) and
// fills the derived fields. Returns the first invalid selection, in the order
// date, hour, weekday.
SelectionError prepare_selection(RunSettings& settings, std::time_t now, const Platform& platform);

int day_number(std::string_view text);
std::string week_selection_text(int month, int day, int year);

}  // namespace tallyweb
