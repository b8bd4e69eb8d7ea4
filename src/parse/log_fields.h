// The fields a configurable log line holds, as the format readers (a
// compiled format, JSON lines, W3C extended logs) hand them on, and what
// turns their texts into the program's values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "time/entry_time.h"

namespace tallyweb {

// How the time stamp text is written.
enum class TimeKind : std::uint8_t {
  kNone,
  kCommon,        // 10/Oct/2000:13:55:36 -0700
  kIso8601,       // 2000-10-10T13:55:36-07:00, 2000-10-10T20:55:36.123Z
  kEpochSeconds,  // 971211336 or 971211336.123
  kEpochMillis,   // 971211336123
  kEpochMicros,   // 971211336123456
  kStrftime,      // by the format in LogFields::time_format
  kDateAndClock,  // 2000-10-10 in `time`, 20:55:36 in `clock`
};

// The unit of a time-taken text.
enum class DurationUnit : std::uint8_t { kNone, kSeconds, kMillis, kMicros, kNanos };

// How the texts of the line are escaped, so that decode_field_text can undo
// it: servers of the common formats write \" \\ and \xHH; IIS writes a
// space as '+'; CloudFront writes %HH; JSON strings come decoded.
enum class TextEscapes : std::uint8_t { kBackslash, kPlusForSpace, kPercent, kNone };

// One line's fields. The views point into the line (or, for JSON lines,
// into the reader's copy of it) and are valid until the next line is read
// with the same reader. A field the format does not carry is empty; a
// logged "-" stays "-", as the servers write it for "none".
// LogFields::duration_value of a duration not worked out by its reader.
inline constexpr std::int64_t kDurationUnread = -2;

struct LogFields {
  std::string_view client;       // address or name of the client
  std::string_view ident;        // RFC 1413 identity
  std::string_view user;         // authenticated user
  std::string_view time;         // the stamp's text (the date alone for kDateAndClock)
  std::string_view clock;        // the time of day, for kDateAndClock
  std::string_view time_format;  // the strftime format, for kStrftime
  TimeKind time_kind = TimeKind::kNone;
  std::string_view request;   // the whole request line, "GET /p?q HTTP/1.1"
  std::string_view method;    // from the request line or its own field
  std::string_view path;      // the request target (its query included when written together)
  std::string_view query;     // a query written in a field of its own
  std::string_view protocol;  // "HTTP/1.1"
  std::string_view status;    // three digits 100-599, or "-"
  std::string_view bytes;     // digits or "-"
  std::string_view referrer;
  std::string_view agent;
  std::string_view vhost;           // the virtual host or server name
  std::string_view port;            // the server's port
  std::string_view server_address;  // the server's address
  std::string_view duration;        // the time taken to serve the request
  DurationUnit duration_unit = DurationUnit::kNone;
  // `duration` in microseconds when its reader worked it out (-1: no
  // time), else kDurationUnread.
  std::int64_t duration_value = kDurationUnread;
  std::string_view upstream_duration;  // the upstream's time; may list several ("0.1, 0.2")
  DurationUnit upstream_unit = DurationUnit::kNone;
  std::string_view forwarded_for;  // X-Forwarded-For; may list several
  TextEscapes escapes = TextEscapes::kBackslash;
};

// Empties every field, as `fields = LogFields{}` does, by plain stores:
// the compilers turn the assignment of a struct this size into a string
// instruction whose start-up costs more than the stores, once a line.
inline void clear_log_fields(LogFields& f) {
  f.client = f.ident = f.user = f.time = f.clock = f.time_format = {};
  f.time_kind = TimeKind::kNone;
  f.request = f.method = f.path = f.query = f.protocol = f.status = f.bytes = {};
  f.referrer = f.agent = f.vhost = f.port = f.server_address = f.duration = {};
  f.duration_unit = DurationUnit::kNone;
  f.duration_value = kDurationUnread;
  f.upstream_duration = {};
  f.upstream_unit = DurationUnit::kNone;
  f.forwarded_for = {};
  f.escapes = TextEscapes::kBackslash;
  // A field added to LogFields must be added here too.
  static_assert(sizeof(LogFields) == 21 * sizeof(std::string_view) + 5 * alignof(std::string_view));
}

// Splits a request line into method, target and protocol at its first two
// blanks. A line that does not start with a method token (RFC 9110 tchar)
// and a blank leaves the three empty; so does "-".
void split_request_line(std::string_view request, LogFields& fields);

// True when `text` is a method token: one or more RFC 9110 tchar.
bool is_method_token(std::string_view text);

// The stamp of the fields' time in the program's entry form (see
// EntryTime), with the clock as the log wrote it: the common format and ISO
// 8601 keep their local time and drop the offset, as the common format
// parser does; epoch times are UTC. False when the text is not a valid time
// of its kind (or a year outside 1-9999); `time` is then cleared.
bool entry_time_of(const LogFields& fields, EntryTime& time);

// True when every conversion of a strftime format is one the time reader
// knows: %Y %y %m %d %e %H %M %S %T %F %b %h %a %A %Z %z %s %%. Otherwise
// `bad` (when given) is set to the position of the '%' it does not know.
bool strftime_supported(std::string_view format, std::size_t* bad = nullptr);

// The status as a number, or -1 for "-" or anything else than 100-599.
int status_number(std::string_view status);

// The time taken in microseconds, or -1 when the text is "-", empty or not
// a decimal number (digits with an optional fraction). Only the first entry
// of a list ("0.004, 0.002") counts.
std::int64_t duration_micros(std::string_view text, DurationUnit unit);
// The same for a text that is the time alone (a comma in it is no time).
std::int64_t exact_duration_micros(std::string_view text, DurationUnit unit);

// Undoes the escapes of a field into `out` (at most `capacity` bytes; the
// rest is cut). Returns the length written. An escape that is not complete
// is copied as it stands.
std::size_t decode_field_text(std::string_view text, TextEscapes escapes, char* out,
                              std::size_t capacity);

}  // namespace tallyweb
