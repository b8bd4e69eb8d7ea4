// The text of a log as the line reader takes it: read through LogInput, so
// a compressed log reads as its text, with the first block read ahead so
// that an empty text is known before any line is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "read/decompress.h"

namespace tallyweb {

class LogStream {
 public:
  // `fd` is not owned and must stay open while this object reads it.
  explicit LogStream(int fd);

  enum class Start { kText, kEmpty, kError };
  // Reads no more than `bytes` bytes of the file from where it stands
  // (before start()): a log that grows while it is read is read to its size
  // when the reading began.
  void limit(std::uint64_t bytes) {
    limit_ = bytes;
    input_.limit(bytes);
  }

  // Reads the first block of text: kEmpty when the (decompressed) text has
  // no byte, kError when it cannot be read (error() says why). Called by
  // the first read() when not called before.
  Start start();

  // The first block of text, read in full (up to its 64 KiB, or the end of
  // the text) while read() has handed on none of it, so that the first
  // lines can be looked at before they are read; empty otherwise, and for
  // an empty or failed stream. `whole` says whether the text ends there.
  std::string_view first_text(bool& whole);
  // Up to `capacity` bytes of text: the count, 0 at the end, -1 on an error.
  std::ptrdiff_t read(char* buffer, std::size_t capacity);

  Compression compression() { return input_.compression(); }
  // See LogInput::window_needed.
  std::uint64_t window_needed() const { return input_.window_needed(); }
  // The descriptor read.
  int fd() const { return input_.fd(); }
  // Why start() or read() failed, e.g. "the gzip data is cut short", or
  // the reason noted by failed().
  const std::string& error() const { return error_.empty() ? input_.error() : error_; }

  // The text as bytes of a file: a regular file read as it is (not
  // compressed), from the offset where the stream started to the file's
  // size now. Nothing when the stream is not one, or when read() has
  // handed on any text already.
  struct FileRange {
    int fd;
    std::uint64_t begin, end;
  };
  std::optional<FileRange> file_range();
  // The text was read otherwise (by position) and that failed with errno
  // `error`: error() says why from now on.
  void failed(int error);

 private:
  static constexpr std::size_t kFirstBlock = 1 << 16;
  LogInput input_;
  std::uint64_t limit_ = UINT64_MAX;
  bool started_ = false;
  Start start_ = Start::kText;
  std::unique_ptr<char[]> first_;
  std::size_t first_size_ = 0;
  std::size_t first_used_ = 0;
  std::string error_;
};

}  // namespace tallyweb
