/*
 * Cuts the host, the request word and the numbers out of one log line. A method word is located
 * first; the position after it is where the request word starts, and that word goes through
 * request_or_index_page into the entry. Both the host and the request word run to the first stop
 * character or to a length limit, whichever comes first. With SSE2 a request word whose one extra
 * stop is the quote takes a dedicated scan, and other sets go through StopSet. No state is kept
 * between calls.
 */
#include "parse/entry.h"

#include <algorithm>
#include <cstring>

#include "util/ascii.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyweb {

namespace {

// The characters that end a field: NUL always (it ends a line's text),
// optionally the whitespace characters, and up to four more. Fields are
// scanned sixteen bytes at a time; a short tail is copied into a padded
// block first, so nothing is read beyond the field.
class StopSet {
 public:
  // Stops beyond kMaxStops are dropped silently, so a caller has to pass four at most.
  StopSet(std::string_view stops, bool whitespace) : whitespace_(whitespace) {
    for (char c : stops) {
      if (count_ < kMaxStops) chars_[count_++] = c;
    }
  }

  // The position of the first stop character among the first `n` of `p`,
  // or `n`.
  std::size_t find(const char* p, std::size_t n) const {
#if defined(__SSE2__)
    __m128i stops[kMaxStops];
    for (int k = 0; k < count_; ++k) stops[k] = _mm_set1_epi8(chars_[k]);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const unsigned mask =
          block_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), stops);
      // Bit k stands for byte k of the block, so the lowest set bit is the first stop. The test
      // for zero must come first, since __builtin_ctz is undefined for 0.
      if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i < n) {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, p + i, n - i);
      // The mask keeps the padding's zeros from counting as NUL stops: with three characters left
      // it is (1u << 3) - 1, or 0b111.
      const unsigned mask =
          block_mask(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)), stops) &
          ((1u << (n - i)) - 1);
      if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return n;
#else
    for (std::size_t i = 0; i < n; ++i) {
      if (is_stop(p[i])) return i;
    }
    return n;
#endif
  }

 private:
  static constexpr int kMaxStops = 4;

#if defined(__SSE2__)
  unsigned block_mask(__m128i v, const __m128i* stops) const {
    __m128i hit = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    for (int k = 0; k < count_; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, stops[k]));
    if (whitespace_) {
      // Tab to carriage return are 9 to 13: v - 9 is then at most 4.
      const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(9));
      // The comparison is unsigned, so bytes below 9 wrap to large values and fail: 8 becomes 255.
      // A blank is 32, giving 23, which is why it needs its own test.
      const __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(4)), shifted);
      hit = _mm_or_si128(hit, _mm_or_si128(in_range, _mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
#else
  bool is_stop(char c) const {
    if (c == '\0' || (whitespace_ && is_space(c))) return true;
    for (int k = 0; k < count_; ++k)
      if (c == chars_[k]) return true;
    return false;
  }
#endif

  bool whitespace_;
  int count_ = 0;
  char chars_[kMaxStops] = {};
};

#if defined(__SSE2__)
// The first whitespace character, NUL, '?' or '"' among the first `n` of
// `p`, or `n`: the stops of the request word in the common format, tested
// without the general set's loops.
std::size_t find_request_stop(const char* p, std::size_t n) {
  const __m128i question = _mm_set1_epi8('?'), quote = _mm_set1_epi8('"');
  const __m128i blank = _mm_set1_epi8(' '), nine = _mm_set1_epi8(9), four = _mm_set1_epi8(4);
  const auto block_mask = [&](__m128i v) {
    const __m128i shifted = _mm_sub_epi8(v, nine);
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, four), shifted);
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), control),
        _mm_or_si128(_mm_cmpeq_epi8(v, blank),
                     _mm_or_si128(_mm_cmpeq_epi8(v, question), _mm_cmpeq_epi8(v, quote))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = block_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  if (i == n) return n;
  unsigned mask;
  // With n = 20 and i = 16 the block covers positions 4 to 19; shifting right by 12 drops 4 to 15,
  // so bit 0 is position 16 again.
  if (n >= 16) {
    // The last sixteen characters, of which those before `i` were seen.
    mask =
        block_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) >> (16 - (n - i));
  } else {
    alignas(16) char tail[16] = {};
    std::memcpy(tail, p + i, n - i);
    mask =
        block_mask(_mm_load_si128(reinterpret_cast<const __m128i*>(tail))) & ((1u << (n - i)) - 1);
  }
  return mask ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
}
#endif

}  // namespace

