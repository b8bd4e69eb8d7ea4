// Every report of a run read on several threads, with segments of a few
// lines, or of a few bytes of a log file read by position, so that a log
// has many segment edges, equals the one of a run read on one thread, byte
// for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/fake_platform.h"
#include "support/one_processor.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::mask_clock_lines;
using testing::run_in_process;
using testing::write_temp_file;

enum class Format { kCommon, kCombined, kVhostTiming, kNcsa, kPlexus, kGn, kMac, kGopher };

// A log of `lines` entries in `format` around the fake clock's date, from
// small pools of hosts (names and numeric addresses) and paths, stamps that
// step forward in runs and now and then back, and damaged lines: cut short,
// empty, with a NUL, a lone carriage return or a placeholder address.
std::string make_log(Format format, unsigned seed, int lines, bool shuffled) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char* const kMonths[] = {"Nov", "Dec", "Jan"};
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kPaths[] = {"/",        "/a",  "/a/b",       "/a/b/c.html",
                                       "//a//b",   "/x/", "/cgi-bin/q", "/b/index.html",
                                       "/y/z.gif", "/a/c"};
  std::vector<std::string> log;
  int month = 0, day = 1, hour = 0;
  for (int i = 0; i < lines; ++i) {
    const int step = pick(16);
    if (step == 0)
      month = std::min(month + 1, 2), day = 1 + pick(3);
    else if (step < 3)
      day = std::min(day + 1, 28);
    else if (step < 6)
      hour = (hour + 1) % 24;
    else if (step == 6)
      hour = pick(24), day = 1 + pick(28);
    const int year = month == 2 ? 2027 : 2026;
    char host[40];
    if (pick(4) == 0) {
      std::snprintf(host, sizeof host, "10.0.%d.%d", pick(3), pick(5));
    } else {
      std::snprintf(host, sizeof host, "H%d.%s", pick(30), pick(2) ? "example.com" : "site.org");
    }
    const char* path = kPaths[pick(10)];
    const char* method = pick(7) == 0 ? "POST" : "GET";
    char line[300];
    switch (format) {
      case Format::kCommon:
        std::snprintf(
            line, sizeof line, "%s - - [%02d/%s/%d:%02d:%02d:%02d +0000] \"%s %s HTTP/1.0\" 200 %d",
            host, day, kMonths[month], year, hour, pick(60), pick(60), method, path, pick(9000));
        break;
      case Format::kCombined: {
        static const char* const kReferrers[] = {"-", "https://search.example/?q=a",
                                                 "https://site.org/a", "-"};
        static const char* const kAgents[] = {"Mozilla/5.0 (X11)", "curl/8.0", "-",
                                              "Bot \\\"quoted\\\" 1.0"};
        static const int kStatuses[] = {200, 200, 200, 304, 404, 500};
        std::snprintf(line, sizeof line,
                      "%s - - [%02d/%s/%d:%02d:%02d:%02d +0000] \"%s %s HTTP/1.1\" %d %d \"%s\" "
                      "\"%s\"",
                      host, day, kMonths[month], year, hour, pick(60), pick(60), method, path,
                      kStatuses[pick(6)], pick(9000), kReferrers[pick(4)], kAgents[pick(4)]);
        break;
      }
      case Format::kVhostTiming: {
        // Apache's vhost_combined with the time taken (%D) after it.
        static const char* const kVhosts[] = {"www.example.com", "Blog.Example.org", "-"};
        static const char* const kMethods[] = {"GET", "PUT", "OPTIONS", "DELETE"};
        static const int kStatuses[] = {200, 201, 304, 404, 408};
        std::snprintf(line, sizeof line,
                      "%s:443 %s - - [%02d/%s/%d:%02d:%02d:%02d +0000] \"%s %s HTTP/1.1\" %d %d "
                      "\"-\" \"curl/8.0\" %d",
                      kVhosts[pick(3)], host, day, kMonths[month], year, hour, pick(60), pick(60),
                      kMethods[pick(4)], path, kStatuses[pick(5)], pick(9000), pick(5000));
        break;
      }
      case Format::kNcsa:
        std::snprintf(line, sizeof line, "%s [%s %s %02d %02d:%02d:%02d %d] %s %s HTTP/1.0", host,
                      kDays[pick(7)], kMonths[month], day, hour, pick(60), pick(60), year, method,
                      path);
        break;
      case Format::kPlexus:
        std::snprintf(line, sizeof line, "%s %s %s %02d %02d:%02d:%02d PST %d %s %s HTTP/1.0", host,
                      kDays[pick(7)], kMonths[month], day, hour, pick(60), pick(60), year, method,
                      path);
        break;
      case Format::kGn:
        std::snprintf(line, sizeof line, "%s: (GET %s) %s %s %02d %02d:%02d:%02d %d", host, path,
                      kDays[pick(7)], kMonths[month], day, hour, pick(60), pick(60), year);
        break;
      case Format::kMac:
        std::snprintf(line, sizeof line, "%02d/%02d/%02d %02d:%02d:%02d OK %s. %s", 11 + month % 2,
                      day, year % 100, hour, pick(60), pick(60), host, path);
        for (char* c = std::strchr(line, '/') + 9; *c != '\0'; ++c) {
          if (*c == '/') *c = ':';
        }
        break;
      case Format::kGopher:
        std::snprintf(line, sizeof line, "%s %s %02d %02d:%02d:%02d %d %d %s : %s", kDays[pick(7)],
                      kMonths[month], day, hour, pick(60), pick(60), year, 100 + pick(900), host,
                      pick(3) ? "Root Connection" : path);
        break;
    }
    std::string text = line;
    switch (pick(40)) {
      case 0: text.resize(static_cast<std::size_t>(pick(static_cast<int>(text.size())))); break;
      case 1: text.clear(); break;
      case 2: text.insert(text.size() / 2, 1, '\0'); break;
      case 3: text.insert(text.size() / 3, 1, '\r'); break;
      case 4: text.replace(0, text.find_first_of(" :"), "0.0.0.0"); break;
      case 5: text.assign(static_cast<std::size_t>(1 + pick(300)), 'x'); break;
      default: break;
    }
    log.push_back(text);
  }
  if (shuffled) std::shuffle(log.begin(), log.end(), random);
  std::string joined;
  for (const std::string& line : log) joined.append(line).append("\n");
  if (seed % 2 == 0 && !joined.empty()) joined.pop_back();  // no final newline
  return joined;
}

