// -Tw and -Tr in whole runs: files that cannot be read stop the run with
// nothing reported, files made with other settings are never mixed, the
// month's tallies can be kept and added to day by day in place, and files
// made on an earlier day say what their last-seven-days counts mean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/driver.h"
#include "store/tally_tables.h"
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
using testing::write_file;
using testing::write_temp_file;

// A tally file of the general log, made with `options`.
std::string make_tally(const std::string& dir, const std::string& name,
                       const std::vector<std::string>& options) {
  const std::string path = dir + "/" + name;
  FakePlatform platform;
  // The check below is an EXPECT because ASSERT macros cannot be used in a function that returns a
  // value. After a failed run the path is still returned, though the file may not exist.
  const auto r =
      run_in_process(with(options, {"-l", fixture_path("general.log"), "-Tw", path}), platform);
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

// Overwrites four existing bytes, lowest first: the value 2 becomes 02 00 00 00. The string must
// already reach at least four bytes past the offset.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

TEST(TallyRun, AFileThatCannotBeReadStopsTheRunNamingItAndNothingIsReported) {
  const std::string dir = make_temp_dir();
  const std::string good = read_file(make_tally(dir, "good.tally", {"-M", "-a", "-e"}));
  ASSERT_GT(good.size(), 40u);
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x20);
  std::string newer = good;
  put_u32(newer, 8, 3);
  put_u32(newer, 12,
          static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(newer.data()), 12)));
  struct Case {
    const char* what;
    std::string content;
    const char* message;  // after "tallyweb: " and with FILE for the path
  };
  const Case cases[] = {
      {"empty", "", "tally file FILE is empty"},
      {"a log", read_file(fixture_path("general.log")), "FILE is not a tally file"},
      {"cut in the magic number", good.substr(0, 5), "tally file FILE is truncated"},
      {"cut in the header", good.substr(0, 10), "tally file FILE is truncated"},
      {"cut after the header", good.substr(0, 16), "tally file FILE is truncated"},
      {"cut in the middle", good.substr(0, good.size() / 2), "tally file FILE is truncated"},
      {"end block missing", good.substr(0, good.size() - 8), "tally file FILE is truncated"},
      {"a byte changed", flipped, "tally file FILE is damaged (checksum)"},
      {"bytes after the end", good + "x", "tally file FILE is damaged (bytes after the end)"},
      {"newer format", newer,
       "tally file FILE was written by a newer version of tallyweb (format 3; this one reads up "
       "to 2)"},
  };
  FakePlatform platform;
  const std::string out_tally = dir + "/out.tally";
  write_file(out_tally, "old contents");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/case.tally";
    write_file(path, c.content);
    for (const auto& log :
         std::vector<std::vector<std::string>>{{}, {"-l", fixture_path("general.log")}}) {
      const auto r = run_in_process(
          with({"-M", "-a", "-e", "-Tr", dir + "/good.tally", "-Tr", path, "-Tw", out_tally}, log),
          platform);
      std::string expected = std::string("tallyweb: ") + c.message + "\n";
      expected.replace(expected.find("FILE"), 4, path);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, expected);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(read_file(out_tally), "old contents");
    }
  }
  const auto missing = run_in_process({"-M", "-Tr", dir + "/none.tally"}, platform);
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.err,
            "tallyweb: cannot read tally file " + dir + "/none.tally: No such file or directory\n");
  // A -Tw file that cannot be written stops the run before the report.
  const auto unwritable = run_in_process(
      {"-M", "-l", fixture_path("general.log"), "-Tw", dir + "/no/such/dir/x.tally"}, platform);
  EXPECT_EQ(unwritable.status, 255);
  EXPECT_EQ(unwritable.err, "tallyweb: cannot write tally file " + dir +
                                "/no/such/dir/x.tally: No such file or directory\n");
  EXPECT_EQ(unwritable.out, "");
  const auto directory = run_in_process({"-M", "-Tr", dir}, platform);
  EXPECT_EQ(directory.status, 255);
  EXPECT_EQ(directory.err, "tallyweb: tally file " + dir + " is a directory\n");
  EXPECT_EQ(directory.out, "");
}

