// Reads a stream in large blocks and hands it on in the pieces a 1000-byte
// line buffer would hold: up to and including a newline, or 999 characters.
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

namespace tallyweb {

class LineReader {
 public:
  explicit LineReader(std::FILE* input);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next piece, or false at the end of the stream (or on a read error).
  // The view is valid until the next call.
  bool next(std::string_view& piece);

 private:
  bool refill();
  void hand_out(std::size_t length, std::string_view& piece);

  std::FILE* input_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace tallyweb