bool has_method_word(std::string_view line) {
  return line.find("GET") != std::string_view::npos ||
         line.find("HEAD") != std::string_view::npos || line.find("POST") != std::string_view::npos;
}

// The words are tried in order over the whole line, so a GET anywhere wins over an earlier HEAD:
// in "HEAD /GET.html" the result is the position after the GET in the path. find_usual_shape
// depends on this order when it searches the rest of the line.
std::size_t after_method_word(std::string_view line) {
  for (std::string_view word :
       {std::string_view("GET"), std::string_view("HEAD"), std::string_view("POST")}) {
    std::size_t at = line.find(word);
    if (at != std::string_view::npos) return at + word.size();
  }
  return std::string_view::npos;
}

// A line without a method word passes npos on, which gives false and leaves the entry alone.
bool take_request_word(std::string_view line, std::string_view extra_stops, LogEntry& entry) {
  return take_request_word_at(line, after_method_word(line), extra_stops, entry);
}

// Unlike take_request_word_at, this does not test for npos: `start` must be a position no greater
// than the line's size.
void take_quoted_request_word_at(std::string_view line, std::size_t start, LogEntry& entry) {
#if defined(__SSE2__)
  if (start < line.size() && is_space(line[start])) ++start;
  const std::size_t limit = std::min(line.size(), start + kRequestLimit);
  const std::size_t end = start + find_request_stop(line.data() + start, limit - start);
  entry.request = request_or_index_page(line.substr(start, end - start));
#else
  take_request_word_at(line, start, "\"", entry);
#endif
}

bool take_request_word_at(std::string_view line, std::size_t start, std::string_view extra_stops,
                          LogEntry& entry) {
  if (start == std::string_view::npos) return false;
  // Just one separator is skipped. If a second blank follows, it is itself a stop and the word is
  // empty.
  if (start < line.size() && is_space(line[start])) ++start;
  const std::size_t limit = std::min(line.size(), start + kRequestLimit);
#if defined(__SSE2__)
  // The same stops as the general set would hold here: NUL, whitespace, '?' and the quote.
  if (extra_stops == "\"") {
    const std::size_t end = start + find_request_stop(line.data() + start, limit - start);
    entry.request = request_or_index_page(line.substr(start, end - start));
    return true;
  }
#endif
  std::size_t end = start;
  // '?' and at most three extra stops.
  char stop_chars[4] = {'?', 0, 0, 0};
  std::size_t stop_count = 1;
  for (char c : extra_stops) {
    if (stop_count < 4) stop_chars[stop_count++] = c;
  }
  const StopSet stops(std::string_view(stop_chars, stop_count), true);
  end = start + stops.find(line.data() + start, limit - start);
  entry.request = request_or_index_page(line.substr(start, end - start));
  return true;
}

// Whitespace ends the host only if `stops` names it. Without a stop the host is cut at kHostLimit
// characters, so callers can use its size as the offset to search on from.
std::string_view take_host(std::string_view line, std::string_view stops) {
  std::size_t end = 0;
  const StopSet stop_set(stops, false);
  end = stop_set.find(line.data(), std::min(line.size(), kHostLimit));
  return line.substr(0, end);
}

std::int64_t read_digits(std::string_view text, std::size_t* digits_read) {
  // Eighteen digits cannot overflow: those are read without the checks.
  const std::size_t quick = std::min<std::size_t>(text.size(), 18);
  std::uint64_t fast = 0;
  std::size_t i = 0;
  for (; i < quick; ++i) {
    // The subtraction is unsigned, so characters below '0' wrap to large values and one comparison
    // rejects every non-digit.
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) break;
    fast = fast * 10 + digit;
  }
  // Either a non-digit ended the run or the text did. "200 6245" stops at i = 3 and gives 200;
  // text without a leading digit gives 0 with no digits read.
  if (i < quick || i == text.size()) {
    if (digits_read) *digits_read = i;
    return static_cast<std::int64_t>(fast);
  }
  auto value = static_cast<std::int64_t>(fast);
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::int64_t digit = text[i] - '0';
    // An overflow pins the value to INT64_MAX, and further digits overflow again, so it stays
    // there. 9223372036854775808 fits until its last digit, where adding 8 overflows. The loop
    // still runs on, so that digits_read covers the whole run and callers can step past it.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value))
      value = INT64_MAX;
  }
  if (digits_read) *digits_read = i;
  return value;
}

}  // namespace tallyweb