// Many files, one with a fault: the run names the first fault in the
// order given, whatever the files after it hold, and reports nothing; with
// no fault the report is the one of their logs read in turn.
TEST(TallyRun, TheFirstFaultOfManyFilesIsTheOneNamed) {
  const std::string dir = make_temp_dir();
  const std::string log = read_file(fixture_path("general.log"));
  std::vector<std::string> logs, good;  // the log in five pieces of whole lines
  for (std::size_t at = 0, i = 0; i < 5; ++i) {
    std::size_t end = i == 4 ? log.size() : log.find('\n', log.size() * (i + 1) / 5) + 1;
    logs.push_back(dir + "/piece" + std::to_string(i) + ".log");
    write_file(logs.back(), log.substr(at, end - at));
    at = end;
    good.push_back(dir + "/piece" + std::to_string(i) + ".tally");
    FakePlatform made;
    ASSERT_EQ(run_in_process({"-M", "-a", "-l", logs.back(), "-Tw", good.back()}, made).status, 0);
  }
  const std::string other = make_tally(dir, "other.tally", {"-M", "-b"});
  const std::string cut = dir + "/cut.tally";
  write_file(cut, read_file(good[0]).substr(0, 16));
  const std::string none = dir + "/none.tally";
  struct Case {
    std::vector<std::string> files;
    std::string named;  // the start of the message, after "tallyweb: "
  };
  const Case cases[] = {
      {{good[0], good[1], other, cut, good[2]},
       "tally file " + other + " was made with other settings"},
      {{good[0], cut, other, good[1]}, "tally file " + cut + " is truncated"},
      {{good[0], good[1], good[2], none, cut}, "cannot read tally file " + none},
      {{good[0], good[1], good[2], good[3], cut}, "tally file " + cut + " is truncated"},
  };
  FakePlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> args = {"-M", "-a"};
    for (const std::string& f : c.files) args.insert(args.end(), {"-Tr", f});
    const auto r = run_in_process(args, platform);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tallyweb: " + c.named, 0), 0u) << r.err;
  }
  std::vector<std::string> merge = {"-M", "-a"}, count = {"-M", "-a"};
  for (std::size_t i = 0; i < good.size(); ++i) {
    merge.insert(merge.end(), {"-Tr", good[i]});
    count.insert(count.end(), {"-l", logs[i]});
  }
  const auto merged = run_in_process(merge, platform);
  const auto counted = run_in_process(count, platform);
  ASSERT_EQ(merged.status, 0) << merged.err;
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(mask_clock_lines(merged.out), mask_clock_lines(counted.out));
}

