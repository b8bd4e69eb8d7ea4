// The malformed lines in log order, the error log and the error report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/text_arena.h"

namespace tallyweb {

// Owned copies of texts in the order of appending; appending is O(1).
class TextList {
 public:
  void append(std::string_view text);
  std::size_t size() const { return texts_.size(); }
  std::string_view operator[](std::size_t i) const { return texts_[i]; }

 private:
  // Texts are copied into blocks that never move, so a long list neither
  // copies itself as it grows nor holds twice its size while doing so.
  TextArena text_{1 << 20};
  std::vector<std::string_view> texts_;
};

class ErrorLog {
 public:
  ErrorLog() = default;
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;
  ~ErrorLog();
  // Opens `name` for appending and writes the run's header. False when it
  // cannot be opened.
  bool open_error_log(const std::string& name, const std::string& local_time_text);
  bool was_opened() const { return was_opened_; }
  // Writes the list and the closing blank lines, then closes the file.
  void write_and_close(const TextList& lines, bool none_malformed);

 private:
  std::FILE* file_ = nullptr;
  bool was_opened_ = false;
};


}  // namespace tallyweb
