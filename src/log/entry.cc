#include "log/entry.h"

#include <cctype>
#include <cstring>

namespace tallyweb {

void EntryTime::assign(std::string_view source) {
  if (source.size() > 26) source = source.substr(0, 26);
  clear();
  if (!source.empty()) std::memcpy(text.data(), source.data(), source.size());
  length = source.size();
}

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
  std::size_t start = after_method_word(line);
  if (start == std::string_view::npos) return false;
  if (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
  std::size_t end = start;
  while (end < line.size() && end - start < kRequestLimit) {
    char c = line[end];
    if (std::isspace(static_cast<unsigned char>(c)) || c == '?' ||
        extra_stops.find(c) != std::string_view::npos)
      break;
    ++end;
  }
  entry.request = line.substr(start, end - start);
  if (entry.request.empty() || entry.request == "/") entry.request = "/index.html";
  return true;
}

std::string_view take_host(std::string_view line, std::string_view stops) {
  std::size_t end = 0;
  while (end < line.size() && end < kHostLimit && stops.find(line[end]) == std::string_view::npos)
    ++end;
  return line.substr(0, end);
}

std::int64_t read_digits(std::string_view text, std::size_t* digits_read) {
  std::int64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10)
      value = INT64_MAX;
    else
      value = value * 10 + digit;
  }
  if (digits_read) *digits_read = i;
  return value;
}

}  // namespace tallyweb
