// -Tp and -Tk in whole runs: a run's tallies written as partitions by key
// hash, each partition merged over the parts of a log on its own, and the
// partitions joined report as one run over the whole log; files of other
// partitions, or a log added to a part of the keys, are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/driver.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::fixture_path;
using testing::make_temp_dir;
using testing::mask_clock_lines;
using testing::read_file;
using testing::run_in_process;
using testing::with;
using testing::write_temp_file;

// The log cut at whole lines into `parts` files.
std::vector<std::string> cut_log(const std::string& log, std::size_t parts) {
  const std::string text = read_file(log);
  std::vector<std::string> paths;
  std::size_t from = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    std::size_t to = p + 1 == parts ? text.size() : text.size() * (p + 1) / parts;
    to = text.find('\n', to);
    to = to == std::string::npos ? text.size() : to + 1;
    paths.push_back(write_temp_file("part" + std::to_string(p) + ".log",
                                    text.substr(from, to > from ? to - from : 0)));
    from = std::max(from, to);
  }
  return paths;
}

TEST(KeyPartitions, PartitionsMergedApartThenJoinedReportAsOneRun) {
  struct Case {
    std::string log;
    std::vector<std::string> options;
    std::uint32_t partitions;
  };
  const Case cases[] = {
      {fixture_path("combined/semicomplete-2015.log"), {"-Mc", "-a", "-b"}, 3},
      {fixture_path("combined/antlr-2003.log"), {"-Mc", "-a", "-t", "4"}, 5},
      {fixture_path("general.log"), {"-M", "-a", "-b", "-t", "2"}, 2},
      {fixture_path("general.log"), {"-M", "-js", "-e"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log + " " + c.options[1] + " " + std::to_string(c.partitions));
    FakePlatform platform;
    const std::string dir = make_temp_dir();
    const std::vector<std::string> parts = cut_log(c.log, 3);
    const std::string count = std::to_string(c.partitions);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const auto r = run_in_process(
          with(c.options, {"-l", parts[p], "-Tw", dir + "/p" + std::to_string(p), "-Tp", count}),
          platform);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    // Each partition merged over the parts on its own; -Tk writes the one
    // file -Tp would write for its partition.
    std::vector<std::string> joined;
    for (std::uint32_t k = 0; k < c.partitions; ++k) {
      std::string suffix = std::to_string(k);
      suffix.insert(suffix.begin(), '.');
      const std::string merged = dir + "/merged" + suffix;
      std::vector<std::string> args = c.options;
      for (std::size_t p = 0; p < parts.size(); ++p)
        args = with(args, {"-Tr", dir + "/p" + std::to_string(p) + suffix});
      const auto r = run_in_process(with(args, {"-Tw", merged}), platform);
      ASSERT_EQ(r.status, 0) << r.err;
      // The partitions joined in another order than their numbers.
      joined.insert(k % 2 == 0 ? joined.end() : joined.begin(), {"-Tr", merged});
      const auto only = run_in_process(with(c.options, {"-l", parts[0], "-Tw", dir + "/only", "-Tp",
                                                        count, "-Tk", std::to_string(k)}),
                                       platform);
      ASSERT_EQ(only.status, 0) << only.err;
      EXPECT_EQ(read_file(dir + "/only"), read_file(dir + "/p0" + suffix));
    }
    const auto want = run_in_process(with(c.options, {"-l", c.log}), platform);
    const auto got = run_in_process(with(c.options, joined), platform);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(mask_clock_lines(got.out), mask_clock_lines(want.out));
    // The parts' files of every partition read at once, unmerged: each
    // partition's files are merged in their order, then joined.
    std::vector<std::string> grouped = c.options;
    for (std::uint32_t k = c.partitions; k-- > 0;)
      for (std::size_t p = 0; p < parts.size(); ++p)
        grouped = with(grouped, {"-Tr", dir + "/p" + std::to_string(p) + "." + std::to_string(k)});
    const auto all = run_in_process(grouped, platform);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, want.err);
    EXPECT_EQ(mask_clock_lines(all.out), mask_clock_lines(want.out));
  }
}

