// Segments of a log read on several threads hold the same lines as the log
// read line by line: whole lines, each once and in order, long lines cut as
// the reader cuts them, whatever the segment size and the reads' sizes; a
// file read by ranges puts each line in the range of its first byte.
#include "read/chunk_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "read/file_ranges.h"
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

// The lines of `text` in ranges of `size` bytes read in turn, checking that
// each range holds the lines whose first byte lies in it.
std::vector<std::string> range_lines(const std::string& text, std::size_t size) {
  const std::string path = testing::write_temp_file("ranges.log", text);
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  std::vector<std::size_t> starts_in_range;
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    const std::size_t range = at / size;
    starts_in_range.resize(std::max(starts_in_range.size(), range + 1));
    ++starts_in_range[range];
    if (text.find('\n', at) == std::string::npos) break;
  }
  FileRanges ranges(fd, 0, size);
  ByteBuffer buffer;
  std::vector<std::string> lines;
  FileRanges::Range range;
  std::uint64_t claimed = 0;
  while (ranges.claim(range)) {
    EXPECT_EQ(range.number, claimed++);
    const std::string_view segment = ranges.read(range, buffer);
    const std::size_t before = lines.size();
    for (std::size_t at = 0; at < segment.size();) {
      std::size_t end = segment.find('\n', at);
      end = end == std::string_view::npos ? segment.size() : end + 1;
      lines.emplace_back(segment.substr(at, end - at));
      at = end;
    }
    const std::size_t want =
        range.number < starts_in_range.size() ? starts_in_range[range.number] : 0;
    EXPECT_EQ(lines.size() - before, want) << "range " << range.number;
  }
  EXPECT_EQ(ranges.count(), claimed);
  EXPECT_EQ(ranges.error(), 0);
  close(fd);
  return lines;
}

TEST(FileRanges, RangesHoldTheLinesOfTheLogOnceInOrder) {
  // Short lines, NULs, carriage returns and empty lines, and no newline at
  // the end.
  std::string small;
  for (int i = 0; i < 60; ++i) {
    small +=
        std::string(static_cast<std::size_t>(i % 7) * 9, 'a') + (i % 5 ? "" : std::string(1, '\0'));
    small += i % 11 == 3 ? "\r\n" : i % 13 == 4 ? "\rx\n" : "\n";
  }
  small += "last";
  // Lines at the cap and past it, a hole of NULs with no newline (the
  // truncation of a log being written), and a long last line with none.
  std::string large = mixed_text(5, std::size_t{2} << 20);
  large += '\n';
  large += std::string(kLineCap, 'c') + '\n' + "short\n" + std::string(kLineCap + 1, 'd') + '\n';
  large += std::string((std::size_t{5} << 20) / 2, '\0') + "after the hole\n";
  large += "x\n" + std::string(kLineCap + 3, 'z');
  struct Case {
    const char* name;
    const std::string& text;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"short lines", small, {1, 2, 3, 7, 64, small.size() - 1, small.size(), small.size() + 1}},
      {"long lines",
       large,
       {4096, kLineCap / 3, kLineCap - 1, kLineCap + 1, 2 * kLineCap + 7, large.size() - 1,
        large.size()}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> want = expected_lines(c.text, false);
    for (const std::size_t size : c.sizes) {
      SCOPED_TRACE(std::string(c.name) + ", ranges of " + std::to_string(size));
      EXPECT_TRUE(range_lines(c.text, size) == want);
    }
  }
  // An empty file, and one line ending right at a range's end.
  EXPECT_TRUE(range_lines("", 5).empty());
  EXPECT_EQ(range_lines("abcd\n", 5), std::vector<std::string>{"abcd\n"});
}

TEST(FileRanges, AFailedReadEndsTheLog) {
  const int fd = open("/", O_RDONLY);
  ASSERT_GE(fd, 0);
  FileRanges ranges(fd, 0, 100);
  ByteBuffer buffer;
  FileRanges::Range range;
  ASSERT_TRUE(ranges.claim(range));
  EXPECT_TRUE(ranges.read(range, buffer).empty());
  EXPECT_EQ(ranges.error(), EISDIR);
  EXPECT_EQ(ranges.count(), 0u);
  EXPECT_FALSE(ranges.claim(range));
  close(fd);
}

}  // namespace
}  // namespace tallyweb
