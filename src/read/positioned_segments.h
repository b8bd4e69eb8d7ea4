// The segments of a plain log file read by position (pread), so that each
// reading thread reads its own byte range without waiting for the others.
// Segment k covers the file offsets [begin + k*size, begin + (k+1)*size) and
// holds the lines that start there; its last line is read on past the range
// to its newline (or to the end of the file). Each line comes out as
// LineReader hands it on from the stream: a line longer than the cap keeps
// its first `line_cap` characters and its newline, the rest passed over
// without being held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "read/chunk_source.h"
#include "read/line_reader.h"

namespace tallyweb {

class PositionedSegments {
 public:
  // The file `fd` (not owned, open while this object reads it) from offset
  // `begin` to `end`, its size when the reading starts: lines written to it
  // later are not read.
  PositionedSegments(int fd, std::uint64_t begin, std::uint64_t end, std::size_t size,
                     std::size_t line_cap = kLineCap);

  // How many segments the range is cut into.
  std::uint64_t count() const { return count_; }

  // Reads segment `number` (< count()) into `buffer`; `lines` is set to its
  // lines, within the buffer, empty when no line starts in its range. 0, or
  // the errno of a read that failed. A file that has shrunk ends where a read
  // comes short.
  int read(std::uint64_t number, ByteBuffer& buffer, std::string_view& lines) const;

 private:
  // Reads up to `length` bytes at `at` into `into`; the count read, which
  // is short only at the end of the file. -1 with errno set on an error.
  std::ptrdiff_t read_at(char* into, std::size_t length, std::uint64_t at) const;
  // The line begun at buffer[line] (no newline in buffer[line, size)) read
  // on from file offset `at` to its newline or the end of the file.
  int finish_line(ByteBuffer& buffer, std::size_t line, std::uint64_t at) const;

  int fd_;
  std::uint64_t begin_, end_;
  std::size_t size_;
  std::size_t line_cap_;
  std::uint64_t count_;
};

}  // namespace tallyweb