// The log cut at two line ends into three logs that read as it, the
// first without its last newline (a log whose last line ends at its end),
// unless a carriage return stands before it (a lone one at the end would
// end a MacHTTP line) or the line is empty (it would be gone).
std::vector<std::string> split_log(const std::string& log, unsigned seed) {
  std::mt19937 random(seed * 31 + 5);
  std::vector<std::size_t> ends;
  for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
    if (at > 0 && log[at - 1] != '\r' && log[at - 1] != '\n') ends.push_back(at);
  if (ends.size() < 2) return {log};
  std::size_t a = ends[random() % ends.size()], b = ends[random() % ends.size()];
  if (a > b) std::swap(a, b);
  if (a == b) b = ends.back();
  return {log.substr(0, a), log.substr(a + 1, b - a), log.substr(b + 1)};
}

// The first line where two reports differ, both ways.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t line = got.rfind('\n', at) == std::string::npos ? 0 : got.rfind('\n', at) + 1;
  return "got  " + got.substr(line, got.find('\n', at) - line) + "\nwant " +
         want.substr(line, want.find('\n', at) - line);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

struct Case {
  Format format;
  std::vector<std::string> options;
};

TEST(ParallelEquivalence, EveryReportEqualsOneThreadRun) {
  const std::vector<Case> cases = {
      {Format::kCommon, {"-M", "-a", "-b"}},
      {Format::kCommon, {"-M", "-a", "-b", "-e"}},
      {Format::kCommon, {"-M", "-a", "-b", "-ht", "-e"}},
      {Format::kCommon, {"-M", "-a", "-b", "-t", "3"}},
      {Format::kCommon, {"-M", "-a", "-sh", "9-17"}},
      {Format::kCommon, {"-M", "-a", "-b", "-sw", "weekdays"}},
      {Format::kCommon, {"-M", "-a", "-sd", "12/*/26"}},
      {Format::kCommon, {"-M", "-a", "-b", "-sr", "*a*,/x/", "-ss", "*.org"}},
      {Format::kCommon, {"-M", "-a", "-sa", "10.0.*", "-sp", "*.gif"}},
      {Format::kCommon, {"-M", "-m", "-w", "-d", "-h", "-ds", "-hs", "-b"}},
      {Format::kNcsa, {"-a", "-e"}},
      {Format::kCombined, {"-Mc", "-a", "-b", "-e"}},
      {Format::kCombined, {"-Mc", "-a", "-ht", "-t", "2", "-sh", "9-17"}},
      {Format::kCombined, {"-Mc", "-rr", "-ua", "-sc", "-js"}},
      {Format::kCombined, {"-Mc", "-nf", "-fr", "-vi", "-b", "-js"}},
      {Format::kCombined, {"-Mc", "-vi", "-ra", "-js"}},
      {Format::kCombined, {"-a"}},
      {Format::kCommon, {"-a"}},
      {Format::kNcsa, {"-a", "-ht", "-sh", "-5"}},
      {Format::kPlexus, {"-P", "-a", "-e"}},
      {Format::kGn, {"-G", "-a", "-e"}},
      {Format::kMac, {"-A", "-a", "-e"}},
      {Format::kGopher, {"-O", "-a", "-e"}},
      {Format::kVhostTiming,
       {"-Mf", "%v:%p %h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\" %D", "-a", "-b",
        "-e"}},
      {Format::kVhostTiming,
       {"-Mf", "%v:%p %h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\" %D", "-js", "-a",
        "-sx", "blog.*", "-tt"}},
  };
  FakePlatform platform;
  unsigned seed = 1;
  for (const Case& c : cases) {
    // Under ThreadSanitizer every mapped block costs its shadow: a case in
    // four, every format's reading paths among them, keeps the run short;
    // the formats read by description, whose times the threads add up at
    // the end of their reading, always run.
    if (kThreadSanitized && (&c - cases.data()) % 4 != 0 && c.format != Format::kVhostTiming) {
      seed += 2;
      continue;
    }
    for (bool shuffled : {false, true}) {
      const std::string log = make_log(c.format, seed, 300, shuffled);
      const std::string path = write_temp_file("equal.log", log);
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"-l", path});
      const std::vector<std::string> parts = split_log(log, seed);
      std::vector<std::string> several = c.options;
      for (const std::string& part : parts)
        several.insert(several.end(), {"-l", write_temp_file("part.log", part)});
      std::string trace;
      for (const std::string& word : args) trace.append(word).append(" ");
      SCOPED_TRACE(trace + "seed " + std::to_string(seed));
      const testing::RunResult one = run_in_process(args, platform, "", 1);
      ASSERT_EQ(one.status, 0) << one.err;
      // The parts named by several -l read as the whole log.
      const testing::RunResult parts_one = run_in_process(several, platform, "", 1);
      EXPECT_EQ(parts_one.status, one.status);
      EXPECT_EQ(parts_one.err, one.err);
      ASSERT_TRUE(mask_clock_lines(parts_one.out) == mask_clock_lines(one.out))
          << first_difference(mask_clock_lines(parts_one.out), mask_clock_lines(one.out));
      // Threads that merge their keys after every key or few, and only at
      // the end.
      for (const auto& [threads, segment_lines, segment_bytes, keys_per_merge] :
           std::vector<std::tuple<unsigned, std::size_t, std::size_t, std::size_t>>{
               {2, 1, 0, 0},
               {3, 7, 0, 1},
               {4, 64, 0, 0},
               {3, 0, 0, 0},
               {2, 0, 64, 0},
               {2, 0, 64, 1},
               {4, 0, 997, 9},
               {15, 0, 33, 0},
               {15, 0, 33, 4}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, segments of " +
                     std::to_string(segment_lines) + " lines, " + std::to_string(segment_bytes) +
                     " bytes, " + std::to_string(keys_per_merge) + " keys a merge");
        for (const std::vector<std::string>* run_args : {&args, &several}) {
          const testing::RunResult many = run_in_process(
              *run_args, platform, "", threads, segment_lines, segment_bytes, keys_per_merge);
          EXPECT_EQ(many.status, one.status);
          EXPECT_EQ(many.err, one.err);
          ASSERT_EQ(mask_clock_lines(many.out), mask_clock_lines(one.out))
              << (run_args == &several ? "several logs" : "one log");
        }
      }
      ++seed;
    }
  }
}

