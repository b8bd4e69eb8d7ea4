// Small writers for the report document: texts, numbers and padding go
// straight into a stdio stream, with no formatting pass on the hot listings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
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

// Report text gathered in memory and handed to the stream a large block at
// a time, for the listings that write millions of short pieces. Whatever
// is gathered goes out at `flush` and when the block ends; write failures
// are the stream's, as with the functions above. Nothing else may write to
// the stream while a block is open.
class OutBlock {
 public:
  explicit OutBlock(std::FILE* out) : out_(out) {}
  // Gathers the text in `text` instead, appended to it as the block fills.
  explicit OutBlock(std::string* text) : text_(text) {}
  ~OutBlock() { flush(); }
  OutBlock(const OutBlock&) = delete;
  OutBlock& operator=(const OutBlock&) = delete;

  void flush();
  void put(std::string_view text) {
    if (text.size() > kSize - size_) return put_long(text);
    text.copy(bytes_ + size_, text.size());
    size_ += text.size();
  }
  void put(char c) {
    if (size_ == kSize) flush();
    bytes_[size_++] = c;
  }
  void put_num(std::int64_t value);
  void put_blanks(std::int64_t count);
  void put_text(bool html, std::string_view text);

 private:
  static constexpr std::size_t kSize = 1 << 16;
  void put_long(std::string_view text);

  void write(const char* bytes, std::size_t size);

  std::FILE* out_ = nullptr;
  std::string* text_ = nullptr;
  std::size_t size_ = 0;
  char bytes_[kSize];
};

inline void put(OutBlock& out, std::string_view text) { out.put(text); }
inline void put(OutBlock& out, char c) { out.put(c); }
inline void put_num(OutBlock& out, std::int64_t value) { out.put_num(value); }
inline void put_blanks(OutBlock& out, std::int64_t count) { out.put_blanks(count); }
inline void put_text(OutBlock& out, bool html, std::string_view text) { out.put_text(html, text); }
inline void put_aligned(OutBlock& out, std::int64_t value, int width) {
  out.put_blanks(width - ndigits(value));
  out.put_num(value);
}

}  // namespace tallyweb
