#include "read/line_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tallyweb {
namespace {

// A stream over `text` that hands out at most `step` bytes per read and
// fails with `error` once `fail_at` bytes have been read.
struct CookieSource {
  std::string text;
  std::size_t at = 0;
  std::size_t step = 1 << 16;
  std::size_t fail_at = std::string::npos;
  int error = EIO;
};

std::FILE* open_source(CookieSource& source) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    auto& s = *static_cast<CookieSource*>(cookie);
    if (s.at >= s.fail_at) {
      errno = s.error;
      return -1;
    }
    std::size_t n = std::min({size, s.step, s.text.size() - s.at, s.fail_at - s.at});
    s.text.copy(buffer, n, s.at);
    s.at += n;
    return static_cast<ssize_t>(n);
  };
  return fopencookie(&source, "r", io);
}

// The lines as they are meant to be read, worked out the plain way.
std::vector<std::string> expected_lines(const std::string& text, bool lone_cr) {
  std::vector<std::string> lines;
  std::string line;
  bool passing_over = false;
  auto end_line = [&](bool newline) {
    if (newline) line += '\n';
    std::size_t nul = line.find('\0');
    lines.push_back(nul == std::string::npos ? line : line.substr(0, nul));
    line.clear();
    passing_over = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (lone_cr && c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) c = '\n';
    if (c == '\n') {
      end_line(true);
    } else if (line.size() < kLineCap && !passing_over) {
      line += c;
    } else {
      passing_over = true;
    }
  }
  if (!line.empty() || passing_over) end_line(false);
  return lines;
}

std::vector<std::string> read_lines(std::FILE* input, bool lone_cr, int* error = nullptr) {
  LineReader reader(input, lone_cr);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  if (error) *error = reader.error();
  return lines;
}

TEST(LineReader, ShortTextsInBothModes) {
  struct Case {
    std::string text;
    std::vector<std::string> lines, mac_lines;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"a\nb\n", {"a\n", "b\n"}, {"a\n", "b\n"}},
      {"a\nno end", {"a\n", "no end"}, {"a\n", "no end"}},
      {"\n\n", {"\n", "\n"}, {"\n", "\n"}},
      {"a\rb\r", {"a\rb\r"}, {"a\n", "b\n"}},
      {"a\r\nb\r\r\n", {"a\r\n", "b\r\r\n"}, {"a\r\n", "b\n", "\r\n"}},
      {std::string("n\0ul\nx\n", 7), {"n", "x\n"}, {"n", "x\n"}},
  };
  for (const Case& c : cases) {
    CookieSource plain, mac;
    plain.text = mac.text = c.text;
    std::FILE* a = open_source(plain);
    std::FILE* b = open_source(mac);
    EXPECT_EQ(read_lines(a, false), c.lines) << c.text;
    EXPECT_EQ(read_lines(b, true), c.mac_lines) << c.text;
    std::fclose(a);
    std::fclose(b);
  }
}

// Lines of every length up to several times the cap, carriage returns and
// NULs anywhere, the stream handed out in reads of odd sizes: the reader
// splits exactly like the plain splitter, and a line is never more than
// the cap and its newline.
TEST(LineReader, LongAndShortLinesAtEveryBufferPlace) {
  std::mt19937 random(7);
  std::string text;
  while (text.size() < (9u << 20)) {
    const int kind = static_cast<int>(random() % 10);
    std::size_t length = kind == 0   ? kLineCap - 2 + random() % 5  // around the cap
                         : kind == 1 ? kLineCap + random() % (3 * kLineCap)
                                     : random() % 3000;
    std::string line(length, 'a');
    for (int k = 0; k < 3; ++k) {
      if (length > 0 && random() % 4 == 0) line[random() % length] = "\r\0\n"[random() % 3];
    }
    text += line;
    text += random() % 3 == 0 ? "\r" : "\n";
  }
  for (bool lone_cr : {false, true}) {
    for (std::size_t step : {std::size_t{4093}, std::size_t{1} << 20, std::size_t{3} << 20}) {
      SCOPED_TRACE(std::to_string(lone_cr) + " " + std::to_string(step));
      CookieSource source;
      source.text = text;
      source.step = step;
      std::FILE* input = open_source(source);
      int error = -1;
      const std::vector<std::string> lines = read_lines(input, lone_cr, &error);
      std::fclose(input);
      EXPECT_EQ(error, 0);
      const std::vector<std::string> expected = expected_lines(text, lone_cr);
      ASSERT_EQ(lines.size(), expected.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i], expected[i]) << "line " << i;
        ASSERT_LE(lines[i].size(), kLineCap + 1);
      }
    }
  }
}

