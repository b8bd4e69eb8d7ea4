#include "parse/combined_format.h"

#include <cstring>

#include "parse/parsers.h"

namespace tallyweb {

namespace {

constexpr auto npos = std::string_view::npos;

// The shortest line the common format accepts.
constexpr std::size_t kCommonMinimumLength = 27;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The position of the quote that closes the quoted text opened at `open`,
// stepping over \" and \\; npos when the line ends first. A quote closes
// the text when an even number of backslashes stands right before it (the
// pairs are escaped backslashes), so only the quotes are looked at.
std::size_t closing_quote(std::string_view line, std::size_t open) {
  const char* data = line.data();
  std::size_t at = open + 1;
  while (at < line.size()) {
    const void* found = std::memchr(data + at, '"', line.size() - at);
    if (found == nullptr) return npos;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    std::size_t backslashes = 0;
    while (quote - backslashes > open + 1 && data[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
  return npos;
}

// The position where the request's opening quote is looked for: after the
// bracket that closes the time the common format reads. npos when the line
// has no such bracket.
std::size_t after_time(std::string_view line) {
  const std::size_t host_end = take_host(line, " \t").size();
  const std::size_t open = line.find('[', host_end);
  if (open == npos) return npos;
  const std::size_t close = line.find(']', open);
  return close == npos ? npos : close + 1;
}

// The tests parse_common_line makes before it reads the status, in its
// order; the combined parser tests make sure the two agree.
bool common_fields_before_status(std::string_view line) {
  if (after_method_word(line) == npos) return false;
  if (line.size() < kCommonMinimumLength) return false;
  const std::size_t first_open = line.find('[');
  if (first_open == npos || line.find(']') == npos) return false;
  if (line.front() == '-') return false;
  const std::size_t host_size = take_host(line, " \t").size();
  if (first_open < host_size && line.find('[', host_size) == npos) return false;
  return line.rfind('"') != npos;
}

// Reads the status and byte count after the request's closing quote as the
// common format does: each follows one separating character, and "-"
// stands for none.
void read_status_and_bytes(std::string_view line, CombinedFields& fields) {
  std::size_t field = line.rfind('"') + 2;
  fields.status = 0;
  if (field < line.size() && line[field] == '-') {
    field += 2;
  } else {
    std::size_t digits = 0;
    const std::int64_t status = field < line.size() ? read_digits(line.substr(field), &digits) : 0;
    fields.status = status > 999 ? 1000 : static_cast<int>(status);
    field += digits + 1;
  }
  fields.bytes = field >= line.size() || line[field] == '-' ? 0 : read_digits(line.substr(field));
}

// Reads the quoted fields from `start` (a quote) to the end of the line;
// false when one is not closed or unquoted text stands among them.
bool read_extra_fields(std::string_view line, std::size_t start, CombinedFields& fields) {
  std::size_t at = start;
  while (at < line.size()) {
    const char c = line[at];
    if (is_blank(c)) {
      ++at;
      continue;
    }
    if (c == '\n' || (c == '\r' && at + 1 < line.size() && line[at + 1] == '\n') ||
        (c == '\r' && at + 1 == line.size()))
      return at + (c == '\r' ? 2 : 1) >= line.size();
    if (c != '"') return false;
    const std::size_t close = closing_quote(line, at);
    if (close == npos) return false;
    const std::string_view text = line.substr(at + 1, close - at - 1);
    if (fields.extra_fields == 0)
      fields.referrer = text;
    else if (fields.extra_fields == 1)
      fields.agent = text;
    ++fields.extra_fields;
    at = close + 1;
    // The next field must be set apart by a blank.
    if (at < line.size() && line[at] == '"') return false;
  }
  return true;
}

}  // namespace

bool parse_combined_line(std::string_view line, LogEntry& entry, CombinedFields& fields) {
  fields = CombinedFields{};
  // Find the request's quotes, then the first quote after them. A line
  // without one of these has no quoted field after the request and reads
  // as the common format reads it.
  std::size_t common_end = npos;
  if (const std::size_t time_end = after_time(line); time_end != npos) {
    const std::size_t open = line.find('"', time_end);
    const std::size_t close = open == npos ? npos : closing_quote(line, open);
    if (close != npos) common_end = line.find('"', close + 1);
  }
  std::string_view common = line;
  if (common_end != npos) {
    // The blank before the first field stands where a common line has its
    // newline.
    if (!is_blank(line[common_end - 1])) return false;
    if (!read_extra_fields(line, common_end, fields)) return false;
    common = line.substr(0, common_end);
  }
  if (parse_common_line(common, entry)) {
    read_status_and_bytes(common, fields);
    fields.status_well_formed = true;
    return true;
  }
  if (!common_fields_before_status(common)) return false;
  read_status_and_bytes(common, fields);
  if (fields.status >= 100 && fields.status <= 599) {
    fields.status_well_formed = true;
    entry.bytes = fields.bytes;
  }
  return false;
}

bool parse_combined_entry(std::string_view line, LogEntry& entry) {
  CombinedFields fields;
  return parse_combined_line(line, entry, fields);
}

}  // namespace tallyweb
