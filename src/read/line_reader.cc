#include "read/line_reader.h"

#include <cstring>

#include "parse/entry.h"

namespace tallyweb {

namespace {
constexpr std::size_t kBlockSize = 1 << 20;
}

LineReader::LineReader(std::FILE* input) : input_(input), buffer_(kBlockSize) {}

bool LineReader::refill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, input_);
  if (got == 0) eof_ = true;
  end_ += got;
  return got > 0;
}

void LineReader::hand_out(std::size_t length, std::string_view& piece) {
  piece = std::string_view(buffer_.data() + begin_, length);
  begin_ += length;
}

bool LineReader::next(std::string_view& piece) {
  for (;;) {
    std::size_t available = end_ - begin_;
    std::size_t window = available < kLineLimit ? available : kLineLimit;
    const char* start = buffer_.data() + begin_;
    if (const void* newline = std::memchr(start, '\n', window)) {
      hand_out(static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1, piece);
      return true;
    }
    if (available >= kLineLimit || (eof_ && available > 0)) {
      hand_out(window, piece);
      return true;
    }
    if (!refill() && end_ == begin_) return false;
  }
}

}  // namespace tallyweb
