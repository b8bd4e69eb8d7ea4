// JSON-lines access logs: one JSON object a line, its fields found by a
// small mapping description that names, for each field of LogFields, the
// key path that holds it:
//
//   client=request.remote_ip time=ts:epoch status=status agent=request.headers.User-Agent?
//
// Items are separated by blanks; a path names nested objects with dots; an
// array at the path gives its first element (Caddy's header arrays). After
// a ':' comes the time's form (common, iso8601, epoch, epoch_ms, epoch_us;
// iso8601 when none is given) or the duration's unit (s, ms, us, ns; s when
// none). A final '?' makes the field optional; several items may name the
// same field, which then takes the first that the line holds, and it is
// required unless every one of them is optional.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parse/log_fields.h"
#include "parse/log_format.h"
#include "time/entry_time.h"

namespace tallyweb {

struct JsonFieldEntry {
  FieldKind field = FieldKind::kOther;
  std::string path;
  TimeKind time_kind = TimeKind::kNone;
  DurationUnit unit = DurationUnit::kNone;
  bool optional = false;
};

struct JsonFieldMap {
  std::vector<JsonFieldEntry> entries;
};

// False, with a message naming the item and its position, when the
// description holds an unknown field name, unit or an empty path.
bool compile_json_map(std::string_view description, JsonFieldMap& map, std::string* error);

// Reads JSON lines by one mapping. Keeps its buffers from line to line, so
// reading allocates nothing once the longest line has been seen. Not for
// use by two threads at once.
class JsonLineReader {
 public:
  explicit JsonLineReader(JsonFieldMap map);
  ~JsonLineReader();
  JsonLineReader(const JsonLineReader&) = delete;
  JsonLineReader& operator=(const JsonLineReader&) = delete;

  // True when the line (a final "\n" or "\r\n" dropped) is one JSON object,
  // valid UTF-8, nested at most 64 deep, holding every required field with
  // a value of the right type (a string; a number or a string of digits
  // for counts, statuses, ports, epoch times and durations, a whole number
  // for the first three; null counts as missing). The views of `fields`
  // point into the reader's buffers, strings with escapes decoded and
  // numbers written out (a fraction in fixed notation), until the next
  // call.
  bool read(std::string_view line, LogFields& fields, EntryTime* stamp = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallyweb
