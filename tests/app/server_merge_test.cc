// -Ts in whole runs: the tallies of logs that servers kept over the same
// hours, merged by time, report the time series and covers of one run over
// the logs merged line by line in time order; a log whose time runs back
// cannot be merged so, and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/driver.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::make_temp_dir;
using testing::mask_clock_lines;
using testing::run_in_process;
using testing::with;
using testing::write_file;

// One request of a server's log.
struct Line {
  int second;  // since 00:00:00 on 30/Jun/1995
  int server;
  std::string text;
};

std::string stamp(int second) {
  const int day = second / 86400, in_day = second % 86400;
  char text[64];
  std::snprintf(text, sizeof text, "[%02d/%s/1995:%02d:%02d:%02d -0400]", day == 0 ? 30 : day,
                day == 0 ? "Jun" : "Jul", in_day / 3600, in_day / 60 % 60, in_day % 60);
  return text;
}

// The servers' lines over three days, each server's in time order; the
// hours and days of the servers overlap and interleave, and the first
// server also has hours the others lack (and the others hours it lacks).
std::vector<Line> lines_of(int servers) {
  std::vector<Line> lines;
  for (int s = 0; s < servers; ++s) {
    int second = 23 * 3600 + 1700 * s;  // 30/Jun, 23:00 onwards
    for (int i = 0; i < 120; ++i) {
      second += 600 + 977 * ((i * 7 + s * 3) % 5) + 400 * s;
      std::string text = "h";
      text += std::to_string((i * (s + 3)) % 17);
      text += ".example.com - - ";
      text += stamp(second);
      text += " \"GET /p";
      text += std::to_string((i + s) % 11);
      text += ".html HTTP/1.0\" 200 ";
      text += std::to_string(100 + i * 13 + s);
      lines.push_back({second, s, text});
    }
  }
  return lines;
}

std::string log_of(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& line : lines) text += line.text + "\n";
  return text;
}

TEST(ServerMerge, TalliesMergedByTimeReportAsOneRunOverTheLogsMergedInTimeOrder) {
  const std::string dir = make_temp_dir();
  const std::vector<Line> all = lines_of(3);
  std::vector<std::string> logs;
  for (int s = 0; s < 3; ++s) {
    std::vector<Line> own;
    std::copy_if(all.begin(), all.end(), std::back_inserter(own),
                 [s](const Line& l) { return l.server == s; });
    logs.push_back(dir + "/server" + std::to_string(s) + ".log");
    write_file(logs.back(), log_of(own));
  }
  // The logs merged in time order; a line of the first server first on a
  // tie, as a merge of the logs in turn gives it.
  std::vector<Line> by_time = all;
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const Line& a, const Line& b) { return a.second < b.second; });
  const std::string merged = dir + "/merged.log";
  write_file(merged, log_of(by_time));

  // The series, the summaries and the covers; the listings are those of
  // the files merged one after the other, so a report of them is left out.
  const std::vector<std::vector<std::string>> option_sets = {
      {"-M", "-m", "-w", "-d", "-h", "-hs", "-ds"},
      {"-M", "-b", "-m", "-w", "-d", "-h", "-hs", "-ds", "-ht"},
      {"-M", "-c", "-b"},
  };
  for (const auto& options : option_sets) {
    SCOPED_TRACE(options.size());
    FakePlatform platform;
    std::vector<std::string> tallies;
    for (int s = 0; s < 3; ++s) {
      tallies.push_back(dir + "/server" + std::to_string(s) + ".tally");
      const auto made = run_in_process(
          with(options, {"-l", logs[static_cast<std::size_t>(s)], "-Tw", tallies.back()}),
          platform);
      ASSERT_EQ(made.status, 0) << made.err;
    }
    const auto want = run_in_process(with(options, {"-l", merged}), platform);
    ASSERT_EQ(want.status, 0) << want.err;
    struct Case {
      const char* what;
      std::vector<std::string> args;
    };
    const Case cases[] = {
        {"three tallies", {"-Tr", tallies[0], "-Ts", tallies[1], "-Ts", tallies[2]}},
        {"a log and two tallies", {"-l", logs[0], "-Ts", tallies[1], "-Ts", tallies[2]}},
        {"in another order", {"-Tr", tallies[2], "-Ts", tallies[0], "-Tserver", tallies[1]}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const auto got = run_in_process(with(options, c.args), platform);
      ASSERT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(mask_clock_lines(got.out), mask_clock_lines(want.out));
    }
    // Read one after the other instead, the series are not those of the
    // merged log.
    const auto in_turn = run_in_process(
        with(options, {"-Tr", tallies[0], "-Tr", tallies[1], "-Tr", tallies[2]}), platform);
    if (options[1] != "-c") {
      EXPECT_NE(mask_clock_lines(in_turn.out), mask_clock_lines(want.out));
    }
  }
}

TEST(ServerMerge, ALogWhoseTimeRunsBackIsRefusedAndOtherSettingsTooNamingTheFile) {
  const std::string dir = make_temp_dir();
  const std::string ordered = dir + "/ordered.log", back = dir + "/back.log";
  write_file(ordered, "a - - [01/Jul/1995:10:00:00 -0400] \"GET / HTTP/1.0\" 200 1\n");
  write_file(back,
             "b - - [02/Jul/1995:10:00:00 -0400] \"GET / HTTP/1.0\" 200 1\n"
             "b - - [01/Jul/1995:10:00:00 -0400] \"GET / HTTP/1.0\" 200 1\n");
  FakePlatform platform;
  const std::string back_tally = dir + "/back.tally", bytes_tally = dir + "/bytes.tally";
  ASSERT_EQ(run_in_process({"-M", "-l", back, "-Tw", back_tally}, platform).status, 0);
  ASSERT_EQ(run_in_process({"-M", "-b", "-l", ordered, "-Tw", bytes_tally}, platform).status, 0);

  const auto refused = run_in_process({"-M", "-l", ordered, "-Ts", back_tally}, platform);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tallyweb: tally file " + back_tally +
                             " cannot be merged by time with the logs before it: the periods of "
                             "one of them are not in time order (its time runs back)\n");
  // The log before the file runs back: the same.
  const auto log_back = run_in_process({"-M", "-l", back, "-Ts", back_tally}, platform);
  EXPECT_EQ(log_back.status, 255);

  const auto other = run_in_process({"-M", "-l", ordered, "-Ts", bytes_tally}, platform);
  EXPECT_EQ(other.status, 255);
  EXPECT_EQ(other.err, "tallyweb: tally file " + bytes_tally +
                           " was made with other settings than this run: -b is \"on\" in " +
                           bytes_tally + " and \"off\" in this run\n");
}

}  // namespace
}  // namespace tallyweb