TEST(TallyRun, FilesMadeWithOtherCountingSettingsAreNeverMixed) {
  const std::string dir = make_temp_dir();
  struct Case {
    std::vector<std::string> made, read;
    const char* setting;
  };
  // Each pair differs in one setting that affects what is counted. Some pairs have an option on
  // one side only, others give the same option two values, such as -sr with /images and /history,
  // so comparing mere presence would not be enough.
  const Case cases[] = {
      {{"-M", "-b"}, {"-M"}, "-b"},
      {{"-M"}, {"-N"}, "log format"},
      {{"-C"}, {"-N"}, "log format"},
      {{"-M", "-sr", "/images"}, {"-M", "-sr", "/history"}, "-sr"},
      {{"-M", "-sp", "gif"}, {"-M"}, "-sp"},
      {{"-M", "-sa", "pc1"}, {"-M"}, "-sa"},
      {{"-M", "-ss", "pc1"}, {"-M"}, "-ss"},
      {{"-M", "-sd", "7/1/95"}, {"-M", "-sd", "7/2/95"}, "-sd"},
      {{"-M", "-sh", "1-5"}, {"-M"}, "-sh"},
      {{"-M", "-sw", "Mon-Fri"}, {"-M", "-sw", "Sat-Sun"}, "-sw"},
      {{"-M", "-ip"}, {"-M"}, "-ip"},
      {{"-M", "-dr", "/a"}, {"-M", "-dr", "/b"}, "-dr"},
      {{"-M", "-e"}, {"-M"}, "malformed lines"},
      {{"-M"}, {"-M", "-a", "-e", "/dev/null"}, "malformed lines"},
  };
  FakePlatform platform;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // The counter gives each case its own file, so a tally left by an earlier case cannot stand in
    // for this one.
    const std::string made = make_tally(dir, "made" + std::to_string(n++) + ".tally", c.made);
    const auto r = run_in_process(with(c.read, {"-Tr", made}), platform);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 matches only at the start, so this is a prefix test. The two values
    // that follow "is" are left open here and are checked in full for the -b pair below.
    EXPECT_EQ(r.err.rfind("tallyweb: tally file " + made +
                              " was made with other settings than this run: " + c.setting + " is ",
                          0),
              0u)
        << r.err;
  }
  // Two files that differ from each other: the message names both.
  const std::string with_b = make_tally(dir, "b.tally", {"-M", "-b"});
  const std::string without = make_tally(dir, "plain.tally", {"-M"});
  // The run itself uses -b and so agrees with the first file. The second then differs from both,
  // and the message compares it with the first file rather than with the run.
  const auto r = run_in_process({"-M", "-b", "-Tr", with_b, "-Tr", without}, platform);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "tallyweb: tally file " + without + " was made with other settings than " +
                       with_b + ": -b is \"off\" in " + without + " and \"on\" in " + with_b +
                       "\n");
  EXPECT_EQ(r.out, "");
  // The reports may differ: tallies made for one report print as any
  // other, at any -dl, -t, sort or output form.
  const std::string all = make_tally(dir, "all.tally", {"-M", "-c", "-b", "-e"});
  // Each list repeats -b and -e because all.tally was made with them and both are among the
  // settings that must match. The remaining options change only what is shown.
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"-M", "-a", "-b", "-e", "-ht"},
           {"-M", "-a", "-b", "-e", "-dl", "3", "-t", "2", "-fd", "-rb"},
           {"-M", "-m", "-hs", "-dt", "-b", "-e"}}) {
    const auto shown = run_in_process(with(options, {"-Tr", all}), platform);
    const auto direct =
        run_in_process(with(options, {"-l", fixture_path("general.log")}), platform);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(mask_clock_lines(shown.out), mask_clock_lines(direct.out));
  }
}

// Keep a month's tallies, add each day's log, print the month: the file is
// read and written in place, and the report equals one run over the days.
TEST(TallyRun, TheMonthsTalliesGrowDayByDayInPlace) {
  const std::string dir = make_temp_dir();
  const std::string log = read_file(fixture_path("time_reports.log"));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    lines.push_back(log.substr(at, end - at));
    at = end;
  }
  std::vector<std::string> days(3);
  for (std::size_t i = 0; i < lines.size(); ++i) days[i * 3 / lines.size()] += lines[i];
  FakePlatform platform;
  const std::vector<std::string> options = {"-M", "-a", "-b", "-e"};
  const std::string month = dir + "/month.tally";
  std::string so_far;
  for (std::size_t d = 0; d < days.size(); ++d) {
    SCOPED_TRACE("day " + std::to_string(d + 1));
    ASSERT_FALSE(days[d].empty());
    const std::string today = dir + "/day" + std::to_string(d) + ".log";
    write_file(today, days[d]);
    so_far += days[d];
    const std::vector<std::string> add =
        d == 0 ? std::vector<std::string>{"-l", today, "-Tw", month}
               : std::vector<std::string>{"-Tr", month, "-l", today, "-Tw", month};
    const auto added = run_in_process(with(options, add), platform);
    ASSERT_EQ(added.status, 0) << added.err;
    write_file(dir + "/so_far.log", so_far);
    const auto whole = run_in_process(with(options, {"-l", dir + "/so_far.log"}), platform);
    EXPECT_EQ(mask_clock_lines(added.out), mask_clock_lines(whole.out));
    const auto printed = run_in_process(with(options, {"-Tr", month}), platform);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(mask_clock_lines(printed.out), mask_clock_lines(whole.out));
  }
  // Nothing is left beside it: the writing went through a temporary name.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().string().find("month.tally") != std::string::npos) ++files;
  EXPECT_EQ(files, 1u);
}

