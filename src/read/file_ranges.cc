#include "read/file_ranges.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "read/line_reader.h"

namespace tallyweb {

namespace {

// Reads after a range's bytes go in pieces of at most this size: the first
// looks for the end of the range's last line, the next ones pass over a
// long line.
constexpr std::size_t kTail = std::size_t{4} << 10;
constexpr std::size_t kPiece = std::size_t{256} << 10;

// Fills `into` with `size` bytes of `fd` from `offset`: the count, short
// only at the end of the file, or -1 with errno set.
std::ptrdiff_t read_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(got);
}

inline std::size_t offset(const void* at, const char* base) {
  return static_cast<std::size_t>(static_cast<const char*>(at) - base);
}

}  // namespace

FileRanges::FileRanges(int fd, std::uint64_t start, std::size_t range_size)
    : fd_(fd),
      start_(start),
      range_size_(std::max<std::size_t>(range_size, 1)),
      next_begin_(start) {}

bool FileRanges::claim(Range& range) {
  std::lock_guard<std::mutex> held(mutex_);
  if (count_ != UINT64_MAX) return false;
  range.number = next_number_++;
  range.begin = next_begin_;
  next_begin_ += range_size_;
  range.end = next_begin_;
  return true;
}

std::uint64_t FileRanges::count() {
  std::lock_guard<std::mutex> held(mutex_);
  return count_;
}

int FileRanges::error() {
  std::lock_guard<std::mutex> held(mutex_);
  return error_;
}

void FileRanges::found_end(std::uint64_t count, int error) {
  std::lock_guard<std::mutex> held(mutex_);
  if (count < count_) {
    count_ = count;
    error_ = error;
  }
}

std::string_view FileRanges::read(const Range& range, ByteBuffer& buffer) {
  const std::size_t piece = std::min(range_size_, kPiece);
  // A line starts at the log's first byte and after each newline: the
  // byte before the range says whether one starts at its first byte.
  const std::uint64_t from = range.begin > start_ ? range.begin - 1 : range.begin;
  const auto span = static_cast<std::size_t>(range.end - from);
  buffer.clear();
  buffer.resize(span + std::min(piece, kTail));
  std::ptrdiff_t got = read_at(fd_, buffer.data(), buffer.size(), from);
  if (got < 0) {
    found_end(range.number, errno);
    return {};
  }
  std::size_t filled = static_cast<std::size_t>(got);
  bool at_end = filled < buffer.size();
  char* data = buffer.data();

  std::size_t at = 0;  // the next byte to look at, at file offset `position`
  if (range.begin > start_) {
    // A newline before the range's last byte starts a line in it.
    const std::size_t look = std::min(filled, span - 1);
    const void* newline = std::memchr(data, '\n', look);
    if (newline == nullptr) {
      if (at_end && filled < span - 1) found_end(range.number + 1, 0);
      return {};
    }
    at = offset(newline, data) + 1;
  }
  std::uint64_t position = from + at;
  const std::size_t first = at;
  std::size_t kept = at;  // the lines kept are [first, kept), moved down over what is passed over
  while (position < range.end) {
    // A line of the range, from `position`.
    std::size_t length = 0;  // of its text kept
    for (;;) {
      if (at == filled) {
        if (at_end) {
          found_end(range.number + 1, 0);
          return {data + first, kept - first};
        }
        // What was read is kept or passed over: the next piece goes after
        // what is kept.
        buffer.resize(kept);
        buffer.resize(kept + piece);
        data = buffer.data();
        at = filled = kept;
        got = read_at(fd_, data + at, piece, position);
        if (got < 0) {
          found_end(range.number, errno);
          return {};
        }
        filled += static_cast<std::size_t>(got);
        at_end = static_cast<std::size_t>(got) < piece;
        continue;
      }
      const void* newline = std::memchr(data + at, '\n', filled - at);
      const std::size_t text = newline ? offset(newline, data) - at : filled - at;
      const std::size_t take = std::min(text, kLineCap - length);
      if (kept != at && take > 0) std::memmove(data + kept, data + at, take);
      kept += take;
      length += take;
      at += text;
      position += text;
      if (newline != nullptr) {
        data[kept++] = '\n';
        ++at;
        ++position;
        break;
      }
    }
  }
  return {data + first, kept - first};
}

}  // namespace tallyweb
