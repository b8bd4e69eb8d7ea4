// The covers line and the averages span the earliest to the latest entry,
// wherever they stand in the log: a log written newest first (rotated logs
// joined newest first, as `zcat -f access.log*` does) or in no order reports
// the same general statistics as the log in time order, on one thread or
// several, read whole or from tally files of its parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/log_lines.h"

namespace tallyweb {
namespace {

using testing::common_line;
using testing::FakePlatform;
using testing::make_temp_dir;
using testing::mask_clock_lines;
using testing::run_in_process;
using testing::write_temp_file;

// One request an hour from 12/20/26 00:00 to 12/27/26 23:00, in time order.
std::vector<std::string> hourly_lines() {
  std::vector<std::string> lines;
  for (int day = 20; day <= 27; ++day) {
    for (int hour = 0; hour < 24; ++hour) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%02d/Dec/2026:%02d:00:00", day, hour);
      lines.push_back(common_line("10.0." + std::to_string(day) + "." + std::to_string(hour),
                                  "/page" + std::to_string(hour) + ".html", stamp, "200 100",
                                  "+0000"));
    }
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += lines[i];
  return text;
}

std::string general_statistics(const std::vector<std::string>& args, unsigned threads = 1,
                               std::size_t segment_lines = 0) {
  FakePlatform platform;
  const auto result = run_in_process(args, platform, "", threads, segment_lines);
  EXPECT_EQ(result.status, 0) << result.err;
  return mask_clock_lines(result.out);
}

TEST(Covers, SpanTheEarliestToTheLatestEntryWhereverTheyStand) {
  const std::vector<std::string> in_order = hourly_lines();
  std::vector<std::string> newest_first(in_order.rbegin(), in_order.rend());
  std::vector<std::string> shuffled = in_order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  const std::size_t n = in_order.size();

  const std::string ordered_log = write_temp_file("ordered.log", joined(in_order, 0, n));
  const std::string expected = general_statistics({"-M", "-c", "-b", "-l", ordered_log});
  // 192 requests over the 191 hours from the first to the last.
  EXPECT_NE(expected.find("Covers: 12/20/26 to 12/27/26 (8 days).\n"), std::string::npos)
      << expected;
  EXPECT_NE(expected.find("Average requests/hour: 1.0, requests/day: 24.1\n"), std::string::npos)
      << expected;
  EXPECT_NE(expected.find("Average bytes/hour: 101, bytes/day: 2413\n"), std::string::npos)
      << expected;

  const std::string dir = make_temp_dir();
  for (const auto& [name, lines] :
       {std::pair{"newest first", newest_first}, std::pair{"shuffled", shuffled}}) {
    SCOPED_TRACE(name);
    const std::string log = dir + "/" + name + ".log";
    std::FILE* f = std::fopen(log.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = joined(lines, 0, n);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const std::vector<std::string> args = {"-M", "-c", "-b", "-l", log};
    EXPECT_EQ(general_statistics(args), expected);
    // Many segments on several threads, merged in log order.
    EXPECT_EQ(general_statistics(args, 4, 7), expected);

    // The log in three parts, each counted into a tally file, reported
    // together in log order.
    std::vector<std::string> tr_args = {"-M", "-c", "-b"};
    for (int part = 0; part < 3; ++part) {
      const std::string part_log = dir + "/" + name + std::to_string(part) + ".log";
      const std::string tally = dir + "/" + name + std::to_string(part) + ".tally";
      f = std::fopen(part_log.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const std::string part_text = joined(lines, n * static_cast<std::size_t>(part) / 3,
                                           n * static_cast<std::size_t>(part + 1) / 3);
      std::fwrite(part_text.data(), 1, part_text.size(), f);
      std::fclose(f);
      general_statistics({"-M", "-c", "-b", "-l", part_log, "-Tw", tally});
      tr_args.insert(tr_args.end(), {"-Tr", tally});
    }
    EXPECT_EQ(general_statistics(tr_args), expected);
    // The last part read from its log after the tallies of the others.
    tr_args.resize(tr_args.size() - 2);
    tr_args.insert(tr_args.end(), {"-l", dir + "/" + name + "2.log"});
    EXPECT_EQ(general_statistics(tr_args), expected);
  }
}

TEST(Covers, JsonCoversTheEarliestToTheLatestEntry) {
  const std::vector<std::string> in_order = hourly_lines();
  const std::vector<std::string> newest_first(in_order.rbegin(), in_order.rend());
  const std::string log =
      write_temp_file("newest-first.log", joined(newest_first, 0, newest_first.size()));
  const std::string json = general_statistics({"-M", "-c", "-js", "-l", log});
  EXPECT_NE(json.find("\"covers\":{\"first_date\":\"2026-12-20\",\"last_date\":\"2026-12-27\","
                      "\"days\":8}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"requests_per_hour\":1.005235602094"), std::string::npos) << json;
}

}  // namespace
}  // namespace tallyweb
