// A plain log file read by ranges of bytes: each reading thread claims the
// next range (no more than an offset advanced under a lock), reads it at its
// offset with no lock held and keeps the lines that start in it, so that the
// reads run side by side. A line belongs to the range its first byte lies
// in; a range that holds no line's first byte yields no line. The lines are
// those the line reader hands on: up to and including a newline, or to the
// end of the file; a line longer than kLineCap characters keeps its first
// kLineCap characters and its newline, the rest read in pieces and passed
// over. The file is read until a read finds its end, so that a log that
// grows while it is read is read as far as one read found it, and no later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "read/chunk_source.h"

namespace tallyweb {

class FileRanges {
 public:
  struct Range {
    std::uint64_t number = 0;  // in log order, from 0
    std::uint64_t begin = 0;   // the file offsets of its bytes: [begin, end)
    std::uint64_t end = 0;
  };

  // Reads `fd`, a regular file, from offset `start` (the log's first byte)
  // in ranges of `range_size` bytes (at least 1). `fd` is not owned.
  FileRanges(int fd, std::uint64_t start, std::size_t range_size);

  // Claims the next range; false once a read has found the end of the file
  // or failed.
  bool claim(Range& range);
  // The lines that start in `range`, read into `buffer`, where the view
  // lies. Memory stays bounded by the range and a long line's kLineCap.
  // Any number of threads may read at once.
  std::string_view read(const Range& range, ByteBuffer& buffer);
  // Ranges numbered `count()` or later hold no line of the log (their
  // lines, if any, are dropped): known once a read has found the end or
  // failed, UINT64_MAX before.
  std::uint64_t count();
  // The errno value of the read that failed, 0 while none has.
  int error();

 private:
  // No range from `count` on holds a line of the log.
  void found_end(std::uint64_t count, int error);

  const int fd_;
  const std::uint64_t start_;
  const std::size_t range_size_;
  std::mutex mutex_;
  std::uint64_t next_begin_;
  std::uint64_t next_number_ = 0;
  std::uint64_t count_ = UINT64_MAX;
  int error_ = 0;
};

}  // namespace tallyweb
