#include "read/selection_match.h"

#include <algorithm>
#include <climits>

#include "util/ascii.h"

namespace tallyweb {

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

int digits_value(std::string_view text) {
  long long value = 0;
  for (char c : text) {
    if (!is_digit(c)) continue;
    value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
  }
  return static_cast<int>(value);
}

namespace {

// Whether `value` meets the condition a date part places on it: a part of
// digits only (empty included) must equal it, a part with a '-' is a range
// of the digits before and after its first '-', anything else allows all.
bool part_allows(std::string_view part, int value) {
  if (all_digits(part)) return digits_value(part) == value;
  const std::size_t dash = part.find('-');
  if (dash == std::string_view::npos) return true;
  return digits_value(part.substr(0, dash)) <= value &&
         value <= digits_value(part.substr(dash + 1));
}

}  // namespace

bool hour_selected(const EntryTime& time, int hour_from, int hour_to) {
  const int hour = entry_hour(time);
  return hour_from <= hour && hour <= hour_to;
}

bool weekday_selected(const EntryTime& time, int day_from, int day_to) {
  const std::string_view stamp = time.view();
  int number = 0;
  for (std::size_t d = 0; d < day_names.size() && number == 0; ++d)
    if (stamp.find(day_names[d]) != std::string_view::npos) number = kDayNumbers[d];
  // Formats that log no day name leave "xxx" in its place; the weekday then
  // comes from the entry's date, so -sw works on every format.
  if (number == 0)
    number = kDayNumbers[static_cast<std::size_t>(date_weekday(entry_date_text(time)))];
  return day_from <= number && number <= day_to;
}

bool date_selected(std::string_view month_part, std::string_view day_part,
                   std::string_view year_part, const DateText& date) {
  const DateFields f = read_date_text(date);
  if (!part_allows(month_part, f.month) || !part_allows(day_part, f.day)) return false;
  if (all_digits(year_part)) {
    // A four-digit year names the century too; two digits match the field.
    const int year = digits_value(year_part);
    return year == (year > 1900 ? f.year : f.year_field);
  }
  return part_allows(year_part, f.year_field);
}

}  // namespace tallyweb
