// Every file a run opens by name goes through its platform: the logs, the
// error log, the domain code file, the tally files (and the links a written
// one follows) and the user agents' rules and crawler table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent_paths.h"
#include "parse/agent_classifier.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::make_temp_dir;
using testing::run_in_process;

constexpr const char* kLog =
    "www.mit.edu - - [01/Jul/1995:00:00:01 -0400] \"GET /a.html HTTP/1.0\" 200 100\n"
    "ftp.mit.edu - - [01/Jul/1995:00:00:02 -0400] \"GET /b.html HTTP/1.0\" 200 200\n";

TEST(PlatformFiles, LogAndDomainCodesComeFromThePlatform) {
  FakePlatform platform;
  platform.files["/fake/access.log"] = kLog;
  platform.files["/fake/codes.txt"] = "edu Fake Educational Name\n";
  const auto result =
      run_in_process({"-M", "-dn", "-l", "/fake/access.log", "-df", "/fake/codes.txt"}, platform);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Fake Educational Name"), std::string::npos) << result.out;
  EXPECT_EQ(platform.opened, (std::vector<std::string>{"/fake/access.log", "/fake/codes.txt"}));
}

// A file the platform refuses is named as the run names any file it cannot
// open or write.
TEST(PlatformFiles, RefusedFilesStopTheRun) {
  const std::string dir = make_temp_dir();
  struct Case {
    std::vector<std::string> args;
    std::string refused;
    std::string err;
  };
  const Case cases[] = {
      {{"-M", "-l", "/fake/access.log"},
       "/fake/access.log",
       "tallyweb: Couldn't open the log file.\ntallyweb: /fake/access.log: Permission denied\n"},
      {{"-M", "-l", "/fake/access.log", "-e", dir + "/errors.log"},
       dir + "/errors.log",
       "tallyweb: Couldn't write to error log.\n"},
      {{"-M", "-l", "/fake/access.log", "-df", "/fake/codes.txt", "-dn"},
       "/fake/codes.txt",
       "tallyweb: Couldn't open domain code file.\n"},
      {{"-M", "-l", "/fake/access.log", "-Tw", dir + "/run.tally"},
       dir + "/run.tally",
       "tallyweb: cannot write tally file " + dir + "/run.tally: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    FakePlatform platform;
    platform.files["/fake/access.log"] = kLog;
    platform.files["/fake/codes.txt"] = "edu Educational\n";
    platform.refused[c.refused] = EACCES;
    const auto result = run_in_process(c.args, platform);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, c.err);
  }
}

// A tally file written by one run is read by the next through the
// platform, from a file that only the platform holds.
TEST(PlatformFiles, TallyFilesAreReadThroughThePlatform) {
  const std::string dir = make_temp_dir();
  FakePlatform writing;
  writing.files["/fake/access.log"] = kLog;
  const auto first =
      run_in_process({"-M", "-f", "-l", "/fake/access.log", "-Tw", dir + "/run.tally"}, writing);
  ASSERT_EQ(first.status, 0) << first.err;
  FakePlatform reading;
  reading.files["/fake/run.tally"] = testing::read_file(dir + "/run.tally");
  ASSERT_FALSE(reading.files["/fake/run.tally"].empty());
  const auto second = run_in_process({"-M", "-f", "-Tr", "/fake/run.tally"}, reading);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(testing::mask_clock_lines(second.out), testing::mask_clock_lines(first.out));
}

// A log counted before is read past its tallies by position, through the
// platform: a read or a move of the file that fails stops the run with the
// system's reason, and nothing is reported.
TEST(PlatformFiles, ALogReadPastItsTalliesIsReadThroughThePlatform) {
  const std::string dir = make_temp_dir();
  const std::string log = testing::write_temp_file("access.log", kLog);
  FakePlatform writing;
  const auto first = run_in_process({"-M", "-l", log, "-Tw", dir + "/run.tally"}, writing);
  ASSERT_EQ(first.status, 0) << first.err;
  {
    FileHandle grown = writing.open_file(log, "a");
    ASSERT_TRUE(grown);
    std::fputs(kLog, grown.get());
  }
  for (const bool failing_read : {true, false}) {
    SCOPED_TRACE(failing_read ? "read" : "seek");
    FakePlatform reading;
    if (failing_read)
      reading.read_error = EIO;
    else
      reading.seek_error = ESPIPE;
    const auto second = run_in_process({"-M", "-l", log, "-Tr", dir + "/run.tally"}, reading);
    EXPECT_EQ(second.status, 255);
    EXPECT_EQ(second.err, "tallyweb: Couldn't read the log file: " + log + ": " +
                              std::strerror(failing_read ? EIO : ESPIPE) + ".\n");
    EXPECT_EQ(second.out, "");
  }
  // With nothing failing, only the lines after those counted are new.
  FakePlatform reading;
  const auto second = run_in_process({"-M", "-l", log, "-Tr", dir + "/run.tally"}, reading);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("Total number of all requests/errors: 4\n"), std::string::npos)
      << second.out;
}