// With -e file the lines of the tallies go to the error log first, so it
// reads as the one of a run over all the logs.
TEST(TallyRun, TheErrorLogGetsTheMalformedLinesOfTheTalliesFirst) {
  const std::string dir = make_temp_dir();
  const std::string a = write_temp_file(
      "a.log",
      "pc1.example.com - - [01/Jul/1995:00:00:01 -0400] \"GET / HTTP/1.0\" 200 10\nfirst bad\n");
  const std::string b =
      write_temp_file("b.log",
                      "second bad\npc2.example.com - - [01/Jul/1995:00:00:02 -0400] \"GET /x "
                      "HTTP/1.0\" 200 20\nthird bad\n");
  const std::string ab = write_temp_file("ab.log", read_file(a) + read_file(b));
  FakePlatform platform;
  const std::string tally = dir + "/a.tally";
  // The first log's malformed line goes to made.err here, so it can reach merged.err later only
  // through the tally file.
  ASSERT_EQ(run_in_process({"-M", "-e", dir + "/made.err", "-l", a, "-Tw", tally}, platform).status,
            0);
  // a.log is not given to this run, yet "first bad" has to come out ahead of the two bad lines of
  // b.log.
  const auto merged =
      run_in_process({"-M", "-a", "-e", dir + "/merged.err", "-Tr", tally, "-l", b}, platform);
  const auto whole = run_in_process({"-M", "-a", "-e", dir + "/whole.err", "-l", ab}, platform);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(mask_clock_lines(merged.out), mask_clock_lines(whole.out));
  const std::string log = read_file(dir + "/whole.err");
  // Checking the text of one log first matters, because two error logs that were both empty would
  // also compare equal.
  EXPECT_NE(log.find("first bad\nsecond bad\nthird bad\n"), std::string::npos) << log;
  EXPECT_EQ(read_file(dir + "/merged.err"), log);
}

// The last seven days are those of the day of the report, whichever day
// each file was made: the files keep the days of their entries and of each
// host's first entry.
TEST(TallyRun, TheLastSevenDaysAreThoseOfTheDayOfTheReport) {
  const std::string dir = make_temp_dir();
  const std::string log = write_temp_file(
      "recent.log",
      "pc1.example.com - - [21/Dec/2026:10:00:00 +0000] \"GET / HTTP/1.0\" 200 10\n"
      "pc2.example.com - - [22/Dec/2026:11:00:00 +0000] \"GET /a HTTP/1.0\" 200 20\n");
  FakePlatform made_on;  // 12/22/26
  const std::string tally = dir + "/week.tally";
  ASSERT_EQ(run_in_process({"-M", "-c", "-l", log, "-Tw", tally}, made_on).status, 0);
  const auto same_day = run_in_process({"-M", "-c", "-Tr", tally}, made_on);
  EXPECT_EQ(same_day.err, "");
  EXPECT_NE(same_day.out.find("Requests last 7 days: 2"), std::string::npos) << same_day.out;
  FakePlatform later;
  for (int days : {6, 7, 8, 30}) {
    SCOPED_TRACE(days);
    later.now = made_on.now + days * 86400;
    const auto fresh = run_in_process({"-M", "-c", "-l", log}, later);
    const auto kept = run_in_process({"-M", "-c", "-Tr", tally}, later);
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(mask_clock_lines(kept.out), mask_clock_lines(fresh.out));
  }
}

// A file of format 1 is read as before: what was recent the day it was
// made is taken as of that day, and the run says so.
TEST(TallyRun, AFileOfFormatOneIsReadAndKeepsItsLastSevenDays) {
  // Made from general.log with -M -a -b -e by the version before format 2.
  const std::string old = fixture_path("tally/general-format1.tally");
  const std::vector<std::string> options = {"-M", "-a", "-b", "-e"};
  FakePlatform platform;
  const auto kept = run_in_process(with(options, {"-Tr", old}), platform);
  const auto fresh = run_in_process(with(options, {"-l", fixture_path("general.log")}), platform);
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(mask_clock_lines(kept.out), mask_clock_lines(fresh.out));
  EXPECT_EQ(kept.err, "tallyweb: tally file " + old +
                          " was made on 01/03/27 by an older version: its requests and new hosts "
                          "of the last 7 days are those of that day\n");
  // Written again, it is a file of this format that reads the same.
  const std::string again = make_temp_dir() + "/again.tally";
  ASSERT_EQ(run_in_process(with(options, {"-Tr", old, "-Tw", again}), platform).status, 0);
  const auto reread = run_in_process(with(options, {"-Tr", again}), platform);
  EXPECT_EQ(reread.err, "");
  EXPECT_EQ(mask_clock_lines(reread.out), mask_clock_lines(fresh.out));
}

