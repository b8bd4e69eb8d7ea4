#include "read/log_stream.h"

#include <sys/stat.h>
#include <unistd.h>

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

std::string_view LogStream::first_text(bool& whole) {
  whole = false;
  if (start() != Start::kText || first_used_ != 0) return {};
  while (first_size_ < kFirstBlock) {
    const std::ptrdiff_t got = input_.read(first_.get() + first_size_, kFirstBlock - first_size_);
    if (got < 0) {
      // The error comes again at the reading, and stops it there.
      break;
    }
    if (got == 0) {
      whole = true;
      break;
    }
    first_size_ += static_cast<std::size_t>(got);
  }
  return {first_.get(), first_size_};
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

std::optional<LogStream::FileRange> LogStream::file_range() {
  if (start() != Start::kText || first_used_ != 0 || compression() != Compression::kNone)
    return std::nullopt;
  const int fd = input_.fd();
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  // What was read from the file and not yet handed on comes before `at`.
  const std::uint64_t held = std::uint64_t{first_size_} + input_.bytes_held();
  if (at < 0 || static_cast<std::uint64_t>(at) < held || status.st_size < at) return std::nullopt;
  const std::uint64_t begin = static_cast<std::uint64_t>(at) - held;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  return FileRange{fd, begin, limit_ < size - begin ? begin + limit_ : size};
}

void LogStream::failed(int error) {
  error_ = std::strerror(error);
  if (error_.empty()) error_ = "read error";
}

}  // namespace tallyweb
