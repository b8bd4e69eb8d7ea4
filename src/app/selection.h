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

// The date, hour and weekday selections of a run (-sd, -sh, -sw), resolved.
struct Selection {
  // The texts as the options gave them, blanks removed, the day names in
  // lower case and a date keyword replaced by the dates it stands for; the
  // default word when the option was not given.
  std::string date_text = "ALLDATES";
  std::string hour_text = "ALLHOURS";
  std::string day_text = "ALLDAYS";
  // The date selection's parts, as date_selected takes them.
  std::string month_part, day_part, year_part;
  int hour_from = 0, hour_to = 23;
  int day_from = 1, day_to = 7;

  bool dates() const { return date_text != "ALLDATES"; }
  bool hours() const { return hour_text != "ALLHOURS"; }
  bool days() const { return day_text != "ALLDAYS"; }
};

// Resolves the three selections of `settings` into `selection`, the date
// keywords from the clock reading `now` (local time through `platform`).
// Returns the first invalid selection, in the order date, hour, weekday.
SelectionError resolve_selection(const RunSettings& settings, std::time_t now,
                                 const Platform& platform, Selection& selection);

int day_number(std::string_view text);
std::string week_selection_text(int month, int day, int year);

}  // namespace tallyweb
