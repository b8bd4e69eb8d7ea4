// The GN, MacHTTP and UNIX Gopher server logs:
//   GN      host.edu: (GET /path) Mon Jul 03 12:00:00 1995
//   MacHTTP 07/03/95 12:00:00 OK host.edu. :folder:file.html
//   Gopher  Mon Jul 03 12:00:00 1995 4711 host.edu : retrieved file /path
#include <algorithm>
#include <array>
#include <cctype>

#include "parse/parsers.h"
#include "time/calendar.h"
#include "util/ascii.h"

namespace tallyweb {

namespace {

std::size_t skip_space(std::string_view line, std::size_t at) {
  while (at < line.size() && is_space(line[at])) ++at;
  return at;
}

std::size_t skip_word(std::string_view line, std::size_t at) {
  while (at < line.size() && !is_space(line[at])) ++at;
  return at;
}

std::size_t skip_blanks(std::string_view line, std::size_t at) {
  while (at < line.size() && line[at] == ' ') ++at;
  return at;
}

// The first two words of a MacHTTP line, "MM/DD/YY HH:MM:SS", joined by one
// blank, as a fixed-size text whose unwritten positions are blanks.
constexpr std::size_t kMacScratchLimit = 31;

}  // namespace

bool parse_gn_line(std::string_view line, LogEntry& entry) {
  constexpr auto npos = std::string_view::npos;
  if (!has_method_word(line)) return false;
  if (line.find('(') == npos || line.find(')') == npos) return false;
  const std::size_t n = line.size();
  if (n < 25) return false;

  entry.host = take_host(line, ":");

  // A line that ends in a 24-character time and a newline has its clock
  // colons at fixed distances from the end. Any other line (no final
  // newline, or a carriage return before it) is read from its first colon.
  std::size_t start;
  if (line[n - 9] == ':' && line[n - 12] == ':') {
    start = n - 25;
  } else {
    std::size_t colon = line.find(':');
    if (colon == npos) return false;
    start = std::min(colon + 2, n);
  }
  entry.time.assign(line.substr(start, 26));

  return take_request_word(line, ")", entry);
}

bool parse_mac_line(std::string_view line, LogEntry& entry) {
  if (line.find("OK") == std::string_view::npos) return false;
  if (line.find(':') == std::string_view::npos || !is_digit(line.front())) return false;
  if (line.size() < 18) return false;

  std::size_t first_end = skip_word(line, 0);
  std::size_t second_start = skip_space(line, first_end);
  std::size_t second_end = skip_word(line, second_start);
  std::string_view first = line.substr(0, first_end);
  std::string_view second = line.substr(second_start, second_end - second_start);
  // Words this long are not a date and a clock; such a line is garbage
  // rather than an entry.
  if (first.size() + 1 + second.size() > kMacScratchLimit) return false;
  std::array<char, kMacScratchLimit> scratch;
  scratch.fill(' ');
  std::copy(first.begin(), first.end(), scratch.begin());
  std::copy(second.begin(), second.end(), scratch.begin() + first.size() + 1);

  // A month number that names no month cannot be dated; the line is
  // treated as malformed instead of being filed under an invented month.
  if (!is_digit(scratch[0]) || !is_digit(scratch[1])) return false;
  int month = (scratch[0] - '0') * 10 + (scratch[1] - '0');
  if (month < 1 || month > 12) return false;
  std::string_view name = month_names[static_cast<std::size_t>(month - 1)];

  // The log has two-digit years; they are written after "19", and only the
  // last two digits of the stamp's year are ever read back.
  const char stamp[24] = {'x',         'x', 'x',         ' ',         name[0],    name[1],
                          name[2],     ' ', scratch[3],  scratch[4],  ' ',        scratch[9],
                          scratch[10], ':', scratch[12], scratch[13], ':',        scratch[15],
                          scratch[16], ' ', '1',         '9',         scratch[6], scratch[7]};
  entry.time.assign(std::string_view(stamp, sizeof stamp));

  // Third word: the status; fourth: the host, written with a final dot.
  std::size_t at = skip_space(line, second_end);
  at = skip_space(line, skip_word(line, at));
  std::size_t host_end = at;
  while (host_end < line.size() && host_end - at < kHostLimit && !is_space(line[host_end]))
    ++host_end;
  entry.host = line.substr(at, host_end - at);
  if (!entry.host.empty()) entry.host.remove_suffix(1);

  // The path follows the whole host word, also when the host was cut.
  at = skip_word(line, host_end);
  while (at < line.size() && (line[at] == '.' || is_space(line[at]))) ++at;

  // The path is written with Macintosh ':' separators.
  std::size_t length = 0;
  for (; at < line.size() && line[at] != '\n' && length < kRequestLimit; ++at)
    entry.request_buffer[length++] = line[at] == ':' ? '/' : line[at];
  entry.request = request_or_index_page(std::string_view(entry.request_buffer.data(), length));
  return true;
}

bool parse_gopher_line(std::string_view line, LogEntry& entry) {
  constexpr auto npos = std::string_view::npos;
  if (line.find(':') == npos) return false;
  if (line.size() < 25) return false;
  if (!std::isupper(static_cast<unsigned char>(line[0])) || line[24] != ' ') return false;

  entry.time.assign(line.substr(0, 24));

  // gopherd writes its process number between the time and the client:
  // "... 1995 4711 host.edu : Root Connection". A word of digits alone is
  // that number and is passed over; logs written without it still give
  // their first word as the host.
  std::size_t at = skip_blanks(line, 25);
  std::size_t word_end = at;
  while (word_end < line.size() && line[word_end] != ' ') ++word_end;
  if (word_end > at && std::all_of(line.begin() + static_cast<std::ptrdiff_t>(at),
                                   line.begin() + static_cast<std::ptrdiff_t>(word_end), is_digit))
    at = skip_blanks(line, word_end);
  entry.host = take_host(line.substr(at), " ");

  std::size_t start;
  std::size_t end = line.size();
  if (std::size_t search = line.find("search "); search != npos) {
    start = search + 7;
    std::size_t for_word = line.find(" for");
    if (for_word != npos && for_word >= start) end = for_word;
  } else if (line.find("range ") != npos) {
    std::size_t of_file = line.find("of file ");
    if (of_file == npos) return false;
    start = of_file + 8;
  } else if (line.find("retrieved") != npos) {
    start = line.find('/');
    if (start == npos) return false;
  } else if (std::size_t root = line.find("Root Connection"); root != npos) {
    start = root;
  } else {
    return false;
  }

  std::string_view request = line.substr(start, end - start);
  if (!request.empty() && request.back() == '\n') request.remove_suffix(1);
  entry.request = request.substr(0, kRequestLimit);
  return true;
}

}  // namespace tallyweb
