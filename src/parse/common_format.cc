// The common logfile format:
//   host ident user [01/Jul/1995:00:00:01 -0400] "GET /path HTTP/1.0" 200 6245
#include <algorithm>
#include <array>
#include <cstring>

#include "parse/parsers.h"
#include "time/calendar.h"
#include "util/ascii.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyweb {

namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::size_t kMinimumLength = 27;
// The bracketed time is read into this many characters at most.
constexpr std::size_t kBracketLimit = 28;

// Status and byte count follow the last double quote, each after one
// separating character. False unless the status is 2xx or "-".
bool read_status_and_bytes(std::string_view line, LogEntry& entry) {
  const void* found = line.empty() ? nullptr : memrchr(line.data(), '"', line.size());
  if (found == nullptr) return false;
  const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
  std::size_t field = quote + 2;
  if (field < line.size() && line[field] == '-') {
    field += 2;
  } else if (field + 3 < line.size() && line[field] == '2' && is_digit(line[field + 1]) &&
             is_digit(line[field + 2]) && !is_digit(line[field + 3])) {
    // The usual three digits of a success.
    field += 4;
  } else {
    std::size_t digits = 0;
    std::int64_t status = field < line.size() ? read_digits(line.substr(field), &digits) : 0;
    if (status < 200 || status > 299) return false;
    field += digits + 1;
  }

  if (field >= line.size() || line[field] == '-') {
    entry.bytes = 0;
    return true;
  }
  // Up to eighteen digits are read here; a longer run as read_digits reads
  // it.
  const char* digit = line.data() + field;
  const char* const quick_end = digit + std::min<std::size_t>(line.size() - field, 18);
  std::int64_t bytes = 0;
  for (; digit != quick_end; ++digit) {
    const unsigned value = static_cast<unsigned char>(*digit) - unsigned{'0'};
    if (value > 9) break;
    bytes = bytes * 10 + value;
  }
  entry.bytes = digit != quick_end || digit == line.data() + line.size()
                    ? bytes
                    : read_digits(line.substr(field));
  return true;
}

// Where the rules find the pieces of a line of the usual shape.
struct UsualShape {
  std::size_t host_end;      // the blank after the host
  std::size_t open;          // the '[' of the time
  std::size_t after_method;  // what after_method_word gives
  HostShape host_shape;
};

bool is_month_name(const char* p) {
  for (std::string_view name : month_names)
    if (p[0] == name[0] && p[1] == name[1] && p[2] == name[2]) return true;
  return false;
}

#if defined(__SSE2__)
// "01/Jul/1995:00:00:01 -0400]": digits, separators and a month name where
// they belong, so that the bracket holds no ']' before its end and no
// letter of a method word. Two overlapping blocks of sixteen: s[0..15] and
// s[11..26].
bool is_usual_stamp(const char* s) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 11));
  const auto digits = [](__m128i v) {
    const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset)));
  };
  const auto equal = [](__m128i v, __m128i want) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
  };
  // Digits at 0-1, 7-10, 12-13 and 15; '/' at 2 and 6, ':' at 11 and 14.
  constexpr unsigned kDigitsA = 0b1011'0111'1000'0011;
  constexpr unsigned kFixedA = 0b0100'1000'0100'0100;
  const __m128i fixed_a = _mm_setr_epi8(0, 0, '/', 0, 0, 0, '/', 0, 0, 0, 0, ':', 0, 0, ':', 0);
  // From s[11]: digits at 16, 18-19 and 22-25; ':' at 17, ' ' at 20, ']'
  // at 26.
  constexpr unsigned kDigitsB = 0b0111'1001'1010'0000;
  constexpr unsigned kFixedB = 0b1000'0010'0100'0000;
  const __m128i fixed_b = _mm_setr_epi8(0, 0, 0, 0, 0, 0, ':', 0, 0, ' ', 0, 0, 0, 0, 0, ']');
  if ((digits(a) & kDigitsA) != kDigitsA || (equal(a, fixed_a) & kFixedA) != kFixedA) return false;
  if ((digits(b) & kDigitsB) != kDigitsB || (equal(b, fixed_b) & kFixedB) != kFixedB) return false;
  if (s[21] != '+' && s[21] != '-') return false;
  return is_month_name(s + 3);
}

// Whether a mask holds exactly three bits.
bool three_bits(unsigned m) {
  const unsigned two = m & (m - 1);
  const unsigned one = two & (two - 1);
  return one != 0 && (one & (one - 1)) == 0;
}
#endif