// The daily recipe over a month: each day the tally of the days before
// and yesterday's log give the report of one run over all the logs at the
// same clock, the last seven days included.
TEST(TallyRun, AMonthOfDailyRunsReportsAsOneRunEveryDay) {
  const std::string dir = make_temp_dir();
  const std::vector<std::string> options = {"-M", "-a", "-b"};
  const std::string month = dir + "/month.tally";
  const std::string yesterday = dir + "/access_log.1";
  const std::string all = dir + "/all.log";
  static const char* const kMonths[] = {"Nov", "Dec"};
  FakePlatform platform;
  const std::time_t first_day = 1796083200;  // 12/01/26 00:00 UTC
  std::string so_far;
  for (int d = 0; d < 30; ++d) {
    SCOPED_TRACE("day " + std::to_string(d + 1));
    // Yesterday's log: a few hosts seen before, one new each day, and a
    // number of requests that changes from day to day.
    std::tm date{};
    const std::time_t start = first_day + (d - 1) * 86400;
    gmtime_r(&start, &date);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%02d/%s/%d", date.tm_mday, kMonths[date.tm_mon - 10],
                  date.tm_year + 1900);
    std::string log;
    for (int i = 0; i < 3 + d % 5; ++i)
      log += "host" + std::to_string(i % 3) + ".example.com - - [" + stamp + ":1" +
             std::to_string(i % 10) + ":00:00 +0000] \"GET /p" + std::to_string(i) +
             ".html HTTP/1.0\" 200 " + std::to_string(100 + i) + "\n";
    log += "new" + std::to_string(d) + ".example.org - - [" + stamp +
           ":23:00:00 +0000] \"GET / HTTP/1.0\" 200 5\n";
    write_file(yesterday, log);
    so_far += log;
    write_file(all, so_far);
    platform.now = first_day + d * 86400 + 6 * 3600;  // the daily run at 06:00
    const auto step = run_in_process(
        with(options, d == 0
                          ? std::vector<std::string>{"-l", yesterday, "-Tw", month}
                          : std::vector<std::string>{"-Tr", month, "-l", yesterday, "-Tw", month}),
        platform);
    ASSERT_EQ(step.status, 0) << step.err;
    EXPECT_EQ(step.err, "");
    const auto whole = run_in_process(with(options, {"-l", all}), platform);
    EXPECT_EQ(mask_clock_lines(step.out), mask_clock_lines(whole.out));
    const auto printed = run_in_process(with(options, {"-Tr", month}), platform);
    EXPECT_EQ(mask_clock_lines(printed.out), mask_clock_lines(whole.out));
    if (d == 29) {
      EXPECT_NE(whole.out.find("New unique hosts last 7 days: 7"), std::string::npos)
          << whole.out.substr(0, 400);
    }
  }
}

