// The stamp of a log entry as the parsers write it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tallyweb {

// The time of an entry in one fixed layout, "Mon Jan 02 03:04:05 1995":
// day name (or "xxx" when the format carries none), month abbreviation, day,
// clock and four-digit year. Positions the log line did not supply hold
// blanks, so a reader by position never sees stale characters; `length` is
// how many characters the parser wrote (at most 26).
struct EntryTime {
  std::array<char, 28> text{};
  std::size_t length = 0;

  EntryTime() { clear(); }
  void clear() {
    text.fill(' ');
    text[27] = '\0';
    length = 0;
  }
  // Copies `source` (cut to 26 characters) to the start of the stamp.
  void assign(std::string_view source);
  // The characters the parser wrote.
  std::string_view view() const { return {text.data(), length}; }
  char at(std::size_t position) const { return text[position]; }
};

}  // namespace tallyweb
