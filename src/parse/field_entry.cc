#include "parse/field_entry.h"

#include <algorithm>
#include <cstring>

#include "parse/format_presets.h"
#include "util/assert.h"

namespace tallyweb {

namespace {

bool plan_has(const FormatPlan& plan, FieldKind kind) {
  return std::any_of(plan.steps.begin(), plan.steps.end(),
                     [&](const FormatStep& s) { return s.is_field && s.kind == kind; });
}

bool map_has(const JsonFieldMap& map, FieldKind kind) {
  return std::any_of(map.entries.begin(), map.entries.end(),
                     [&](const JsonFieldEntry& e) { return e.field == kind; });
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first address of a forwarded-for list ("203.0.113.7, 10.0.0.1"),
// blanks around it dropped; empty for "-" or none.
std::string_view first_forwarded(std::string_view list) {
  const std::size_t comma = list.find(',');
  std::string_view first = list.substr(0, comma);
  while (!first.empty() && is_blank(first.front())) first.remove_prefix(1);
  while (!first.empty() && is_blank(first.back())) first.remove_suffix(1);
  return first == "-" ? std::string_view() : first;
}

std::string_view or_empty(std::string_view text) { return text == "-" ? std::string_view() : text; }

}  // namespace

bool FieldFormat::has(FieldKind field) const {
  switch (kind) {
    case Kind::kText: return plan_has(plan, field);
    case Kind::kJson: return map_has(map, field);
    case Kind::kW3c: return true;
  }
  return false;
}

bool compile_field_format(std::string_view description, FieldFormat& format, std::string& error) {
  format = FieldFormat{};
  format.label = std::string(description);
  if (const FormatPreset* preset = find_format_preset(description)) {
    switch (preset->kind) {
      case PresetKind::kText:
        format.kind = FieldFormat::Kind::kText;
        format.plan = *preset_plan(description);
        return true;
      case PresetKind::kJson:
        format.kind = FieldFormat::Kind::kJson;
        format.map = *preset_json_map(description);
        return true;
      case PresetKind::kW3c: format.kind = FieldFormat::Kind::kW3c; return true;
    }
  }
  const bool apache = description.find('%') != std::string_view::npos;
  if (!apache && description.find('$') == std::string_view::npos) {
    error = "no directive (%x or $variable) and no preset of that name";
    return false;
  }
  format.kind = FieldFormat::Kind::kText;
  if (!compile_log_format(apache ? FormatSyntax::kApache : FormatSyntax::kNginx, description,
                          format.plan, &error))
    return false;
  // A format that ends in a quoted field takes the quoted fields servers
  // append after it, as the combined format does.
  const auto last_field = std::find_if(format.plan.steps.rbegin(), format.plan.steps.rend(),
                                       [](const FormatStep& step) { return step.is_field; });
  if (last_field != format.plan.steps.rend() && last_field->quoted) {
    bool only_quote_after = true;
    for (auto step = format.plan.steps.rbegin(); step != last_field; ++step)
      only_quote_after = only_quote_after && format.plan.text_of(*step) == "\"";
    format.plan.extra_quoted_fields = only_quote_after;
  }
  return true;
}

bool compile_json_field_format(std::string_view mapping, FieldFormat& format, std::string& error) {
  format = FieldFormat{};
  format.kind = FieldFormat::Kind::kJson;
  format.label = "JSON lines (" + std::string(mapping) + ")";
  return compile_json_map(mapping, format.map, &error);
}

void compile_combined_field_format(FieldFormat& format) {
  std::string error;
  const bool compiled = compile_field_format("combined", format, error);
  TALLYWEB_ASSERT(compiled, "the combined preset compiles");
  format.common_format_rules = true;
}

FieldEntryReader::FieldEntryReader(const FieldFormat& format, bool forwarded_client)
    : format_(format), forwarded_client_(forwarded_client) {
  if (format.kind == FieldFormat::Kind::kJson) json_ = std::make_unique<JsonLineReader>(format.map);
  if (format.kind == FieldFormat::Kind::kW3c) w3c_ = std::make_unique<W3cReader>();
}

FieldEntryReader::~FieldEntryReader() = default;

bool FieldEntryReader::read(std::string_view line, LogEntry& entry, CombinedFields& fields,
                            FieldExtras& extras) {
  extras = FieldExtras{};
  // The common format's rules have their own reader, the fastest there is
  // for them; it reads no field the combined format lacks.
  if (format_.common_format_rules) return parse_combined_line(line, entry, fields);
  fields = CombinedFields{};
  LogFields& f = fields_;
  bool read = false;
  switch (format_.kind) {
    case FieldFormat::Kind::kText:
      read = read_log_fields(format_.plan, line, f, &entry.time);
      break;
    case FieldFormat::Kind::kJson: read = json_->read(line, f, &entry.time); break;
    case FieldFormat::Kind::kW3c:
      switch (w3c_->read(line, f, &entry.time)) {
        case W3cLine::kEntry: read = true; break;
        case W3cLine::kDirective: extras.directive = true; return false;
        case W3cLine::kUnreadable: read = false; break;
      }
      break;
  }
  // A line whose fields are not all there, or whose time is not one, is
  // malformed and counts nowhere else.
  if (!read || entry.time.length == 0) return false;

  const std::string_view status = f.status;
  const int number = status_number(status);
  if (number < 0 && status != "-") return false;
  fields.status = number < 0 ? 0 : number;
  fields.bytes = f.bytes.empty() || f.bytes == "-" ? 0 : read_digits(f.bytes);
  fields.referrer = f.referrer;
  fields.agent = f.agent;
  fields.extra_fields = 2;
  fields.status_well_formed = true;
  entry.bytes = fields.bytes;
  extras.vhost = or_empty(f.vhost);
  if (!f.duration.empty()) {
    extras.duration = f.duration_value != kDurationUnread
                          ? f.duration_value
                          : duration_micros(f.duration, f.duration_unit);
  } else if (!f.upstream_duration.empty()) {
    extras.duration = duration_micros(f.upstream_duration, f.upstream_unit);
  }

  std::string_view client = f.client;
  if (forwarded_client_) {
    const std::string_view forwarded = first_forwarded(f.forwarded_for);
    if (!forwarded.empty()) client = forwarded;
  }
  entry.host = client.substr(0, kHostLimit);
  entry.host_shape = HostShape::kUnknown;

  // The request: its path up to the query, as the common format takes it.
  if (f.method.empty() && f.path.empty() && !f.request.empty()) split_request_line(f.request, f);
  std::string_view path = f.path;
  path = path.substr(0, std::min(path.find('?'), path.size()));
  // Up to the first blank: the library's scans, a path being long.
  path = path.substr(0, std::min({path.find(' '), path.find('\t'), path.size()}));
  const bool request_read = is_method_token(f.method) && !f.path.empty();
  path = request_or_index_page(path.substr(0, kRequestLimit));
  std::memcpy(entry.request_buffer.data(), path.data(), path.size());
  entry.request = std::string_view(entry.request_buffer.data(), path.size());

  if (!request_read || client.empty() || client == "-") return false;
  return number < 0 || (number >= 200 && number <= 299);
}

}  // namespace tallyweb
