// Servers that write the time in the stamp layout themselves:
//   NCSA    host [Mon Jul 03 12:00:00 1995] GET /path HTTP/1.0
//   Plexus  host  Mon Jul 03 12:00:00 PDT 1995 GET /path HTTP/1.0
//   CERN    Mon Jul 03 12:00:00 1995 128.141.1.1 GET /path HTTP/1.0
#include <cctype>
#include <cstring>

#include "parse/parsers.h"

namespace tallyweb {

namespace {

constexpr std::size_t kMinimumLength = 25;
constexpr std::size_t kStampLength = 24;

bool is_stamp_start(std::string_view line) {
  return std::isupper(static_cast<unsigned char>(line[0])) && line[kStampLength] == ' ';
}

// The line without its newline.
std::string_view without_newline(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

}  // namespace

bool parse_ncsa_line(std::string_view line, LogEntry& entry) {
  constexpr auto npos = std::string_view::npos;
  if (!has_method_word(line)) return false;
  if (line.find('[') == npos || line.find(']') == npos) return false;
  if (line.size() < kMinimumLength) return false;

  entry.host = take_host(line, "[ \t");
  std::size_t open = line.find('[', entry.host.size());
  if (open == npos) return false;
  std::string_view bracket = line.substr(open + 1);
  entry.time.assign(bracket.substr(0, bracket.find(']')));

  take_request_word(line, {}, entry);
  return true;
}

bool parse_plexus_line(std::string_view line, LogEntry& entry) {
  if (!has_method_word(line)) return false;
  if (line.front() == '-') return false;
  if (line.size() < kMinimumLength) return false;

  // Only a blank ends the host: a tab stays part of it.
  entry.host = take_host(line, " ");
  std::size_t s = line.find_first_not_of(' ', entry.host.size());

  // The time runs from s to s+27 ("Mon Jul 03 12:00:00 PDT 1995"). A line
  // that stops sooner is a cut-off entry (typically the tail of a line the
  // reader had to split); giving it a stamp with the year missing would
  // date it to a wrong year, so it is kept with the malformed lines.
  if (s == std::string_view::npos || without_newline(line).size() < s + 28) return false;
  char stamp[kStampLength];
  std::memcpy(stamp, line.data() + s, 19);
  std::memcpy(stamp + 19, line.data() + s + 23, 5);  // the zone is passed over
  entry.time.assign(std::string_view(stamp, sizeof stamp));

  take_request_word(line, {}, entry);
  return true;
}

bool parse_cern_line(std::string_view line, LogEntry& entry) {
  if (!has_method_word(line)) return false;
  if (line.size() < kMinimumLength) return false;
  if (!is_stamp_start(line)) return false;

  entry.time.assign(line.substr(0, kStampLength));

  // The address is the next field after the time. Servers pad the columns
  // with more than one blank (or a tab), so all whitespace after the time is
  // passed over; a field that is not an address leaves the host empty and
  // the line is counted as malformed.
  std::size_t start = kStampLength;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  std::size_t end = start;
  while (end < line.size() && end - start < kHostLimit &&
         (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.'))
    ++end;
  entry.host = line.substr(start, end - start);

  take_request_word(line, {}, entry);
  return true;
}

}  // namespace tallyweb
