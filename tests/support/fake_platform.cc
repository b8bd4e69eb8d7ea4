#include "support/fake_platform.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "app/driver.h"

namespace tallyweb::testing {

std::tm FakePlatform::local_time(std::time_t when) const {
  std::tm broken{};
  gmtime_r(&when, &broken);
  return broken;
}

std::optional<FileStatus> FakePlatform::file_status(const std::string& path) const {
  if (auto found = files.find(path); found != files.end())
    return FileStatus{false, true, static_cast<std::int64_t>(found->second.size())};
  return Platform::file_status(path);
}

std::optional<LinkStatus> FakePlatform::link_status(const std::string& path) const {
  if (auto link = links.find(path); link != links.end())
    return LinkStatus{FileKind::kSymbolicLink, static_cast<std::int64_t>(link->second.size())};
  if (auto found = files.find(path); found != files.end())
    return LinkStatus{FileKind::kRegular, static_cast<std::int64_t>(found->second.size())};
  return Platform::link_status(path);
}

std::optional<std::string> FakePlatform::read_link(const std::string& path) const {
  if (auto link = links.find(path); link != links.end()) return link->second;
  return Platform::read_link(path);
}

std::optional<std::string> FakePlatform::resolve_path(const std::string& path) const {
  if (auto found = resolved.find(path); found != resolved.end()) return found->second;
  return Platform::resolve_path(path);
}

FileHandle FakePlatform::open_file(const std::string& path, const char* mode) const {
  {
    std::lock_guard<std::mutex> held(opened_lock_);
    opened.push_back(path);
  }
  if (auto refusal = refused.find(path); refusal != refused.end()) {
    errno = refusal->second;
    return nullptr;
  }
  const auto found = files.find(path);
  if (found == files.end() || mode[0] != 'r') return Platform::open_file(path, mode);
  FileHandle file(std::tmpfile());
  std::fwrite(found->second.data(), 1, found->second.size(), file.get());
  std::rewind(file.get());
  return file;
}

std::int64_t FakePlatform::read_at(int fd, void* into, std::size_t size,
                                   std::uint64_t offset) const {
  if (read_error) {
    errno = *read_error;
    return -1;
  }
  return Platform::read_at(fd, into, size, offset);
}

bool FakePlatform::seek(int fd, std::uint64_t offset) const {
  if (seek_error) {
    errno = *seek_error;
    return false;
  }
  return Platform::seek(fd, offset);
}

bool FakePlatform::rename_file(const std::string& from, const std::string& to) const {
  if (auto refusal = refused.find(to); refusal != refused.end()) {
    errno = refusal->second;
    return false;
  }
  return Platform::rename_file(from, to);
}

std::optional<std::string> FakePlatform::reverse_lookup(std::uint32_t address) const {
  in_addr in{};
  in.s_addr = address;
  char text[INET_ADDRSTRLEN];
  const std::string dotted = inet_ntop(AF_INET, &in, text, sizeof text);
  if (lookup_delay.count() > 0) std::this_thread::sleep_for(lookup_delay);
  {
    std::lock_guard<std::mutex> held(lookups_lock_);
    lookups.push_back(dotted);
  }
  auto found = names.find(dotted);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> FakePlatform::reverse_lookup6(
    const std::array<unsigned char, 16>& address) const {
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, address.data(), text, sizeof text);
  {
    std::lock_guard<std::mutex> held(lookups_lock_);
    lookups.push_back(text);
  }
  auto found = names.find(text);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

namespace {

std::string drain(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  std::fclose(file);
  return text;
}

struct TempRoot {
  std::filesystem::path path;
  TempRoot() {
    char pattern[] = "/tmp/tallyweb-test-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

TempRoot& temp_root() {
  static TempRoot root;
  return root;
}

}  // namespace

RunResult run_in_process(const std::vector<std::string>& args, const Platform& platform,
                         const std::string& standard_input, unsigned threads,
                         std::size_t segment_lines, std::size_t segment_bytes,
                         std::size_t keys_per_merge) {
  RunStreams knobs{nullptr, nullptr, nullptr};
  knobs.reading_threads = threads;
  knobs.segment_lines = segment_lines;
  knobs.segment_bytes = segment_bytes;
  knobs.keys_per_merge = keys_per_merge;
  return run_in_process(args, platform, knobs, standard_input);
}

RunResult run_in_process(const std::vector<std::string>& args, const Platform& platform,
                         const RunStreams& knobs, const std::string& standard_input) {
  std::FILE* in = std::tmpfile();
  std::fwrite(standard_input.data(), 1, standard_input.size(), in);
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::vector<std::string_view> views(args.begin(), args.end());
  RunResult result;
  RunStreams streams = knobs;
  streams.standard_input = in;
  streams.out = out;
  streams.err = err;
  result.status = run_tallyweb(views, platform, streams);
  std::fclose(in);
  result.out = drain(out);
  result.err = drain(err);
  return result;
}

std::string make_temp_dir() {
  static int counter = 0;
  std::string name = "d";
  name += std::to_string(++counter);
  auto dir = temp_root().path / name;
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string write_temp_file(const std::string& name, const std::string& content) {
  auto path = std::filesystem::path(make_temp_dir()) / name;
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

std::string mask_clock_lines(const std::string& report) {
  std::istringstream lines(report);
  std::string line, masked;
  while (std::getline(lines, line)) {
    if (line.rfind("Local date: ", 0) == 0) line = "Local date: <masked>";
    if (line.rfind("<b>Local date:</b>", 0) == 0) line = "<b>Local date:</b> <masked>";
    if (line.rfind("Running time: ", 0) == 0) line = "Running time: <masked>";
    masked += line;
    masked += '\n';
  }
  if (!report.empty() && report.back() != '\n' && !masked.empty()) masked.pop_back();
  return masked;
}

void write_file(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string fixture_path(const std::string& name) {
  return std::string(TALLYWEB_SOURCE_DIR) + "/tests/data/" + name;
}

}  // namespace tallyweb::testing
