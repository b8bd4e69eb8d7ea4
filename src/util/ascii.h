// ASCII text tests and case mapping. The program never changes its locale,
// so the C locale's classes and case mapping are the whole of it; done
// inline, without a library call per byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace tallyweb {

// Blank, tab, newline, vertical tab, form feed or return.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline void lowercase_in_place(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = to_lower(text[i]);
}
inline void lowercase_in_place(std::string& text) { lowercase_in_place(text.data(), text.size()); }

inline std::size_t count_char(std::string_view text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// Four non-empty groups of decimal digits separated by single dots (the
// number of digits in a group is not limited).
bool is_numeric_address(std::string_view text);
// The placeholder of an unknown address: text holding "0.0.0" whose digits
// are all 0 (0.0.0.0, 00.0.0.0). 10.0.0.5 and 0.0.0.1 are ordinary addresses.
bool is_placeholder_address(std::string_view text);

}  // namespace tallyweb
