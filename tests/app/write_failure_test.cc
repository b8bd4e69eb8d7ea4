// A report that cannot be written in full is a failure with its cause on
// standard error and status 255; a reader that goes away early ends the run
// quietly, as for any filter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/output_stream.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::fixture_path;
using testing::read_file;

// A log whose full report is far larger than any stdio or pipe buffer.
std::string large_log_path() {
  static const std::string path = [] {
    std::string log;
    for (int i = 0; i < 3000; ++i) {
      log += "host" + std::to_string(i) + ".example.com - - [01/Jul/1995:10:00:00 -0400] \"GET /p" +
             std::to_string(i) + ".html HTTP/1.0\" 200 7\n";
    }
    return testing::write_temp_file("large.log", log);
  }();
  return path;
}

// A stream that takes `room` bytes and then fails every write with ENOSPC,
// like a disk that fills up part-way.
struct FillingDisk {
  std::size_t room;
  std::string written;
  int cause = 0;  // kept as the real program's stream keeps it
  static ssize_t write(void* cookie, const char* data, std::size_t size) {
    auto& disk = *static_cast<FillingDisk*>(cookie);
    const std::size_t taken = std::min(size, disk.room - disk.written.size());
    disk.written.append(data, taken);
    if (taken < size) disk.cause = errno = ENOSPC;
    return static_cast<ssize_t>(taken);
  }
};

struct Outcome {
  int status;
  std::string err;
};

Outcome run_into(std::FILE* out, const std::vector<std::string>& args, const int* cause = nullptr) {
  FakePlatform platform;
  std::FILE* err = std::tmpfile();
  std::vector<std::string_view> views(args.begin(), args.end());
  RunStreams streams{stdin, out, err};
  streams.out_write_error = cause;
  const int status = run_tallyweb(views, platform, streams);
  std::rewind(err);
  std::string text;
  for (int c; (c = std::fgetc(err)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(err);
  return {status, text};
}

TEST(WriteFailure, ReportOrUsageThatCannotBeWrittenFailsWithTheCause) {
  const std::string no_space = "No space left on device.\n";
  {
    SCOPED_TRACE("a full device");
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    auto outcome = run_into(full, {"-M", "-l", fixture_path("general.log")});
    std::fclose(full);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.err, "tallyweb: Couldn't write the report: " + no_space);
  }
  {
    SCOPED_TRACE("the usage text");
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    auto outcome = run_into(full, {"-z"});
    std::fclose(full);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.err, "tallyweb: Couldn't write the usage text: " + no_space);
  }
  for (std::size_t room : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
    SCOPED_TRACE("a disk that fills after " + std::to_string(room) + " bytes");
    FillingDisk disk{room, {}};
    cookie_io_functions_t functions{};
    functions.write = &FillingDisk::write;
    std::FILE* out = fopencookie(&disk, "w", functions);
    ASSERT_NE(out, nullptr);
    static char buffer[1024];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    auto outcome = run_into(out, {"-M", "-a", "-l", large_log_path()});
    std::fclose(out);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.err, "tallyweb: Couldn't write the report: " + no_space);
    EXPECT_EQ(disk.written.size(), room);
  }
  // The dashboard and the JSON document fail the same way as the report.
  for (const char* output : {"-hd", "-js"}) {
    for (std::size_t room : {std::size_t{0}, std::size_t{5000}}) {
      SCOPED_TRACE(std::string(output) + " on a disk that fills after " + std::to_string(room));
      FillingDisk disk{room, {}};
      cookie_io_functions_t functions{};
      functions.write = &FillingDisk::write;
      std::FILE* out = fopencookie(&disk, "w", functions);
      ASSERT_NE(out, nullptr);
      auto outcome = run_into(out, {"-M", "-a", "-b", output, "-l", large_log_path()}, &disk.cause);
      std::fclose(out);
      EXPECT_EQ(outcome.status, 255);
      EXPECT_EQ(outcome.err, "tallyweb: Couldn't write the report: " + no_space);
      EXPECT_EQ(disk.written.size(), room);
    }
  }
}

// stdio drops a buffer whose write failed and keeps no cause: a failure that
// leaves the buffer empty makes the final flush succeed with errno 0. The
// stream of the real program keeps the cause of its first failed write.
TEST(WriteFailure, DescriptorStreamKeepsTheCauseThatStdioLoses) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  {
    DescriptorStream stream(full);
    ASSERT_NE(stream.file(), nullptr);
    static char buffer[16];
    std::setvbuf(stream.file(), buffer, _IOFBF, sizeof buffer);
    EXPECT_EQ(stream.first_error(), 0);
    std::fputs("0123456789abcdef", stream.file());  // fills the buffer: written, fails, dropped
    errno = 0;
    EXPECT_EQ(std::fflush(stream.file()), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(std::ferror(stream.file()));
    EXPECT_EQ(stream.first_error(), ENOSPC);
  }
  close(full);
}

