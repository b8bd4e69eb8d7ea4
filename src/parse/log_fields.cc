/*
 * Turns the texts of a log line's fields into values: time stamps, durations in microseconds,
 * status numbers, request line parts and unescaped text. For a time, entry_time_of picks a reader
 * by the time's kind; the reader fills a CivilTime or a count of epoch seconds, and either way the
 * stamp is written by write_usual_stamp. The small readers share a convention: they take the text
 * and a position `at`, move it past what they accept and return false on a mismatch, after which
 * the position and outputs must not be used. Nothing is kept between calls.
 */
#include "parse/log_fields.h"

#include <array>
#include <cstring>

#include "parse/entry.h"
#include "time/calendar.h"
#include "util/ascii.h"

namespace tallyweb {

namespace {

constexpr std::int64_t kDaySeconds = 86400;

// RFC 9110 tchar: "!#$%&'*+-.^_`|~", digits and letters.
// A table of the 256 byte values, built once at compile time.
constexpr std::array<bool, 256> kTchars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<std::size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();
// The cast matters where char is signed: a byte above 127 would otherwise become a negative, then
// huge, index. Such bytes find false in the table.
bool is_tchar(char c) { return kTchars[static_cast<unsigned char>(c)]; }

// A date and a clock read from any of the stamp forms.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool is_valid(const CivilTime& t) {
  // The month must be checked before it indexes kLengths below. Zero parts fail here too, so a
  // CivilTime whose date was never filled in is refused.
  if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  constexpr std::array<int, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int length = kLengths[static_cast<std::size_t>(t.month - 1)] +
                     (t.month == 2 && is_leap_year(t.year) ? 1 : 0);
  // A leap second reads as written, as the common format parser keeps it.
  return t.day <= length && t.hour <= 23 && t.minute <= 59 && t.second <= 60;
}

// Writes the stamp through the common format's rewriting, so every form
// ends in exactly the stamp a common-format line of that time gives.
bool write_stamp(const CivilTime& t, EntryTime& time) {
  if (!is_valid(t)) return false;
  const std::string_view month = month_names[static_cast<std::size_t>(t.month - 1)];
  // Writes two digits and needs a value of 0 to 99; is_valid has made sure of that. The year goes
  // out as two such halves, so year 987 becomes "09" and "87".
  const auto two = [](char* at, int v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  // Exactly the 20 characters of the stamp, with no terminating zero.
  char text[20];  // "10/Oct/2000:13:55:36"
  two(text, t.day);
  text[2] = '/';
  text[3] = month[0];
  text[4] = month[1];
  text[5] = month[2];
  text[6] = '/';
  two(text + 7, t.year / 100);
  two(text + 9, t.year % 100);
  text[11] = ':';
  two(text + 12, t.hour);
  text[14] = ':';
  two(text + 15, t.minute);
  text[17] = ':';
  two(text + 18, t.second);
  write_usual_stamp(text, time);
  return true;
}

// Reads exactly `count` digits at `at`, moving past them.
bool digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  // Too short a text or a non-digit leaves `at` where it was, but `value` may already hold a
  // partial number. The callers ask for at most four digits, so the int cannot overflow.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Gives 1 to 12, or 0 for no match. The name must hold at least three characters, which both
// callers ensure; the bytes must match exactly, so case counts.
int month_number(std::string_view name) {
  // Compared by hand: three bytes do not pay for a library call each.
  for (std::size_t m = 0; m < month_names.size(); ++m) {
    const std::string_view month = month_names[m];
    if (name[0] == month[0] && name[1] == month[1] && name[2] == month[2])
      return static_cast<int>(m) + 1;
  }
  return 0;
}

bool read_month_name(std::string_view text, std::size_t& at, int& month) {
  if (at + 3 > text.size()) return false;
  month = month_number(text.substr(at, 3));
  at += 3;
  return month != 0;
}

// "+0200" or "-07:00" (the colon when `colon`), read and dropped.
bool read_offset(std::string_view text, std::size_t& at, bool colon) {
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
  ++at;
  int hours = 0, minutes = 0;
  if (!digits(text, at, 2, hours)) return false;
  if (colon && !expect(text, at, ':')) return false;
  return digits(text, at, 2, minutes) && hours <= 23 && minutes <= 59;
}

bool read_clock(std::string_view text, std::size_t& at, CivilTime& t) {
  return digits(text, at, 2, t.hour) && expect(text, at, ':') && digits(text, at, 2, t.minute) &&
         expect(text, at, ':') && digits(text, at, 2, t.second);
}

bool read_iso_date(std::string_view text, std::size_t& at, CivilTime& t) {
  return digits(text, at, 4, t.year) && expect(text, at, '-') && digits(text, at, 2, t.month) &&
         expect(text, at, '-') && digits(text, at, 2, t.day);
}

// 10/Oct/2000:13:55:36 -0700
// Every part has its width: each is read at its place, the separators
// compared together.
bool read_common(std::string_view text, CivilTime& t) {
  // The exact length keeps every fixed index below within the text.
  if (text.size() != 26) return false;
  const char* s = text.data();
  if (s[2] != '/' || s[6] != '/' || s[11] != ':' || s[14] != ':' || s[17] != ':' || s[20] != ' ' ||
      (s[21] != '+' && s[21] != '-'))
    return false;
  // The digits of each place, as values 0-9 (anything else is above 9).
  const auto d = [s](std::size_t i) { return static_cast<unsigned>(s[i] - '0'); };
  constexpr std::array<std::size_t, 16> kDigitPlaces = {0,  1,  7,  8,  9,  10, 12, 13,
                                                        15, 16, 18, 19, 22, 23, 24, 25};
  unsigned bad = 0;
  // A byte below '0' wraps to a large unsigned value, so the one test > 9 catches non-digits on
  // both sides: '/' gives -1, which becomes the largest unsigned. The loop gathers failures
  // instead of leaving early.
  for (std::size_t i : kDigitPlaces) bad |= d(i) > 9 ? 1u : 0u;
  if (bad != 0) return false;
  t.month = month_number(text.substr(3, 3));
  if (t.month == 0) return false;
  t.day = static_cast<int>(d(0) * 10 + d(1));
  t.year = static_cast<int>(d(7) * 1000 + d(8) * 100 + d(9) * 10 + d(10));
  t.hour = static_cast<int>(d(12) * 10 + d(13));
  t.minute = static_cast<int>(d(15) * 10 + d(16));
  t.second = static_cast<int>(d(18) * 10 + d(19));
  // The offset is read and dropped.
  return d(22) * 10 + d(23) <= 23 && d(24) * 10 + d(25) <= 59;
}

// 2000-10-10T13:55:36, a fraction, then Z or an offset (or nothing).
bool read_iso(std::string_view text, CivilTime& t) {
  std::size_t at = 0;
  if (!read_iso_date(text, at, t) || !expect(text, at, 'T') || !read_clock(text, at, t))
    return false;
  // The fraction is checked but dropped, so 13:55:36.999 stays at second 36. A dot without a digit
  // after it is refused.
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == start) return false;
  }
  if (at == text.size()) return true;
  if (text[at] == 'Z') return at + 1 == text.size();
  // The search starts at the offset, past the clock's own colons, so it tells "-07:00" from
  // "+0200". The final comparison refuses text left after the offset.
  return read_offset(text, at, text.find(':', at) != std::string_view::npos) && at == text.size();
}

