/*
 * Turns an Apache or nginx format string into a list of steps, then walks that list over log lines
 * to fill a LogFields. compile_log_format scans the string by its syntax, maps directives or
 * variables to a FieldShape, and hands shapes and literal characters to a PlanBuilder, whose
 * finish() must run after the last of them to settle where fields end. read_log_fields keeps one
 * position in the line: a literal step must match there and moves it on, while a field step finds
 * its end, checks the value and stores it. Since a field's end is found from the text after it,
 * two fields may not touch, apart from a path and its query.
 */
#include "parse/log_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "util/ascii.h"
#include "util/word_bytes.h"

namespace tallyweb {

namespace {

constexpr auto npos = std::string_view::npos;

// "10/Oct/2000:13:55:36 -0700"
constexpr std::size_t kCommonTimeLength = 26;

// What a directive or variable reads into. kSentBytes (%O, $bytes_sent)
// becomes the byte count when the format has no body byte count, and a
// plain number otherwise.
struct FieldShape {
  FieldKind kind = FieldKind::kOther;
  TimeKind time_kind = TimeKind::kNone;
  DurationUnit unit = DurationUnit::kNone;
  bool list = false;
  bool sent_bytes = false;
  // A view into the format string being compiled, or empty; add_field copies the characters into
  // the plan's own text, so the plan does not depend on the format string afterwards.
  std::string_view strftime;  // for TimeKind::kStrftime
};

// This helper and those after it set just what their kind needs and leave the rest at its default.
// time_kind therefore stays kNone for anything but a time, which compile_apache relies on when it
// looks for %t.
FieldShape field(FieldKind kind) {
  FieldShape shape;
  shape.kind = kind;
  return shape;
}
FieldShape time_field(TimeKind kind) {
  FieldShape shape = field(FieldKind::kTime);
  shape.time_kind = kind;
  return shape;
}
FieldShape duration(FieldKind kind, DurationUnit unit, bool list = false) {
  FieldShape shape = field(kind);
  shape.unit = unit;
  shape.list = list;
  return shape;
}
FieldShape list_field(FieldKind kind) {
  FieldShape shape = field(kind);
  shape.list = true;
  return shape;
}
FieldShape sent_bytes() {
  FieldShape shape = field(FieldKind::kNumber);
  shape.sent_bytes = true;
  return shape;
}

// HTTP header names ignore case, so %{user-agent}i and %{User-Agent}i must give the same field.
// The size test comes first because the loop indexes both strings by the length of `a`.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// The request headers that fill a field; any other is read and dropped.
FieldShape header_field(std::string_view name) {
  if (equal_ignoring_case(name, "Referer")) return field(FieldKind::kReferrer);
  if (equal_ignoring_case(name, "User-Agent")) return field(FieldKind::kAgent);
  if (equal_ignoring_case(name, "X-Forwarded-For")) return list_field(FieldKind::kForwardedFor);
  if (equal_ignoring_case(name, "Host")) return field(FieldKind::kVhost);
  return field(FieldKind::kOther);
}

// Builds the plan: literal text gathers until a field is added.
class PlanBuilder {
 public:
  // Whatever the caller's plan held is wiped here, extra_quoted_fields included, so a caller that
  // wants that flag has to set it after compiling.
  explicit PlanBuilder(FormatPlan& plan) : plan_(plan) { plan_ = FormatPlan{}; }

  void literal(char c) { pending_ += c; }

  // False when the field directly follows another field.
  bool add_field(const FieldShape& shape) {
    // Must come before the neighbour test: once waiting text is a step of its own, a field at the
    // back of the list means that nothing lies between the two fields.
    flush();
    // Apache's %q starts with its '?', so it may follow %U directly.
    if (!plan_.steps.empty() && plan_.steps.back().is_field) {
      // Accepted in this order alone. The path is marked to stop at '?', where the query then
      // begins; for a pair such as "%h%u" nothing in the line would show where the first value
      // ends, so it is refused.
      if (plan_.steps.back().kind != FieldKind::kPath || shape.kind != FieldKind::kQuery)
        return false;
      plan_.steps.back().until_query = true;
    }
    FormatStep step;
    step.is_field = true;
    step.kind = shape.kind;
    step.time_kind = shape.time_kind;
    step.unit = shape.unit;
    step.list = shape.list;
    // Offsets rather than views, because plan_.text keeps growing and may move. For a field
    // without a strftime format the length is 0 and text_of gives an empty view, which finish()
    // also counts on.
    step.offset = static_cast<std::uint32_t>(plan_.text.size());
    step.length = static_cast<std::uint32_t>(shape.strftime.size());
    plan_.text += shape.strftime;
    // Taken before push_back, so the size is the index this step is about to get.
    if (shape.sent_bytes) sent_bytes_.push_back(plan_.steps.size());
    plan_.steps.push_back(step);
    return true;
  }

