// What a tally file counted, log by log: each log's size, checksums of its
// first 64 KiB and of the 64 KiB before the end of the bytes counted, and
// the range of bytes counted. A run refuses to count the same bytes twice
// and reads a log that grew only past what its tallies counted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallyweb {

class Platform;

// The bytes a checksum of a log's head or tail covers at most.
inline constexpr std::uint64_t kLogProbeBytes = 64 << 10;

struct LogRecord {
  std::string name;        // the log as it was named, for messages
  std::uint64_t size = 0;  // the file's size when it was counted
  // CRC-32 of the first head_length bytes, min(64 KiB, size).
  std::uint64_t head_length = 0;
  std::uint32_t head_crc = 0;
  // The bytes counted: [start, end).
  std::uint64_t start = 0, end = 0;
  // CRC-32 of the tail_length bytes before `end`, min(64 KiB, end).
  std::uint64_t tail_length = 0;
  std::uint32_t tail_crc = 0;
  // The file's device and inode numbers: a log shorter than 64 KiB when
  // counted is known again only as the same file, since its few first
  // bytes may well begin another log.
  std::uint64_t device = 0, inode = 0;

  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// The logs of a run's tallies, each with the file that brought it.
struct CountedLogs {
  std::vector<LogRecord> logs;
  std::vector<std::string> from;  // the tally file of each
};

// Adds the logs of tally file `file` to `counted`. A message when one of
// them shares counted bytes with a log already there (the same first bytes
// and overlapping ranges).
std::optional<std::string> add_counted_logs(CountedLogs& counted,
                                            const std::vector<LogRecord>& logs,
                                            const std::string& file);

// How a log file is read after its tallies.
struct LogPlan {
  std::uint64_t start = 0;  // the first byte to read
  std::uint64_t end = 0;    // the size now: bytes past it are left for later
  LogRecord record;         // what the new tally records of it
  std::optional<std::string> refusal;
  int error = 0;  // errno of a read that failed
};

// Plans the reading of the log open at `fd` (a regular file, named `name`,
// read through `platform`)
// against the logs counted: when they hold its first N bytes, and the file
// still starts with them, only what follows is read (from the end of the
// line counted last); bytes counted in any other way, or any of a
// compressed log, are a refusal. The records of the log's bytes that its
// new record covers are taken out of `counted`.
LogPlan plan_log_reading(const Platform& platform, int fd, const std::string& name, bool compressed,
                         CountedLogs& counted);

}  // namespace tallyweb
