// Log formats described as the servers describe them: an Apache LogFormat
// string ("%h %l %u %t \"%r\" %>s %b") or an nginx log_format string
// ("$remote_addr - $remote_user [$time_local] \"$request\" ..."). A format
// is compiled once into a plan, a short list of steps (text to match, or a
// field to take), and the reader follows the plan over each line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parse/log_fields.h"
#include "time/entry_time.h"

namespace tallyweb {

enum class FormatSyntax : std::uint8_t { kApache, kNginx };

// What a field of the plan holds; kNumber and kOther are read and checked
// (kNumber: digits or "-") but kept nowhere.
enum class FieldKind : std::uint8_t {
  kClient,
  kIdent,
  kUser,
  kTime,
  kRequest,
  kMethod,
  kPath,
  kQuery,
  kProtocol,
  kStatus,
  kBytes,
  kReferrer,
  kAgent,
  kVhost,
  kPort,
  kServerAddress,
  kDuration,
  kUpstreamDuration,
  kForwardedFor,
  kNumber,
  kOther,
};

struct FormatStep {
  bool is_field = false;
  FieldKind kind = FieldKind::kOther;
  TimeKind time_kind = TimeKind::kNone;
  DurationUnit unit = DurationUnit::kNone;
  bool quoted = false;       // between quotes: ends at a quote no backslash escapes
  bool list = false;         // may hold several values: "a, b" or "a : b"
  bool until_query = false;  // a path right before its query (%U%q): ends at '?' too
  char stop = '\0';          // the character that ends the field; '\0': the line's end
  std::uint8_t blanks = 0;   // blanks the value always holds (a common-format time: 1)
  // The literal text, or a time field's strftime format, in FormatPlan::text.
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  // A literal's first eight bytes (zeros after a shorter one), in the
  // order memory holds them, to compare a line's bytes at once.
  std::uint64_t word = 0;
};

struct FormatPlan {
  std::vector<FormatStep> steps;
  std::string text;
  // When set, any number of quoted fields may follow the format, each after
  // blanks, as the combined format reader allows (servers append fields).
  bool extra_quoted_fields = false;

  std::string_view text_of(const FormatStep& step) const {
    return std::string_view(text).substr(step.offset, step.length);
  }
};

// Compiles a format string. In both syntaxes \" \\ \t and \n stand for a
// quote, a backslash, a tab and a newline, as the configuration files write
// them. On failure returns false and sets `error` (when given) to a message
// naming the directive and its position, e.g. "unknown directive %Z at
// position 3"; `plan` is then unspecified.
bool compile_log_format(FormatSyntax syntax, std::string_view format, FormatPlan& plan,
                        std::string* error);

// Reads one line (a final "\n" or "\r\n" is dropped) by the plan. True when
// the whole line matches and every field holds what its kind allows (a
// status of 100-599 or "-", digits for counts, a valid time); `fields` is
// then written, and `stamp` (when given) holds the entry time. On false
// nothing of the line may be used. Never reads outside the line.
bool read_log_fields(const FormatPlan& plan, std::string_view line, LogFields& fields,
                     EntryTime* stamp = nullptr);

}  // namespace tallyweb
