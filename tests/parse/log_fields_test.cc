#include "parse/log_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "parse/entry.h"
#include "parse/parsers.h"

namespace tallyweb {
namespace {

std::string stamp_of(TimeKind kind, std::string_view text, std::string_view clock = {},
                     std::string_view format = {}) {
  LogFields f;
  f.time_kind = kind;
  f.time = text;
  f.clock = clock;
  f.time_format = format;
  EntryTime t;
  if (!entry_time_of(f, t)) return "refused";
  return std::string(t.view());
}

// Each form of the same moment gives the stamp the common format parser
// writes for it: the clock as written, the offset dropped; epoch times in
// UTC.
TEST(EntryTimeOf, EveryFormGivesTheCommonFormatsStamp) {
  LogEntry entry;
  ASSERT_TRUE(
      parse_common_line("h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n", entry));
  const std::string want(entry.time.view());
  EXPECT_EQ(want, "xxx Oct 10 13:55:36 2000");
  EXPECT_EQ(stamp_of(TimeKind::kCommon, "10/Oct/2000:13:55:36 -0700"), want);
  EXPECT_EQ(stamp_of(TimeKind::kIso8601, "2000-10-10T13:55:36-07:00"), want);
  EXPECT_EQ(stamp_of(TimeKind::kIso8601, "2000-10-10T13:55:36.123456Z"), want);
  EXPECT_EQ(stamp_of(TimeKind::kIso8601, "2000-10-10T13:55:36+0530"), want);
  EXPECT_EQ(stamp_of(TimeKind::kEpochSeconds, "971186136"), want);
  EXPECT_EQ(stamp_of(TimeKind::kEpochSeconds, "971186136.999"), want);
  EXPECT_EQ(stamp_of(TimeKind::kEpochMillis, "971186136999"), want);
  EXPECT_EQ(stamp_of(TimeKind::kEpochMicros, "971186136999999"), want);
  EXPECT_EQ(stamp_of(TimeKind::kDateAndClock, "2000-10-10", "13:55:36"), want);
  EXPECT_EQ(stamp_of(TimeKind::kStrftime, "10/Oct/2000 13:55:36", {}, "%d/%b/%Y %T"), want);
  EXPECT_EQ(stamp_of(TimeKind::kStrftime, "Tue, 10 Oct 00 13:55:36 +0000", {},
                     "%a, %d %b %y %H:%M:%S %z"),
            want);
  EXPECT_EQ(stamp_of(TimeKind::kStrftime, "971186136", {}, "%s"), want);
  EXPECT_EQ(stamp_of(TimeKind::kCommon, "31/Dec/1999:23:59:60 +2359"), "xxx Dec 31 23:59:60 1999");
  // Leap days and the edges of the epoch.
  EXPECT_EQ(stamp_of(TimeKind::kEpochSeconds, "0"), "xxx Jan 01 00:00:00 1970");
  EXPECT_EQ(stamp_of(TimeKind::kEpochSeconds, "951782400"), "xxx Feb 29 00:00:00 2000");
  EXPECT_EQ(stamp_of(TimeKind::kIso8601, "2024-02-29T23:59:59Z"), "xxx Feb 29 23:59:59 2024");
}

TEST(EntryTimeOf, InvalidTimesAreRefused) {
  const std::pair<TimeKind, std::string_view> cases[] = {
      {TimeKind::kCommon, "31/Feb/2000:13:55:36 -0700"},
      {TimeKind::kCommon, "29/Feb/1900:13:55:36 -0700"},
      {TimeKind::kCommon, "10/oct/2000:13:55:36 -0700"},
      {TimeKind::kCommon, "10/Oct/2000:13:55:36"},
      {TimeKind::kCommon, "10/Oct/2000:13:60:36 -0700"},
      {TimeKind::kCommon, "10/Oct/2000:13:55:36 -0700x"},
      // Each place of the 26 characters holds what it must.
      {TimeKind::kCommon, "1a/Oct/2000:13:55:36 -0700"},
      {TimeKind::kCommon, "10-Oct/2000:13:55:36 -0700"},
      {TimeKind::kCommon,
       "10/Oct/20\xb0"
       "0:13:55:36 -0700"},
      {TimeKind::kCommon, "10/Oct/2000 13:55:36 -0700"},
      {TimeKind::kCommon, "10/Oct/2000:13:55:3x -0700"},
      {TimeKind::kCommon, "10/Oct/2000:13:55:36 *0700"},
      {TimeKind::kCommon, "10/Oct/2000:13:55:36 +07x0"},
      {TimeKind::kCommon, "10/Oct/2000:13:55:36 +2400"},
      {TimeKind::kCommon, "10/Oct/2000:13:55:36 +0060"},
      {TimeKind::kCommon, "10/Oct/2000:13:55:36-+0700"},
      {TimeKind::kIso8601, "2000-13-10T13:55:36Z"},
      {TimeKind::kIso8601, "2000-10-10 13:55:36Z"},
      {TimeKind::kIso8601, "2000-10-10T13:55:36.Z"},
      {TimeKind::kIso8601, "0000-10-10T13:55:36Z"},
      {TimeKind::kEpochSeconds, ""},
      {TimeKind::kEpochSeconds, "-5"},
      {TimeKind::kEpochSeconds, "1e9"},
      {TimeKind::kEpochSeconds, "99999999999999999999"},
      {TimeKind::kEpochSeconds, "253402300800"},  // the year 10000
      {TimeKind::kEpochMillis, "971186136.5"},
      {TimeKind::kNone, "10/Oct/2000:13:55:36 -0700"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(stamp_of(kind, text), "refused") << text;
  EXPECT_EQ(stamp_of(TimeKind::kStrftime, "10/Oct/2000", {}, "%d/%b/%Y %T"), "refused");
  EXPECT_EQ(stamp_of(TimeKind::kDateAndClock, "2000-10-10", "25:00:00"), "refused");
}

TEST(FieldValues, StatusDurationAndEscapes) {
  EXPECT_EQ(status_number("100"), 100);
  EXPECT_EQ(status_number("599"), 599);
  EXPECT_EQ(status_number("600"), -1);
  EXPECT_EQ(status_number("-"), -1);
  EXPECT_EQ(duration_micros("0.004, 0.002", DurationUnit::kSeconds), 4000);
  EXPECT_EQ(duration_micros("1.5", DurationUnit::kMillis), 1500);
  EXPECT_EQ(duration_micros("8764859", DurationUnit::kNanos), 8764);
  EXPECT_EQ(duration_micros("-", DurationUnit::kSeconds), -1);
  EXPECT_EQ(duration_micros("1.", DurationUnit::kSeconds), -1);
  // Beyond 64 bits of microseconds (a fuzzed line once overflowed here).
  EXPECT_EQ(duration_micros("61050075555000", DurationUnit::kSeconds), -1);
  EXPECT_EQ(duration_micros("999999999999", DurationUnit::kSeconds), 999999999999000000);
  EXPECT_EQ(duration_micros("999999999999999999", DurationUnit::kNanos), 999999999999999);
  // A comma ends the value; anything else but digits and one point is no
  // time; nine digits of the fraction count, the rest are read and dropped.
  const struct {
    std::string_view text;
    DurationUnit unit;
    std::int64_t micros;
  } durations[] = {
      {"0.123456789123", DurationUnit::kSeconds, 123456},
      // Whole seconds and three digits, as nginx writes them.
      {"12.345", DurationUnit::kSeconds, 12345000},
      {"999999999999.999", DurationUnit::kSeconds, 999999999999999000},
      {"1234567890123.456", DurationUnit::kSeconds, -1},
      {"1x2.345", DurationUnit::kSeconds, -1},
      {"-1.234", DurationUnit::kSeconds, -1},
      {"0.12x", DurationUnit::kSeconds, -1},
      {"0.012", DurationUnit::kMillis, 12},
      {"0.012,", DurationUnit::kSeconds, 12000},
      {"1.0000009", DurationUnit::kSeconds, 1000000},
      {"0.000001", DurationUnit::kSeconds, 1},
      {"0.0015", DurationUnit::kMillis, 1},
      {"12.999", DurationUnit::kMicros, 12},
      {"1999.9", DurationUnit::kNanos, 1},
      {"5,0.2", DurationUnit::kSeconds, 5000000},
      {"0.25,", DurationUnit::kSeconds, 250000},
      {"123456789012345", DurationUnit::kMillis, 123456789012345000},
      {"1234567890123456", DurationUnit::kMillis, -1},
      {"1234567890123", DurationUnit::kSeconds, -1},
      {"0.1x,0.2", DurationUnit::kSeconds, -1},
      {"0.,1", DurationUnit::kSeconds, -1},
      {"0.001 ", DurationUnit::kSeconds, -1},
      {"0.1 : 0.2", DurationUnit::kSeconds, -1},
      {",1", DurationUnit::kSeconds, -1},
      {".5", DurationUnit::kSeconds, -1},
      {"1.2.3", DurationUnit::kSeconds, -1},
      {"", DurationUnit::kSeconds, -1},
      {"7", DurationUnit::kNone, -1},
  };
  for (const auto& d : durations) EXPECT_EQ(duration_micros(d.text, d.unit), d.micros) << d.text;
  struct Case {
    std::string_view text;
    TextEscapes escapes;
    std::string_view want;
  };
  const Case cases[] = {
      {R"(a\"b\\c\x41\n\q\x4)", TextEscapes::kBackslash, "a\"b\\cA\n\\q\\x4"},
      {"Mozilla/4.0+(compatible;+MSIE+6.0)", TextEscapes::kPlusForSpace,
       "Mozilla/4.0 (compatible; MSIE 6.0)"},
      {"Slackbot%201.0%20(+x)%2", TextEscapes::kPercent, "Slackbot 1.0 (+x)%2"},
      {"a+b%20", TextEscapes::kNone, "a+b%20"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(std::string_view(out, decode_field_text(c.text, c.escapes, out, sizeof out)), c.want);
  }
  char small[3];
  EXPECT_EQ(decode_field_text("abcdef", TextEscapes::kNone, small, sizeof small), 3u);
}

}  // namespace
}  // namespace tallyweb