// Whole seconds since 1970 of an epoch text in `divisor`ths of a second
// (digits, and for seconds an optional fraction).
bool read_epoch(std::string_view text, std::int64_t divisor, std::int64_t& seconds) {
  std::size_t at = 0;
  std::int64_t value = 0;
  while (at < text.size() && is_digit(text[at])) {
    // At most 17 digits, leading zeros included, so the value cannot overflow 64 bits.
    if (at >= 17) return false;
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at == 0) return false;
  if (at < text.size()) {
    // Only whole seconds may carry a fraction: "971211336.123" passes with divisor 1, while a dot
    // in milliseconds or microseconds is refused.
    if (divisor != 1 || text[at] != '.') return false;
    const std::size_t start = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == start || at != text.size()) return false;
  }
  // Division cuts off the rest: 971211336123 with divisor 1000 gives 971211336.
  seconds = value / divisor;
  return true;
}

// Needs seconds of zero or more, since / and % round toward zero and would give a negative clock.
// For example, 971211336 is day 11240 and 75336 seconds, which is 20:55:36.
bool epoch_stamp(std::int64_t seconds, EntryTime& time) {
  const DateFields date = day_number_date_fields(seconds / kDaySeconds);
  const std::int64_t clock = seconds % kDaySeconds;
  CivilTime t{date.year,
              date.month,
              date.day,
              static_cast<int>(clock / 3600),
              static_cast<int>(clock / 60 % 60),
              static_cast<int>(clock % 60)};
  return write_stamp(t, time);
}

