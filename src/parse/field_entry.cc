#include "parse/field_entry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "parse/format_presets.h"
#include "util/assert.h"
#include "util/word_bytes.h"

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

// 0x80 where the byte is a digit '0'-'9'.
constexpr std::uint64_t digit_bytes(std::uint64_t v) {
  const std::uint64_t w = v & kLow7;
  const std::uint64_t from_0 = (w + 0x5050505050505050ULL) & kHigh;  // at least '0'
  const std::uint64_t past_9 = (w + 0x4646464646464646ULL) & kHigh;  // at least ':'
  return from_0 & ~past_9 & ~v & kHigh;
}

// What the host's characters say of it (see HostShape), sixteen bytes at
// once: a name holds a character other than a digit or a dot and no
// colon; an address is four groups of digits between single dots, one of
// its digits 1-9. Anything else is left to the reader's own tests.
HostShape host_shape_of(std::string_view host) {
  const std::size_t n = host.size();
  if (!kLittleEndian || n == 0) return HostShape::kUnknown;
  const std::size_t head = std::min<std::size_t>(n, 16);
  std::uint64_t w[2] = {0, 0};
  std::memcpy(w, host.data(), head);
  const auto valid = [](std::size_t bytes) {
    return bytes >= 8 ? kHigh : kHigh & ((std::uint64_t{1} << (8 * bytes)) - 1);
  };
  const std::uint64_t valid0 = valid(head), valid1 = head > 8 ? valid(head - 8) : 0;
  const std::uint64_t digit0 = digit_bytes(w[0]) & valid0, digit1 = digit_bytes(w[1]) & valid1;
  const std::uint64_t dot0 = bytes_equal(w[0], '.') & valid0,
                      dot1 = bytes_equal(w[1], '.') & valid1;
  const bool colon = ((bytes_equal(w[0], ':') & valid0) | (bytes_equal(w[1], ':') & valid1)) != 0;
  if (((valid0 & ~(digit0 | dot0)) | (valid1 & ~(digit1 | dot1))) != 0) {
    if (colon || (n > 16 && std::memchr(host.data() + 16, ':', n - 16) != nullptr))
      return HostShape::kUnknown;
    return HostShape::kName;
  }
  // Digits and dots alone: an address is at most 15 of them.
  if (n > 16) return HostShape::kUnknown;
  // The bytes flagged, summed by a multiplication into the top byte.
  const std::uint64_t dots = (((dot0 >> 7) + (dot1 >> 7)) * 0x0101010101010101ULL) >> 56;
  const bool double_dot =
      ((dot0 & (dot0 << 8)) | (dot1 & (dot1 << 8)) | ((dot0 >> 56) & dot1)) != 0;
  const std::uint64_t last = head > 8 ? dot1 >> (8 * (head - 9)) : dot0 >> (8 * (head - 1));
  const bool dot_at_an_end = (dot0 & 0x80) != 0 || (last & 0x80) != 0;
  const bool nonzero =
      ((digit0 & ~bytes_equal(w[0], '0')) | (digit1 & ~bytes_equal(w[1], '0'))) != 0;
  return dots == 3 && !double_dot && !dot_at_an_end && nonzero ? HostShape::kAddress
                                                               : HostShape::kUnknown;
}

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
  entry.host_shape = host_shape_of(entry.host);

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
