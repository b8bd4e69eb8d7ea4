#include "app/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "app/run_plan.h"
#include "support/fake_platform.h"
#include "support/log_lines.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::fixture_path;
using testing::run_in_process;
using testing::write_temp_file;

struct FatalCase {
  const char* what;
  std::vector<std::string> args;
  const char* message;
};

TEST(Driver, FatalMessagesGoToStandardErrorWithStatus255) {
  const std::string log = fixture_path("general.log");
  const std::string empty = write_temp_file("empty.log", "");
  const std::string dir = testing::make_temp_dir();
  const FatalCase cases[] = {
      {"missing log", {"-M", "-l", "/nonexistent/access_log"}, "Couldn't open the log file."},
      {"log is a directory", {"-M", "-l", dir}, "Couldn't open the log file."},
      {"empty log", {"-M", "-l", empty}, "The log file is empty."},
      {"stdin still needs a non-empty -l",
       {"-M", "-i", "-l", "/nonexistent/x"},
       "The log file is empty."},
      {"log checked before selection",
       {"-l", "/nonexistent/x", "-sd", "1/2"},
       "Couldn't open the log file."},
      {"bad date", {"-M", "-l", log, "-sd", "12/25"}, "Invalid date string."},
      {"date before hour", {"-M", "-l", log, "-sd", "x", "-sh", "17-9"}, "Invalid date string."},
      {"bad hour", {"-M", "-l", log, "-sh", "17-9"}, "Invalid hour string."},
      {"bad day", {"-M", "-l", log, "-sw", "sun-sat"}, "Invalid day string."},
      {"missing domain codes",
       {"-M", "-l", log, "-dn", "-df", "/nonexistent/codes"},
       "Couldn't open domain code file."},
      {"domain codes are a directory",
       {"-M", "-l", log, "-dn", "-df", dir},
       "Couldn't open domain code file."},
      {"character device with no byte", {"-M", "-l", "/dev/null"}, "The log file is empty."},
  };
  FakePlatform platform;
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = run_in_process(c.args, platform);
    EXPECT_EQ(result.status, 255);
    std::string expected = std::string("tallyweb: ") + c.message + "\n";
    // The log that does not open is named on the next line, with why.
    if (expected.find("Couldn't open the log file.") != std::string::npos) {
      const std::string& path =
          c.args[std::size_t(std::find(c.args.begin(), c.args.end(), "-l") - c.args.begin()) + 1];
      expected += "tallyweb: " + path + ": " +
                  (path == dir ? "Is a directory" : "No such file or directory") + "\n";
    }
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(result.out, "");
  }
}