// Recognises a line of the usual shape: a host ended by a blank and free of
// '[' and ']', then text without ']' or the capitals G, H and P up to the
// first '[', a regular stamp, and the request's quote and method word right
// after it. What the rules would search for is then known: the first
// brackets of the line are the time's, and the method word found first is
// the one after the quote. False for any other line, which the rules read.
bool find_usual_shape(std::string_view line, UsualShape& shape) {
#if defined(__SSE2__)
  const char* p = line.data();
  const std::size_t n = line.size();
  if (n == 0 || p[0] == '-') return false;
  std::size_t host_end = npos;
  std::size_t open = npos;
  bool host_other = false;  // a character other than a digit or a dot
  bool host_colon = false;
  unsigned first_dots = 0, first_nonzero = 0;
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t i = 0; i + 16 <= n && i < kHostLimit + 48; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    const unsigned bad = mask(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')), _mm_cmpeq_epi8(v, _mm_set1_epi8('G'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('H')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('P')))));
    const unsigned opens = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('[')));
    if (host_end == npos) {
      const unsigned stops = mask(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                                               _mm_cmpeq_epi8(v, zero)));
      unsigned in_host = 0xffff;
      if (stops != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
        host_end = i + at;
        if (host_end >= kHostLimit || host_end == 0 || p[host_end] != ' ') return false;
        in_host = (1u << at) - 1;
      } else if (i + 16 >= kHostLimit) {
        return false;
      }
      if ((opens | bad) & in_host) return false;
      // Digits are '0' to '9': v - '0' is then at most 9, unsigned.
      const __m128i digit_offset = _mm_sub_epi8(v, _mm_set1_epi8('0'));
      const __m128i digit =
          _mm_cmpeq_epi8(_mm_min_epu8(digit_offset, _mm_set1_epi8(9)), digit_offset);
      const unsigned dots = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
      const unsigned digits = mask(digit);
      host_other = host_other || ((~(dots | digits) & in_host) != 0);
      host_colon = host_colon || ((mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(':'))) & in_host) != 0);
      if (i == 0) {
        first_dots = dots & in_host;
        first_nonzero = digits & ~mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('0'))) & in_host;
      }
    }
    if (opens != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(opens));
      open = i + at;
      if (host_end == npos || open <= host_end) return false;
      if (bad & ((1u << at) - 1)) return false;
      break;
    }
    if (bad != 0) return false;
  }
  if (open == npos) return false;
  // The stamp, its ']', a blank, the quote and four characters of method.
  if (n < open + 34 || !is_usual_stamp(p + open + 1)) return false;
  if (p[open + 28] != ' ' || p[open + 29] != '"') return false;
  const std::string_view rest = line.substr(open + 34);
  const char* method = p + open + 30;
  if (std::memcmp(method, "GET", 3) == 0) {
    shape.after_method = open + 33;
  } else if (std::memcmp(method, "HEAD", 4) == 0) {
    if (rest.find("GET") != npos) return false;
    shape.after_method = open + 34;
  } else if (std::memcmp(method, "POST", 4) == 0) {
    if (rest.find("GET") != npos || rest.find("HEAD") != npos) return false;
    shape.after_method = open + 34;
  } else {
    return false;
  }
  shape.host_end = host_end;
  shape.open = open;
  shape.host_shape = HostShape::kUnknown;
  if (host_other) {
    if (!host_colon) shape.host_shape = HostShape::kName;
  } else if (host_end < 16) {
    // Three single dots, none first or last, and a digit 1-9 somewhere.
    const unsigned last = 1u << (host_end - 1);
    if (three_bits(first_dots) && (first_dots & (first_dots >> 1)) == 0 && (first_dots & 1u) == 0 &&
        (first_dots & last) == 0 && first_nonzero != 0)
      shape.host_shape = HostShape::kAddress;
  }
  return true;
#else
  (void)line;
  (void)shape;
  return false;
#endif
}

}  // namespace

void write_usual_stamp(const char* s, EntryTime& time) {
  char* t = time.text.data();
  std::memcpy(t, "xxx ", 4);
  std::memcpy(t + 4, s + 3, 3);
  t[7] = ' ';
  t[8] = s[0];
  t[9] = s[1];
  t[10] = ' ';
  std::memcpy(t + 11, s + 12, 8);
  t[19] = ' ';
  std::memcpy(t + 20, s + 7, 4);
  std::memcpy(t + 24, "   ", 4);  // three blanks and the closing NUL
  time.length = 24;
}

// Rewrites "01/Jul/1995:00:00:01" as "xxx Jul 01 00:00:01 1995". Positions
// the bracket did not reach read as blanks, so a short time never carries
// characters from an earlier line.
void write_common_stamp(std::string_view bracket, EntryTime& time) {
  std::array<char, kBracketLimit> scratch;
  scratch.fill(' ');
  std::copy_n(bracket.begin(), std::min(bracket.size(), scratch.size()), scratch.begin());
  const char stamp[24] = {'x',         'x', 'x',         ' ',         scratch[3], scratch[4],
                          scratch[5],  ' ', scratch[0],  scratch[1],  ' ',        scratch[12],
                          scratch[13], ':', scratch[15], scratch[16], ':',        scratch[18],
                          scratch[19], ' ', scratch[7],  scratch[8],  scratch[9], scratch[10]};
  time.assign(std::string_view(stamp, sizeof stamp));
}

bool parse_common_line(std::string_view line, LogEntry& entry) {
  UsualShape shape;
  if (!find_usual_shape(line, shape)) return parse_common_line_by_rules(line, entry);
  entry.host = line.substr(0, shape.host_end);
  entry.host_shape = shape.host_shape;
  write_usual_stamp(line.data() + shape.open + 1, entry.time);
  take_quoted_request_word_at(line, shape.after_method, entry);
  return read_status_and_bytes(line, entry);
}

bool parse_common_line_by_rules(std::string_view line, LogEntry& entry) {
  // The method word is searched once: no word means no request.
  const std::size_t after_method = after_method_word(line);
  if (after_method == npos) return false;
  if (line.size() < kMinimumLength) return false;
  const std::size_t first_open = line.find('[');
  const std::size_t first_close = line.find(']');
  if (first_open == npos || first_close == npos) return false;
  if (line.front() == '-') return false;

  entry.host = take_host(line, " \t");
  entry.host_shape = HostShape::kUnknown;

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
  return read_status_and_bytes(line, entry);
}

}  // namespace tallyweb
