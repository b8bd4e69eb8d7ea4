// Segments of a log read on several threads hold the same lines as the log
// read line by line: whole lines, each once and in order, long lines cut as
// the reader cuts them, whatever the segment size and the reads' sizes.
#include "read/chunk_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "read/log_stream.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

// The lines of `text` as the reader hands them on: a newline or, with
// `lone_cr`, a carriage return not followed by one ends a line, and a line
// is kept to its first kLineCap characters and its newline.
std::vector<std::string> expected_lines(const std::string& text, bool lone_cr) {
  std::vector<std::string> lines;
  std::string line;
  bool passing_over = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (lone_cr && c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) c = '\n';
    if (c == '\n') {
      lines.push_back(line + '\n');
      line.clear();
      passing_over = false;
    } else if (line.size() < kLineCap && !passing_over) {
      line += c;
    } else {
      passing_over = true;
    }
  }
  if (!line.empty() || passing_over) lines.push_back(line);
  return lines;
}

// Lines short and long, some around the cap and some far past it, with
// NULs and carriage returns inside; the last has no newline.
std::string mixed_text(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    const auto kind = random() % 400;
    const std::size_t length = kind < 3    ? kLineCap - 2 + random() % 5
                               : kind == 3 ? kLineCap + random() % (2 * kLineCap)
                               : kind == 4 ? kLineCap / 2 + random() % kLineCap
                                           : random() % 300;
    std::string line(length, 'a');
    if (length > 0 && random() % 3 == 0) line[random() % length] = "\r\0x"[random() % 3];
    text += line;
    text += '\n';
  }
  text += "no newline at the end";
  return text;
}

std::vector<std::string> segment_lines(int fd, bool lone_cr, std::size_t size) {
  LogStream stream(fd);
  ChunkSource source(stream, lone_cr);
  ByteBuffer segment;
  std::vector<std::string> lines;
  std::string_view last;
  while (source.next_segment(segment, size)) {
    const std::string_view text(segment.data(), segment.size());
    // Only the last segment may end inside a line.
    EXPECT_TRUE(last.empty() || last.back() == '\n');
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      end = end == std::string_view::npos ? text.size() : end + 1;
      lines.emplace_back(text.substr(at, end - at));
      at = end;
    }
    last = lines.empty() ? std::string_view() : std::string_view(lines.back());
  }
  EXPECT_EQ(source.error(), 0);
  return lines;
}

TEST(ChunkSource, SegmentsHoldTheLinesOfTheLogOnceInOrder) {
  const std::string text = mixed_text(3, std::size_t{12} << 20);
  const std::string path = testing::write_temp_file("segments.log", text);
  for (bool lone_cr : {false, true}) {
    const std::vector<std::string> want = expected_lines(text, lone_cr);
    for (std::size_t size :
         {std::size_t{256} << 10, (std::size_t{1} << 20) + 3, std::size_t{4} << 20}) {
      SCOPED_TRACE(std::to_string(lone_cr) + " segments of " + std::to_string(size));
      // A file reads whole blocks; a pipe written in small pieces hands
      // out short reads.
      const int file = open(path.c_str(), O_RDONLY);
      ASSERT_GE(file, 0);
      EXPECT_TRUE(segment_lines(file, lone_cr, size) == want);
      close(file);
      int pipe_ends[2];
      ASSERT_EQ(pipe(pipe_ends), 0);
      std::thread writer([&] {
        std::mt19937 random(static_cast<unsigned>(size));
        for (std::size_t at = 0; at < text.size();) {
          const std::size_t n = std::min<std::size_t>(1 + random() % 70000, text.size() - at);
          const ssize_t written = write(pipe_ends[1], text.data() + at, n);
          if (written <= 0) break;
          at += static_cast<std::size_t>(written);
        }
        close(pipe_ends[1]);
      });
      EXPECT_TRUE(segment_lines(pipe_ends[0], lone_cr, size) == want);
      writer.join();
      close(pipe_ends[0]);
    }
  }
}

}  // namespace
}  // namespace tallyweb
