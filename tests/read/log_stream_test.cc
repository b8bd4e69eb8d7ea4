/*
 * Checks that LogStream turns a log file, plain or compressed, into its text, and that empty input
 * and damage are told apart from text. Bytes go from a file descriptor through LogStream, in two
 * of the tests with a LineReader on top, and are compared with the plain log. The caller opens and
 * closes the descriptor, which has to stay open while the stream reads.
 */
#include "read/log_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "read/line_reader.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

// A file that can't be opened gives an empty string here, not a test failure; binary mode keeps
// the bytes as stored.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines a LineReader hands on from the file at `path` through a
// LogStream, and the reader's error.
std::vector<std::string> stream_lines(const std::string& path, int* error,
                                      std::string* reason = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  std::vector<std::string> lines;
  {
    // The block ends the reader and the stream before the descriptor under them is closed, so the
    // stream's reason is copied out inside it.
    LogStream stream(fd);
    LineReader reader(stream);
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line);
    *error = reader.error();
    if (reason) *reason = stream.error();
  }
  ::close(fd);
  return lines;
}

TEST(LogStream, CompressedLogsGiveTheLinesOfThePlainOne) {
  int error = 0;
  const std::string dir = testing::fixture_path("compressed/");
  const std::vector<std::string> plain = stream_lines(dir + "small.log", &error);
  ASSERT_EQ(error, 0);
  // Without this floor, a stream that gave no lines would pass the comparisons below, empty
  // against empty.
  ASSERT_GT(plain.size(), 10u);
  for (const char* kind : {"gz", "bz2", "xz", "zst"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(stream_lines(dir + "small.log." + kind, &error), plain);
    EXPECT_EQ(error, 0);
  }
}

TEST(LogStream, StartTellsEmptyTextAndDamageApart) {
  const std::string gz = read_file(testing::fixture_path("compressed/small.log.gz"));
  struct Case {
    const char* what;
    std::string bytes;
    LogStream::Start start;
  };
  const Case cases[] = {
      {"no byte", "", LogStream::Start::kEmpty},
      {"plain text", "a line\n", LogStream::Start::kText},
      {"gzip cut in its header", gz.substr(0, 12), LogStream::Start::kError},
      {"gzip", gz, LogStream::Start::kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = testing::write_temp_file("log_stream_start", c.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    LogStream stream(fd);
    EXPECT_EQ(stream.start(), c.start);
    EXPECT_EQ(stream.error().empty(), c.start != LogStream::Start::kError);
    // The first block read ahead is handed on: nothing is lost.
    if (c.start == LogStream::Start::kText) {
      std::string text;
      char buffer[100];
      for (std::ptrdiff_t n; (n = stream.read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
      // The std::string makes this a comparison of characters, not of pointers. Compressed input
      // has to give the unpacked log, plain input its own bytes.
      EXPECT_EQ(text, c.what == std::string("gzip")
                          ? read_file(testing::fixture_path("compressed/small.log"))
                          : c.bytes);
    }
    ::close(fd);
  }
}

TEST(LogStream, DamageMidwayIsAReadErrorWithItsReason) {
  const std::string gz = read_file(testing::fixture_path("compressed/small.log.gz"));
  const std::string path =
      testing::write_temp_file("log_stream_cut.gz", gz.substr(0, gz.size() / 2));
  int error = 0;
  std::string reason;
  stream_lines(path, &error, &reason);
  // The reader reports just EIO; which damage it was comes from the stream's own error text.
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(reason, "the gzip data is cut short");
}

}  // namespace
}  // namespace tallyweb