// Every partition joined under a top limit (or the concise report), each
// kept to its top rows as it is read: the report of one run over the whole log in every order and
// document, its counts of unique keys and the widths of its columns
// (set by keys beyond the rows listed) among them; ties are ordered as one
// run orders them. The tables other reports are worked out from stay whole.
TEST(KeyPartitions, PartitionsJoinedUnderATopLimitListTheRowsOfOneRun) {
  const std::string semicomplete = fixture_path("combined/semicomplete-2015.log");
  const std::string antlr = fixture_path("combined/antlr-2003.log");
  const std::string general = fixture_path("general.log");
  // Host names, IPv4 addresses (pairs of texts of one value: "010.0.0.3"
  // is 8.0.0.3) and IPv6 addresses, many of them tied on every count.
  std::vector<std::string> hosts;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i), octal = std::to_string(10 + i % 8),
                      decimal = std::to_string(8 + i % 8);
    std::string name(1, static_cast<char>('a' + (i * 5) % 12));
    hosts.push_back(name.append(".example"));
    hosts.push_back(std::string("0").append(octal).append(".0.0.").append(n));
    hosts.push_back(std::string(decimal).append(".0.0.").append(n));
    hosts.push_back(std::string("2001:db8::").append(std::to_string(i * 7 % 12)));
  }
  std::string mixed_text;
  for (std::size_t i = 0; i < 960; ++i) {
    mixed_text += hosts[(i * 7) % hosts.size()];
    mixed_text += " - - [0" + std::to_string(1 + i / 320) + "/Jul/1995:10:00:0" +
                  std::to_string(i % 10) + " -0400] \"GET /p" + std::to_string((i * 11) % 23) +
                  " HTTP/1.0\" 200 " + std::to_string((i * 37) % 5 * 100) + "\n";
  }
  const std::string mixed = write_temp_file("mixed.log", mixed_text);
  // Addresses alone, each value written two ways (IPv6 with and without
  // its zeros), one request each: the address order's ties decide.
  std::string addresses_text;
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& host :
         {std::string("0").append(std::to_string(10 + i % 8)).append(".0.0.").append(n),
          std::to_string(8 + i % 8).append(".0.0.").append(n), std::string("2001:db8::").append(n),
          std::string("2001:db8:0:0::").append(n)})
      addresses_text.append(host).append(
          " - - [01/Jul/1995:10:00:00 -0400] \"GET / HTTP/1.0\" 200 1\n");
  }
  const std::string addresses = write_temp_file("addresses.log", addresses_text);
  struct Case {
    std::string log;
    std::vector<std::string> options;
    std::uint32_t partitions;
  };
  const Case cases[] = {
      {semicomplete, {"-Mc", "-f", "-r", "-rr", "-ua", "-sc", "-nf", "-fr", "-t", "3"}, 4},
      {semicomplete, {"-Mc", "-b", "-fd", "-rf", "-rr", "-t", "1"}, 7},
      {semicomplete, {"-Mc", "-b", "-fa", "-rb", "-ua", "-t", "2", "-ht"}, 3},
      {semicomplete, {"-Mc", "-b", "-f", "-ra", "-nf", "-t", "5", "-js"}, 5},
      {semicomplete, {"-Mc", "-b", "-fb", "-rd", "-ua", "-fr", "-t", "2", "-hd"}, 2},
      // Hosts and agents stay whole (domains, agents' classes), the
      // requests and referrers are kept to their top rows.
      {antlr, {"-Mc", "-dn", "-f", "-r", "-rr", "-ua", "-br", "-t", "2"}, 4},
      // The requests stay whole for their visitors and the tree.
      {antlr, {"-Mc", "-b", "-vi", "-r", "-fa", "-t", "3"}, 3},
      {general, {"-M", "-b", "-a", "-t", "4"}, 3},
      {general, {"-M", "-b", "-r", "-t", "1", "-e"}, 6},
      {mixed, {"-M", "-b", "-f", "-rb", "-t", "4"}, 3},
      {mixed, {"-M", "-b", "-f", "-rd", "-t", "17"}, 2},
      {mixed, {"-M", "-b", "-f", "-r", "-t", "23"}, 2},
      {mixed, {"-M", "-b", "-f", "-t", "30"}, 2},
      {mixed, {"-M", "-b", "-f", "-t", "41"}, 2},
      {mixed, {"-M", "-b", "-fa", "-r", "-t", "12"}, 2},
      {addresses, {"-M", "-f", "-t", "1"}, 2},
      {addresses, {"-M", "-f", "-t", "3"}, 2},
      {addresses, {"-M", "-f", "-t", "6"}, 2},
      {addresses, {"-M", "-f", "-t", "33"}, 2},
      {addresses, {"-M", "-f", "-t", "36"}, 2},
      {addresses, {"-M", "-f", "-t", "41"}, 2},
      {mixed, {"-M", "-b", "-fd", "-rf", "-t", "1"}, 5},
      // The concise report lists no key at all.
      {general, {"-M", "-b", "-c"}, 3},
      {semicomplete, {"-Mc", "-c", "-a", "-js"}, 4},
  };
  for (const Case& c : cases) {
    std::string options;
    for (const std::string& o : c.options) options += " " + o;
    SCOPED_TRACE(c.log + options);
    FakePlatform platform;
    const std::string dir = make_temp_dir();
    std::vector<std::string> counting;
    for (const std::string& o : c.options)
      if (o == "-Mc" || o == "-M" || o == "-b" || o == "-e") counting.push_back(o);
    const auto wrote = run_in_process(
        with(counting, {"-l", c.log, "-Tw", dir + "/p", "-Tp", std::to_string(c.partitions)}),
        platform);
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    std::vector<std::string> joined = c.options;
    for (std::uint32_t k = c.partitions; k-- > 0;)
      joined = with(joined, {"-Tr", dir + "/p." + std::to_string(k)});
    const auto want = run_in_process(with(c.options, {"-l", c.log}), platform);
    const auto got = run_in_process(joined, platform);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(mask_clock_lines(got.out), mask_clock_lines(want.out));
  }
}

