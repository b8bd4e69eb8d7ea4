#include "app/progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;
using testing::write_temp_file;

constexpr const char* kScale = "0                   50                100  \n";
constexpr const char* kBar = "|-------------------|-------------------|\n";
static_assert(std::string_view(kScale).size() == 43 + 1);
static_assert(std::string_view(kBar).size() == 41 + 1);

// Captures what the meter writes to its error stream.
class MeterOutput {
 public:
  MeterOutput() : stream_(open_memstream(&data_, &size_)) {}
  ~MeterOutput() {
    if (stream_) std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() const { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// A whole meter run over a file of `count` short lines, ticking once per line
// the way the read loop does.
std::string meter_run(const std::string& path, std::int64_t reads, ProgressMeter& meter) {
  MeterOutput out;
  meter.start(out.stream(), path, "Tue Dec 22 12:00:00 PM UTC 2026");
  for (std::int64_t i = 0; i < reads; ++i) meter.tick(out.stream(), i);
  meter.end(out.stream());
  return out.text();
}

std::string expected(const std::string& count_line, std::size_t marks, const char* last) {
  return std::string("tallyweb 1.2 : Tue Dec 22 12:00:00 PM UTC 2026\n") + "Log file length..." +
         count_line + kScale + kBar + std::string(marks, '*') + last + "Printing reports...\n";
}

TEST(ProgressMeter, MarksForLogsOfDifferentLengths) {
  struct Case {
    int lines;
    const char* count_line;
    std::size_t marks;  // while reading
    const char* last;   // what the end writes
  };
  const Case cases[] = {
      {25, " 25 lines. ~1 line per mark.\n", 25, "*\n"},
      {400, " 400 lines. ~10 lines per mark.\n", 40, "*\n"},
      {405, " 405 lines. ~10 lines per mark.\n", 41, "\n"},
      {80, " 80 lines. ~2 lines per mark.\n", 40, "*\n"},
      {1, " 1 lines. ~1 line per mark.\n", 1, "*\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string path = write_temp_file("meter.log", lines(c.lines));
    ProgressMeter meter;
    const std::string text = meter_run(path, c.lines, meter);
    EXPECT_EQ(meter.line_count(), c.lines);
    EXPECT_EQ(text, expected(c.count_line, c.marks, c.last));
  }
}

TEST(ProgressMeter, LinesCountOnceHoweverLong) {
  // 1500 characters, 3 MiB (kept to 1 MiB by the reader), a short line and
  // a last line without a newline.
  const std::string path =
      write_temp_file("long.log", std::string(1500, 'a') + "\n" + std::string(3 << 20, '\0') +
                                      "\n" + "short\n" + "no newline");
  ProgressMeter meter;
  const std::string text = meter_run(path, 4, meter);
  EXPECT_EQ(meter.line_count(), 4);
  EXPECT_EQ(text, expected(" 4 lines. ~1 line per mark.\n", 4, "*\n"));
}

TEST(ProgressMeter, LoneCarriageReturnsCountAsTheReaderReadsThem) {
  const std::string path = write_temp_file("mac.log", "one\rtwo\r\nthree\r");
  ProgressMeter as_mac;
  MeterOutput out;
  as_mac.start(out.stream(), path, "now", true);
  EXPECT_EQ(as_mac.line_count(), 3);
  ProgressMeter as_other;
  as_other.start(out.stream(), path, "now", false);
  EXPECT_EQ(as_other.line_count(), 2);  // "one\rtwo\r\n" and "three\r"
}

// A pipe cannot be counted ahead (and opening one without a writer would
// wait): no count and no marks, whatever is read.
TEST(ProgressMeter, LogThatIsNotARegularFileGetsNoMarks) {
  const std::string fifo = testing::make_temp_dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ProgressMeter meter;
  const std::string text = meter_run(fifo, 100, meter);
  EXPECT_EQ(meter.line_count(), 0);
  EXPECT_EQ(text, expected(" 0 lines. ~1 line per mark.\n", 0, "*\n"));
}

TEST(ProgressMeter, FileThatCannotBeReopenedCountsNoLines) {
  ProgressMeter meter;
  const std::string text = meter_run("/nonexistent/access_log", 0, meter);
  EXPECT_EQ(meter.line_count(), 0);
  EXPECT_EQ(meter.lines_per_mark(), 1);
  EXPECT_EQ(text, expected(" 0 lines. ~1 line per mark.\n", 0, "*\n"));
}

// Through a whole run: the marks follow the lines the reader hands on, and
// nothing of the meter reaches standard output.
TEST(ProgressMeter, RunWithMeterWritesToStandardErrorOnly) {
  const std::string line =
      "h.example.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a.html HTTP/1.0\" 200 10\n";
  std::string log;
  for (int i = 0; i < 80; ++i) log += line;
  log += std::string(2500, 'x') + "\n";  // one line, however long
  const std::string path = write_temp_file("meter_run.log", log);
  FakePlatform platform;

  auto with_meter = run_in_process({"-M", "-p", "-l", path}, platform);
  ASSERT_EQ(with_meter.status, 0) << with_meter.err;
  const std::string& err = with_meter.err;
  EXPECT_EQ(err.rfind("tallyweb 1.2 : ", 0), 0u) << err;
  EXPECT_NE(err.find("Log file length... 81 lines. ~2 lines per mark.\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find(std::string(kScale) + kBar), std::string::npos) << err;
  // Lines 0, 2, ..., 80 get a mark: 41; 81 is not a multiple of 2.
  EXPECT_EQ(std::count(err.begin(), err.end(), '*'), 41);
  EXPECT_NE(err.find(std::string(41, '*') + "\nPrinting reports...\n"), std::string::npos) << err;

  auto without = run_in_process({"-M", "-l", path}, platform);
  ASSERT_EQ(without.status, 0);
  EXPECT_EQ(without.err, "");
  EXPECT_EQ(testing::mask_clock_lines(with_meter.out), testing::mask_clock_lines(without.out));
}

TEST(ProgressMeter, StandardInputTurnsTheMeterOff) {
  const std::string path = write_temp_file("stdin_meter.log", lines(3));
  FakePlatform platform;
  auto result = run_in_process(
      {"-M", "-p", "-i", "-l", path}, platform,
      "h.example.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a.html HTTP/1.0\" 200 10\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace tallyweb
