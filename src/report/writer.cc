#include "report/writer.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>

namespace tallyweb {

void put(std::FILE* out, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out);
}

void put(std::FILE* out, char c) { std::fputc(static_cast<unsigned char>(c), out); }

void put_num(std::FILE* out, std::int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  std::fwrite(digits, 1, static_cast<std::size_t>(result.ptr - digits), out);
}

void put_blanks(std::FILE* out, std::int64_t count) {
  static constexpr std::string_view kBlanks =
      "                                                                ";
  while (count > 0) {
    auto n = count < static_cast<std::int64_t>(kBlanks.size()) ? static_cast<std::size_t>(count)
                                                               : kBlanks.size();
    put(out, kBlanks.substr(0, n));
    count -= static_cast<std::int64_t>(n);
  }
}

namespace {

// Control characters other than tab, newline and carriage return.
constexpr bool is_shown_as_mark(unsigned char c) {
  return (c < 32 && c != '\t' && c != '\n' && c != '\r') || c == 127;
}

}  // namespace

namespace {

// The replacement of a character of outside text, or an empty view when it
// is written as it is.
inline std::string_view replacement_of(unsigned char c, bool html) {
  if (is_shown_as_mark(c)) return "?";
  if (!html) return {};
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return {};
  }
}

}  // namespace

void OutBlock::write(const char* bytes, std::size_t size) {
  if (text_ != nullptr) {
    text_->append(bytes, size);
  } else {
    std::fwrite(bytes, 1, size, out_);
  }
}

void OutBlock::flush() {
  if (size_ > 0) write(bytes_, size_);
  size_ = 0;
}

void OutBlock::put_long(std::string_view text) {
  flush();
  write(text.data(), text.size());
}

void OutBlock::put_num(std::int64_t value) {
  if (kSize - size_ < 24) flush();
  size_ =
      static_cast<std::size_t>(std::to_chars(bytes_ + size_, bytes_ + kSize, value).ptr - bytes_);
}

void OutBlock::put_blanks(std::int64_t count) {
  while (count > 0) {
    if (size_ == kSize) flush();
    const std::size_t n = std::min(static_cast<std::size_t>(count), kSize - size_);
    std::memset(bytes_ + size_, ' ', n);
    size_ += n;
    count -= static_cast<std::int64_t>(n);
  }
}

void OutBlock::put_text(bool html, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view replacement = replacement_of(static_cast<unsigned char>(text[i]), html);
    if (replacement.empty()) continue;
    put(text.substr(start, i - start));
    put(replacement);
    start = i + 1;
  }
  put(text.substr(start));
}

void put_text(std::FILE* out, bool html, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string_view replacement;
    if (is_shown_as_mark(c)) {
      replacement = "?";
    } else if (!html) {
      continue;
    } else {
      switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&quot;"; break;
        default: continue;
      }
    }
    put(out, text.substr(start, i - start));
    put(out, replacement);
    start = i + 1;
  }
  put(out, text.substr(start));
}

void put_format(std::FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
}

int ndigits(std::int64_t v) {
  int digits = 1;
  while (v >= 10 || v <= -10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace tallyweb