  // Needs the complete list of steps: whether a byte count exists and what follows a field are
  // known only after the last add_field. It first turns trailing literal text into a step, so that
  // the last field can see it.
  void finish() {
    flush();
    bool has_bytes = false;
    for (const FormatStep& s : plan_.steps) has_bytes = has_bytes || s.kind == FieldKind::kBytes;
    // In "%O %b" the %b is already the byte count, so %O stays a plain number. In "%I %O" there is
    // none, so %O becomes it. With two %O the first is promoted and sets has_bytes, which leaves
    // the second a number.
    for (std::size_t i : sent_bytes_) {
      if (!has_bytes) {
        plan_.steps[i].kind = FieldKind::kBytes;
        has_bytes = true;
      }
    }
    // Each field ends where the text after it starts.
    for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
      FormatStep& s = plan_.steps[i];
      if (!s.is_field) continue;
      const std::string_view before =
          i > 0 ? plan_.text_of(plan_.steps[i - 1]) : std::string_view();
      std::string_view after =
          i + 1 < plan_.steps.size() ? plan_.text_of(plan_.steps[i + 1]) : std::string_view();
      // A path right before its query ends where the query's field does.
      if (s.until_query) after = plan_.text_of(plan_.steps[i + 2 < plan_.steps.size() ? i + 2 : i]);
      // In "%h %l" the first field gets ' ' as its stop; a field at the end of the format gets
      // '\0', the end of the line. In "%U%q %H" the step after the path is the query, which has no
      // text, so the path takes its stop from the blank two steps on. With "%U%q" last, both get
      // '\0'.
      s.stop =
          after.empty() || (s.until_query && i + 2 >= plan_.steps.size()) ? '\0' : after.front();
      // Quotes are needed on both sides. In \"%r\" the field is quoted and may contain escaped
      // quotes; in \"%m %U\" neither field is, since %m ends at a blank and %U has no quote right
      // before it.
      s.quoted = !before.empty() && before.back() == '"' && s.stop == '"';
      // Blanks inside a time matter only when a blank also ends it. A strftime format "%d %b %Y"
      // contains two, so field_end passes two blanks and stops at the third. With another stop,
      // such as ']', the scan runs over them anyway and blanks stays 0.
      if (s.stop == ' ') {
        if (s.time_kind == TimeKind::kCommon) s.blanks = 1;
        if (s.time_kind == TimeKind::kStrftime)
          s.blanks = static_cast<std::uint8_t>(count_char(plan_.text_of(s), ' '));
      }
    }
  }

 private:
  // Turns the gathered characters into one literal step, so two literal steps are never
  // neighbours. Nothing gathered means no step, hence no literal step has length 0.
  void flush() {
    if (pending_.empty()) return;
    FormatStep step;
    step.offset = static_cast<std::uint32_t>(plan_.text.size());
    step.length = static_cast<std::uint32_t>(pending_.size());
    // Copies at most eight bytes; the rest of `word` keeps its zeros. Longer literals are compared
    // through plan_.text, which holds the whole text.
    std::memcpy(&step.word, pending_.data(), std::min<std::size_t>(pending_.size(), 8));
    plan_.text += pending_;
    plan_.steps.push_back(step);
    pending_.clear();
  }

