// The report model's dates and periods in ISO 8601, for the outputs that
// other programs read (the JSON document and the SQLite database).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyweb {

// "2026-11-30" from an "MM/DD/YY" text (the year as the text report reads
// it: 70-99 are 19xx, 0-69 20xx, three digits or more 1900 + the field).
// Nothing for "xx/xx/xx" or any text that is not a calendar date.
std::optional<std::string> iso_date(std::string_view date_text);
// "2027-01-03T16:45:55" from the run's local time as the report words it
// ("Sun Jan 03 16:45:55 PM UTC 2027"); nothing when it does not read so.
std::optional<std::string> iso_local_time(std::string_view local_time);

// A series or summary point's period as numbers and ISO texts, read from
// what the model holds: `id` the series ("monthly", "weekly", "daily",
// "hourly", "weekdays", "hours"), `index` the point's place in it, `label`
// its label as the text report prints it.
struct PointPeriod {
  std::optional<std::string> month;       // monthly: "2026-11"
  std::optional<std::string> week_start;  // weekly: the Monday, "2026-10-26"
  std::optional<std::string> date;        // daily and hourly: "2026-11-01"
  int weekday = 0;                        // daily, hourly, weekdays: 1 Monday .. 7 Sunday; 0 none
  int hour = -1;                          // hourly and hours: 0-23; -1 none
};
PointPeriod point_period(std::string_view id, std::size_t index, std::string_view label);

}  // namespace tallyweb
