#include "report/log_text.h"

#include <cstdint>

namespace tallyweb {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_control(unsigned char c) {
  return (c < 32 && c != '\t' && c != '\n' && c != '\r') || c == 127;
}

// Length of the well-formed UTF-8 sequence at `text[i]` (a byte from 0x80
// up), or 0 when the bytes there are not one: no overlong forms, no
// surrogates, nothing past U+10FFFF.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return length;
}

// Calls `plain(run)` for runs of bytes that stay as they are and
// `replaced(text)` for each replacement.
template <class Plain, class Replaced>
void scan(std::string_view text, Plain plain, Replaced replaced) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 && !is_control(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = sequence_length(text, i);
      if (n != 0) {
        i += n;
        continue;
      }
    }
    plain(text.substr(start, i - start));
    replaced(c < 0x80 ? std::string_view("?") : kReplacement);
    start = ++i;
  }
  plain(text.substr(start));
}

}  // namespace

bool is_clean_text(std::string_view text) {
  bool clean = true;
  scan(
      text, [](std::string_view) {}, [&](std::string_view) { clean = false; });
  return clean;
}

std::string_view clean_text(std::string_view text, std::string& out) {
  out.clear();
  scan(
      text, [&](std::string_view run) { out.append(run); },
      [&](std::string_view replacement) { out.append(replacement); });
  return out;
}

void append_html_text(std::string& out, std::string_view text) {
  const auto plain = [&](std::string_view run) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
      std::string_view entity;
      switch (run[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        default: continue;
      }
      out.append(run.substr(start, i - start));
      out.append(entity);
      start = i + 1;
    }
    out.append(run.substr(start));
  };
  scan(text, plain, [&](std::string_view replacement) { out.append(replacement); });
}

}  // namespace tallyweb