// -Tw through a symbolic link writes the file the link leads to and keeps
// the link; a name of an open descriptor is written in place; a directory
// is refused.
TEST(TallyRun, ALinkIsFollowedToTheFileItNames) {
  namespace fs = std::filesystem;
  const std::string dir = make_temp_dir();
  const std::string log = fixture_path("general.log");
  FakePlatform platform;
  const auto alone = run_in_process({"-M", "-a", "-l", log}, platform);
  auto check_tally = [&](const std::string& path) {
    const auto r = run_in_process({"-M", "-a", "-Tr", path}, platform);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mask_clock_lines(r.out), mask_clock_lines(alone.out));
  };
  write_file(dir + "/real.tally", "old contents");
  fs::create_directory(dir + "/sub");
  fs::create_symlink("../real.tally", dir + "/sub/link.tally");
  fs::create_symlink("sub/link.tally", dir + "/chain.tally");
  fs::create_symlink("missing.tally", dir + "/dangling.tally");
  for (const char* name : {"sub/link.tally", "chain.tally", "dangling.tally"}) {
    SCOPED_TRACE(name);
    const auto r = run_in_process({"-M", "-a", "-l", log, "-Tw", dir + "/" + name}, platform);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir + "/" + name));
    check_tally(dir + "/" + name);
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/real.tally")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/missing.tally")));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 5u);  // nothing left beside the targets

  fs::create_directory(dir + "/folder");
  fs::create_symlink("folder", dir + "/to_folder.tally");
  for (const std::string& name : {dir + "/folder", dir + "/to_folder.tally"}) {
    const auto r = run_in_process({"-M", "-a", "-l", log, "-Tw", name}, platform);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "tallyweb: cannot write tally file " + name + ": it is a directory\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fs::is_symlink(dir + "/to_folder.tally"));

  // /dev/stdout leads to /proc/self/fd/1 and on to whatever the descriptor
  // is open on: the descriptor is written, the names stay as they are.
  const std::string opened = dir + "/opened.tally";
  const int fd = ::open(opened.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (const std::string& name :
       {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
    SCOPED_TRACE(name);
    const auto r = run_in_process({"-M", "-a", "-l", log, "-Tw", name}, platform);
    ASSERT_EQ(r.status, 0) << r.err;
    check_tally(opened);
    struct stat by_fd {
    }, by_name{};
    ASSERT_EQ(::fstat(fd, &by_fd), 0);
    ASSERT_EQ(::stat(opened.c_str(), &by_name), 0);
    EXPECT_EQ(by_fd.st_ino, by_name.st_ino);  // not renamed over
  }
  ::close(fd);
  EXPECT_TRUE(fs::is_symlink("/dev/stdout") || !fs::exists("/dev/stdout"));
}

// A run whose report cannot be written leaves the old tally file, so that
// the daily step run again does not count its log twice.
TEST(TallyRun, TheTallyFileIsReplacedOnlyOnceTheReportIsWritten) {
  const std::string dir = make_temp_dir();
  const std::string month = dir + "/month.tally";
  const std::string log = fixture_path("general.log");
  FakePlatform platform;
  ASSERT_EQ(run_in_process({"-M", "-a", "-l", log, "-Tw", month}, platform).status, 0);
  const std::string before = read_file(month);
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  const std::vector<std::string> args = {"-M", "-a", "-Tr", month, "-l", log, "-Tw", month};
  const std::vector<std::string_view> views(args.begin(), args.end());
  const int status = run_tallyweb(views, platform, RunStreams{stdin, full, err});
  std::fclose(full);
  std::fclose(err);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(read_file(month), before);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);
  // Run again with a report that is written: the file is replaced, and
  // the log, counted in it already, is not counted again.
  const auto again = run_in_process(args, platform);
  ASSERT_EQ(again.status, 0) << again.err;
  const auto once = run_in_process({"-M", "-a", "-l", log}, platform);
  EXPECT_EQ(mask_clock_lines(again.out), mask_clock_lines(once.out));
}

// A file whose counts no log could make, or files whose counts together
// would overflow, are refused before anything is counted or reported.
TEST(TallyRun, CountsThatWouldOverflowAreRefused) {
  const std::string dir = make_temp_dir();
  const std::string good = make_tally(dir, "good.tally", {"-M", "-a"});
  // Rewrites the good file with `change` made to its tables.
  auto variant = [&](const std::string& name, auto change) {
    auto part = std::make_unique<PartTables>();
    TallyHead head;
    std::string error;
    EXPECT_TRUE(read_tally_file(good, head, *part, error)) << error;
    change(*part);
    const std::string path = dir + "/" + name;
    TallyFileWriter w;
    EXPECT_TRUE(write_tally_file(w, path, head, part->view(), part->logs, error)) << error;
    EXPECT_TRUE(w.commit());
    return path;
  };
  const std::int64_t top = INT64_MAX;
  const std::string html =
      variant("html.tally", [&](PartTables& t) { t.totals.html_requests = top; });
  const std::string sum = variant("sum.tally", [&](PartTables& t) {
    t.totals.html_requests = top / 2;
    t.totals.other_requests = top / 2 + 2;
  });
  const std::string host = variant("host.tally", [&](PartTables& t) {
    TallyRecord r;
    r.requests = top;
    t.hosts.restore_host("big.example.com", r, false);
  });
  const std::string hour =
      variant("hour.tally", [&](PartTables& t) { t.time_series.summaries.hour_requests[3] = top; });
  const std::string seven = variant("seven.tally", [&](PartTables& t) {
    t.totals.requests_last_7_days = t.totals.requests() + 1;
  });
  FakePlatform platform;
  for (const std::string& path : {html, sum, host, hour, seven}) {
    SCOPED_TRACE(path);
    const auto r = run_in_process({"-M", "-a", "-Tr", path}, platform);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "tallyweb: tally file " + path + " is damaged (its counts are out of range)\n");
    EXPECT_EQ(r.out, "");
  }
  // Each file alone is within range; three of them together are not.
  const std::string quarter = variant("quarter.tally", [&](PartTables& t) {
    t.totals.html_requests = kMaxTallyEntries / 2 - 100;
    t.logs.clear();  // as though of three logs
  });
  const auto two = run_in_process({"-M", "-Tr", quarter, "-Tr", quarter}, platform);
  EXPECT_EQ(two.status, 0) << two.err;
  const auto three =
      run_in_process({"-M", "-Tr", quarter, "-Tr", quarter, "-Tr", quarter}, platform);
  EXPECT_EQ(three.status, 255);
  EXPECT_EQ(three.err, "tallyweb: tally file " + quarter +
                           " and the files before it hold more entries than can be counted "
                           "together (over 2^62)\n");
  EXPECT_EQ(three.out, "");
}

