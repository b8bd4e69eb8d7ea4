#include "log/patterns.h"

namespace tallyweb {

// STUB
bool pattern_matches(std::string_view, std::string_view) { return true; }
bool pattern_list_passes(std::string_view, std::string_view, bool) { return true; }
PatternList::PatternList(std::string_view) {}
bool PatternList::passes(std::string_view, bool) const { return true; }
bool is_numeric_address(std::string_view) { return false; }
void lowercase_in_place(std::string&) {}
void lowercase_in_place(char*, std::size_t) {}
std::size_t count_char(std::string_view text, char c) {
  std::size_t n = 0;
  for (char x : text) n += x == c;
  return n;
}

}  // namespace tallyweb