// A carriage return that is the last byte read so far is decided by the
// next read: placed around the ends of the reader's blocks, in short lines
// and inside a line being passed over.
TEST(LineReader, CarriageReturnAtTheEndOfARead) {
  for (std::size_t base :
       {std::size_t{2} << 20, std::size_t{3} << 20, (std::size_t{4} << 20) + 1}) {
    for (std::size_t place = base - 2; place <= base + 2; ++place) {
      std::string short_lines;
      while (short_lines.size() + 64 <= place) short_lines += std::string(63, 's') + "\n";
      short_lines += std::string(place - short_lines.size(), 't');
      for (const std::string& head : {short_lines, std::string(place, 'L')}) {
        for (const char* tail : {"\rz\n", "\r\nz\n", "\r"}) {
          const std::string text = head + tail;
          CookieSource source;
          source.text = text;
          source.step = std::size_t{1} << 20;
          std::FILE* input = open_source(source);
          const std::vector<std::string> lines = read_lines(input, true);
          std::fclose(input);
          ASSERT_EQ(lines, expected_lines(text, true)) << place << " " << head[0] << " " << tail;
        }
      }
    }
  }
}

// Runs of lines for the chunked reading end at line ends and hold the
// same lines.
TEST(LineReader, RunsOfLinesSplitIntoTheSameLines) {
  std::string text;
  for (int i = 0; i < 50000; ++i)
    text += "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
  text += std::string(kLineCap + 10, 'L') + "\nlast";
  for (std::size_t target : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 18}) {
    CookieSource source;
    source.text = text;
    std::FILE* input = open_source(source);
    LineReader reader(input);
    std::vector<std::string> lines;
    std::string_view run;
    while (reader.next_lines(run, target)) {
      const std::size_t newline = run.find('\n');
      const bool one_line = newline == std::string_view::npos || newline + 1 == run.size();
      EXPECT_TRUE(run.size() <= target || one_line) << target;
      for_each_line(run, [&](std::string_view line) { lines.emplace_back(line); });
    }
    std::fclose(input);
    EXPECT_EQ(lines, expected_lines(text, false)) << target;
  }
}

TEST(LineReader, FailedReadEndsTheStreamWithItsError) {
  CookieSource source;
  source.text = "one\ntwo\nthree\n";
  source.fail_at = 9;  // inside "three"
  std::FILE* input = open_source(source);
  int error = 0;
  const std::vector<std::string> lines = read_lines(input, false, &error);
  std::fclose(input);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "t"}));
}

// A region without newlines, as a hole of NULs, is one line however large:
// the reader passes over it in blocks.
TEST(LineReader, HugeRegionWithoutNewlinesIsOneLine) {
  CookieSource source;
  source.text = std::string(40u << 20, '\0') + "\nafter\n";
  std::FILE* input = open_source(source);
  LineReader reader(input);
  std::string_view line;
  ASSERT_TRUE(reader.next_lines(line, 1 << 18));
  EXPECT_EQ(line.size(), kLineCap + 1);
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "after\n");
  EXPECT_FALSE(reader.next(line));
  std::fclose(input);
}

}  // namespace
}  // namespace tallyweb
