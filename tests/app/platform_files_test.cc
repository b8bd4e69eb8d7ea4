// Every file a run opens by name goes through its platform: the logs, the
// error log, the domain code file and the tally files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tallyweb