bool read_letters(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() &&
         ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z')))
    ++at;
  return at > start;
}

// Reads `text` by a strftime format of the conversions strftime_supported
// accepts. `epoch` is set when the format gave %s.
bool read_strftime(std::string_view format, std::string_view text, CivilTime& t,
                   std::int64_t& epoch) {
  std::size_t at = 0;
  // Kept aside until the whole format is read, with -1 for no %y. A %y therefore overrides a %Y
  // wherever the two stand.
  int year2 = -1;
  for (std::size_t f = 0; f < format.size(); ++f) {
    if (format[f] != '%') {
      // Plain format characters must match byte for byte; a blank stands for exactly one blank.
      if (!expect(text, at, format[f])) return false;
      continue;
    }
    if (++f == format.size()) return false;
    bool ok = true;
    switch (format[f]) {
      case 'Y': ok = digits(text, at, 4, t.year); break;
      case 'y': ok = digits(text, at, 2, year2); break;
      case 'm': ok = digits(text, at, 2, t.month); break;
      case 'd': ok = digits(text, at, 2, t.day); break;
      case 'e':
        // A day below ten is padded with a blank or a zero: " 5" and "05" are read, a bare "5"
        // followed by a blank is not.
        if (at < text.size() && text[at] == ' ') {
          ++at;
          ok = digits(text, at, 1, t.day);
        } else {
          ok = digits(text, at, 2, t.day);
        }
        break;
      case 'H': ok = digits(text, at, 2, t.hour); break;
      case 'M': ok = digits(text, at, 2, t.minute); break;
      case 'S': ok = digits(text, at, 2, t.second); break;
      case 'T': ok = read_clock(text, at, t); break;
      case 'F': ok = read_iso_date(text, at, t); break;
      case 'b':
      case 'h': ok = read_month_name(text, at, t.month); break;
      case 'a':
      case 'A':
      // Day and zone names are only skipped as a run of letters. They are not compared with the
      // date, and the zone does not shift the clock.
      case 'Z': ok = read_letters(text, at); break;
      case 'z': ok = read_offset(text, at, false); break;
      case 's': {
        const std::size_t start = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        // Only the run of digits is handed over, so a dot after it must be matched by the format
        // itself. An empty run fails in read_epoch.
        ok = read_epoch(text.substr(start, at - start), 1, epoch);
        break;
      }
      case '%': ok = expect(text, at, '%'); break;
      default: return false;
    }
    if (!ok) return false;
  }
  if (year2 >= 0) t.year = full_year(year2);
  return at == text.size();
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool strftime_supported(std::string_view format, std::size_t* bad) {
  // Must list the same conversions as the switch in read_strftime; one that is only here would
  // pass this check and then fail on each line.
  constexpr std::string_view kConversions = "YymdeHMSTFbhaAZzs%";
  for (std::size_t f = 0; f < format.size(); ++f) {
    if (format[f] != '%') continue;
    if (f + 1 == format.size() || kConversions.find(format[f + 1]) == std::string_view::npos) {
      if (bad != nullptr) *bad = f;
      return false;
    }
    // Steps over the conversion character, so the second '%' of "%%" is not taken for the start of
    // another conversion.
    ++f;
  }
  return true;
}

bool is_method_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_tchar(c)) return false;
  return true;
}

void split_request_line(std::string_view request, LogFields& fields) {
  // Cleared first, so a method, path or protocol set earlier from a field of its own is lost even
  // when the request does not split.
  fields.method = fields.path = fields.protocol = {};
  const std::size_t first = request.find(' ');
  if (first == std::string_view::npos || !is_method_token(request.substr(0, first))) return;
  fields.method = request.substr(0, first);
  const std::string_view rest = request.substr(first + 1);
  const std::size_t second = rest.find(' ');
  // Without a second blank, find gives npos and the whole rest is the path, with the protocol left
  // empty. Further blanks stay in the protocol: "GET /a b HTTP/1.1" gives "/a" and "b HTTP/1.1".
  fields.path = rest.substr(0, second);
  if (second != std::string_view::npos) fields.protocol = rest.substr(second + 1);
}

