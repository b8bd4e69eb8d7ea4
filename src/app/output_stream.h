// Standard output as a stdio stream that remembers why its first write
// failed. A buffered stream drops its buffer when a write fails, so by the
// final flush errno may no longer say what went wrong; this stream keeps the
// cause for the message that names it.
#pragma once

#include <cstdio>

namespace tallyweb {

class DescriptorStream {
 public:
  // Writes go to `descriptor`, which stays open when the stream closes.
  explicit DescriptorStream(int descriptor);
  ~DescriptorStream();
  DescriptorStream(const DescriptorStream&) = delete;
  DescriptorStream& operator=(const DescriptorStream&) = delete;

  // The stream, or nullptr when it could not be made.
  std::FILE* file() const { return file_; }
  // errno of the first failed write; 0 while every write has succeeded.
  const int& first_error() const { return first_error_; }

 private:
  static long write_out(void* cookie, const char* data, std::size_t size);

  int descriptor_;
  int first_error_ = 0;
  std::FILE* file_ = nullptr;
};

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, in the
// direction that keeps it unusable (reads of 0 and writes of 1 and 2 still
// fail with EBADF). A file the run opens, the log or the error log, then
// never takes the number of standard output and receives the report.
void occupy_closed_standard_descriptors();

}  // namespace tallyweb
