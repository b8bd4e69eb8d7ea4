#include "util/ascii.h"

namespace tallyweb {

bool is_numeric_address(std::string_view text) {
  if (text.empty()) return false;
  int dots = 0;
  char previous = '.';  // a dot at the very start counts as an empty group
  for (char c : text) {
    if (c == '.') {
      if (previous == '.') return false;
      ++dots;
    } else if (!is_digit(c)) {
      return false;
    }
    previous = c;
  }
  return dots == 3 && previous != '.';
}

bool is_placeholder_address(std::string_view text) {
  if (text.find("0.0.0") == std::string_view::npos) return false;
  for (char c : text)
    if (c >= '1' && c <= '9') return false;
  return true;
}

}  // namespace tallyweb
