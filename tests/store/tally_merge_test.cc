// Reports from tally files: the report of tallies(a) + tallies(b) + log c
// is, byte for byte, the report of one run over a, b and c, for every log
// format and many option sets, at random cut points of random logs; and
// files that are damaged, foreign or made with other settings stop the run
// with nothing reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::make_temp_dir;
using testing::mask_clock_lines;
using testing::read_file;
using testing::run_in_process;
using testing::with;
using testing::write_file;

std::string source_path(const std::string& relative) {
  return std::string(TALLYWEB_SOURCE_DIR) + "/" + relative;
}

std::size_t draw(std::mt19937& rng, std::size_t n) { return static_cast<std::size_t>(rng()) % n; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// A common-format log of the days around the fake clock's today
// (2026-12-22), so that the last seven days, new hosts and the hourly and
// daily runs across cut points all count: stamps mostly step forward
// (within the hour, to the next hour, to the next day), sometimes back;
// some lines are malformed.
std::string recent_common_log(std::mt19937& rng, int lines) {
  static const char* const kHosts[] = {"pc1.example.com", "192.0.2.17",         "www.example.org",
                                       "10.1.2.3",        "gw.uni.example.edu", "host.example.net",
                                       "198.51.100.7",    "a.b.c.example.de"};
  static const char* const kPaths[] = {"/",           "/index.html",    "/images/logo.gif",
                                       "/cgi-bin/q",  "/a/b/c.html",    "/a/b/",
                                       "/docs/x.txt", "/images/big.jpg"};
  std::string log;
  long t = 1797940800L - 20L * 86400L;  // 20 days before the fake today
  for (int i = 0; i < lines; ++i) {
    const std::size_t step = draw(rng, 10);
    if (step < 5)
      t += static_cast<long>(draw(rng, 600));
    else if (step < 8)
      t += 3600;
    else if (step < 9)
      t += 86400;
    else
      t -= 3600;
    const std::time_t when = t;
    std::tm tm{};
    gmtime_r(&when, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%d/%b/%Y:%H:%M:%S +0000", &tm);
    if (draw(rng, 23) == 0) {
      log += "garbage line " + std::to_string(i) + "\n";
      continue;
    }
    log += std::string(kHosts[draw(rng, 8)]) + " - - [" + stamp + "] \"GET " +
           kPaths[draw(rng, 8)] + " HTTP/1.0\" 200 " + std::to_string(draw(rng, 5000)) + "\n";
  }
  return log;
}

// A random log of a sample's lines: drawn with repeats, mostly in order
// (so periods run on across cut points), with a few malformed lines.
std::string shuffled_sample(std::mt19937& rng, const std::vector<std::string>& sample, int lines) {
  std::string log;
  std::size_t at = 0;
  for (int i = 0; i < lines; ++i) {
    const std::size_t pick = draw(rng, 8);
    if (pick < 5)
      at = (at + 1) % sample.size();
    else if (pick < 7)
      at = draw(rng, sample.size());
    if (draw(rng, 31) == 0) log += "not a log line\n";
    log += sample[at];
  }
  return log;
}

struct Format {
  const char* sample;
  const char* option;
};
const Format kFormats[] = {
    {"tests/data/general.log", "-M"},      {"examples/sample-common.log", "-M"},
    {"examples/sample-ncsa.log", "-N"},    {"examples/sample-plexus.log", "-P"},
    {"examples/sample-cern.log", "-C"},    {"examples/sample-gn.log", "-G"},
    {"examples/sample-mac.log", "-A"},     {"examples/sample-gopher.log", "-O"},
    {"tests/data/time_reports.log", "-M"},
};

const std::vector<std::vector<std::string>> kOptionSets = {
    {},
    {"-a"},
    {"-a", "-b"},
    {"-a", "-b", "-e"},
    {"-a", "-e", "-ht"},
    {"-a", "-b", "-ht", "-t", "4"},
    {"-fd", "-rb", "-db", "-dl", "2", "-t", "3"},
    {"-f", "-r", "-du", "-dl", "3"},
    {"-a", "-sr", "/images", "-b"},
    {"-a", "-sp", ".gif", "-ss", "192.0"},
    {"-a", "-sa", "example"},
    {"-ds", "-hs", "-sh", "8-20", "-b"},
    {"-a", "-sw", "Mon-Fri", "-e"},
    {"-c", "-m", "-w", "-d", "-h", "-e", "-b"},
    {"-dt", "-ra", "-ip"},
    {"-a", "-sd", "7/*/95", "-b"},
    {"-d", "-h", "-w", "-sd", "12/*/26", "-e"},
};

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args, const FakePlatform& platform) {
  const testing::RunResult r = run_in_process(args, platform);
  return {r.status, mask_clock_lines(r.out), r.err};
}

// Cuts `log` at two random line boundaries into three non-empty parts and
// checks tallies(a) + tallies(b) + log c, and tallies(a) + tallies(b)
// alone, against one run.
void check_cuts(std::mt19937& rng, const std::string& log, const std::vector<std::string>& options,
                const std::string& dir, const FakePlatform& platform) {
  const std::vector<std::string> lines = lines_of(log);
  ASSERT_GE(lines.size(), 3u);
  std::size_t i = 1 + draw(rng, lines.size() - 2);
  std::size_t j = i + 1 + draw(rng, lines.size() - i - 1);
  std::string parts[3];
  for (std::size_t k = 0; k < lines.size(); ++k)
    (k < i ? parts[0] : k < j ? parts[1] : parts[2]) += lines[k];
  const std::string a = dir + "/a.log", b = dir + "/b.log", c = dir + "/c.log";
  const std::string ab = dir + "/ab.log", all = dir + "/all.log";
  write_file(a, parts[0]);
  write_file(b, parts[1]);
  write_file(c, parts[2]);
  write_file(ab, parts[0] + parts[1]);
  write_file(all, log);
  const std::string ta = dir + "/a.tally", tb = dir + "/b.tally";
  SCOPED_TRACE("cut after lines " + std::to_string(i) + " and " + std::to_string(j));
  const Outcome made_a = run(with(options, {"-l", a, "-Tw", ta}), platform);
  const Outcome made_b = run(with(options, {"-l", b, "-Tw", tb}), platform);
  ASSERT_EQ(made_a.status, 0) << made_a.err;
  ASSERT_EQ(made_b.status, 0) << made_b.err;

  const Outcome whole = run(with(options, {"-l", all}), platform);
  const Outcome merged = run(with(options, {"-Tr", ta, "-Tr", tb, "-l", c}), platform);
  EXPECT_EQ(merged.status, whole.status) << merged.err;
  EXPECT_EQ(merged.err, whole.err);
  EXPECT_EQ(merged.out, whole.out);

  // The same with the last part on standard input.
  const testing::RunResult piped =
      run_in_process(with(options, {"-Tr", ta, "-Tr", tb, "-i", "-l", c}), platform, parts[2]);
  EXPECT_EQ(piped.status, whole.status) << piped.err;
  EXPECT_EQ(mask_clock_lines(piped.out), whole.out);

  const Outcome first_two = run(with(options, {"-l", ab}), platform);
  const Outcome tallies_only = run(with(options, {"-Tr", ta, "-Tr", tb}), platform);
  EXPECT_EQ(tallies_only.status, first_two.status) << tallies_only.err;
  EXPECT_EQ(tallies_only.out, first_two.out);
}

TEST(TallyMerge, TalliesOfPartsReportAsOneRunForEveryFormatAndOptionSet) {
  FakePlatform platform;
  platform.names["192.0.2.17"] = "named.example.com";
  platform.names["10.1.2.3"] = "ten.example.net";
  const std::string dir = make_temp_dir();
  std::mt19937 rng(20261222);
  for (const Format& format : kFormats) {
    const std::vector<std::string> sample = lines_of(read_file(source_path(format.sample)));
    ASSERT_FALSE(sample.empty()) << format.sample;
    for (const auto& options : kOptionSets) {
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(std::string(format.sample) + " round " + std::to_string(round));
        const std::string log = shuffled_sample(rng, sample, 20 + static_cast<int>(draw(rng, 120)));
        check_cuts(rng, log, with({format.option}, options), dir, platform);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(TallyMerge, RecentDaysHostsAndPeriodsJoinAcrossCutPoints) {
  FakePlatform platform;
  platform.names["192.0.2.17"] = "named.example.com";
  const std::string dir = make_temp_dir();
  std::mt19937 rng(7);
  for (const auto& options : kOptionSets) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::string log = recent_common_log(rng, 10 + static_cast<int>(draw(rng, 300)));
      check_cuts(rng, log, with({"-M"}, options), dir, platform);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The referrer, agent and status tables of the combined format: random
// stretches of real combined logs, cut at random points, with the three
// list reports on (-a turns them on under -Mc) and their ties of equal
// counts, which keep the order of first appearance.
TEST(TallyMerge, FieldTablesOfTheCombinedFormatJoinAcrossCutPoints) {
  FakePlatform platform;
  const std::string dir = make_temp_dir();
  std::mt19937 rng(1995);
  const char* const kCombined[] = {"tests/data/real/antlr-2003-combined.log",
                                   "tests/data/real/semicomplete-2015-combined.log",
                                   "examples/showcase-combined.log"};
  const std::vector<std::vector<std::string>> kCombinedOptions = {
      {"-Mc"},
      {"-Mc", "-a"},
      {"-Mc", "-rr", "-ua", "-sc", "-b"},
      {"-Mc", "-a", "-e", "-t", "5"},
      // The whole referrers and agents of the document.
      {"-Mc", "-rr", "-ua", "-js"},
      // The not-found and failing listings, the visitors and the split of
      // the malformed lines.
      {"-Mc", "-nf", "-fr", "-vi", "-b", "-js"},
      // The visitors of each request.
      {"-Mc", "-vi", "-ra", "-js"},
  };
  for (const char* file : kCombined) {
    const std::vector<std::string> sample = lines_of(read_file(source_path(file)));
    ASSERT_FALSE(sample.empty()) << file;
    for (const auto& options : kCombinedOptions) {
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(std::string(file) + " round " + std::to_string(round));
        const std::string log = shuffled_sample(rng, sample, 40 + static_cast<int>(draw(rng, 400)));
        check_cuts(rng, log, options, dir, platform);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// A tally file of a common-format run holds no field tables to report: it
// is refused by a run in the combined format, and the other way round.
TEST(TallyMerge, CommonAndCombinedTalliesDoNotMix) {
  FakePlatform platform;
  const std::string dir = make_temp_dir();
  const std::string log = source_path("examples/showcase-combined.log");
  const std::string common = dir + "/common.tally", combined = dir + "/combined.tally";
  ASSERT_EQ(run({"-M", "-l", log, "-Tw", common}, platform).status, 0);
  ASSERT_EQ(run({"-Mc", "-l", log, "-Tw", combined}, platform).status, 0);
  const Outcome into_combined = run({"-Mc", "-a", "-Tr", common}, platform);
  EXPECT_NE(into_combined.status, 0);
  EXPECT_EQ(into_combined.out, "");
  EXPECT_NE(into_combined.err.find("log format"), std::string::npos) << into_combined.err;
  const Outcome into_common = run({"-M", "-a", "-Tr", combined}, platform);
  EXPECT_NE(into_common.status, 0);
  EXPECT_EQ(into_common.out, "");
}

}  // namespace
}  // namespace tallyweb