// A tally file records the bytes of each log it counted: the same bytes
// are never counted twice, and a log that grew is read on past them.
TEST(TallyRun, ALogIsCountedOnceHowEverOftenItIsRead) {
  const std::string dir = make_temp_dir();
  // Without -e: a line cut short at the end of the log shows in the error
  // section without its newline.
  const std::vector<std::string> options = {"-M", "-a", "-b"};
  const std::string access = dir + "/access.log";
  const std::string day = dir + "/day.tally";
  const std::string whole = dir + "/whole.log";
  FakePlatform platform;
  std::string so_far;
  // An hourly cron job: -Tr day.tally -l access.log -Tw day.tally. The log
  // grows by whole lines, once by a line cut short that is written to its
  // end later, and stays the same one hour.
  const std::string line =
      "pc1.example.com - - [22/Dec/2026:10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 10\n";
  const std::vector<std::string> growth = {
      read_file(fixture_path("general.log")), line + line, "", line + "pc2.example.com - - [22/Dec",
      "/2026:11:00:00 +0000] \"GET /b HTTP/1.0\" 200 20\n" + line};
  for (std::size_t h = 0; h < growth.size(); ++h) {
    SCOPED_TRACE("hour " + std::to_string(h));
    so_far += growth[h];
    write_file(access, so_far);
    const auto step = run_in_process(
        with(options, h == 0 ? std::vector<std::string>{"-l", access, "-Tw", day}
                             : std::vector<std::string>{"-Tr", day, "-l", access, "-Tw", day}),
        platform);
    ASSERT_EQ(step.status, 0) << step.err;
    EXPECT_EQ(step.err, "");
  }
  // Each line once: the line cut short counted as it was, its rest not at
  // all.
  const std::string rest = "/2026:11:00:00 +0000] \"GET /b HTTP/1.0\" 200 20\n";
  std::string counted = so_far;
  counted.replace(counted.find(rest), rest.size(), "\n");
  write_file(whole, counted);
  const auto once = run_in_process(with(options, {"-l", whole}), platform);
  const auto printed = run_in_process(with(options, {"-Tr", day}), platform);
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(mask_clock_lines(printed.out), mask_clock_lines(once.out));

  // The same bytes again, as a log or as another tally of them: refused.
  const std::string copy = dir + "/copy.tally";
  std::filesystem::copy_file(day, copy);
  const std::string renamed = dir + "/access.log.1";
  std::filesystem::rename(access, renamed);  // the rotation
  const std::string other = dir + "/other.tally";
  ASSERT_EQ(run_in_process(with(options, {"-l", renamed, "-Tw", other}), platform).status, 0);
  const std::string end = std::to_string(so_far.size() - 1);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-Tr", day, "-Tr", copy},
       "tally files " + day + " and " + copy + " both count bytes 0-" + end + " of the log " +
           access + ": they would be counted twice"},
      {{"-Tr", day, "-Tr", other},
       "tally files " + day + " and " + other + " both count bytes 0-" + end + " of the log " +
           renamed + ": they would be counted twice"},
  };
  for (const Case& c : cases) {
    const auto r = run_in_process(with(options, c.args), platform);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "tallyweb: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // The log renamed by its rotation is known by its bytes: nothing new.
  const auto rotated = run_in_process(with(options, {"-Tr", day, "-l", renamed}), platform);
  EXPECT_EQ(rotated.status, 0) << rotated.err;
  EXPECT_EQ(mask_clock_lines(rotated.out), mask_clock_lines(once.out));
  // A new log after the rotation starts otherwise: it is read whole.
  write_file(access, line);
  const auto fresh = run_in_process(with(options, {"-Tr", day, "-l", access}), platform);
  write_file(whole, counted + line);
  const auto both = run_in_process(with(options, {"-l", whole}), platform);
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(mask_clock_lines(fresh.out), mask_clock_lines(both.out));
}

