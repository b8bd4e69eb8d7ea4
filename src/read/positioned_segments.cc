#include "read/positioned_segments.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tallyweb {

namespace {

// The rest of a line that runs past its segment is read in a first window
// that holds most lines whole, then in windows of the larger size.
constexpr std::size_t kFirstWindow = std::size_t{4} << 10;
constexpr std::size_t kWindow = std::size_t{64} << 10;

inline std::size_t index_of(const void* at, const char* base) {
  return static_cast<std::size_t>(static_cast<const char*>(at) - base);
}

}  // namespace

PositionedSegments::PositionedSegments(int fd, std::uint64_t begin, std::uint64_t end,
                                       std::size_t size, std::size_t line_cap)
    : fd_(fd),
      begin_(begin),
      end_(std::max(begin, end)),
      size_(std::max<std::size_t>(size, 1)),
      line_cap_(std::max<std::size_t>(line_cap, 1)),
      count_((end_ - begin_ + size_ - 1) / size_) {}

std::ptrdiff_t PositionedSegments::read_at(char* into, std::size_t length, std::uint64_t at) const {
  // The file ends where it ended when the reading started.
  if (at >= end_) return 0;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, end_ - at));
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n =
        ::pread(fd_, into + got, length - got, static_cast<off_t>(at + std::uint64_t{got}));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // the file has shrunk
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(got);
}

int PositionedSegments::read(std::uint64_t number, ByteBuffer& buffer,
                             std::string_view& lines) const {
  lines = {};
  buffer.clear();
  const std::uint64_t start = begin_ + number * size_;
  if (start >= end_) return 0;
  const std::uint64_t stop = std::min<std::uint64_t>(start + size_, end_);
  // Past the first segment a line starts at `start` when the byte before it
  // is a newline: that byte is read too.
  const std::uint64_t from = number == 0 ? start : start - 1;
  const auto wanted = static_cast<std::size_t>(stop - from);
  buffer.reserve(wanted + kFirstWindow);
  buffer.resize(wanted);
  char* data = buffer.data();
  const std::ptrdiff_t got = read_at(data, wanted, from);
  if (got < 0) return errno != 0 ? errno : EIO;
  const auto n = static_cast<std::size_t>(got);
  std::size_t first = 0;
  if (number > 0) {
    // The first line starts after the first newline before `stop` - 1; a
    // newline there starts a line of the next segment.
    const void* newline = std::memchr(data, '\n', std::min(n, wanted - 1));
    if (newline == nullptr) {
      buffer.clear();
      return 0;
    }
    first = index_of(newline, data) + 1;
  }
  // The lines are kept where they are, but a line longer than the cap
  // loses the characters past it, and the lines after it move up.
  const std::size_t cap = line_cap_;
  std::size_t read = first, write = first;
  auto keep = [&](std::size_t length) {
    if (write != read) std::memmove(data + write, data + read, length);
    write += length;
  };
  for (;;) {
    const std::size_t rest = n - read;
    // Every line that ends within cap + 1 characters is no longer than the
    // cap.
    const std::size_t window = std::min(rest, cap + 1);
    if (const void* last = memrchr(data + read, '\n', window)) {
      const std::size_t length = index_of(last, data) + 1 - read;
      keep(length);
      read += length;
      continue;
    }
    if (rest <= cap) break;
    const void* newline = std::memchr(data + read + cap + 1, '\n', rest - cap - 1);
    if (newline == nullptr) break;
    const std::size_t after = index_of(newline, data) + 1;
    keep(cap);
    data[write++] = '\n';
    read = after;
  }
  // What follows the last newline begins a line that ends past the range.
  const std::size_t tail = n - read;
  keep(tail);
  buffer.resize(write);
  if (tail > 0) {
    if (const int error = finish_line(buffer, write - tail, from + n)) return error;
  }
  lines = std::string_view(buffer.data() + first, buffer.size() - first);
  return 0;
}

int PositionedSegments::finish_line(ByteBuffer& buffer, std::size_t line, std::uint64_t at) const {
  const std::size_t cap = line_cap_;
  std::size_t window = kFirstWindow;
  // Up to the cap the line is read into the buffer.
  for (;; window = kWindow) {
    const std::size_t kept = buffer.size() - line;
    if (kept > cap) {
      buffer.resize(line + cap);
      break;
    }
    const std::size_t old = buffer.size();
    const std::size_t wanted = std::min(window, cap + 1 - kept);
    buffer.resize(old + wanted);
    const std::ptrdiff_t got = read_at(buffer.data() + old, wanted, at);
    if (got < 0) return errno != 0 ? errno : EIO;
    buffer.resize(old + static_cast<std::size_t>(got));
    if (got == 0) return 0;  // a last line without a newline
    if (const void* newline =
            std::memchr(buffer.data() + old, '\n', static_cast<std::size_t>(got))) {
      buffer.resize(index_of(newline, buffer.data()) + 1);
      return 0;
    }
    at += static_cast<std::uint64_t>(got);
  }
  // Past it the line is read window by window and dropped, to its newline.
  const auto dropped = std::make_unique_for_overwrite<char[]>(kWindow);
  for (;;) {
    const std::ptrdiff_t got = read_at(dropped.get(), kWindow, at);
    if (got < 0) return errno != 0 ? errno : EIO;
    if (got == 0) return 0;
    if (std::memchr(dropped.get(), '\n', static_cast<std::size_t>(got)) != nullptr) {
      const std::size_t size = buffer.size();
      buffer.resize(size + 1);
      buffer.data()[size] = '\n';
      return 0;
    }
    at += static_cast<std::uint64_t>(got);
  }
}

}  // namespace tallyweb
