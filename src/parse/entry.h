// One log entry as a parser hands it on, and the pieces the parsers share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "time/entry_time.h"
#include "util/numbers.h"

namespace tallyweb {

inline constexpr std::size_t kHostLimit = 80;
inline constexpr std::size_t kRequestLimit = 499;

// What a parser learnt of the host while reading it, so that the reader
// need not look at its characters again. kUnknown says nothing; kName: not
// a numeric address (no colon, and a character other than a digit or a
// dot); kAddress: an IPv4 address (is_numeric_address) holding a digit 1-9,
// so no placeholder.
enum class HostShape : std::uint8_t { kUnknown, kName, kAddress };

// What a parser produces from one line. The views point into the line, into
// `request_buffer` or at constant text; they are valid until the next line is
// parsed into the same entry.
struct LogEntry {
  EntryTime time;
  std::string_view host;     // at most kHostLimit characters
  std::string_view request;  // at most kRequestLimit characters
  // The byte count; only the common logfile format writes it, and it keeps
  // its value from line to line otherwise.
  std::int64_t bytes = 0;
  HostShape host_shape = HostShape::kUnknown;  // set by the common format and the format readers
  std::array<char, kRequestLimit + 1> request_buffer{};
};

// Parses one line (newline included, if it had one). True when the line is a
// well-formed entry of the format; on false the entry is partly written and
// must be ignored.
using LogParser = bool (*)(std::string_view line, LogEntry& entry);

// The request a line names: an empty request or a lone "/" asks for the
// index page, "/index.html".
inline std::string_view request_or_index_page(std::string_view request) {
  return request.empty() || request == "/" ? std::string_view("/index.html") : request;
}

// True when the line contains "GET", "HEAD" or "POST" anywhere.
bool has_method_word(std::string_view line);
// The position just after the first "GET" of the line; failing that, the
// first "HEAD"; failing that, the first "POST"; npos when none occurs.
std::size_t after_method_word(std::string_view line);
// The request word: from just after the method word (one whitespace
// character stepped over), up to whitespace, '?', the end of the line or one
// of `extra_stops`, cut to kRequestLimit characters. An empty request or a
// lone "/" becomes "/index.html". False when the line has no method word.
bool take_request_word(std::string_view line, std::string_view extra_stops, LogEntry& entry);
// The same from a position `after_method_word` already gave.
bool take_request_word_at(std::string_view line, std::size_t start, std::string_view extra_stops,
                          LogEntry& entry);

// take_request_word_at with '"' the one extra stop, as the common format
// reads its request.
void take_quoted_request_word_at(std::string_view line, std::size_t start, LogEntry& entry);

// Copies the characters of `line` from the start up to (not including) the
// first character of `stops`, at most kHostLimit of them.
std::string_view take_host(std::string_view line, std::string_view stops);

// Rewrites the text of a common-format time, "01/Jul/1995:00:00:01" and
// what follows it, as the stamp "xxx Jul 01 00:00:01 1995". Positions the
// text does not reach read as blanks.
void write_common_stamp(std::string_view bracket, EntryTime& time);
// The same for a time of the usual shape ("10/Oct/2000:13:55:36", at
// least these twenty characters at `s`): "xxx Oct 10 13:55:36 2000",
// blanks to the end.
void write_usual_stamp(const char* s, EntryTime& time);

// Reads the run of decimal digits at the start of `text`; no digits gives 0,
// and a run beyond the 64-bit range gives the largest 64-bit value.
std::int64_t read_digits(std::string_view text, std::size_t* digits_read = nullptr);

}  // namespace tallyweb