// The error log gets the malformed lines in log order, whatever thread
// read them.
TEST(ParallelEquivalence, ErrorLogKeepsLogOrder) {
  const std::string log = make_log(Format::kCommon, 77, 600, true);
  const std::string path = write_temp_file("equal.log", log);
  FakePlatform platform;
  std::string written[3];
  // Run 0 reads on one thread and is the reference. Runs 1 and 2 read on four, run 1 with segments
  // of 3 lines and run 2 with no line count given; all three pass 50 as the segment bytes.
  for (int run = 0; run < 3; ++run) {
    const std::string error_log = write_temp_file("errors.log", "");
    const testing::RunResult result = run_in_process({"-M", "-e", error_log, "-l", path}, platform,
                                                     "", run == 0 ? 1 : 4, run == 1 ? 3 : 0, 50);
    ASSERT_EQ(result.status, 0) << result.err;
    written[run] = testing::read_file(error_log);
  }
  // Looks for one of make_log's lines of x characters, about 15 in 600. Without it, error logs
  // that all stayed empty would count as equal.
  EXPECT_NE(written[0].find("xxx"), std::string::npos);
  EXPECT_EQ(written[1], written[0]);
  EXPECT_EQ(written[2], written[0]);
}

// Tally files written after a run read on several threads are the files of
// a run read on one, byte for byte, and so are the reports and tallies of a
// run that reads tally files before its log (tables that are not empty when
// the threads start).
TEST(ParallelEquivalence, TallyFilesEqualOneThreadRun) {
  const std::string dir = testing::make_temp_dir();
  FakePlatform platform;
  for (Format format : {Format::kCommon, Format::kCombined}) {
    const std::vector<std::string> options = format == Format::kCommon
                                                 ? std::vector<std::string>{"-M", "-a", "-b"}
                                                 : std::vector<std::string>{"-Mc", "-a", "-b"};
    const std::string first = write_temp_file("first.log", make_log(format, 41, 500, false));
    const std::string second = write_temp_file("second.log", make_log(format, 42, 500, true));
    // Filled by the setting with one thread, which has to stay first in the list because the later
    // ones are compared with it.
    std::string want[2], want_out;
    for (const auto& [threads, segment_lines, segment_bytes] :
         std::vector<std::tuple<unsigned, std::size_t, std::size_t>>{
             {1, 0, 0}, {2, 1, 0}, {4, 9, 0}, {3, 0, 0}, {5, 0, 80}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, segments of " +
                   std::to_string(segment_lines) + " lines, " + std::to_string(segment_bytes) +
                   " bytes");
      // Within a format just the thread count tells these names apart, so two settings with the
      // same count would share their files.
      const std::string made = dir + "/made" + std::to_string(threads) + ".tally";
      const std::string added = dir + "/added" + std::to_string(threads) + ".tally";
      std::vector<std::string> make = options, add = options;
      make.insert(make.end(), {"-l", first, "-Tw", made});
      // The second run starts from the tally that its own setting wrote, so a difference in the
      // first file can carry on into the second file and its report.
      add.insert(add.end(), {"-Tr", made, "-l", second, "-Tw", added});
      const testing::RunResult a =
          run_in_process(make, platform, "", threads, segment_lines, segment_bytes);
      const testing::RunResult b =
          run_in_process(add, platform, "", threads, segment_lines, segment_bytes);
      ASSERT_EQ(a.status, 0) << a.err;
      ASSERT_EQ(b.status, 0) << b.err;
      const std::string files[2] = {testing::read_file(made), testing::read_file(added)};
      if (threads == 1) {
        want[0] = files[0];
        want[1] = files[1];
        want_out = mask_clock_lines(b.out);
        // A larger second file shows that the second log added to the tally; otherwise the
        // comparisons would say little about merging into filled tables.
        ASSERT_GT(want[1].size(), want[0].size());
        continue;
      }
      EXPECT_TRUE(files[0] == want[0]);
      EXPECT_TRUE(files[1] == want[1]);
      EXPECT_EQ(mask_clock_lines(b.out), want_out);
    }
  }
}