bool entry_time_of(const LogFields& fields, EntryTime& time) {
  // Cleared before anything is read, so the early returns below leave no stamp from a previous
  // line.
  time.clear();
  CivilTime t;
  // Stays -1 unless an epoch form is read; read_epoch never yields a negative number, so the sign
  // can choose the path at the end.
  std::int64_t seconds = -1;
  switch (fields.time_kind) {
    case TimeKind::kNone: return false;
    case TimeKind::kCommon:
      // The text is already in the form the common format rewrites.
      if (!read_common(fields.time, t) || !is_valid(t)) return false;
      // Writes from the log's own text without building a copy. is_valid has to come first,
      // because read_common checks digits and the month name but not the ranges of day, hour,
      // minute and second.
      write_usual_stamp(fields.time.data(), time);
      return true;
    case TimeKind::kIso8601:
      if (!read_iso(fields.time, t)) return false;
      break;
    case TimeKind::kEpochSeconds:
      if (!read_epoch(fields.time, 1, seconds)) return false;
      break;
    case TimeKind::kEpochMillis:
      if (!read_epoch(fields.time, 1000, seconds)) return false;
      break;
    case TimeKind::kEpochMicros:
      if (!read_epoch(fields.time, 1000000, seconds)) return false;
      break;
    case TimeKind::kStrftime:
      if (!read_strftime(fields.time_format, fields.time, t, seconds)) return false;
      break;
    case TimeKind::kDateAndClock: {
      std::size_t at = 0, clock_at = 0;
      // Date and clock are separate texts, each with its own position, and each must be used up
      // entirely; a fraction on the clock is refused.
      if (!read_iso_date(fields.time, at, t) || at != fields.time.size() ||
          !read_clock(fields.clock, clock_at, t) || clock_at != fields.clock.size())
        return false;
      break;
    }
  }
  // When a strftime format gives %s, the epoch wins and the calendar parts read beside it are
  // ignored.
  const bool ok = seconds >= 0 ? epoch_stamp(seconds, time) : write_stamp(t, time);
  if (!ok) time.clear();
  return ok;
}

int status_number(std::string_view status) {
  if (status.size() != 3 || !is_digit(status[0]) || !is_digit(status[1]) || !is_digit(status[2]))
    return -1;
  const int value = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
  // "200" gives 200, while "099" and "600" have three digits but fall outside the range and give
  // -1.
  return value >= 100 && value <= 599 ? value : -1;
}

