// The common logfile format:
//   host ident user [01/Jul/1995:00:00:01 -0400] "GET /path HTTP/1.0" 200 6245
#include <algorithm>
#include <array>

#include "parse/parsers.h"

namespace tallyweb {

namespace {

constexpr std::size_t kMinimumLength = 27;
// The bracketed time is read into this many characters at most.
constexpr std::size_t kBracketLimit = 28;

// Rewrites "01/Jul/1995:00:00:01" as "xxx Jul 01 00:00:01 1995". Positions
// the bracket did not reach read as blanks, so a short time never carries
// characters from an earlier line.
void write_common_stamp(std::string_view bracket, EntryTime& time) {
  std::array<char, kBracketLimit> scratch;
  scratch.fill(' ');
  std::copy(bracket.begin(), bracket.end(), scratch.begin());
  const char stamp[24] = {'x',         'x', 'x',         ' ',         scratch[3], scratch[4],
                          scratch[5],  ' ', scratch[0],  scratch[1],  ' ',        scratch[12],
                          scratch[13], ':', scratch[15], scratch[16], ':',        scratch[18],
                          scratch[19], ' ', scratch[7],  scratch[8],  scratch[9], scratch[10]};
  time.assign(std::string_view(stamp, sizeof stamp));
}

}  // namespace

bool parse_common_line(std::string_view line, LogEntry& entry) {
  constexpr auto npos = std::string_view::npos;
  // The method word is searched once: no word means no request.
  const std::size_t after_method = after_method_word(line);
  if (after_method == npos) return false;
  if (line.size() < kMinimumLength) return false;
  const std::size_t first_open = line.find('[');
  const std::size_t first_close = line.find(']');
  if (first_open == npos || first_close == npos) return false;
  if (line.front() == '-') return false;

  entry.host = take_host(line, " \t");

  // The time is looked for after the host, so a '[' inside a cut-off long
  // host name still counts. The first brackets of the line usually are the
  // ones wanted, which saves searching again.
  const std::size_t open =
      first_open >= entry.host.size() ? first_open : line.find('[', entry.host.size());
  if (open == npos) return false;
  std::string_view bracket = line.substr(open + 1, kBracketLimit);
  const std::size_t close = first_close > open ? first_close - (open + 1) : bracket.find(']');
  bracket = bracket.substr(0, close);
  write_common_stamp(bracket, entry.time);

  take_request_word_at(line, after_method, "\"", entry);

  // Status and byte count follow the last double quote, each after one
  // separating character.
  std::size_t quote = line.rfind('"');
  if (quote == npos) return false;
  std::size_t field = quote + 2;
  if (field < line.size() && line[field] == '-') {
    field += 2;
  } else {
    std::size_t digits = 0;
    std::int64_t status = field < line.size() ? read_digits(line.substr(field), &digits) : 0;
    if (status < 200 || status > 299) return false;
    field += digits + 1;
  }

  if (field >= line.size() || line[field] == '-')
    entry.bytes = 0;
  else
    entry.bytes = read_digits(line.substr(field));
  return true;
}

}  // namespace tallyweb