// Names of numeric addresses from a slow resolver, looked up many at a
// time while several threads read: the same report as one thread asking
// one address at a time, and each address asked once.
TEST(ParallelEquivalence, LookedUpAddressesEqualOneThreadRun) {
  const std::string log = make_log(Format::kCommon, 5, 400, true);
  const std::string path = write_temp_file("names.log", log);
  FakePlatform platform;
  platform.lookup_delay = std::chrono::milliseconds(2);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 5; b += 2)
      platform.names["10.0." + std::to_string(a) + "." + std::to_string(b)] =
          "Named" + std::to_string(a * 10 + b) + ".Example.NET";
  const std::vector<std::string> args = {"-M",  "-a",           "-b", "-ip",
                                         "-sa", "*named*,10.*", "-l", path};
  const testing::RunResult one = run_in_process(args, platform, "", 1);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("named12.example.net"), std::string::npos);
  for (const auto& [segment_lines, segment_bytes] :
       std::vector<std::pair<std::size_t, std::size_t>>{{5, 0}, {0, 0}, {0, 120}}) {
    // The one-thread run has already left its lookups in this list; kept, they would count as
    // repeats.
    platform.lookups.clear();
    const testing::RunResult many =
        run_in_process(args, platform, "", 4, segment_lines, segment_bytes);
    EXPECT_EQ(mask_clock_lines(many.out), mask_clock_lines(one.out));
    std::vector<std::string> asked = platform.lookups;
    // Sorting brings repeats side by side, where adjacent_find sees them; it returns the end when
    // there are none.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked.size(), 15u);
  }
}

