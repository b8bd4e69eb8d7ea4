#include "app/selection.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "read/selection_match.h"
#include "util/ascii.h"
#include "util/platform.h"

namespace tallyweb {

namespace {

constexpr std::time_t kDaySeconds = 86400;
constexpr std::time_t kWeekSeconds = 7 * kDaySeconds;

bool is_selection_char(char c) {
  return is_digit(c) || c == '*' || c == '[' || c == ']' || c == '-';
}

int two_digit_year(int year) { return ((year % 100) + 100) % 100; }

std::string date_text_of(const std::tm& local) {
  return std::string(make_date_text(local.tm_mon + 1, local.tm_mday, local.tm_year + 1900).view());
}

std::string week_text_of(const std::tm& local) {
  return week_selection_text(local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
}

std::string month_text(int month, int year) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d/*/%02d", month, two_digit_year(year));
  return text;
}

// The text a date keyword stands for, or nothing when `text` is no keyword.
std::optional<std::string> resolve_date_keyword(std::string_view text, std::time_t now,
                                                const Platform& platform) {
  if (text == "today") return date_text_of(platform.local_time(now));
  if (text == "yesterday") return date_text_of(platform.local_time(now - kDaySeconds));
  if (text == "thisweek") return week_text_of(platform.local_time(now));
  if (text == "lastweek") return week_text_of(platform.local_time(now - kWeekSeconds));
  if (text == "thismonth") {
    const std::tm local = platform.local_time(now);
    return month_text(local.tm_mon + 1, local.tm_year + 1900);
  }
  if (text == "lastmonth") {
    const std::tm local = platform.local_time(now);
    if (local.tm_mon == 0) return month_text(12, local.tm_year + 1900 - 1);
    return month_text(local.tm_mon, local.tm_year + 1900);
  }
  return std::nullopt;
}

// The run of selection characters at `at`; `at` moves past it and past the
// one separator character after it.
std::string take_date_part(std::string_view text, std::size_t& at) {
  const std::size_t begin = at;
  while (at < text.size() && is_selection_char(text[at])) ++at;
  std::string part(text.substr(begin, at - begin));
  if (at < text.size()) ++at;
  return part;
}

bool prepare_dates(Selection& s, std::time_t now, const Platform& platform) {
  if (auto keyword = resolve_date_keyword(s.date_text, now, platform))
    s.date_text = *keyword;
  else if (count_char(s.date_text, '/') != 2)
    return false;
  std::size_t at = 0;
  s.month_part = take_date_part(s.date_text, at);
  s.day_part = take_date_part(s.date_text, at);
  s.year_part = take_date_part(s.date_text, at);
  return true;
}

bool prepare_hours(Selection& s) {
  const std::string_view text = s.hour_text;
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    s.hour_from = s.hour_to = read_int_argument(text);
  } else {
    s.hour_from = digits_value(text.substr(0, dash));
    s.hour_to = digits_value(text.substr(dash + 1));
    if (s.hour_to == 0) s.hour_to = 23;
  }
  return s.hour_from <= s.hour_to;
}

bool prepare_days(Selection& s) {
  const std::string_view text = s.day_text;
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    if (text == "weekdays") {
      s.day_from = 1;
      s.day_to = 5;
    } else if (text == "weekends") {
      s.day_from = 6;
      s.day_to = 7;
    } else {
      s.day_from = s.day_to = day_number(text);
    }
  } else {
    const std::string_view before = text.substr(0, dash);
    const std::string_view after = text.substr(dash + 1);
    s.day_from = before.empty() ? 1 : day_number(before);
    s.day_to = after.empty() ? 7 : day_number(after);
  }
  return s.day_from <= s.day_to;
}

}  // namespace

SelectionError resolve_selection(const RunSettings& settings, std::time_t now,
                                 const Platform& platform, Selection& s) {
  s = Selection{};
  s.date_text = settings.date_selection;
  s.hour_text = settings.hour_selection;
  s.day_text = settings.day_selection;
  if (s.dates()) remove_white_space(s.date_text);
  if (s.hours()) remove_white_space(s.hour_text);
  if (s.days()) {
    remove_white_space(s.day_text);
    lowercase_in_place(s.day_text);
  }
  if (s.dates() && !prepare_dates(s, now, platform)) return SelectionError::kDate;
  if (s.hours() && !prepare_hours(s)) return SelectionError::kHour;
  if (s.days() && !prepare_days(s)) return SelectionError::kDay;
  return SelectionError::kNone;
}

int day_number(std::string_view text) {
  std::string lowered(text);
  lowercase_in_place(lowered);
  for (std::size_t d = 0; d < day_names.size(); ++d) {
    std::string name(day_names[d]);
    lowercase_in_place(name);
    if (lowered.find(name) != std::string::npos) return kDayNumbers[d];
  }
  return 7;
}

std::string week_selection_text(int month, int day, int year) {
  const DateText date = make_date_text(month, day, year);
  const DateFields monday = read_date_text(date_week_bound(date, true));
  const DateFields sunday = read_date_text(date_week_bound(date, false));
  char text[96];
  std::snprintf(text, sizeof text, "[%d-%d]/[%d-%d]/[%d-%d]", monday.month,
                std::max(monday.month, sunday.month), monday.day, std::max(monday.day, sunday.day),
                monday.year_field, std::max(monday.year_field, sunday.year_field));
  return text;
}

}  // namespace tallyweb
