#include "report/iso_dates.h"

#include <array>
#include <cstdio>

#include "report/report_model.h"
#include "time/calendar.h"

namespace tallyweb {

namespace {

std::string iso_of(int year, int month, int day) {
  std::array<char, 32> text{};
  const int n = std::snprintf(text.data(), text.size(), "%04d-%02d-%02d", year, month, day);
  return std::string(text.data(), static_cast<std::size_t>(n));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of `text` when it is digits only (at most six), else -1.
int digits(std::string_view text) {
  if (text.empty() || text.size() > 6) return -1;
  int value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

int month_number(std::string_view abbrev) {
  for (std::size_t i = 0; i < month_names.size(); ++i)
    if (month_names[i] == abbrev) return static_cast<int>(i) + 1;
  return 0;
}

int days_in_month(int month, int year) {
  static constexpr std::array<int, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kLengths[static_cast<std::size_t>(month - 1)];
}

}  // namespace

std::optional<std::string> iso_date(std::string_view text) {
  if (text.size() < 8 || text[2] != '/' || text[5] != '/') return std::nullopt;
  const int month = digits(text.substr(0, 2));
  const int day = digits(text.substr(3, 2));
  const int year_field = digits(text.substr(6));
  if (month < 1 || month > 12 || year_field < 0) return std::nullopt;
  const int year = full_year(year_field);
  if (day < 1 || day > days_in_month(month, year)) return std::nullopt;
  return iso_of(year, month, day);
}

std::optional<std::string> iso_local_time(std::string_view text) {
  // "%a %b %d %H:%M:%S %p %Z %Y": the month, day and clock are the second
  // to fourth words, the year the last.
  std::array<std::string_view, 8> words{};
  std::size_t count = 0;
  while (!text.empty() && count < words.size()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t end = std::min(text.find(' '), text.size());
    words[count++] = text.substr(0, end);
    text.remove_prefix(end);
  }
  if (count < 5 || !text.empty()) return std::nullopt;
  const int month = month_number(words[1]);
  const int day = digits(words[2]);
  const int year = digits(words[count - 1]);
  const std::string_view clock = words[3];
  if (month == 0 || year < 0 || day < 1 || day > days_in_month(month, year) || clock.size() != 8 ||
      clock[2] != ':' || clock[5] != ':')
    return std::nullopt;
  const int hour = digits(clock.substr(0, 2));
  const int minute = digits(clock.substr(3, 2));
  const int second = digits(clock.substr(6, 2));
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  std::array<char, 48> time{};
  std::snprintf(time.data(), time.size(), "T%02d:%02d:%02d", hour, minute, second);
  return iso_of(year, month, day) + time.data();
}

PointPeriod point_period(std::string_view id, std::size_t index, std::string_view label) {
  PointPeriod p;
  if (id == "weekdays") {
    p.weekday = static_cast<int>(index % 7) + 1;  // Monday first
    return p;
  }
  if (id == "hours") {
    p.hour = static_cast<int>(index % 24);  // midnight first
    return p;
  }
  // The labels as the report prints them: "Nov (11/01/26)", "Week of
  // 10/26/26", "11/01/26 (Sun)", "11/01/26 (Sun) 1:00 am".
  if (id == "monthly") {
    const std::size_t open = label.find('(');
    const std::size_t close = label.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
      if (const auto date = iso_date(label.substr(open + 1, close - open - 1)))
        p.month = date->substr(0, date->size() - 3);
  } else if (id == "weekly") {
    if (label.starts_with("Week of ")) p.week_start = iso_date(label.substr(8));
  } else if (id == "daily" || id == "hourly") {
    const std::size_t blank = label.find(' ');
    p.date = iso_date(label.substr(0, blank));
    if (p.date) {
      const int year = digits(std::string_view(*p.date).substr(0, p.date->size() - 6));
      const int month = digits(std::string_view(*p.date).substr(p.date->size() - 5, 2));
      const int day = digits(std::string_view(*p.date).substr(p.date->size() - 2));
      const int weekday = weekday_of(month, day, year);  // 0 Sunday
      p.weekday = weekday == 0 ? 7 : weekday;
    }
    // The hour as the report words it: after the weekday, or alone (after a
    // blank) for an hour of no known date.
    const std::size_t words = label.find(") ");
    const std::string_view hour_words = words != std::string_view::npos ? label.substr(words + 2)
                                        : label.starts_with(' ')        ? label.substr(1)
                                                                        : std::string_view();
    if (id == "hourly")
      for (int hour = 0; hour < 24 && p.hour < 0; ++hour)
        if (hour_words == hour_label(hour)) p.hour = hour;
  }
  return p;
}

}  // namespace tallyweb
