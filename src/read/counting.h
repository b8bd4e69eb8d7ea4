// The part of the reading that must see the entries in log order: the
// counters, the time series, the tables, the malformed list and the
// earliest and latest stamps. Each reading thread counts its segments of the log into
// tables of their own, which are merged into the run's as if in log order.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "read/entry_reader.h"
#include "read/pipeline.h"
#include "tables/field_table.h"
#include "tables/fingerprint_table.h"
#include "tables/host_table.h"
#include "tables/keyed_listings.h"
#include "tables/malformed_list.h"
#include "tables/request_table.h"
#include "tables/run_totals.h"
#include "tables/tally_shards.h"
#include "tables/time_taken.h"
#include "time/period_buckets.h"

namespace tallyweb {

// The tables one counter adds to.
struct CountInto {
  RunTotals& totals;
  TimeSeries& time_series;
  HostTable& hosts;
  RequestTable& requests;
  TextList* malformed_lines;  // malformed lines are kept here when given
  ErrorLog* error_log;        // and written here when given
  // The listings of the combined format's fields, each counted when given
  // and on.
  ListingTables* listings = nullptr;
  FormatGuess* guess = nullptr;  // the first lines, when given
  // Counts the lines the format took as entries.
  std::int64_t* entries_read = nullptr;
  // The times taken, when given.
  TimeTakenTable* time_taken = nullptr;
  // The visitors of each request path, when given.
  FingerprintTable* page_visitors = nullptr;
  // The pages each user agent took, when given.
  FingerprintTable* agent_pages = nullptr;
  // Counts each request's times under its index in `requests`, for
  // time_taken->settle(requests.store()) once the reading ends: for a
  // request table kept whole while the log is read.
  bool times_by_entry = false;
  // Keeps each request path's fingerprint under its index in `requests`,
  // found again without hashing the path: for a request table kept whole
  // while the log is read, as above.
  bool page_keys_by_entry = false;
};

// File sizes for the formats that carry no byte count, asked once per path;
// `lock`, when given, guards the cache for several threads.
struct FileSizes {
  FileSizeCache& cache;
  const Platform& platform;
  std::mutex* lock = nullptr;

  std::int64_t size_of(std::string_view path, std::string_view root_directory) {
    if (lock == nullptr) return cache.file_size(path, root_directory, platform);
    std::lock_guard<std::mutex> held(*lock);
    return cache.file_size(path, root_directory, platform);
  }
};

class EntryCounter {
 public:
  EntryCounter(const ReadSettings& settings, const LineSwitches& on, CountInto into,
               FileSizes& file_sizes)
      : into_(into),
        s_(settings),
        on_(on),
        file_sizes_(file_sizes),
        first_entry_(into.totals.requests() == 0),
        earliest_(first_entry_ ? 0 : entry_time_count(into.totals.first_time)),
        latest_(first_entry_ ? 0 : entry_time_count(into.totals.last_time)),
        tallies_(TallyOn{{on.monthly, on.weekly, on.daily, on.hourly},
                         on.daily_summary,
                         on.hourly_summary,
                         settings.byte_statistics}) {}

  // Fetches what counting an entry soon will touch in the tables (see
  // TallyStore::prefetch).
  void prefetch(const PieceResult& piece, int step) const {
    if (piece.kind != PieceResult::Kind::kAccepted) return;
    into_.hosts.store().prefetch(piece.host_hash, step);
    if (on_.requests || on_.tree) into_.requests.store().prefetch(piece.request_hash, step);
  }

  void count(const PieceResult& piece);

 private:
  CountInto into_;
  const ReadSettings& s_;
  const LineSwitches& on_;
  FileSizes& file_sizes_;
  // Counts the piece into the listings that are on: those that count
  // malformed lines too when `malformed`.
  void count_listings(const PieceResult& piece, std::int64_t bytes, bool malformed);
  template <std::size_t... I>
  void count_listings(const PieceResult& piece, std::int64_t bytes, bool malformed,
                      std::index_sequence<I...>);
  void guess(const PieceResult& piece);

  std::int64_t bytes_ = 0;
  // The key of a listing keyed by two parts, joined here (its room kept
  // from line to line).
  std::string joined_key_;
  // The agents' fingerprints for their pages.
  RecentKeys agent_keys_;
  // The fingerprint of each request path by its index in the request table
  // (0: not yet), with into_.page_keys_by_entry.
  std::vector<std::uint64_t> page_keys_;
  std::uint64_t page_key(const PieceResult& piece, std::size_t request_entry);
  // No entry was counted into these tables before (from tally files, say).
  bool first_entry_;
  // The time counts of the totals' earliest and latest stamps.
  TimeCount earliest_;
  TimeCount latest_;
  EntryTallies tallies_;
  LogEntry guess_entry_;
};

// The keyed tables one reading thread counts into, segment after segment,
// until they are merged into the run's (see SegmentMerge) and emptied: the
// entries of each segment are stamped with its number (see SegmentStamps),
// so that the tables of different threads merge in any order.
struct KeyedTables {
  // The hosts, the requests, then each listing (see table_of).
  enum Table { kHosts, kRequests, kFirstListing, kTables = kFirstListing + kListings };
  static constexpr std::size_t table_of(Listing listing) {
    return kFirstListing + listing_index(listing);
  }
  HostTable hosts;
  RequestTable requests;
  ListingTables listings;
  std::array<SegmentStamps, kTables> stamps;

  const TallyStore& store(std::size_t table) const;
  // Called before counting segment `number`; segments come in ascending
  // order.
  void begin_segment(std::uint64_t number);
  // The keys the tables hold.
  std::size_t keys() const;
  // Empties the tables, keeping the memory of their keys.
  void clear();
};

// What one segment of the log counted besides the keys, kept until it is
// merged in log order.
struct PartialTables {
  RunTotals totals;
  TimeSeries time_series;
  TextList malformed_lines;  // when the run keeps or writes them
  // The counts of the listings (see FieldTable::take_counts): their values
  // are counted into the thread's KeyedTables.
  ListingTables listings;
  FormatGuess guess;
  std::int64_t lines = 0;         // lines read, counted or not
  std::int64_t entries_read = 0;  // lines the format took as entries
  // The entries each keyed table counted in the segment, by
  // KeyedTables::Table.
  std::array<std::int64_t, KeyedTables::kTables> entries{};

  // Empties the tables for another segment, keeping their memory.
  void clear() {
    totals = {};
    time_series = {};
    malformed_lines.clear();
    for (FieldTable& listing : listings) listing.clear();
    guess = {};
    lines = 0;
    entries_read = 0;
    entries = {};
  }

  // The keys go to `keys`, the rest here. The listings and the guess are
  // counted when the run has them.
  CountInto into(KeyedTables& keys, bool keep_malformed, const ReadTables& run) {
    return {totals,
            time_series,
            keys.hosts,
            keys.requests,
            keep_malformed ? &malformed_lines : nullptr,
            nullptr,
            run.listings ? &keys.listings : nullptr,
            run.format_guess ? &guess : nullptr,
            &entries_read,
            nullptr};
  }
  // Once segment `number` is counted into `keys`: takes what they counted
  // of it besides the keys.
  void end_segment(KeyedTables& keys, std::uint64_t number);
};

// Adds what a segment's tables hold besides their keys to the run's, after
// every segment before it: the totals, the time series, the counts of the
// listings, the format guess and the malformed lines, which go to the
// run's list when `keep_malformed` and to the error log when it is open.
// The keys are merged apart (see SegmentMerge).
void merge_partial_counts(ReadTables& run, const PartialTables& partial, bool keep_malformed);

}  // namespace tallyweb
