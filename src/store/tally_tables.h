// The run's tables in a tally file: each table's section, written from the
// tables after counting and read back into fresh tables, which the run then
// adds to its own in log order. docs/tally-format.md lists the records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/log_records.h"
#include "store/tally_file.h"
#include "tables/field_table.h"
#include "tables/fingerprint_table.h"
#include "tables/host_table.h"
#include "tables/keyed_listings.h"
#include "tables/malformed_list.h"
#include "tables/request_table.h"
#include "tables/run_totals.h"
#include "tables/time_taken.h"
#include "time/period_buckets.h"

namespace tallyweb {

// What a tally file holds: everything the counting of a log leaves that a
// report needs. The directory tree is built from the request table and the
// domain table from the host table at report time, so neither has a
// section; the file sizes are already in the byte counts. The listings are
// empty unless the log was read in the combined format.
struct CountedTables {
  RunTotals& totals;
  TimeSeries& time_series;
  HostTable& hosts;
  RequestTable& requests;
  TextList& malformed_lines;
  ListingTables& listings;
  // The times taken; a section only when any was counted.
  TimeTakenTable& time_taken;
  // The visitors of each request path; a section only when any was
  // counted. None: not kept.
  FingerprintTable* page_visitors = nullptr;
  // The pages each user agent took, the same way.
  FingerprintTable* agent_pages = nullptr;
};

// The tables of one tally file, read into tables of their own.
struct PartTables {
  std::uint32_t format = 0;     // the file's format version
  std::vector<LogRecord> logs;  // what was counted (none in format 1)
  RunTotals totals;
  TimeSeries time_series;
  HostTable hosts;
  RequestTable requests;
  TextList malformed_lines;
  ListingTables listings;
  TimeTakenTable time_taken;
  FingerprintTable page_visitors;
  FingerprintTable agent_pages;

  CountedTables view() {
    return {totals,   time_series, hosts,          requests,    malformed_lines,
            listings, time_taken,  &page_visitors, &agent_pages};
  }
};

// A part of the keys of every keyed table (hosts, requests, the listings)
// by a hash of the key that every run works out alike: partition `index`
// of `count`. Each key lives in exactly one partition.
inline constexpr std::uint32_t kMaxKeyPartitions = 65536;
struct KeyPartition {
  std::uint32_t index = 0;
  std::uint32_t count = 1;

  bool whole() const { return count == 1; }
  bool holds(std::string_view key) const;
  // The setting a tally file of a partition records ("2 of 8").
  std::string setting() const;
};
// The setting's key in the head of a file of one partition.
inline constexpr std::string_view kKeyPartitionSetting = "key partition";
// The partition a head records, or the whole when it records none; false
// when its value is malformed.
bool head_partition(const TallyHead& head, KeyPartition& partition);

// Writes `tables` with `head` to `path` through `w`, which is left
// complete but not committed: the old file stays until w.commit(). False
// with `error` set (naming the file and the cause) when it could not be
// written.
// With a partition, the keyed tables' sections hold only its keys (and
// the counts of the whole table); the other sections are whole.
bool write_tally_file(TallyFileWriter& w, const std::string& path, const TallyHead& head,
                      const CountedTables& tables, const std::vector<LogRecord>& logs,
                      std::string& error, const KeyPartition& partition = {});

// The most entries (lines counted, malformed ones included) the tally
// files of one run may hold together: 2^62, so that the counts of a log read
// after them, which has fewer lines than bytes, cannot overflow either. A
// file with more, or counts no log could make (a key counted more often
// than the whole file, say), is refused as damaged.
inline constexpr std::int64_t kMaxTallyEntries = std::int64_t{1} << 62;

// The entries, accepted and malformed, that tables counted.
std::int64_t entries_counted(const RunTotals& totals);

// Reads `path` into `into` (fresh tables). False with `error` set when the
// file is refused (not a tally file, damaged, truncated, newer); `into` is
// then to be thrown away.
bool read_tally_file(const std::string& path, TallyHead& head, PartTables& into, std::string& error,
                     const Platform& platform = system_platform());

// Adds the tables of a later part of the log to `earlier`, as though its
// entries had come after those counted there. The keyed tables of `later`
// are taken (moved) where `earlier`'s are empty: `later` is to be thrown
// away afterwards. The tables are merged on the run's pool, side by side.
void merge_later_part(const CountedTables& earlier, PartTables& later);

// Adds to `whole` the keyed tables of another partition of the same
// tallies: its keys (which `whole` does not hold) with their records as
// they are; the counts of the tables and the other tables are the same in
// every partition and stay. False when a key is in both (`whole` is then to
// be thrown away).
bool merge_partition(const CountedTables& whole, PartTables& other);

}  // namespace tallyweb