TEST(KeyPartitions, OtherPartitionsALogOrAMergeByTimeWithAPartAreRefused) {
  FakePlatform platform;
  const std::string dir = make_temp_dir();
  const std::string log = fixture_path("general.log");
  ASSERT_EQ(run_in_process({"-M", "-l", log, "-Tw", dir + "/a", "-Tp", "3"}, platform).status, 0);
  ASSERT_EQ(run_in_process({"-M", "-l", log, "-Tw", dir + "/b", "-Tp", "2"}, platform).status, 0);
  ASSERT_EQ(run_in_process({"-M", "-l", log, "-Tw", dir + "/whole"}, platform).status, 0);
  const std::string other = fixture_path("time_reports.log");
  ASSERT_EQ(run_in_process({"-M", "-l", other, "-Tw", dir + "/c", "-Tp", "2"}, platform).status, 0);
  const std::string a0 = dir + "/a.0", a1 = dir + "/a.1", b1 = dir + "/b.1";
  const std::string b0 = dir + "/b.0", c0 = dir + "/c.0", c1 = dir + "/c.1";
  const std::string whole = dir + "/whole";
  const std::string mixed =
      ": files of one partition are merged, or one file of every partition "
      "of the same tallies";
  const std::string invalid =
      "Invalid tally partitions: -Tp takes 1 to 65536 partitions, -Tk one of them from 0, and "
      "both need -Tw.";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // after "tallyweb: "
  };
  const Case cases[] = {
      {{"-Tr", a0, "-Tr", b1},
       "tally file " + b1 + " holds key partition 1 of 2 and " + a0 + " key partition 0 of 3" +
           mixed},
      {{"-Tr", a0, "-Tr", whole},
       "tally file " + whole + " holds all the keys and " + a0 + " key partition 0 of 3" + mixed},
      // Two of three partitions are not the whole.
      {{"-Tr", a0, "-Tr", a1},
       "tally file " + a1 + " holds key partition 1 of 3 and " + a0 + " key partition 0 of 3" +
           mixed},
      // The files of partition 0 are of two logs, those of 1 of one.
      {{"-Tr", b0, "-Tr", c0, "-Tr", b1},
       "tally file " + b1 + " is not of a partition of the same tallies as " + b0},
      {{"-Tr", b0, "-Tr", c1, "-Tr", b1, "-Tr", c0},
       "tally file " + b1 + " is not of a partition of the same tallies as " + b0},
      {{"-Tr", a0, "-l", log},
       "tally file " + a0 +
           " holds key partition 0 of 3: a log cannot be added to a part of the "
           "keys"},
      {{"-Tr", a0, "-Tw", dir + "/again", "-Tp", "2"},
       "tally file " + a0 + " holds key partition 0 of 3: it cannot be cut into partitions again"},
      {{"-l", log, "-Ts", a1},
       "tally file " + a1 + " cannot be merged by time: a part of the keys (key partition 1 of " +
           "3) is merged only with the files of its partition"},
      {{"-l", log, "-Tp", "2"}, invalid},
      {{"-l", log, "-Tw", dir + "/c", "-Tk", "0"}, invalid},
      {{"-l", log, "-Tw", dir + "/c", "-Tp", "2", "-Tk", "2"}, invalid},
      {{"-l", log, "-Tw", dir + "/c", "-Tp", "0"}, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = run_in_process(with({"-M"}, c.args), platform);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tallyweb: " + c.message + "\n");
  }
}

}  // namespace
}  // namespace tallyweb
