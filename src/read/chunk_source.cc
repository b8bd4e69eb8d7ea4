#include "read/chunk_source.h"

#include <algorithm>

namespace tallyweb {

namespace {

// The end of the first `count` lines of `lines`, or its size when it holds
// fewer; `count` is lowered by the lines taken.
std::size_t end_of_lines(std::string_view lines, std::size_t& count) {
  std::size_t end = 0;
  while (count > 0 && end < lines.size()) {
    const void* newline = std::memchr(lines.data() + end, '\n', lines.size() - end);
    end = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - lines.data()) + 1
                  : lines.size();
    --count;
  }
  return end;
}

}  // namespace

bool ChunkSource::next_segment(ByteBuffer& segment, std::size_t size) {
  // Lines read straight into the segment save a copy; the lines the reader
  // has handed out already, and what that way does not read, are copied.
  if (segment_lines_ == 0 && rest_.empty()) {
    segment.clear();
    segment.resize(std::max(size, kRunSize));
    const std::size_t got = reader_.read_lines_into(segment.data(), segment.size());
    segment.resize(got);
    if (got > 0) return true;
  }
  segment.clear();
  segment.reserve(size + kRunSize);
  std::size_t lines_left = segment_lines_;
  while (segment.size() < size) {
    if (rest_.empty() && !reader_.next_lines(rest_, kRunSize)) break;
    std::size_t take = rest_.size();
    if (segment_lines_ != 0) {
      take = end_of_lines(rest_, lines_left);
    }
    const std::size_t at = segment.size();
    segment.resize(at + take);
    std::memcpy(segment.data() + at, rest_.data(), take);
    rest_.remove_prefix(take);
    if (segment_lines_ != 0 && lines_left == 0) break;
  }
  return !segment.empty();
}

}  // namespace tallyweb
