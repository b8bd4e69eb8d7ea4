// The segments of a file read by position hold, one after another, exactly
// the lines the line reader hands on from the stream of the same file.
#include "read/positioned_segments.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "read/line_reader.h"
#include "read/log_stream.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::write_temp_file;

// An open descriptor, closed at the end of the scope.
struct Fd {
  int fd;
  explicit Fd(const std::string& path, int flags = O_RDONLY) : fd(::open(path.c_str(), flags)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The bytes of every line the line reader hands on from the file.
std::string stream_text(const std::string& path) {
  Fd file(path);
  LogStream stream(file.fd);
  LineReader reader(stream);
  std::string text;
  std::string_view lines;
  while (reader.next_lines(lines, 1 << 16)) text.append(lines);
  EXPECT_EQ(reader.error(), 0);
  return text;
}

// The text with each line longer than `cap` cut to its first `cap`
// characters and its newline, worked out the plain way.
std::string capped(const std::string& text, std::size_t cap) {
  std::string out;
  std::size_t line = 0;
  for (char c : text) {
    if (c == '\n') {
      out += c;
      line = 0;
    } else if (line++ < cap) {
      out += c;
    }
  }
  return out;
}

// The segments of the file one after another; each holds whole lines, the
// last of the file aside.
std::string segment_text(const std::string& path, std::size_t size, std::size_t cap = kLineCap) {
  Fd file(path);
  const auto end = static_cast<std::uint64_t>(::lseek(file.fd, 0, SEEK_END));
  const PositionedSegments segments(file.fd, 0, end, size, cap);
  EXPECT_EQ(segments.count(), (end + size - 1) / size);
  std::string text;
  ByteBuffer buffer;
  for (std::uint64_t k = 0; k < segments.count(); ++k) {
    std::string_view lines;
    EXPECT_EQ(segments.read(k, buffer, lines), 0);
    if (!lines.empty() && k + 1 < segments.count() && !text.empty()) {
      EXPECT_EQ(text.back(), '\n') << "segment " << k << " of " << size << " bytes";
    }
    text.append(lines);
  }
  return text;
}

std::string lines_of(const std::vector<std::size_t>& lengths, char fill = 'a') {
  std::string text;
  for (std::size_t length : lengths) text.append(length, fill).append("\n");
  return text;
}

TEST(PositionedSegments, HoldTheLinesOfTheStream) {
  const std::string long_line(kLineCap + 5, 'L');
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"one byte", "x"},
      {"one newline", "\n"},
      {"one line", "one line\n"},
      {"no final newline", "first\nsecond"},
      {"empty lines", "\n\n\n\na\n\n"},
      {"lines at the edges", lines_of({62, 63, 64, 0, 127, 128, 63, 0, 0, 64})},
      {"crlf everywhere",
       [] {
         std::string text;
         for (int i = 0; i < 200; ++i) text.append(static_cast<std::size_t>(i % 70), 'c') += "\r\n";
         return text;
       }()},
      {"nuls inside lines", std::string("ab\0cd\n\0\0\n", 9) + "x\0y"},
      {"a line past the cap", "short\n" + long_line + "\nafter\n"},
      {"a line at the cap",
       std::string(kLineCap, 'c') + "\n" + std::string(kLineCap + 1, 'd') + "\nend"},
      {"a last line past the cap", "a\n" + long_line},
      {"a long hole of nuls", "before\n" + std::string(3 * kLineCap + 77, '\0') + "\nafter\n"},
      {"a hole to the end", "before\n" + std::string(2 * kLineCap + 3, '\0')},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = write_temp_file("segments.log", file.text);
    const std::string expected = stream_text(path);
    ASSERT_EQ(expected, capped(file.text, kLineCap));
    const bool long_file = file.text.size() > kLineCap;
    for (std::size_t size :
         {std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{64}, std::size_t{65},
          std::size_t{4096}, kLineCap, kLineCap + 1, std::size_t{4} << 20}) {
      if (long_file && size < 4096) continue;  // a few thousand reads of the long line each
      SCOPED_TRACE("segments of " + std::to_string(size) + " bytes");
      ASSERT_EQ(segment_text(path, size), expected);
    }
  }
}

