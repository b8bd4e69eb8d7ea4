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
  // The position of the first NUL byte in the piece `next` last returned, or
  // npos. NULs are rare, so the reader finds them once per block instead of
  // searching every line.
  std::size_t nul_in_piece() const { return piece_nul_; }

 private:
  bool refill();
  void find_next_nul(std::size_t from);
  void hand_out(std::size_t length, std::string_view& piece);

  std::FILE* input_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::size_t next_nul_ = 0;  // first NUL at or after begin_, or end_ when none
  std::size_t piece_nul_ = std::string_view::npos;
};

}  // namespace tallyweb
