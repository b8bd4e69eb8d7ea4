// A platform with a fixed clock, UTC local time and a canned resolver, and
// an in-process runner that captures what a run writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/driver.h"
#include "util/platform.h"

namespace tallyweb::testing {

class FakePlatform : public Platform {
 public:
  // 2026-12-22 12:00:00 UTC unless a test sets another clock.
  std::time_t now = 1797940800;
  // Resolver answers by dotted address; every other address has no name.
  std::map<std::string, std::string> names;
  mutable std::vector<std::string> lookups;  // addresses asked, in order
  // How long each lookup takes (a slow resolver).
  std::chrono::milliseconds lookup_delay{0};

  // Files that exist only here, by path: opened for reading they give
  // their text, and their status is a regular file of its size. Every
  // other path is the real file system's.
  std::map<std::string, std::string> files;
  // Paths that cannot be opened (for any mode), with the errno value.
  std::map<std::string, int> refused;
  // Symbolic links that exist only here: the link's path, its target.
  std::map<std::string, std::string> links;
  // Paths that resolve here (to the value) without asking the file system.
  std::map<std::string, std::string> resolved;
  // Paths opened, in order (the agent rules are opened on a thread of
  // their own).
  mutable std::vector<std::string> opened;
  // When set, every read of an open file by position, or every move of its
  // position, fails with this errno value.
  std::optional<int> read_error, seek_error;

  std::time_t current_time() const override { return now; }
  std::optional<FileStatus> file_status(const std::string& path) const override;
  std::optional<LinkStatus> link_status(const std::string& path) const override;
  std::optional<std::string> read_link(const std::string& path) const override;
  std::optional<std::string> resolve_path(const std::string& path) const override;
  FileHandle open_file(const std::string& path, const char* mode) const override;
  bool rename_file(const std::string& from, const std::string& to) const override;
  std::int64_t read_at(int fd, void* into, std::size_t size, std::uint64_t offset) const override;
  bool seek(int fd, std::uint64_t offset) const override;
  std::tm local_time(std::time_t when) const override;
  // Called from several threads at once when a run looks up addresses.
  std::optional<std::string> reverse_lookup(std::uint32_t address) const override;
  // IPv6 addresses are asked and answered in their shortest text form.
  std::optional<std::string> reverse_lookup6(
      const std::array<unsigned char, 16>& address) const override;

 private:
  mutable std::mutex lookups_lock_;
  mutable std::mutex opened_lock_;
};

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs tallyweb in-process on `args` (without the program name), with
// `standard_input` as its standard input.
// `threads`, `segment_lines`, `segment_bytes` and `keys_per_merge`, when
// not 0, set the reading threads, the lines of each segment they take, the
// bytes of each segment of a file read by position and the keys a thread
// counts before it merges them.
RunResult run_in_process(const std::vector<std::string>& args, const Platform& platform,
                         const std::string& standard_input = "", unsigned threads = 0,
                         std::size_t segment_lines = 0, std::size_t segment_bytes = 0,
                         std::size_t keys_per_merge = 0);

// The same with the test knobs of `knobs` (the reading threads and
// segments, the lookup time-out); its streams are replaced by the captured
// ones.
RunResult run_in_process(const std::vector<std::string>& args, const Platform& platform,
                         const RunStreams& knobs, const std::string& standard_input = "");

// Writes `content` to a new file in a fresh temporary directory and returns
// its path; the directory is removed when the test program ends.
std::string write_temp_file(const std::string& name, const std::string& content);
// A fresh, empty temporary directory.
std::string make_temp_dir();

// The report with the two clock lines ("Local date", "Running time")
// replaced by fixed markers, so goldens do not depend on when they ran.
std::string mask_clock_lines(const std::string& report);

// Writes `content` to `path`, replacing it; a failure of the test when it
// cannot be opened.
void write_file(const std::string& path, const std::string& content);

// `args` followed by `more`: a run's options with more.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Path of a fixture under tests/data.
std::string fixture_path(const std::string& name);

}  // namespace tallyweb::testing
