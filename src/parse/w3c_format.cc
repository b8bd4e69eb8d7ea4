#include "parse/w3c_format.h"

#include "util/ascii.h"

namespace tallyweb {

namespace {

struct W3cName {
  std::string_view name;
  FieldKind kind;
};

// The field names that fill LogFields; any other is read and dropped.
// "date" and "time" are handled apart.
constexpr std::array<W3cName, 18> kNames = {{
    {"c-ip", FieldKind::kClient},
    {"cs-username", FieldKind::kUser},
    {"s-ip", FieldKind::kServerAddress},
    {"s-port", FieldKind::kPort},
    {"cs-method", FieldKind::kMethod},
    {"cs-uri-stem", FieldKind::kPath},
    {"cs-uri-query", FieldKind::kQuery},
    {"sc-status", FieldKind::kStatus},
    {"sc-bytes", FieldKind::kBytes},
    {"time-taken", FieldKind::kDuration},
    {"cs-version", FieldKind::kProtocol},
    {"cs-protocol-version", FieldKind::kProtocol},
    {"cs-host", FieldKind::kVhost},
    {"cs(Host)", FieldKind::kVhost},
    {"x-host-header", FieldKind::kVhost},
    {"cs(User-Agent)", FieldKind::kAgent},
    {"cs(Referer)", FieldKind::kReferrer},
    {"x-forwarded-for", FieldKind::kForwardedFor},
}};

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

}  // namespace

void W3cReader::set_layout(std::string_view names) {
  count_ = 0;
  std::size_t at = 0;
  std::size_t n = 0;
  while (at < names.size()) {
    if (is_space(names[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < names.size() && !is_space(names[at])) ++at;
    if (n == kMaxFields) return;  // too many: no layout
    const std::string_view name = names.substr(start, at - start);
    Column column;
    if (name == "date") {
      column.kind = FieldKind::kTime;
    } else if (name == "time") {
      column.kind = FieldKind::kTime;
      column.clock = true;
    } else {
      for (const W3cName& w : kNames)
        if (w.name == name) column.kind = w.kind;
    }
    columns_[n++] = column;
  }
  count_ = n;
}

W3cLine W3cReader::read(std::string_view line, LogFields& fields, EntryTime* stamp) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  clear_log_fields(fields);
  if (stamp != nullptr) stamp->clear();
  if (!line.empty() && line.front() == '#') {
    constexpr std::string_view kFields = "#Fields:";
    if (line.substr(0, kFields.size()) == kFields) set_layout(line.substr(kFields.size()));
    return W3cLine::kDirective;
  }
  if (count_ == 0 || line.empty()) return W3cLine::kUnreadable;
  // CloudFront's tabs, or IIS's blanks.
  const char separator = line.find('\t') != std::string_view::npos ? '\t' : ' ';
  fields.escapes = separator == '\t' ? TextEscapes::kPercent : TextEscapes::kPlusForSpace;
  const DurationUnit unit = separator == '\t' ? DurationUnit::kSeconds : DurationUnit::kMillis;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (at > line.size()) return W3cLine::kUnreadable;
    std::size_t end = line.find(separator, at);
    if (end == std::string_view::npos) end = line.size();
    if ((end == line.size()) != (i + 1 == count_)) return W3cLine::kUnreadable;
    const std::string_view value = line.substr(at, end - at);
    at = end + 1;
    const Column& c = columns_[i];
    const bool placeholder = value == "-";
    switch (c.kind) {
      case FieldKind::kTime: (c.clock ? fields.clock : fields.time) = value; break;
      case FieldKind::kClient: fields.client = value; break;
      case FieldKind::kUser: fields.user = value; break;
      case FieldKind::kServerAddress: fields.server_address = value; break;
      case FieldKind::kPort:
        if (!placeholder && !all_digits(value)) return W3cLine::kUnreadable;
        fields.port = value;
        break;
      case FieldKind::kMethod:
        if (!placeholder && !is_method_token(value)) return W3cLine::kUnreadable;
        fields.method = value;
        break;
      case FieldKind::kPath: fields.path = value; break;
      case FieldKind::kQuery: fields.query = value; break;
      case FieldKind::kStatus:
        if (!placeholder && status_number(value) < 0) return W3cLine::kUnreadable;
        fields.status = value;
        break;
      case FieldKind::kBytes:
        if (!placeholder && !all_digits(value)) return W3cLine::kUnreadable;
        fields.bytes = value;
        break;
      case FieldKind::kDuration:
        if (!placeholder && duration_micros(value, unit) < 0) return W3cLine::kUnreadable;
        fields.duration = value;
        fields.duration_unit = unit;
        break;
      case FieldKind::kProtocol: fields.protocol = value; break;
      case FieldKind::kVhost: fields.vhost = value; break;
      case FieldKind::kAgent: fields.agent = value; break;
      case FieldKind::kReferrer: fields.referrer = value; break;
      case FieldKind::kForwardedFor: fields.forwarded_for = value; break;
      default: break;
    }
  }
  if (!fields.time.empty() || !fields.clock.empty()) {
    fields.time_kind = TimeKind::kDateAndClock;
    EntryTime scratch;
    if (!entry_time_of(fields, stamp != nullptr ? *stamp : scratch)) return W3cLine::kUnreadable;
  }
  return W3cLine::kEntry;
}

}  // namespace tallyweb