// One failed write leaves a hole in the report even when every later write
// and the final flush succeed: still a failure, named by the kept cause.
struct FailsOnce {
  int writes = 0;
  int cause = 0;
  static ssize_t write(void* cookie, const char*, std::size_t size) {
    auto& self = *static_cast<FailsOnce*>(cookie);
    if (self.writes++ == 0) {
      self.cause = errno = EIO;
      return 0;
    }
    return static_cast<ssize_t>(size);
  }
};

TEST(WriteFailure, ReportWithAHoleIsAFailure) {
  for (bool cause_kept : {true, false}) {
    SCOPED_TRACE(cause_kept ? "cause kept" : "cause unknown");
    FailsOnce sink;
    cookie_io_functions_t functions{};
    functions.write = &FailsOnce::write;
    std::FILE* out = fopencookie(&sink, "w", functions);
    ASSERT_NE(out, nullptr);
    static char buffer[1024];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    auto outcome =
        run_into(out, {"-M", "-a", "-l", large_log_path()}, cause_kept ? &sink.cause : nullptr);
    std::fclose(out);
    EXPECT_GT(sink.writes, 2);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.err, cause_kept ? "tallyweb: Couldn't write the report: Input/output error.\n"
                                      : "tallyweb: Couldn't write the report.\n");
  }
}

// Runs the real program with standard output set up by `stdout_setup` in the
// child, standard error into a file, and SIGPIPE as given; returns the raw
// wait status.
int run_binary(const std::vector<std::string>& args, const std::string& err_path,
               void (*stdout_setup)(int pipe_end), int pipe_end, bool ignore_sigpipe) {
  const pid_t child = fork();
  if (child == 0) {
    stdout_setup(pipe_end);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(err);
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    std::vector<char*> argv;
    std::string binary = TALLYWEB_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(WriteFailure, StandardOutputFullOrClosedEndsWithTheCause) {
  const std::string err_path = testing::make_temp_dir() + "/err";
  const std::vector<std::string> args = {"-M", "-a", "-l", large_log_path()};
  struct Case {
    const char* what;
    void (*setup)(int);
    const char* message;
  } cases[] = {
      {"> /dev/full",
       [](int) {
         const int full = open("/dev/full", O_WRONLY);
         dup2(full, 1);
         close(full);
       },
       "tallyweb: Couldn't write the report: No space left on device.\n"},
      // The log then must not take descriptor 1 and receive the report.
      {">&-", [](int) { close(1); }, "tallyweb: Couldn't write the report: Bad file descriptor.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = run_binary(args, err_path, c.setup, -1, false);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(read_file(err_path), c.message);
  }
  EXPECT_NE(read_file(large_log_path()).rfind("host0.example.com", 0), std::string::npos);
  EXPECT_EQ(read_file(large_log_path()).find("General Statistics"), std::string::npos);
}

// `tallyweb ... | head -1`: the reader is gone before the report is
// written. With SIGPIPE at its default the run ends by that signal; with it
// ignored the run ends with status 0. Either way nothing is said.
TEST(WriteFailure, ReaderThatGoesAwayEndsTheRunQuietly) {
  const std::string err_path = testing::make_temp_dir() + "/err";
  const std::vector<std::string> args = {"-M", "-a", "-l", large_log_path()};
  for (bool ignore_sigpipe : {false, true}) {
    SCOPED_TRACE(ignore_sigpipe ? "SIGPIPE ignored" : "SIGPIPE default");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const int status = run_binary(
        args, err_path, [](int end) { dup2(end, 1); }, ends[1], ignore_sigpipe);
    close(ends[1]);
    if (ignore_sigpipe) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    }
    EXPECT_EQ(read_file(err_path), "");
  }
}

// A disk that fills part-way: a small tmpfs in a mount namespace of its own
// (needs root and unshare; skipped elsewhere).
TEST(WriteFailure, DiskThatFillsPartWayEndsWithTheCause) {
  if (geteuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and unshare";
  const std::string dir = testing::make_temp_dir();
  const std::string mount_point = dir + "/small";
  const std::string command = "unshare -m sh -c 'mkdir -p " + mount_point +
                              " && mount -t tmpfs -o size=16k none " + mount_point +
                              " || exit 77; " + TALLYWEB_BINARY + " -M -a -l " + large_log_path() +
                              " >" + mount_point + "/report 2>" + dir + "/err; status=$?; wc -c <" +
                              mount_point + "/report >" + dir + "/size; exit $status'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(read_file(dir + "/err"),
            "tallyweb: Couldn't write the report: No space left on device.\n");
  EXPECT_GT(std::atol(read_file(dir + "/size").c_str()), 0);  // the report began
}

}  // namespace
}  // namespace tallyweb
