#include "app/progress.h"

#include <memory>
#include <string_view>

#include "read/line_reader.h"
#include "app/driver.h"
#include "report/writer.h"
#include "util/file_handle.h"

namespace tallyweb {

namespace {

constexpr int kBarWidth = 40;

// Lines of the file in the pieces the read loop will see, so the marks stay
// in step with the reading. A file that cannot be opened again (it vanished
// since the run opened it) counts no lines.
std::int64_t count_lines(const std::string& path) {
  FileHandle file(std::fopen(path.c_str(), "r"));
  if (!file) return 0;
  LineReader reader(file.get());
  std::int64_t count = 0;
  std::string_view piece;
  while (reader.next(piece)) ++count;
  return count;
}

}  // namespace

void ProgressMeter::start(std::FILE* err, const std::string& path,
                          const std::string& header_time) {
  put(err, kProgramName);
  put(err, ' ');
  put(err, kVersion);
  put(err, " : ");
  put(err, header_time);
  put(err, '\n');
  put(err, "Log file length...");
  std::fflush(err);

  line_count_ = count_lines(path);
  lines_per_mark_ = line_count_ / kBarWidth;
  if (lines_per_mark_ == 0) lines_per_mark_ = 1;

  put(err, " ");
  put_num(err, line_count_);
  put(err, " lines. ~");
  put_num(err, lines_per_mark_);
  put(err, lines_per_mark_ == 1 ? " line per mark.\n" : " lines per mark.\n");

  for (int i = 0; i < kBarWidth; ++i) {
    if (i == 0)
      put(err, "0");
    else if (i == 20)
      put(err, "50");
    else if (i == 37)
      put(err, "100");
    else
      put(err, ' ');
  }
  put(err, '\n');
  for (int i = 0; i < kBarWidth; ++i) put(err, i == 0 || i == 20 ? '|' : '-');
  put(err, "|\n");
  std::fflush(err);
}

void ProgressMeter::tick(std::FILE* err, std::int64_t index) const {
  if (index % lines_per_mark_ != 0) return;
  put(err, '*');
  std::fflush(err);
}

void ProgressMeter::end(std::FILE* err) const {
  put(err, line_count_ % lines_per_mark_ == 0 ? "*\n" : "\n");
  put(err, "Printing reports...\n");
  std::fflush(err);
}

}  // namespace tallyweb
