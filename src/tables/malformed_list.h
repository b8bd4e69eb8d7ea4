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
  // Empties the list, keeping some of its memory (see TextArena::clear).
  void clear() {
    text_.clear();
    texts_.clear();
  }

 private:
  // Texts are copied into blocks that never move, so a long list neither
  // copies itself as it grows nor holds twice its size while doing so.
  TextArena text_{1 << 20};
  std::vector<std::string_view> texts_;
};

// The error log file: a header when the run starts, each malformed line as
// it is counted (in log order, exactly as read), and closing blank lines at
// the end. Nothing of it is held in memory.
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
  void write_line(std::string_view line);
  // Writes the closing lines ("No malformed requests reported." first when
  // `none_malformed`) and closes the file. Returns 0, or the errno value of
  // the first write to the file that failed.
  int close(bool none_malformed);

 private:
  void note_failure();

  std::FILE* file_ = nullptr;
  bool was_opened_ = false;
  int error_ = 0;
};

}  // namespace tallyweb
