// Time series built in log order (month, week, day, hour) and the two fixed
// summaries (day of the week, hour of the day).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "time/calendar.h"

namespace tallyweb {

// -1 marks a value that is not set.
struct PeriodBucket {
  std::optional<DateText> key;
  std::int64_t requests = -1;
  int hour = -1;
  std::int64_t day_total = -1;
  std::int64_t bytes = -1;
};

struct PeriodSeries {
  std::vector<PeriodBucket> buckets;
  bool started = false;
  std::int64_t current_key = 0;
  int current_hour = 0;
  std::int64_t count = 0;
  std::int64_t byte_sum = 0;
  std::int64_t day_total = 0;
  std::int64_t maximum = 0;
  // The key of the last date seen: entries come in runs of one date, so
  // the key is worked out once per run.
  DateText memo_date;
  std::int64_t memo_key = 0;
  bool memo_set = false;
};

// Closes the open period of `series` with its totals, as the next entry of
// another period does; `day_total` is -1 except for the last hour of a day
// in the hourly series.
void append_open_totals(PeriodSeries& series, std::int64_t day_total);

// With `closing` the open period is closed and the other arguments are unused.
void tally_month(PeriodSeries& series, const DateText& date, std::int64_t bytes, bool closing);
void tally_week(PeriodSeries& series, const DateText& date, std::int64_t bytes, bool closing);
void tally_day(PeriodSeries& series, const DateText& date, std::int64_t bytes, bool closing);
void tally_hour(PeriodSeries& series, const EntryTime& time, const DateText& date,
                std::int64_t bytes, bool closing);

struct TimeSummaries {
  std::array<std::int64_t, 7> weekday_requests{};  // 0 = Monday .. 6 = Sunday
  std::array<std::int64_t, 7> weekday_bytes{};
  std::array<std::int64_t, 24> hour_requests{};
  std::array<std::int64_t, 24> hour_bytes{};
  DateText memo_date;  // the last date seen and its row
  std::size_t memo_row = 0;
  bool memo_set = false;
};

void tally_weekday(TimeSummaries& summaries, const DateText& date, std::int64_t bytes,
                   bool byte_statistics);
void tally_hour_of_day(TimeSummaries& summaries, const EntryTime& time, std::int64_t bytes,
                       bool byte_statistics);

// Which series a PeriodSeries is: the key of its periods.
enum class PeriodKind { kMonth, kWeek, kDay, kHour };
// The key of the period that starts with an entry of `date` in a monthly,
// weekly or daily series, or the day key of an hourly one: entries of the
// same period have the same key.
std::int64_t period_key(PeriodKind kind, const DateText& date);

struct TimeSeries {
  PeriodSeries monthly, weekly, daily, hourly;
  TimeSummaries summaries;
};

// The series whose reports are on.
struct SeriesOn {
  bool monthly = false;
  bool weekly = false;
  bool daily = false;
  bool hourly = false;
};

// Closes the open period of every series whose report is on.
void close_periods(TimeSeries& series, const SeriesOn& on);

// Which of the series and summaries an entry is tallied into.
struct TallyOn {
  SeriesOn series;
  bool weekday = false;      // the day of the week summary
  bool hour_of_day = false;  // the hour of the day summary
  bool byte_statistics = false;
};

// Tallies an entry into every series and summary that `on` names, as
// tally_month, tally_week, tally_weekday, tally_day, tally_hour_of_day and
// tally_hour would one after the other. Entries of one date and hour come
// in runs: an entry of the date and hour of the one tallied just before
// into the same series only adds to the periods open.
class EntryTallies {
 public:
  explicit EntryTallies(const TallyOn& on)
      : on_(on),
        any_(on.series.monthly || on.series.weekly || on.series.daily || on.series.hourly ||
             on.weekday || on.hour_of_day) {}
  void tally(TimeSeries& series, const EntryTime& time, const DateText& date, std::int64_t bytes);

 private:
  TallyOn on_;
  bool any_;             // some series or summary is on
  bool repeat_ = false;  // an entry was tallied before
  DateText last_date_;
  int last_hour_ = 0;
};

}  // namespace tallyweb