  FormatPlan& plan_;
  std::string pending_;
  // Indexes into plan_.steps rather than pointers, which would dangle when the vector grows.
  std::vector<std::size_t> sent_bytes_;
};

// A backslash escape of the configuration text at `at`; the character it
// stands for, or '\0' when it is none.
char config_escape(std::string_view format, std::size_t at) {
  // A backslash at the very end has no partner and counts as ordinary text. So does one before any
  // other character: take_literal then copies the backslash alone and reads the next character by
  // itself, so "\%h" is a backslash followed by the directive %h.
  if (format[at] != '\\' || at + 1 >= format.size()) return '\0';
  switch (format[at + 1]) {
    case '"': return '"';
    case '\\': return '\\';
    case 't': return '\t';
    case 'n': return '\n';
    default: return '\0';
  }
}

std::string position_text(std::size_t position) {
  return " at position " + std::to_string(position);
}

// %{...}t: "sec", "msec", "usec", the fractions, or a strftime format;
// "begin:" or "end:" may lead.
bool apache_time(std::string_view argument, FieldShape& shape) {
  for (std::string_view prefix : {"begin:", "end:"})
    if (argument.substr(0, prefix.size()) == prefix) argument.remove_prefix(prefix.size());
  // The epoch forms can each serve as the entry's time. The "_frac" forms are only a part of a
  // second, so they are checked as numbers and not kept, and never replace a time read elsewhere
  // in the line.
  if (argument == "sec") {
    shape = time_field(TimeKind::kEpochSeconds);
  } else if (argument == "msec") {
    shape = time_field(TimeKind::kEpochMillis);
  } else if (argument == "usec") {
    shape = time_field(TimeKind::kEpochMicros);
  } else if (argument == "msec_frac" || argument == "usec_frac") {
    shape = field(FieldKind::kNumber);
  } else {
    // Also refuses an argument that is empty once its prefix is gone, as in "%{begin:}t". The
    // caller reports a refusal as an unknown directive.
    if (argument.empty() || !strftime_supported(argument)) return false;
    shape = time_field(TimeKind::kStrftime);
    shape.strftime = argument;
  }
  return true;
}

// The field of an Apache directive letter with its argument; false when
// the directive is unknown.
bool apache_field(char letter, std::string_view argument, bool has_argument, FieldShape& shape) {
  // The argument counts only for the letters that look at it; %{c}a, for one, is read just like
  // %a. Letters that are meaningless without a name, such as 'i', 'o' and 'C', return
  // has_argument, so a bare "%i" is refused.
  switch (letter) {
    case 'a':
    case 'h': shape = field(FieldKind::kClient); return true;
    case 'A': shape = field(FieldKind::kServerAddress); return true;
    case 'b':
    case 'B': shape = field(FieldKind::kBytes); return true;
    case 'O': shape = sent_bytes(); return true;
    case 'I':
    case 'S':
    case 'k': shape = field(FieldKind::kNumber); return true;
    case 'D': shape = duration(FieldKind::kDuration, DurationUnit::kMicros); return true;
    case 'T':
      if (!has_argument || argument == "s") {
        shape = duration(FieldKind::kDuration, DurationUnit::kSeconds);
      } else if (argument == "ms") {
        shape = duration(FieldKind::kDuration, DurationUnit::kMillis);
      } else if (argument == "us") {
        shape = duration(FieldKind::kDuration, DurationUnit::kMicros);
      } else {
        return false;
      }
      return true;
    case 'H': shape = field(FieldKind::kProtocol); return true;
    case 'i': shape = header_field(argument); return has_argument;
    case 'l': shape = field(FieldKind::kIdent); return true;
    case 'm': shape = field(FieldKind::kMethod); return true;
    case 'p':
      // The remote port is checked as a number but not stored, so it cannot overwrite the server's
      // port in a format that logs both.
      shape = field(argument == "remote" ? FieldKind::kNumber : FieldKind::kPort);
      return true;
    case 'q': shape = field(FieldKind::kQuery); return true;
    case 'r': shape = field(FieldKind::kRequest); return true;
    case 's': shape = field(FieldKind::kStatus); return true;
    case 't':
      if (!has_argument) {
        shape = time_field(TimeKind::kCommon);
        return true;
      }
      return apache_time(argument, shape);
    case 'u': shape = field(FieldKind::kUser); return true;
    case 'U': shape = field(FieldKind::kPath); return true;
    case 'v':
    case 'V': shape = field(FieldKind::kVhost); return true;
    case 'C':
    case 'e':
    case 'n':
    case 'o': shape = field(FieldKind::kOther); return has_argument;
    case 'f':
    case 'L':
    case 'P':
    case 'R':
    case 'X': shape = field(FieldKind::kOther); return true;
    default: return false;
  }
}

// Copies the literal text at `at` into the plan, an escape or a character
// other than `marker`, and moves past it; false at a `marker`, which
// starts a field.
bool take_literal(std::string_view format, char marker, std::size_t& at, PlanBuilder& builder) {
  // Escapes are tried before the marker. An escaped character goes straight into the literal text,
  // moving past two characters of the format for one character of the plan.
  if (const char escaped = config_escape(format, at); escaped != '\0') {
    builder.literal(escaped);
    at += 2;
    return true;
  }
  if (format[at] == marker) return false;
  builder.literal(format[at++]);
  return true;
}

bool compile_apache(std::string_view format, PlanBuilder& builder, std::string* error) {
  std::size_t at = 0;
  while (at < format.size()) {
    if (take_literal(format, '%', at, builder)) continue;
    // `start` stays on the '%' so that messages can give its position and quote the directive as
    // written, conditions and argument included.
    const std::size_t start = at++;
    if (at < format.size() && format[at] == '%') {
      builder.literal('%');
      ++at;
      continue;
    }
    // Status conditions ("%400,501{User-agent}i", "%!200i") and the
    // original/final request marks '<' '>' are read and dropped.
    while (at < format.size() && (format[at] == '!' || format[at] == ',' || is_digit(format[at]) ||
                                  format[at] == '<' || format[at] == '>'))
      ++at;
    std::string_view argument;
    bool has_argument = false;
    if (at < format.size() && format[at] == '{') {
      // Everything up to the first '}' is the argument, so the '%' signs of a strftime format such
      // as %{%d/%b/%Y}t are not taken for directives. In "%400,501{User-agent}i" the loop above
      // skips "400,501", the argument becomes "User-agent", and the letter 'i' makes it the agent
      // field.
      const std::size_t close = format.find('}', at);
      if (close == npos) {
        if (error) *error = "unclosed %{ of the directive" + position_text(start);
        return false;
      }
      argument = format.substr(at + 1, close - at - 1);
      has_argument = true;
      at = close + 1;
    }
    while (at < format.size() && (format[at] == '<' || format[at] == '>')) ++at;
    if (at >= format.size()) {
      if (error) *error = "directive without a letter" + position_text(start);
      return false;
    }
    FieldShape shape;
    std::size_t letter_end = at + 1;
    bool known;
    // The trailer directives %{name}^ti and %{name}^to are the ones with three characters after
    // the argument. letter_end moves by 3 for them and by 1 for the others, and they need a name.
    if (format[at] == '^' && at + 2 < format.size() &&
        (format.substr(at, 3) == "^ti" || format.substr(at, 3) == "^to")) {
      letter_end = at + 3;
      shape = field(FieldKind::kOther);
      known = has_argument;
    } else {
      known = apache_field(format[at], argument, has_argument, shape);
    }
    const std::string_view directive = format.substr(start, letter_end - start);
    if (!known) {
      if (error) *error = "unknown directive " + std::string(directive) + position_text(start);
      return false;
    }
    // %t writes its brackets itself.
    const bool bracketed = shape.time_kind == TimeKind::kCommon;
    // The brackets go in as literal text, so the time's stop is ']' and field_end can use the
    // fixed length. They also separate neighbours: "%u%t" compiles, because the user ends at '['.
    if (bracketed) builder.literal('[');
    if (!builder.add_field(shape)) {
      if (error)
        *error = "directive " + std::string(directive) + position_text(start) +
                 " follows another field with nothing between them";
      return false;
    }
    if (bracketed) builder.literal(']');
    at = letter_end;
  }
  return true;
}

struct NginxVariable {
  std::string_view name;
  FieldShape shape;
};

// Names matched whole, with the field each one fills. $msec is a time in seconds with a fraction
// ("1700000000.123"), hence kEpochSeconds and not kEpochMillis. The array's size has to be changed
// along with its entries.
const std::array<NginxVariable, 29> kNginxVariables = {{
    {"remote_addr", field(FieldKind::kClient)},
    {"proxy_protocol_addr", field(FieldKind::kClient)},
    {"remote_user", field(FieldKind::kUser)},
    {"time_local", time_field(TimeKind::kCommon)},
    {"time_iso8601", time_field(TimeKind::kIso8601)},
    {"msec", time_field(TimeKind::kEpochSeconds)},
    {"request", field(FieldKind::kRequest)},
    {"request_method", field(FieldKind::kMethod)},
    {"request_uri", field(FieldKind::kPath)},
    {"uri", field(FieldKind::kPath)},
    {"document_uri", field(FieldKind::kPath)},
    {"args", field(FieldKind::kQuery)},
    {"query_string", field(FieldKind::kQuery)},
    {"server_protocol", field(FieldKind::kProtocol)},
    {"status", field(FieldKind::kStatus)},
    {"body_bytes_sent", field(FieldKind::kBytes)},
    {"bytes_sent", sent_bytes()},
    {"request_length", field(FieldKind::kNumber)},
    {"request_time", duration(FieldKind::kDuration, DurationUnit::kSeconds)},
    {"upstream_response_time",
     duration(FieldKind::kUpstreamDuration, DurationUnit::kSeconds, true)},
    {"host", field(FieldKind::kVhost)},
    {"server_name", field(FieldKind::kVhost)},
    {"http_host", field(FieldKind::kVhost)},
    {"server_port", field(FieldKind::kPort)},
    {"server_addr", field(FieldKind::kServerAddress)},
    {"http_referer", field(FieldKind::kReferrer)},
    {"http_user_agent", field(FieldKind::kAgent)},
    {"http_x_forwarded_for", list_field(FieldKind::kForwardedFor)},
    {"proxy_add_x_forwarded_for", list_field(FieldKind::kForwardedFor)},
}};

// Variables that are read and dropped: nginx's own, those ingress-nginx
// sets, and the families of headers, cookies and arguments.
constexpr std::array<std::string_view, 33> kNginxOtherVariables = {
    "remote_port",
    "binary_remote_addr",
    "realip_remote_addr",
    "the_real_ip",
    "scheme",
    "https",
    "connection",
    "connection_requests",
    "pipe",
    "request_id",
    "req_id",
    "hostname",
    "gzip_ratio",
    "ssl_protocol",
    "ssl_cipher",
    "ssl_server_name",
    "ssl_session_reused",
    "proxy_host",
    "proxy_port",
    "upstream_connect_time",
    "upstream_header_time",
    "proxy_upstream_name",
    "proxy_alternative_upstream_name",
    "namespace",
    "ingress_name",
    "service_name",
    "service_port",
    "location_path",
    "content_type",
    "content_length",
    "time_ms",
    "request_completion",
    "server_software"};
constexpr std::array<std::string_view, 6> kNginxListVariables = {
    "upstream_addr",           "upstream_status",     "upstream_response_length",
    "upstream_bytes_received", "upstream_bytes_sent", "upstream_cache_status"};
constexpr std::array<std::string_view, 7> kNginxFamilies = {
    "http_",   "sent_http_", "sent_trailer_", "upstream_http_", "upstream_cookie_",
    "cookie_", "arg_"};

// The order of the lookups matters: whole names come first, so $http_referer and $http_host fill
// their fields before the "http_" family could claim and drop them.
bool nginx_field(std::string_view name, FieldShape& shape) {
  for (const NginxVariable& v : kNginxVariables) {
    if (v.name == name) {
      shape = v.shape;
      return true;
    }
  }
  for (std::string_view v : kNginxListVariables) {
    if (v == name) {
      shape = list_field(FieldKind::kOther);
      return true;
    }
  }
  // Timing lists other than the response time: several values after
  // retries, as the upstream lists are.
  shape = field(FieldKind::kOther);
  for (std::string_view v : kNginxOtherVariables) {
    if (v == name) {
      // Nine is the length of "upstream_". $upstream_connect_time and $upstream_header_time are
      // lists by this test, while $proxy_upstream_name, with the word in the middle, is a single
      // value.
      shape.list = name.substr(0, 9) == "upstream_";
      return true;
    }
  }
  // A prefix alone is no variable: "$arg_" is unknown, "$arg_id" is accepted. These values are
  // read as single ones.
  for (std::string_view prefix : kNginxFamilies)
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

bool compile_nginx(std::string_view format, PlanBuilder& builder, std::string* error) {
  std::size_t at = 0;
  while (at < format.size()) {
    if (take_literal(format, '$', at, builder)) continue;
    const std::size_t start = at++;
    std::string_view name;
    // Braces set the name apart from letters that follow: "${status}ms" is $status and the text
    // "ms", where "$statusms" would be one unknown name.
    if (at < format.size() && format[at] == '{') {
      const std::size_t close = format.find('}', at);
      if (close == npos) {
        if (error) *error = "unclosed ${ of the variable" + position_text(start);
        return false;
      }
      name = format.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      const std::size_t name_start = at;
      while (at < format.size() && is_name_char(format[at])) ++at;
      name = format.substr(name_start, at - name_start);
    }
    // Reached by "${}" and by a '$' before anything but a name character. "$$" fails here too:
    // unlike "%%" in the Apache syntax, it does not stand for the sign itself.
    if (name.empty()) {
      if (error) *error = "'$' without a variable name" + position_text(start);
      return false;
    }
    FieldShape shape;
    if (!nginx_field(name, shape)) {
      if (error) *error = "unknown variable $" + std::string(name) + position_text(start);
      return false;
    }
    if (!builder.add_field(shape)) {
      if (error)
        *error = "variable $" + std::string(name) + position_text(start) +
                 " follows another field with nothing between them";
      return false;
    }
  }
  return true;
}

// The position of the quote that closes a quoted field whose text starts
// at `start`: a quote with an even number of backslashes right before it.
std::size_t closing_quote(std::string_view line, std::size_t start) {
  // Jumps from quote to quote and counts backslashes backwards, never past `start`. In a\"b" the
  // first quote has one before it and belongs to the value, the second has none and closes. In
  // a\\" there are two, an escaped backslash, so the quote closes.
  const char* data = line.data();
  std::size_t at = start;
  while (at < line.size()) {
    const void* found = std::memchr(data + at, '"', line.size() - at);
    if (found == nullptr) return npos;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    std::size_t backslashes = 0;
    while (quote - backslashes > start && data[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
  return npos;
}

std::size_t find_char(std::string_view line, std::size_t from, char c) {
  if (from >= line.size()) return npos;
  // Most fields are short: 16 bytes eight at a time before the library's
  // scan (the lowest byte flagged is the first that equals c).
  std::size_t near = from;
  // Each turn needs eight whole bytes in the line, so the load cannot pass its end. Dividing the
  // lowest set bit's number by 8 gives the byte's index on a little-endian machine: bit 31 lies in
  // byte 3.
  for (int word = 0; kLittleEndian && word < 2 && near + 8 <= line.size(); ++word, near += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, line.data() + near, 8);
    const std::uint64_t found = bytes_equal(bytes, c);
    if (found != 0) return near + static_cast<std::size_t>(__builtin_ctzll(found)) / 8;
  }
  // Covers what the word loop left of the first 16 bytes: a tail shorter than eight, or all 16
  // where kLittleEndian is false. After two full words `near` is already at `end` and the loop
  // does nothing.
  for (const std::size_t end = std::min(line.size(), from + 16); near < end; ++near)
    if (line[near] == c) return near;
  if (near == line.size()) return npos;
  const void* found = std::memchr(line.data() + near, c, line.size() - near);
  return found == nullptr ? npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
}

// Where an unquoted field that starts at `start` ends.
std::size_t field_end(const FormatStep& step, std::string_view line, std::size_t start) {
  if (step.until_query) {
    // The stop is found first and '?' is searched only before it, so a '?' in a later field is not
    // mistaken for a query. "/a?b=1 HTTP/1.1" gives the path "/a" and leaves "?b=1" to the query
    // step, '?' included. Without a '?' the path runs to the stop and the query is empty.
    const std::size_t end = step.stop == '\0' ? line.size() : find_char(line, start, step.stop);
    if (end == npos) return npos;
    const std::size_t query = line.substr(0, end).find('?', start);
    return query == npos ? end : query;
  }
  if (step.stop == '\0') return line.size();
  // A common-format time is 26 characters: where it ends is checked first.
  // (Were the stop character also inside, the time would not read either.)
  if (step.time_kind == TimeKind::kCommon && step.blanks == 0 &&
      start + kCommonTimeLength < line.size() && line[start + kCommonTimeLength] == step.stop)
    return start + kCommonTimeLength;
  // The first search finds the first stop, and each expected blank moves on to the next one. A
  // common-format time that ends at a blank has blanks = 1, so the blank before "-0700" is passed
  // and the one after it is the end.
  std::size_t end = find_char(line, start, step.stop);
  for (unsigned i = 0; i < step.blanks && end != npos; ++i) end = find_char(line, end + 1, ' ');
  if (!step.list || step.stop != ' ') return end;
  // "a, b" and "a : b" continue a list.
  while (end != npos) {
    // With "0.012, 0.034 200" the first blank follows a comma, so the search goes on to the blank
    // after "0.034", where neither test holds. With "0.1 : 0.2 200" the blank is followed by ": ",
    // so the search restarts after those two characters.
    if (end > start && line[end - 1] == ',') {
      end = find_char(line, end + 1, ' ');
    } else if (end + 2 < line.size() && line[end + 1] == ':' && line[end + 2] == ' ') {
      end = find_char(line, end + 3, ' ');
    } else {
      break;
    }
  }
  return end;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// "-", digits, or digits with a fraction ("0.012").
bool is_duration_text(std::string_view text) {
  if (text == "-") return true;
  std::size_t at = 0;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at == 0) return false;
  if (at == text.size()) return true;
  if (text[at] != '.') return false;
  const std::size_t fraction = ++at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return at > fraction && at == text.size();
}

// True when the first value of a list (up to a comma or blank) is a
// duration text, read in one pass.
bool starts_with_duration(std::string_view text) {
  // Where the first value may end. "0.012, 0.034" passes at the comma and the rest is not looked
  // at; "0.012x" and "-x" fail, because another character follows.
  const auto ends = [&](std::size_t at) {
    return at == text.size() || text[at] == ',' || text[at] == ' ';
  };
  if (!text.empty() && text[0] == '-') return ends(1);
  std::size_t at = 0;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at == 0) return false;
  if (ends(at)) return true;
  if (text[at] != '.') return false;
  const std::size_t fraction = ++at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return at > fraction && ends(at);
}

// Checks a field's value and stores it; false when the value cannot be one
// of its kind.
bool take(const FormatPlan& plan, const FormatStep& step, std::string_view value,
          LogFields& fields) {
  // Most cases store before they check, so a line that is refused may leave values in `fields`.
  // When a format names the same kind twice, the later value replaces the earlier one.
  switch (step.kind) {
    case FieldKind::kClient: fields.client = value; return !value.empty();
    case FieldKind::kIdent: fields.ident = value; return true;
    case FieldKind::kUser: fields.user = value; return true;
    case FieldKind::kTime:
      // The text is only noted here with the way to read it; read_log_fields checks it through
      // entry_time_of once the whole line has matched.
      fields.time = value;
      fields.time_kind = step.time_kind;
      fields.time_format = plan.text_of(step);
      return true;
    case FieldKind::kRequest:
      fields.request = value;
      // The outcome of the split does not decide whether the line is accepted: a request that is
      // not a proper request line still passes.
      split_request_line(value, fields);
      return true;
    case FieldKind::kMethod: fields.method = value; return is_method_token(value) || value == "-";
    case FieldKind::kPath: fields.path = value; return true;
    case FieldKind::kQuery: fields.query = value; return true;
    case FieldKind::kProtocol: fields.protocol = value; return true;
    case FieldKind::kStatus:
      fields.status = value;
      return value == "-" || status_number(value) >= 0;
    case FieldKind::kBytes: fields.bytes = value; return value == "-" || all_digits(value);
    case FieldKind::kReferrer: fields.referrer = value; return true;
    case FieldKind::kAgent: fields.agent = value; return true;
    case FieldKind::kVhost: fields.vhost = value; return true;
    case FieldKind::kPort: fields.port = value; return value == "-" || all_digits(value);
    case FieldKind::kServerAddress: fields.server_address = value; return true;
    case FieldKind::kDuration:
      fields.duration = value;
      fields.duration_unit = step.unit;
      // Read once, here: a time is a duration text ("-" and times too long
      // for 64 bits are too, without a time).
      fields.duration_value = exact_duration_micros(value, step.unit);
      return fields.duration_value >= 0 || is_duration_text(value);
    case FieldKind::kUpstreamDuration: {
      fields.upstream_duration = value;
      fields.upstream_unit = step.unit;
      return starts_with_duration(value);
    }
    case FieldKind::kForwardedFor: fields.forwarded_for = value; return true;
    case FieldKind::kNumber: return value == "-" || all_digits(value);
    case FieldKind::kOther: return true;
  }
  return true;
}

// Blanks, then quoted fields each after blanks, to the end.
bool only_quoted_fields(std::string_view line, std::size_t at) {
  while (at < line.size()) {
    const std::size_t start = at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) return true;
    // At least one blank has to come before each quoted field, so "a""b" is refused at the second
    // opening quote. Blanks at the very end are accepted above.
    if (at == start || line[at] != '"') return false;
    const std::size_t close = closing_quote(line, at + 1);
    if (close == npos) return false;
    at = close + 1;
  }
  return true;
}

}  // namespace

bool compile_log_format(FormatSyntax syntax, std::string_view format, FormatPlan& plan,
                        std::string* error) {
  PlanBuilder builder(plan);
  const bool ok = syntax == FormatSyntax::kApache ? compile_apache(format, builder, error)
                                                  : compile_nginx(format, builder, error);
  if (!ok) return false;
  // Runs only for a format that compiled. Before it the steps have no stops or quoting, and text
  // after the last field is not yet in the plan.
  builder.finish();
  if (plan.steps.empty()) {
    if (error) *error = "empty format";
    return false;
  }
  return true;
}

bool read_log_fields(const FormatPlan& plan, std::string_view line, LogFields& fields,
                     EntryTime* stamp) {
  // The newline goes first, since '\r' becomes the last character only once '\n' is gone.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  clear_log_fields(fields);
  // Never exceeds line.size(), so the subtractions below cannot wrap round and substr stays in
  // range.
  std::size_t at = 0;
  for (const FormatStep& step : plan.steps) {
    if (!step.is_field) {
      // Literals are a few bytes ("\" \"", " ["): compared at once when
      // eight bytes of the line are there, else by hand.
      const std::size_t length = step.length;
      if (line.size() - at < length) return false;
      if (kLittleEndian && length <= 8 && line.size() - at >= 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, line.data() + at, 8);
        // Keeps the low 8 * length bits, which on a little-endian machine are the literal's bytes:
        // a length of 3 gives 0xFFFFFF, and whatever the line holds after them is ignored. Length
        // 8 is handled apart because shifting a 64-bit value by 64 is undefined.
        const std::uint64_t mask =
            length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
        if (((bytes ^ step.word) & mask) != 0) return false;
      } else {
        const std::string_view literal = plan.text_of(step);
        for (std::size_t i = 0; i < length; ++i)
          if (line[at + i] != literal[i]) return false;
      }
      at += length;
      continue;
    }
    const std::size_t end = step.quoted ? closing_quote(line, at) : field_end(step, line, at);
    if (end == npos) return false;
    if (!take(plan, step, line.substr(at, end - at), fields)) return false;
    // Stays on the stop character or the closing quote. It belongs to the literal step that
    // follows, which matches it and moves past it.
    at = end;
  }
  // Text left over after the last step refuses the line, unless the plan allows further quoted
  // fields and the rest is nothing else.
  if (at != line.size() && !(plan.extra_quoted_fields && only_quoted_fields(line, at)))
    return false;
  if (fields.time_kind == TimeKind::kNone) {
    if (stamp != nullptr) stamp->clear();
    return true;
  }
  // The time is worked out even when the caller wants no stamp, because a line whose time cannot
  // be read must be refused either way.
  EntryTime scratch;
  return entry_time_of(fields, stamp != nullptr ? *stamp : scratch);
}

}  // namespace tallyweb