TEST(Driver, BadArgumentPrintsUsageOnStandardOutput) {
  FakePlatform platform;
  for (const char* arg : {"-cm", "notanoption", "-z", "-tq"}) {
    SCOPED_TRACE(arg);
    auto result = run_in_process({arg}, platform);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out.rfind("  usage: tallyweb ", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST(Driver, BadSelectionNeverTouchesTheErrorLog) {
  const std::string error_log = testing::make_temp_dir() + "/errors.txt";
  FakePlatform platform;
  auto result = run_in_process(
      {"-M", "-l", fixture_path("general.log"), "-e", error_log, "-sh", "9-2"}, platform);
  EXPECT_EQ(result.err, "tallyweb: Invalid hour string.\n");
  EXPECT_FALSE(std::filesystem::exists(error_log));
}

TEST(Driver, ReadsStandardInputWithDashI) {
  FakePlatform platform;
  const std::string line =
      "h.example.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a.html HTTP/1.0\" 200 10\n";
  auto result =
      run_in_process({"-M", "-i", "-l", fixture_path("general.log")}, platform, line + line);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Number of HTML requests: 2\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Total unique hosts: 1\n"), std::string::npos);
}

TEST(Driver, TrimTrailingRemovesSlashesAndBlanks) {
  struct Case {
    std::string in, out;
  } cases[] = {{"/usr/local/www/", "/usr/local/www"},
               {"/srv/www/ \t/", "/srv/www"},
               {"///", ""},
               {"", ""},
               {"/a/b", "/a/b"}};
  for (auto& c : cases) {
    std::string text = c.in;
    trim_trailing(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(Driver, ByteStatisticsNeedAUsableRootUnlessCommonFormat) {
  FakePlatform platform;
  const std::string ncsa_log = write_temp_file(
      "ncsa.log", "host.example.com [Sat Jul 01 00:00:01 1995] GET /a.html HTTP/1.0\n");
  auto without_root = run_in_process({"-b", "-dr", "/nonexistent/root", "-l", ncsa_log}, platform);
  EXPECT_EQ(without_root.out.find("Total number of bytes requested"), std::string::npos)
      << without_root.out;
  auto common = run_in_process({"-M", "-b", "-dr", "-l", fixture_path("general.log")}, platform);
  EXPECT_NE(common.out.find("Total number of bytes requested: "), std::string::npos);
}

}  // namespace
}  // namespace tallyweb

namespace tallyweb {
namespace {

// A writer on the other side of a FIFO: opens it (waiting for the run to
// open it for reading), writes `content` and closes it. When the run never
// opens the FIFO, finish() opens it itself so that the writer is released
// and the test fails instead of hanging.
class FifoWriter {
 public:
  FifoWriter(std::string path, std::string content)
      : path_(std::move(path)), thread_([this, content = std::move(content)] {
          const int fd = open(path_.c_str(), O_WRONLY);
          if (fd < 0) return;
          for (std::size_t done = 0; done < content.size();) {
            const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
          }
          close(fd);
          done_ = true;
        }) {}
  ~FifoWriter() { finish(); }
  void finish() {
    if (!thread_.joinable()) return;
    const int release = done_ ? -1 : open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    thread_.join();
    if (release >= 0) close(release);
  }

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::string make_fifo() {
  const std::string fifo = testing::make_temp_dir() + "/fifo";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  return fifo;
}

// Every byte of a log that is not a regular file is read, the first one
// included (it is read ahead to tell an empty pipe from a silent one), and
// the report is the one the same log gives as a file.
TEST(Driver, LogThatIsAPipeReadsLikeTheFile) {
  testing::FakePlatform platform;
  const std::string log = testing::read_file(fixture_path("general.log"));
  const std::vector<std::string> options = {"-M", "-a", "-e", "-l"};
  auto with = [&](const std::string& path) {
    std::vector<std::string> args = options;
    args.push_back(path);
    return args;
  };
  const auto from_file = run_in_process(with(fixture_path("general.log")), platform);
  ASSERT_EQ(from_file.status, 0);

  const std::string fifo = make_fifo();
  FifoWriter writer(fifo, log);
  const auto from_fifo = run_in_process(with(fifo), platform);
  writer.finish();
  EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;
  EXPECT_EQ(from_fifo.err, "");
  EXPECT_EQ(testing::mask_clock_lines(from_fifo.out), testing::mask_clock_lines(from_file.out));

  // An anonymous pipe named by its descriptor, as /dev/stdin or <(...) name one.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread feeder([&] {
    for (std::size_t done = 0; done < log.size();) {
      const ssize_t wrote = write(ends[1], log.data() + done, log.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    close(ends[1]);
  });
  const auto from_pipe = run_in_process(with("/dev/fd/" + std::to_string(ends[0])), platform);
  feeder.join();
  close(ends[0]);
  EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
  EXPECT_EQ(testing::mask_clock_lines(from_pipe.out), testing::mask_clock_lines(from_file.out));
}

TEST(Driver, PipeThatYieldsNoByteIsEmpty) {
  testing::FakePlatform platform;
  const std::string fifo = make_fifo();
  FifoWriter writer(fifo, "");
  auto result = run_in_process({"-M", "-l", fifo}, platform);
  writer.finish();
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "tallyweb: The log file is empty.\n");
  EXPECT_EQ(result.out, "");
}

// The meter would read the log a second time to count its lines; a pipe
// can be read once, so the run goes without the meter and reads it all.
TEST(Driver, ProgressMeterIsOffForAPipe) {
  testing::FakePlatform platform;
  const std::string line =
      "h.example.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a.html HTTP/1.0\" 200 10\n";
  const std::string fifo = make_fifo();
  FifoWriter writer(fifo, line + line + line);
  auto result = run_in_process({"-M", "-p", "-l", fifo}, platform);
  writer.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("Number of HTML requests: 3\n"), std::string::npos) << result.out;
}

// With -i the log file is tested, not read; a FIFO there is never opened
// (opening it would wait for a writer that is not coming).
TEST(Driver, DashIOnlyChecksThatAPipeNamedByDashLExists) {
  testing::FakePlatform platform;
  const std::string fifo = make_fifo();
  const std::string line =
      "h.example.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a.html HTTP/1.0\" 200 10\n";
  auto result = run_in_process({"-M", "-i", "-l", fifo}, platform, line);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Number of HTML requests: 1\n"), std::string::npos) << result.out;
  auto missing = run_in_process({"-M", "-i", "-l", fifo + ".gone"}, platform, line);
  EXPECT_EQ(missing.err, "tallyweb: The log file is empty.\n");
}

TEST(Driver, RootThatIsAFileTurnsByteStatisticsOff) {
  testing::FakePlatform platform;
  const std::string file = testing::write_temp_file("root-file", "x");
  const std::string ncsa_log = testing::write_temp_file(
      "ncsa.log", "host.example.com [Sat Jul 01 00:00:01 1995] GET /a.html HTTP/1.0\n");
  auto result = testing::run_in_process({"-b", "-dr", file, "-l", ncsa_log}, platform);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.find("bytes"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tallyweb

namespace tallyweb {
namespace {

// Runs the real program as `nobody` when the tests run as root (root reads
// every file), else as the current user.
int run_binary_unprivileged(const std::string& args, std::string& err) {
  const std::string err_path = testing::make_temp_dir() + "/err";
  std::string command;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return -1;
    command = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  command += std::string(TALLYWEB_BINARY) + " " + args + " >/dev/null 2>" + err_path;
  const int status = std::system(command.c_str());
  err = testing::read_file(err_path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Driver, UnreadableLogCannotBeOpened) {
  const std::string log = testing::write_temp_file(
      "secret.log", "h.example.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n");
  ASSERT_EQ(chmod(log.c_str(), 0), 0);
  // The file's directories must be passable for the other user, so that the
  // file itself is what refuses.
  for (std::filesystem::path dir = std::filesystem::path(log).parent_path();
       dir.string().rfind("/tmp/tallyweb-test-", 0) == 0; dir = dir.parent_path())
    chmod(dir.c_str(), 0755);
  std::string err;
  const int status = run_binary_unprivileged("-M -l " + log, err);
  if (status == -1) GTEST_SKIP() << "cannot run as another user here";
  EXPECT_EQ(status, 255);
  EXPECT_EQ(err,
            "tallyweb: Couldn't open the log file.\ntallyweb: " + log + ": Permission denied\n");
}

}  // namespace
}  // namespace tallyweb

namespace tallyweb {
namespace {

// Under a process limit the system refuses the reading threads; the run
// must then read on one thread and print the same report, not abort.
TEST(Driver, RefusedThreadsFallBackToOneThread) {
  if (geteuid() != 0 ||
      std::system("command -v setpriv >/dev/null 2>&1 && command -v prlimit >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root, setpriv and prlimit";
  std::string log;
  for (int i = 0; i < 20000; ++i) {
    log.append("h").append(std::to_string(i % 97)).append(".example.com - - [0");
    log.append(std::to_string(1 + i % 9)).append("/Jul/1995:10:00:00 -0400] \"GET /p");
    log.append(std::to_string(i % 31)).append(" HTTP/1.0\" 200 7\n");
  }
  const std::string path = testing::write_temp_file("limited.log", log);
  for (std::filesystem::path dir = std::filesystem::path(path).parent_path();
       dir.string().rfind("/tmp/tallyweb-test-", 0) == 0; dir = dir.parent_path())
    chmod(dir.c_str(), 0755);
  const std::string out_dir = testing::make_temp_dir();
  chmod(out_dir.c_str(), 0777);
  const std::string run = std::string(TALLYWEB_BINARY) + " -M -a -b -l " + path;
  const std::string limited_command =
      // The leak checker of sanitizer builds needs a thread of its own at
      // exit. The limit counts every process of the user, so the run takes a
      // user id of its own, which no other test runs as.
      std::string("ASAN_OPTIONS=detect_leaks=0 prlimit --nproc=1 setpriv --reuid=61234 ")
          .append("--regid=65534 --clear-groups ")
          .append(run)
          .append(" >")
          .append(out_dir)
          .append("/limited 2>&1");
  const int limited = std::system(limited_command.c_str());
  const int normal =
      std::system(std::string(run).append(" >").append(out_dir).append("/normal 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(limited) && WEXITSTATUS(limited) == 0)
      << testing::read_file(out_dir + "/limited");
  ASSERT_TRUE(WIFEXITED(normal) && WEXITSTATUS(normal) == 0);
  EXPECT_EQ(testing::mask_clock_lines(testing::read_file(out_dir + "/limited")),
            testing::mask_clock_lines(testing::read_file(out_dir + "/normal")));
}

}  // namespace
}  // namespace tallyweb

namespace tallyweb {
namespace {

// A resolver that never answers: each of its lookups ends without a name
// after the time-out (20 ms here, against a time-out of 5 ms). After a few
// time-outs in a row the run asks it no more, keeps the other addresses
// numeric, says so on standard error and reports as without -ip.
TEST(Driver, UnansweringResolverIsAskedNoMoreAfterTimeOutsInARow) {
  std::string log;
  constexpr int kAddresses = 3000;
  for (int i = 0; i < kAddresses; ++i)
    log += testing::common_line("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                                "/index.html");
  const std::string path = write_temp_file("unanswered.log", log);
  FakePlatform platform;
  platform.lookup_delay = std::chrono::milliseconds(20);
  RunStreams knobs{nullptr, nullptr, nullptr};
  knobs.lookup_time_out = std::chrono::milliseconds(5);
  const auto looked_up = run_in_process({"-M", "-f", "-ip", "-l", path}, platform, knobs);
  ASSERT_EQ(looked_up.status, 0) << looked_up.err;
  const std::size_t asked = platform.lookups.size();
  EXPECT_GE(asked, 8u);
  EXPECT_LE(asked, 8u + 31u);
  EXPECT_EQ(looked_up.err,
            "tallyweb: the resolver timed out 8 times in a row; it was asked no "
            "more, and " +
                std::to_string(kAddresses - asked) + " addresses are left numeric.\n");
  const auto numeric = run_in_process({"-M", "-f", "-l", path}, platform, knobs);
  EXPECT_EQ(testing::mask_clock_lines(looked_up.out), testing::mask_clock_lines(numeric.out));

  // A resolver that answers in time is asked for every address, quietly.
  platform.lookup_delay = std::chrono::milliseconds(0);
  platform.lookups.clear();
  knobs.lookup_time_out = std::chrono::milliseconds(1000);
  const auto answered = run_in_process({"-M", "-f", "-ip", "-l", path}, platform, knobs);
  EXPECT_EQ(answered.err, "");
  EXPECT_EQ(platform.lookups.size(), static_cast<std::size_t>(kAddresses));
}

}  // namespace
}  // namespace tallyweb
