/*
 * Cuts the first bytes of a log into lines, hands them to the preset chooser and words its answer
 * as a one-line note.
 */
#include "app/format_choice.h"

#include <array>

#include "parse/format_presets.h"
#include "util/program.h"

namespace tallyweb {

ChosenFormat choose_format_of(std::string_view text, bool whole) {
  std::array<std::string_view, kChoiceLines> lines;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size() && count < lines.size()) {
    const std::size_t end = text.find('\n', at);
    // With "a\nb" and `whole` false, only "a\n" is tried; with `whole` true, "b" becomes the
    // second line. Text that ends in a newline adds no empty line.
    if (end == std::string_view::npos) {
      if (whole) lines[count++] = text.substr(at);
      break;
    }
    // The newline stays part of the line handed on.
    lines[count++] = text.substr(at, end + 1 - at);
    at = end + 1;
  }
  const FormatChoice choice = choose_log_format(std::span(lines.data(), count));
  return {std::string(choice.name), choice.lines_read, choice.lines_seen};
}

std::string format_choice_note(const ChosenFormat& chosen) {
  std::string note(kProgramName);
  if (chosen.name.empty()) {
    note += ": -Ma: no log format known here reads any of the first ";
    note += std::to_string(chosen.lines_seen) + " lines.";
    return note;
  }
  note += ": -Ma: the log format is " + chosen.name;
  note += "; it reads " + std::to_string(chosen.lines_read) + " of the first " +
          std::to_string(chosen.lines_seen) + " lines.";
  return note;
}

}  // namespace tallyweb
