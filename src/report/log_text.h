// Texts from the log made safe for a report: control characters shown as
// '?' one for one (tab, newline and carriage return kept), and every byte
// that does not belong to a well-formed UTF-8 sequence shown as U+FFFD, so
// a log can make neither a terminal nor a JSON or HTML reader misbehave.
#pragma once

#include <string>
#include <string_view>

namespace tallyweb {

// True when `text` needs no change.
bool is_clean_text(std::string_view text);
// The cleaned text in `out` (replaced, not appended); returns it as a view.
std::string_view clean_text(std::string_view text, std::string& out);
// The cleaned text with & < > " ' as HTML character references, appended to `out`.
void append_html_text(std::string& out, std::string_view text);

}  // namespace tallyweb