namespace {

// The microseconds of `text` up to a comma when `comma_ends`, else of the
// whole text; -1 when that is no time.
std::int64_t micros_of(std::string_view text, DurationUnit unit, bool comma_ends) {
  const std::size_t size = text.size();
  // Seconds to the millisecond ("0.012", "12.345"), as nginx writes its
  // times: the whole part, a dot and three digits, read at their places.
  if (unit == DurationUnit::kSeconds && size >= 5 && size <= 16 && text[size - 4] == '.') {
    // As in read_common, a non-digit wraps to a value above 9.
    const auto d = [&](std::size_t i) { return static_cast<unsigned>(text[i] - '0'); };
    const unsigned a = d(size - 3), b = d(size - 2), c = d(size - 1);
    std::int64_t whole = 0;
    bool digits_only = a <= 9 && b <= 9 && c <= 9;
    for (std::size_t i = 0; i + 4 < size && digits_only; ++i) {
      digits_only = d(i) <= 9;
      whole = whole * 10 + d(i);
    }
    // "12.345" gives 12 * 1000000 + 345 * 1000 = 12345000. A list such as "0.004, 0.002" can also
    // have its dot in this place, but its comma stops the digit test and the general path below
    // reads it.
    if (digits_only) return whole * 1000000 + (a * 100 + b * 10 + c) * 1000;
  }
  // Digits of the whole part whose microseconds fit 64 bits.
  const std::size_t limit = unit == DurationUnit::kSeconds  ? 12
                            : unit == DurationUnit::kMillis ? 15
                                                            : 18;
  std::size_t at = 0;
  std::int64_t whole = 0;
  while (at < size && is_digit(text[at])) {
    // The limits keep the product below 10^18: 12 digits times 1000000 for seconds, 15 times 1000
    // for milliseconds, 18 unscaled.
    if (at >= limit) return -1;
    whole = whole * 10 + (text[at] - '0');
    ++at;
  }
  if (at == 0) return -1;
  // Nine fraction digits are kept: enough for nanoseconds of a second.
  std::int64_t fraction = 0;
  if (at < size && text[at] == '.') {
    const std::size_t start = ++at;
    int kept = 0;
    while (at < size && is_digit(text[at])) {
      // Digits after the ninth are passed over without being added, but they must still be digits
      // for the text to be accepted.
      if (kept < 9) {
        fraction = fraction * 10 + (text[at] - '0');
        ++kept;
      }
      ++at;
    }
    if (at == start) return -1;
    static constexpr std::int64_t kScale[10] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                                10000,      1000,      100,      10,      1};
    // Scales by the number of digits kept: "0.5" has one, so 5 * 100000000 = 500000000 billionths,
    // which for seconds gives 500000 microseconds.
    fraction *= kScale[kept];
  }
  if (at != size && (!comma_ends || text[at] != ',')) return -1;
  // `fraction` is in billionths of the unit.
  switch (unit) {
    case DurationUnit::kSeconds: return whole * 1000000 + fraction / 1000;
    case DurationUnit::kMillis: return whole * 1000 + fraction / 1000000;
    case DurationUnit::kMicros: return whole + fraction / 1000000000;
    // Nanoseconds are cut to whole microseconds, so 1999 gives 1; their fraction is too small to
    // count.
    case DurationUnit::kNanos: return whole / 1000;
    case DurationUnit::kNone: return -1;
  }
  return -1;
}

}  // namespace

// A comma ends the value as the end of the text does: the first of a list.
std::int64_t duration_micros(std::string_view text, DurationUnit unit) {
  return micros_of(text, unit, true);
}

std::int64_t exact_duration_micros(std::string_view text, DurationUnit unit) {
  return micros_of(text, unit, false);
}

std::size_t decode_field_text(std::string_view text, TextEscapes escapes, char* out,
                              std::size_t capacity) {
  // One pass over the text, so decoded bytes are not decoded again: with kPercent, "%2541" gives
  // "%41". The output gets no terminating zero; the caller must use the returned length.
  std::size_t n = 0;
  const auto put = [&](char c) {
    if (n < capacity) out[n++] = c;
  };
  for (std::size_t i = 0; i < text.size() && n < capacity; ++i) {
    const char c = text[i];
    if (escapes == TextEscapes::kPlusForSpace && c == '+') {
      put(' ');
    } else if ((escapes == TextEscapes::kPercent && c == '%') ||
               (escapes == TextEscapes::kBackslash && c == '\\' && i + 1 < text.size() &&
                text[i + 1] == 'x')) {
      // The first hex digit stands one place after '%' and two after the backslash of "\x".
      const std::size_t hex = i + (c == '%' ? 1 : 2);
      const int high = hex < text.size() ? hex_value(text[hex]) : -1;
      const int low = hex + 1 < text.size() ? hex_value(text[hex + 1]) : -1;
      // Only the escape's first character is copied here; the loop then takes the following ones
      // as ordinary text, so "%4" comes out unchanged.
      if (high < 0 || low < 0) {
        put(c);
        continue;
      }
      put(static_cast<char>(high * 16 + low));
      // Stops on the second hex digit, as the loop's own step moves past it. "%2F" thus gives 2 *
      // 16 + 15 = 47, a '/', and reading goes on after the F.
      i = hex + 1;
    } else if (escapes == TextEscapes::kBackslash && c == '\\' && i + 1 < text.size()) {
      // The two strings pair up by position, so a new escape needs a character in both at the same
      // place. "\x" is handled by the branch above.
      constexpr std::string_view kFrom = "\"\\nrtbv";
      constexpr std::string_view kTo = "\"\\\n\r\t\b\v";
      const std::size_t k = kFrom.find(text[i + 1]);
      if (k == std::string_view::npos) {
        put(c);
        continue;
      }
      put(kTo[k]);
      ++i;
    } else {
      put(c);
    }
  }
  return n;
}

}  // namespace tallyweb
