// A log that cannot be read to its end, or an error log that cannot be
// written in full, ends the run with the cause and status 255, never with a
// report of part of the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::read_file;
using testing::run_in_process;
using testing::write_temp_file;

const std::string kGood = "h.example - - [01/Jul/1995:00:00:01 -0400] \"GET /x HTTP/1.0\" 200 10\n";

std::string drain(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
  std::fclose(file);
  return text;
}

// Runs with `input` as standard input.
testing::RunResult run_on(std::FILE* input, const std::vector<std::string>& args,
                          unsigned threads = 0) {
  FakePlatform platform;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::vector<std::string_view> views(args.begin(), args.end());
  testing::RunResult result;
  RunStreams streams{input, out, err};
  streams.reading_threads = threads;
  result.status = run_tallyweb(views, platform, streams);
  result.out = drain(out);
  result.err = drain(err);
  return result;
}

// A standard input that yields `text` and then fails with EIO; on the first
// read past `watch_at` it notes the size of the file `watched`.
struct FailingInput {
  std::string text;
  std::size_t at = 0;
  std::size_t watch_at = std::string::npos;
  std::string watched;
  long watched_size = -1;
};

std::FILE* open_failing(FailingInput& input) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    auto& in = *static_cast<FailingInput*>(cookie);
    if (in.at >= in.watch_at && in.watched_size < 0) {
      in.watched_size = static_cast<long>(read_file(in.watched).size());
    }
    if (in.at >= in.text.size()) {
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min({size, std::size_t{1} << 16, in.text.size() - in.at});
    in.text.copy(buffer, n, in.at);
    in.at += n;
    return static_cast<ssize_t>(n);
  };
  return fopencookie(&input, "r", io);
}

TEST(ReadFailure, DirectoryOnStandardInput) {
  const std::string log = write_temp_file("named.log", kGood);
  std::FILE* directory = std::fopen("/", "r");
  ASSERT_NE(directory, nullptr);
  auto result = run_on(directory, {"-M", "-i", "-l", log});
  std::fclose(directory);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "tallyweb: Couldn't read the log file: Is a directory.\n");
  EXPECT_EQ(result.out, "");
}

// The lines before the failure were counted, and went to the error log as
// they were: a run that stops half-way leaves them there.
TEST(ReadFailure, ReadErrorPartWayThroughTheLog) {
  std::string junk;
  for (int i = 0; junk.size() < (3u << 20); ++i)
    junk += "malformed line " + std::to_string(i) + "\n";
  for (bool one_thread : {false, true}) {
    SCOPED_TRACE(one_thread);
    const std::string error_log = write_temp_file("errors.log", "");
    FailingInput input;
    input.text = kGood + junk;
    input.watch_at = (5u << 20) / 2;
    input.watched = error_log;
    std::FILE* in = open_failing(input);
    std::vector<std::string> args = {"-M",      "-i", "-e",
                                     error_log, "-l", write_temp_file("n.log", kGood)};
    auto result = run_on(in, args, one_thread ? 1 : 0);
    std::fclose(in);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "tallyweb: Couldn't read the log file: Input/output error.\n");
    EXPECT_EQ(result.out, "");
    const std::string written = read_file(error_log);
    EXPECT_EQ(written.find("malformed line 0\nmalformed line 1\n"), written.find('\n') + 2);
    // Reading on one thread counts the first 2 MiB before it reads on.
    if (one_thread) {
      EXPECT_GT(input.watched_size, 1 << 20);
    }
  }
}

TEST(ErrorLogFailure, FullDevice) {
  const std::string log = write_temp_file("bad.log", "bad one\n" + kGood);
  auto result = run_in_process({"-M", "-e", "/dev/full", "-l", log}, FakePlatform());
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "tallyweb: Couldn't write to error log: No space left on device.\n");
  EXPECT_EQ(result.out, "");
}

// A file size limit stands in for a disk that fills up part-way.
TEST(ErrorLogFailure, DiskFullPartWay) {
  std::string log = kGood;
  for (int i = 0; i < 20000; ++i) log += "bad line number " + std::to_string(i) + "\n";
  const std::string log_path = write_temp_file("bad.log", log);
  const std::string error_log = write_temp_file("errors.log", "");
  const std::string messages = write_temp_file("messages", "");
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 << 10, 64 << 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto result = run_in_process({"-M", "-e", error_log, "-l", log_path}, FakePlatform());
    std::FILE* file = std::fopen(messages.c_str(), "w");
    std::fputs((result.err + (result.out.empty() ? "" : "report\n")).c_str(), file);
    std::fclose(file);
    _exit(result.status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(read_file(messages), "tallyweb: Couldn't write to error log: File too large.\n");
  EXPECT_EQ(read_file(error_log).size(), 64u << 10);
}

}  // namespace
}  // namespace tallyweb
