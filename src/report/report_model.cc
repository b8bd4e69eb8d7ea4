/*
 * Words hours and durations for the report model as plain strings, without padding or closing
 * punctuation.
 */
#include "report/report_model.h"

namespace tallyweb {

std::string hour_label(int hour) {
  if (hour == 0) return "midnite";
  if (hour == 12) return "noon";
  // Hour 13 becomes 1 and reads "1:00 pm".
  const int shown = hour > 12 ? hour - 12 : hour;
  return std::to_string(shown).append(hour > 12 ? ":00 pm" : ":00 am");
}

std::string running_time_words(std::int64_t seconds) {
  const std::int64_t minutes = seconds / 60;
  seconds %= 60;
  std::string words;
  if (minutes != 0)
    words.append(std::to_string(minutes)).append(minutes == 1 ? " minute" : " minutes");
  if (minutes != 0 && seconds != 0) words.append(", ");
  if (seconds != 0)
    words.append(std::to_string(seconds)).append(seconds == 1 ? " second" : " seconds");
  // Each part is skipped when zero, so the words are empty only for 0 seconds.
  if (words.empty()) words = "Less than a second";
  return words;
}

}  // namespace tallyweb
