/*
 * Recognises log files by CRC-32 checksums of their bytes, so that bytes already counted are not
 * counted again. add_counted_logs gathers the records of one tally file after another, keeping
 * logs and their source files in step by index. plan_log_reading then matches an open file against
 * them, works out where reading starts and puts one new record in place of those matched.
 */
#include "store/log_records.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "util/platform.h"

namespace tallyweb {

namespace {

bool same_log(const LogRecord& a, const LogRecord& b) {
  return a.head_length == b.head_length && a.head_crc == b.head_crc;
}

// Turns the half-open range into an inclusive one for messages: 0 and 100 give "bytes 0-99".
std::string bytes_text(std::uint64_t start, std::uint64_t end) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(end - 1);
}

// CRC-32 of `length` bytes at `at`; false when they cannot all be read.
bool crc_at(const Platform& platform, int fd, std::uint64_t at, std::uint64_t length,
            std::uint32_t& crc, int& error) {
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kLogProbeBytes);
  uLong c = crc32(0, nullptr, 0);
  // A read may bring fewer bytes than asked, so the loop moves on by what came; a length of 0
  // reads nothing.
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min(length, kLogProbeBytes));
    const std::int64_t got = platform.read_at(fd, buffer.get(), want, at);
    if (got <= 0) {
      error = got < 0 ? errno : EIO;  // a file that shrank meanwhile
      return false;
    }
    c = crc32(c, buffer.get(), static_cast<uInt>(got));
    at += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  crc = static_cast<std::uint32_t>(c);
  return true;
}

}  // namespace

std::optional<std::string> add_counted_logs(CountedLogs& counted,
                                            const std::vector<LogRecord>& logs,
                                            const std::string& file) {
  // Taken before the loop adds records, so the logs of this file are checked against those of
  // earlier files, not against one another.
  const std::size_t before = counted.logs.size();
  for (const LogRecord& log : logs) {
    for (std::size_t i = 0; i < before; ++i) {
      const LogRecord& other = counted.logs[i];
      // Ranges that only touch do not overlap: [0, 100) and [100, 250) pass.
      if (!same_log(log, other) || log.end <= other.start || other.end <= log.start) continue;
      const std::uint64_t start = std::max(log.start, other.start);
      const std::uint64_t end = std::min(log.end, other.end);
      return "tally files " + counted.from[i] + " and " + file + " both count " +
             bytes_text(start, end) + " of the log " + log.name + ": they would be counted twice";
    }
    counted.logs.push_back(log);
    counted.from.push_back(file);
  }
  return std::nullopt;
}

LogPlan plan_log_reading(const Platform& platform, int fd, const std::string& name, bool compressed,
                         CountedLogs& counted) {
  LogPlan plan;
  const std::optional<OpenFileStatus> st = platform.open_file_status(fd);
  if (!st) {
    // EIO replaces an errno of 0, which would make the failure look like no error.
    plan.error = errno != 0 ? errno : EIO;
    return plan;
  }
  const std::uint64_t size = st->size;
  plan.end = size;
  // Which counted logs this file holds: the same first bytes (as many as
  // each record checked) and the same bytes before the end of its range.
  std::map<std::uint64_t, std::uint32_t> heads;
  std::vector<std::size_t> held;
  for (std::size_t i = 0; i < counted.logs.size(); ++i) {
    const LogRecord& r = counted.logs[i];
    // A file now shorter than the counted range cannot hold it. The last test keeps r.end -
    // r.tail_length from wrapping below, as both are unsigned.
    if (r.head_length > size || r.end > size || r.tail_length > r.end) continue;
    const bool same_file = r.device == st->device && r.inode == st->inode;
    if (r.head_length < kLogProbeBytes && !same_file) continue;
    // Records with the same head length share one read of the file's start.
    auto head = heads.find(r.head_length);
    if (head == heads.end()) {
      std::uint32_t crc = 0;
      if (!crc_at(platform, fd, 0, r.head_length, crc, plan.error)) return plan;
      head = heads.emplace(r.head_length, crc).first;
    }
    if (head->second != r.head_crc) continue;
    std::uint32_t tail = 0;
    if (!crc_at(platform, fd, r.end - r.tail_length, r.tail_length, tail, plan.error)) return plan;
    if (tail == r.tail_crc) held.push_back(i);
  }
  std::sort(held.begin(), held.end(), [&](std::size_t a, std::size_t b) {
    return counted.logs[a].start < counted.logs[b].start;
  });
  std::uint64_t prefix = 0;
  for (std::size_t i : held) {
    const LogRecord& r = counted.logs[i];
    // The prefix is how far the counted bytes reach from 0 without a gap: [0, 100) and [100, 250)
    // take it to 250, and a record starting at 300 is then refused.
    if (r.start > prefix || compressed) {
      plan.refusal = "the log " + name + " is counted in tally file " + counted.from[i] + " (" +
                     bytes_text(r.start, r.end) + ")" +
                     (compressed ? "; a compressed log is read whole, so it would be counted twice"
                                 : ", and only a log counted from its start can be read on");
      return plan;
    }
    prefix = std::max(prefix, r.end);
  }
  plan.start = prefix;
  // The line counted last may have been cut short by the end of the file
  // then: its rest is passed over, not counted as a line of its own.
  if (prefix > 0 && prefix < size) {
    char last = '\n';
    const std::int64_t read_last = platform.read_at(fd, &last, 1, prefix - 1);
    if (read_last != 1) {
      plan.error = read_last < 0 ? errno : EIO;
      return plan;
    }
    char buffer[4096];
    while (last != '\n' && plan.start < size) {
      const std::int64_t got = platform.read_at(fd, buffer, sizeof buffer, plan.start);
      if (got <= 0) {
        plan.error = got < 0 ? errno : EIO;
        return plan;
      }
      const auto n = static_cast<std::size_t>(got);
      const char* nl = static_cast<const char*>(std::memchr(buffer, '\n', n));
      // With a prefix of 100, byte 99 not a newline and the next newline at 107, start becomes
      // 108. A block without a newline is passed over whole.
      plan.start += nl ? static_cast<std::uint64_t>(nl - buffer) + 1 : n;
      if (nl) last = '\n';
    }
  }
  // The new record covers the bytes of the records it continues.
  std::sort(held.begin(), held.end());
  // Erasing from the highest index down keeps the indexes still to come valid. The returns above
  // leave the counted logs as they were.
  for (auto i = held.rbegin(); i != held.rend(); ++i) {
    counted.logs.erase(counted.logs.begin() + static_cast<std::ptrdiff_t>(*i));
    counted.from.erase(counted.from.begin() + static_cast<std::ptrdiff_t>(*i));
  }
  LogRecord& r = plan.record;
  r.name = name;
  r.size = size;
  r.head_length = std::min(size, kLogProbeBytes);
  // Not plan.start: a record starting later would fail the prefix check on the next run.
  r.start = 0;
  r.end = size;
  r.tail_length = std::min(size, kLogProbeBytes);
  r.device = st->device;
  r.inode = st->inode;
  // For a log of up to 64 KiB both checksums cover the whole file.
  if (!crc_at(platform, fd, 0, r.head_length, r.head_crc, plan.error) ||
      !crc_at(platform, fd, size - r.tail_length, r.tail_length, r.tail_crc, plan.error))
    return plan;
  return plan;
}

}  // namespace tallyweb