// Listings long enough to be sorted and printed in blocks side by side
// (tens of thousands of hosts, requests and tree lines, domains shared by
// many hosts, paths with "." and ".." tokens): the reports of a run on
// every processor, and of a report run from its tally file, equal those of
// the same runs on one processor, byte for byte.
TEST(ParallelEquivalence, LongListingsEqualOneProcessorRun) {
  static const char* const kTops[] = {"com", "net", "org", "de", "example"};
  std::string log;
  char line[200];
  for (int i = 0; i < 40000; ++i) {
    char host[64];
    if (i % 4 == 0)
      std::snprintf(host, sizeof host, "10.%d.%d.%d", i % 7, (i / 7) % 250, i % 251);
    else if (i % 9 == 1)
      std::snprintf(host, sizeof host, "solo%d", i);
    else
      std::snprintf(host, sizeof host, "h%d.n%d.site.%s", i, i % 300, kTops[i % 5]);
    char path[64];
    if (i % 11 == 3)
      std::snprintf(path, sizeof path, "/d%d/../x%d", i % 40, i);
    else if (i % 13 == 5)
      std::snprintf(path, sizeof path, "/./d%d/y%d", i % 40, i);
    else
      std::snprintf(path, sizeof path, "/d%d/s%d/p%d.html", i % 40, i % 500, i);
    std::snprintf(line, sizeof line,
                  "%s - - [%02d/Dec/2026:%02d:%02d:%02d -0400] \"GET %s HTTP/1.0\" 200 %d\n", host,
                  1 + (i / 2000) % 28, (i / 100) % 24, (i / 10) % 60, i % 60, path, i % 977);
    log += line;
  }
  const std::string path = write_temp_file("long.log", log);
  const std::string tally = testing::make_temp_dir() + "/long.tally";
  FakePlatform platform;
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"-M", "-a", "-b", "-dt"},
                                             {"-M", "-a", "-b", "-dt", "-ht", "-dl", "3"},
                                             {"-M", "-f", "-ra", "-dd", "-dt", "-t", "20000"}}) {
    // Under ThreadSanitizer the first option set alone keeps the run short.
    if (kThreadSanitized && options.size() != 4) continue;
    std::string trace;
    for (const std::string& word : options) trace.append(word).append(" ");
    SCOPED_TRACE(trace);
    std::vector<std::string> read = options, reread = options;
    read.insert(read.end(), {"-l", path, "-Tw", tally});
    reread.insert(reread.end(), {"-Tr", tally});
    const testing::RunResult one = on_one_processor([&] { return run_in_process(read, platform); });
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string want = mask_clock_lines(one.out);
    ASSERT_GT(want.size(), std::size_t{2} << 20);
    // Reports of megabytes: only where they part is shown.
    const auto expect_want = [&](const testing::RunResult& run, const char* which) {
      const std::string got = mask_clock_lines(run.out);
      EXPECT_TRUE(got == want) << which << ": " << first_difference(got, want);
    };
    expect_want(run_in_process(read, platform), "the log, every processor");
    expect_want(run_in_process(reread, platform), "the tally, every processor");
    expect_want(on_one_processor([&] { return run_in_process(reread, platform); }),
                "the tally, one processor");
  }
}

}  // namespace
}  // namespace tallyweb
