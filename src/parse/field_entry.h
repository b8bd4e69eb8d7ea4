// The entries of the logs read by a format description: an Apache or nginx
// format string, a JSON-lines field mapping or a W3C extended log. The
// fields a format reader hands on are turned into the entry the common
// format's parser would make of the same request, with the referrer, the
// user agent, the status and the byte count beside it, so that everything
// after the parsing reads these logs as it reads the combined format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "parse/combined_format.h"
#include "parse/entry.h"
#include "parse/json_lines.h"
#include "parse/log_fields.h"
#include "parse/log_format.h"
#include "parse/w3c_format.h"

namespace tallyweb {

// A log format given by a description, compiled once.
struct FieldFormat {
  enum class Kind : std::uint8_t { kText, kJson, kW3c };
  Kind kind = Kind::kText;
  FormatPlan plan;    // kText
  JsonFieldMap map;   // kJson
  std::string label;  // the preset's name, or the description as given
  // The lines are read by the rules of the common logfile format with the
  // combined format's quoted fields after it, as parse_combined_line reads
  // them: only GET, HEAD and POST name a request, and what that parser
  // calls malformed is malformed. The plan (the combined preset's) says
  // what the lines hold. Set for -Mc alone; the presets read every method.
  bool common_format_rules = false;

  // The format names a virtual host, a time taken, a forwarded-for field.
  // A W3C log names its fields in the log: it may have them all.
  bool has(FieldKind kind) const;
};

// Compiles `description`: a preset's name (see format_presets()) or, for
// kText, an Apache LogFormat string (any '%' in it) or an nginx log_format
// string (any '$' and no '%'). False with `error` set when it is neither.
bool compile_field_format(std::string_view description, FieldFormat& format, std::string& error);
// A JSON-lines format of a field mapping (see compile_json_map).
bool compile_json_field_format(std::string_view mapping, FieldFormat& format, std::string& error);
// The combined format as -Mc reads it: the combined preset with the common
// format's rules (see FieldFormat::common_format_rules).
void compile_combined_field_format(FieldFormat& format);

// What a line of such a log carries beyond the combined format's fields.
struct FieldExtras {
  std::string_view vhost;      // empty when the line has none ("-" too)
  std::int64_t duration = -1;  // the time taken in microseconds; -1: none
  bool directive = false;      // a W3C directive line: no entry, no error
};

// Reads the lines of one format, one line after another (a W3C layout holds
// from its #Fields: line on). Not for use by two threads at once.
class FieldEntryReader {
 public:
  // With `forwarded_client`, the client is the first address of the
  // forwarded-for field when the line has one.
  FieldEntryReader(const FieldFormat& format, bool forwarded_client);
  ~FieldEntryReader();
  FieldEntryReader(const FieldEntryReader&) = delete;
  FieldEntryReader& operator=(const FieldEntryReader&) = delete;

  // With the common format's rules, parse_combined_line itself. Otherwise
  // as parse_combined_line: true for an entry (a request of any method
  // token, a 2xx status or "-", a client, a valid time); false otherwise,
  // with fields.status_well_formed set when the line was read in full, its
  // time is valid and it has a status of 100-599 or "-" (then the entry's
  // time and bytes hold the line's, for the status report). A request
  // logged as "-", "" or bytes that are no request line is malformed with
  // its status counted. The entry's request is copied into its
  // request_buffer; the other views point into the line or into this
  // reader, until the next call.
  bool read(std::string_view line, LogEntry& entry, CombinedFields& fields, FieldExtras& extras);

 private:
  const FieldFormat& format_;
  bool forwarded_client_;
  std::unique_ptr<JsonLineReader> json_;
  std::unique_ptr<W3cReader> w3c_;
  LogFields fields_;
};

}  // namespace tallyweb
