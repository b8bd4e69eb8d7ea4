#include "time/calendar.h"

namespace tallyweb {

// STUB
DateText make_date_text(int, int, int) { return {}; }
DateFields read_date_text(const DateText&) { return {}; }
int full_year(int field) { return field; }
bool is_leap_year(int) { return false; }
int weekday_of(int, int, int) { return 0; }
int date_weekday(const DateText&) { return 0; }
int date_day_of_year(const DateText&) { return 0; }
int date_week_key(const DateText&) { return 0; }
DateText date_week_bound(const DateText& date, bool) { return date; }
TimeCount date_time_count(const DateText&) { return 0; }
std::int64_t date_days_between(const DateText&, const DateText&) { return 0; }
bool within_last_week(const DateText&, const DateText&) { return false; }
int entry_month(const EntryTime&) { return 1; }
DateText entry_date_text(const EntryTime&) { return {}; }
TimeCount entry_time_count(const EntryTime&) { return 0; }
int entry_hour(const EntryTime&) { return 0; }
DateText time_count_date_text(TimeCount) { return {}; }
std::string_view month_abbrev(std::string_view) { return "Jan"; }

}  // namespace tallyweb
