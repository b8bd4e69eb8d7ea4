// Small writers for the report document: texts, numbers and padding go
// straight into a stdio stream, with no formatting pass on the hot listings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace tallyweb {

// Writes the bytes of `text` as they are.
void put(std::FILE* out, std::string_view text);
void put(std::FILE* out, char c);
// Writes `value` in decimal, with a minus sign when negative.
void put_num(std::FILE* out, std::int64_t value);
// Writes `count` blanks; nothing when `count` is 0 or less.
void put_blanks(std::FILE* out, std::int64_t count);
// Writes text that came from outside the program (the log, the resolver, the
// domain code file). Control characters other than tab, newline and
// carriage return (bytes 0-8, 11, 12, 14-31 and 127) show as '?', one for
// one, so they cannot act on a terminal; in HTML output & < > " also become
// entities. Widths and cuts are worked out on the raw text first.
void put_text(std::FILE* out, bool html, std::string_view text);
// printf-style output for the few lines that need a float layout.
[[gnu::format(printf, 2, 3)]] void put_format(std::FILE* out, const char* format, ...);

// Decimal digits of v (1 for 0 to 9; a minus sign is not counted).
int ndigits(std::int64_t v);

// `value` right-aligned in a column of `width` digits.
inline void put_aligned(std::FILE* out, std::int64_t value, int width) {
  put_blanks(out, width - ndigits(value));
  put_num(out, value);
}

}  // namespace tallyweb