TEST(PositionedSegments, CutLinesPastASmallCap) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Short and long lines, CRLF and NUL runs, with or without a final
    // newline.
    std::string text;
    const int lines = static_cast<int>(random() % 40);
    for (int i = 0; i < lines; ++i) {
      const std::size_t length = random() % 4 == 0 ? random() % 400 : random() % 40;
      const char fill = "a\0\rz"[random() % 4];
      text.append(length, fill);
      if (random() % 8 == 0) text += '\r';
      text += '\n';
    }
    if (random() % 2 == 0) text.append(random() % 300, 'e');
    const std::size_t cap = 1 + random() % 120;
    const std::size_t size = 1 + random() % 200;
    SCOPED_TRACE("round " + std::to_string(round) + ", cap " + std::to_string(cap) +
                 ", segments of " + std::to_string(size));
    const std::string path = write_temp_file("random.log", text);
    ASSERT_EQ(segment_text(path, size, cap), capped(text, cap));
    if (round % 10 == 0) {
      ASSERT_EQ(segment_text(path, size), stream_text(path));
    }
  }
}

// The size is taken when the reading starts; a file cut shorter since ends
// where a read comes short.
TEST(PositionedSegments, FileCutShorterEndsThere) {
  const std::string text = lines_of({10, 20, 30, 40, 50, 60, 70});
  const std::string path = write_temp_file("shrinking.log", text);
  Fd file(path, O_RDWR);
  const PositionedSegments segments(file.fd, 0, text.size(), 50);
  ASSERT_EQ(::ftruncate(file.fd, 100), 0);
  std::string read;
  ByteBuffer buffer;
  for (std::uint64_t k = 0; k < segments.count(); ++k) {
    std::string_view lines;
    ASSERT_EQ(segments.read(k, buffer, lines), 0);
    read.append(lines);
  }
  EXPECT_EQ(read, text.substr(0, 100));
}

TEST(PositionedSegments, AFailedReadGivesItsErrno) {
  const std::string path = write_temp_file("dir.log", "");
  const std::string directory = path.substr(0, path.rfind('/'));
  Fd file(directory, O_RDONLY | O_DIRECTORY);
  ASSERT_GE(file.fd, 0);
  const PositionedSegments segments(file.fd, 0, 1000, 100);
  ByteBuffer buffer;
  std::string_view lines;
  EXPECT_EQ(segments.read(0, buffer, lines), EISDIR);
  EXPECT_EQ(segments.read(3, buffer, lines), EISDIR);
}

// A stream over a plain regular file gives the file's range from where the
// stream started; a compressed file or a pipe gives none.
TEST(PositionedSegments, StreamGivesTheRangeOfAPlainFile) {
  const std::string text = "skipped line\nread line\n";
  const std::string path = write_temp_file("range.log", text);
  {
    Fd file(path);
    ASSERT_EQ(::lseek(file.fd, 13, SEEK_SET), 13);
    LogStream stream(file.fd);
    const auto range = stream.file_range();
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->fd, file.fd);
    EXPECT_EQ(range->begin, 13u);
    EXPECT_EQ(range->end, text.size());
  }
  {
    Fd file(testing::fixture_path("compressed/small.log.gz"));
    ASSERT_GE(file.fd, 0);
    LogStream stream(file.fd);
    EXPECT_FALSE(stream.file_range().has_value());
  }
  {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::write(pipe_ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(pipe_ends[1]);
    LogStream stream(pipe_ends[0]);
    EXPECT_FALSE(stream.file_range().has_value());
    ::close(pipe_ends[0]);
  }
}

}  // namespace
}  // namespace tallyweb
