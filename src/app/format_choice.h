// -Ma: the preset that reads the first lines of the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyweb {

struct ChosenFormat {
  std::string name;  // empty when no preset reads any of the lines
  std::size_t lines_read = 0;
  std::size_t lines_seen = 0;
};

// The lines tried: at most this many of the first.
inline constexpr std::size_t kChoiceLines = 50;

// Chooses by the first lines of `text`, the first bytes of the log; a last
// line without its newline counts only when `whole` (the text is all of the
// log).
ChosenFormat choose_format_of(std::string_view text, bool whole);

// The note on standard error that names the choice:
// "tallyweb: -Ma: the log format is vhost_combined; it reads 20 of the
// first 20 lines."
std::string format_choice_note(const ChosenFormat& chosen);

}  // namespace tallyweb