// -Ma reads ahead in the first of several logs by opening it once more,
// through the platform like every other opening of it.
TEST(PlatformFiles, TheFirstOfSeveralLogsIsReadAheadThroughThePlatform) {
  FakePlatform platform;
  platform.files["/fake/a.log"] = kLog;
  platform.files["/fake/b.log"] = kLog;
  const auto run = run_in_process({"-Ma", "-l", "/fake/a.log", "-l", "/fake/b.log"}, platform);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind("tallyweb: -Ma: the log format is common;", 0), 0u) << run.err;
  EXPECT_NE(run.out.find("Total number of all requests/errors: 4\n"), std::string::npos) << run.out;
  // Opened for the run, then once more to look ahead in.
  EXPECT_EQ(std::count(platform.opened.begin(), platform.opened.end(), "/fake/a.log"), 2);
}

// Where -Tw writes is found by following the target's symbolic links
// through the platform: a link's target gets the file, a link in a
// process's descriptor directory is written in place, and a link to a
// directory or a loop of links is refused with the reason.
TEST(PlatformFiles, TheTallyTargetsLinksAreFollowedThroughThePlatform) {
  const std::string dir = make_temp_dir();
  struct Case {
    const char* name;
    std::map<std::string, std::string> links, resolved;
    std::string target;
    std::string err;  // empty when the run writes the file
  };
  const Case cases[] = {
      {"relative link", {{dir + "/link.tally", "real.tally"}}, {}, dir + "/link.tally", ""},
      {"descriptor",
       {{"/fake/out.tally", "/fake/self/fd/1"}, {"/fake/self/fd/1", "pipe:[9]"}},
       {{"/fake/self/fd/", "/proc/4242/fd"}},
       "/fake/out.tally",
       "tallyweb: cannot write tally file /fake/out.tally: Permission denied\n"},
      {"directory",
       {{"/fake/dir.tally", dir}},
       {},
       "/fake/dir.tally",
       "tallyweb: cannot write tally file /fake/dir.tally: it is a directory\n"},
      {"loop",
       {{"/fake/a.tally", "b.tally"}, {"/fake/b.tally", "a.tally"}},
       {},
       "/fake/a.tally",
       "tallyweb: cannot write tally file /fake/a.tally: " + std::string(std::strerror(ELOOP)) +
           "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.files["/fake/access.log"] = kLog;
    platform.links = c.links;
    platform.resolved = c.resolved;
    // Written in place, the target is opened by its own name (and refused
    // here); replaced, a new file is made beside the link's target.
    platform.refused[c.target] = EACCES;
    const auto run = run_in_process({"-M", "-l", "/fake/access.log", "-Tw", c.target}, platform);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 255);
    if (!c.err.empty()) continue;
    EXPECT_FALSE(testing::read_file(dir + "/real.tally").empty());
    EXPECT_FALSE(platform.file_status(dir + "/link.tally").has_value());
  }
}

// The rules that classify the user agents and the crawler table are read
// through the platform: their text is the platform's, and a file it
// refuses stops the run with the file's name.
TEST(PlatformFiles, AgentRulesAndCrawlerTableComeFromThePlatform) {
  const std::string log = testing::fixture_path("agents/classes.log");
  FakePlatform platform;
  const AgentFiles files = default_agent_files(platform);
  platform.files[files.rules] =
      "user_agent_parsers:\n"
      "  - regex: 'Firefox/(\\d+)'\n"
      "    family_replacement: 'Fake Fox'\n"
      "os_parsers: []\n"
      "device_parsers: []\n";
  platform.files[files.crawlers] = "GPTBot\tFake Crawler\tFake Operator\tai\n";
  const auto run = run_in_process({"-Mc", "-br", "-cr", "-l", log}, platform);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" : Fake Fox\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Fake Crawler"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Googlebot"), std::string::npos) << run.out;

  // The installed table is taken when the platform has it.
  FakePlatform installed;
  installed.files[config::kCrawlerTable] = "";
  EXPECT_EQ(default_agent_files(installed).crawlers, config::kCrawlerTable);

  const std::pair<std::string, const char*> refusals[] = {
      {files.rules, "cannot read the user-agent rules file"},
      {files.crawlers, "cannot read the crawler table"},
  };
  for (const auto& [refused, why] : refusals) {
    SCOPED_TRACE(refused);
    FakePlatform refusing;
    refusing.refused[refused] = EACCES;
    const auto failed = run_in_process({"-Mc", "-br", "-cr", "-l", log}, refusing);
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(failed.err,
              "tallyweb: Couldn't load the user agent rules: " + refused + ": " + why + "\n");
  }
}

}  // namespace
}  // namespace tallyweb