// The hourly job over several logs: each log is read past what the tally
// counted of it, so the tally holds each line once, in the order read.
TEST(TallyRun, SeveralLogsAreEachReadPastWhatWasCounted) {
  const std::string dir = make_temp_dir();
  const std::vector<std::string> options = {"-M", "-a", "-b"};
  const std::string a = dir + "/a.log", b = dir + "/b.log", day = dir + "/day.tally";
  FakePlatform platform;
  const auto line = [](int host, int hour) {
    return "pc" + std::to_string(host) +
           ".example.com - - [22/Dec/2026:" + std::to_string(10 + hour) + ":00:00 +0000] \"GET /" +
           std::to_string(host) + ".html HTTP/1.0\" 200 10\n";
  };
  std::string a_so_far, b_so_far, in_order;
  for (int h = 0; h < 4; ++h) {
    SCOPED_TRACE("hour " + std::to_string(h));
    // The first log grows every hour, the second every other hour.
    const std::string a_new = line(1, h) + line(2, h);
    const std::string b_new = h % 2 == 0 ? line(3, h) : "";
    a_so_far += a_new;
    b_so_far += b_new;
    in_order += a_new + b_new;
    write_file(a, a_so_far);
    write_file(b, b_so_far);
    std::vector<std::string> args = {"-l", a, "-l", b, "-Tw", day};
    if (h > 0) args.insert(args.begin(), {"-Tr", day});
    const auto step = run_in_process(with(options, args), platform);
    ASSERT_EQ(step.status, 0) << step.err;
    EXPECT_EQ(step.err, "");
  }
  const std::string whole = dir + "/whole.log";
  write_file(whole, in_order);
  const auto once = run_in_process(with(options, {"-l", whole}), platform);
  const auto printed = run_in_process(with(options, {"-Tr", day}), platform);
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(mask_clock_lines(printed.out), mask_clock_lines(once.out));
  // Nothing new in either log: nothing is counted, and it is no error.
  const auto again = run_in_process(with(options, {"-Tr", day, "-l", a, "-l", b}), platform);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(mask_clock_lines(again.out), mask_clock_lines(once.out));
}

// A compressed log is counted whole: read again after a tally of it, it
// is refused. Standard input has no place to record and is read as it
// comes.
TEST(TallyRun, ACompressedLogCountedBeforeIsRefused) {
  const std::string dir = make_temp_dir();
  const std::string gz = dir + "/access.log.1.gz";
  std::filesystem::copy_file(fixture_path("compressed/small.log.gz"), gz);
  const std::string tally = dir + "/month.tally";
  FakePlatform platform;
  ASSERT_EQ(run_in_process({"-M", "-a", "-l", gz, "-Tw", tally}, platform).status, 0);
  const auto again = run_in_process({"-M", "-a", "-Tr", tally, "-l", gz}, platform);
  EXPECT_EQ(again.status, 255);
  EXPECT_EQ(again.err, "tallyweb: the log " + gz + " is counted in tally file " + tally +
                           " (bytes 0-" + std::to_string(std::filesystem::file_size(gz) - 1) +
                           "); a compressed log is read whole, so it would be counted twice\n");
  EXPECT_EQ(again.out, "");
  const auto piped = run_in_process({"-M", "-a", "-Tr", tally, "-i", "-l", gz}, platform,
                                    read_file(fixture_path("compressed/small.log")));
  EXPECT_EQ(piped.status, 0) << piped.err;
}

}  // namespace
}  // namespace tallyweb
