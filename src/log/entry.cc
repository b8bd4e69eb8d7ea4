#include "log/entry.h"

#include <algorithm>
#include <cstring>

namespace tallyweb {

void EntryTime::assign(std::string_view source) {
  if (source.size() > 26) source = source.substr(0, 26);
  clear();
  if (!source.empty()) std::memcpy(text.data(), source.data(), source.size());
  length = source.size();
}

namespace {

// isspace in the C locale.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A set of stop characters as a 256-bit map, so that a scan tests each
// character with one lookup. NUL always stops: it ends a line's text.
class StopSet {
 public:
  explicit StopSet(std::string_view stops) {
    add('\0');
    for (char c : stops) add(c);
  }
  void add(char c) {
    const auto u = static_cast<unsigned char>(c);
    bits_[u >> 6] |= std::uint64_t{1} << (u & 63);
  }
  bool contains(char c) const {
    const auto u = static_cast<unsigned char>(c);
    return (bits_[u >> 6] >> (u & 63)) & 1;
  }

 private:
  std::uint64_t bits_[4] = {0, 0, 0, 0};
};

}  // namespace

bool has_method_word(std::string_view line) {
  return line.find("GET") != std::string_view::npos ||
         line.find("HEAD") != std::string_view::npos ||
         line.find("POST") != std::string_view::npos;
}

std::size_t after_method_word(std::string_view line) {
  for (std::string_view word : {std::string_view("GET"), std::string_view("HEAD"),
                                std::string_view("POST")}) {
    std::size_t at = line.find(word);
    if (at != std::string_view::npos) return at + word.size();
  }
  return std::string_view::npos;
}

bool take_request_word(std::string_view line, std::string_view extra_stops, LogEntry& entry) {
  return take_request_word_at(line, after_method_word(line), extra_stops, entry);
}

bool take_request_word_at(std::string_view line, std::size_t start, std::string_view extra_stops,
                          LogEntry& entry) {
  if (start == std::string_view::npos) return false;
  if (start < line.size() && is_space(line[start])) ++start;
  std::size_t end = start;
  StopSet stops(extra_stops);
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '?'}) stops.add(c);
  const std::size_t limit = std::min(line.size(), start + kRequestLimit);
  while (end < limit && !stops.contains(line[end])) ++end;
  entry.request = line.substr(start, end - start);
  if (entry.request.empty() || entry.request == "/") entry.request = "/index.html";
  return true;
}

std::string_view take_host(std::string_view line, std::string_view stops) {
  std::size_t end = 0;
  const StopSet stop_set(stops);
  const std::size_t limit = std::min(line.size(), kHostLimit);
  while (end < limit && !stop_set.contains(line[end])) ++end;
  return line.substr(0, end);
}

std::int64_t read_digits(std::string_view text, std::size_t* digits_read) {
  std::int64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::int64_t digit = text[i] - '0';
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value))
      value = INT64_MAX;
  }
  if (digits_read) *digits_read = i;
  return value;
}

}  // namespace tallyweb
