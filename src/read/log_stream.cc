#include "read/log_stream.h"

#include <algorithm>
#include <cstring>

namespace tallyweb {

LogStream::LogStream(int fd) : input_(fd) {}

LogStream::Start LogStream::start() {
  if (started_) return start_;
  started_ = true;
  first_ = std::make_unique_for_overwrite<char[]>(kFirstBlock);
  const std::ptrdiff_t got = input_.read(first_.get(), kFirstBlock);
  if (got < 0) return start_ = Start::kError;
  first_size_ = static_cast<std::size_t>(got);
  return start_ = got == 0 ? Start::kEmpty : Start::kText;
}

std::ptrdiff_t LogStream::read(char* buffer, std::size_t capacity) {
  if (start() == Start::kError) return -1;
  if (first_used_ < first_size_) {
    const std::size_t n = std::min(capacity, first_size_ - first_used_);
    std::memcpy(buffer, first_.get() + first_used_, n);
    first_used_ += n;
    if (first_used_ == first_size_) first_.reset();
    return static_cast<std::ptrdiff_t>(n);
  }
  if (first_size_ == 0) return 0;
  return input_.read(buffer, capacity);
}

}  // namespace tallyweb
