// The times taken to serve the requests, for the formats that log one: for
// each request path the entries with a time, their total and the longest,
// and for the run every time logged with how often, so that the median and
// the 95th percentile are exact. Every count here adds up in any order, so
// tables counted from parts of a log merge to the same table whatever the
// parts. Data only: printing is elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/numbers.h"
#include "util/text_arena.h"

namespace tallyweb {

class TallyStore;
class WorkerPool;

struct TimeTaken {
  std::int64_t entries = 0;  // entries with a time
  std::int64_t total = 0;    // microseconds, summed (saturating)
  std::int64_t longest = 0;  // microseconds

  // The mean in microseconds, rounded down; 0 without entries.
  std::int64_t average() const { return entries == 0 ? 0 : total / entries; }
  void add(const TimeTaken& other) {
    entries = saturating_add(entries, other.entries);
    total = saturating_add(total, other.total);
    if (other.longest > longest) longest = other.longest;
  }
};

class TimeTakenTable {
 public:
  TimeTakenTable() = default;
  // A copy holds the same paths, times and counts.
  TimeTakenTable(const TimeTakenTable& other) { *this = other; }
  TimeTakenTable& operator=(const TimeTakenTable& other);
  TimeTakenTable(TimeTakenTable&&) noexcept = default;
  TimeTakenTable& operator=(TimeTakenTable&&) noexcept = default;

  // Counts one entry of `path` that took `micros` (at least 0); `hash` is
  // the path's TallyStore::hash_key.
  void add(std::string_view path, std::uint32_t hash, std::int64_t micros);
  void add(std::string_view path, std::int64_t micros);
  // Counts the time alone, for the run's percentiles (no request listing).
  void add_time(std::int64_t micros) {
    ++count_of(micros);
    if (entries_ < INT64_MAX) ++entries_;
  }
  // Counts one entry of the path at index `entry` of a request table's
  // store (the index its add_at gave), without looking the path up; the
  // times are put under their paths by settle(), which must come before
  // the table is merged, saved or asked for a path's times.
  void add_entry(std::size_t entry, std::int64_t micros) {
    if (entry >= by_entry_.size()) by_entry_.resize(entry + 1);
    by_entry_[entry].add({1, micros, micros});
    add_time(micros);
  }
  // Puts the times counted by add_entry under the paths of `store`, the
  // store whose indexes they were given by.
  void settle(const TallyStore& store);
  // Adds the counts of another table (of any part of the log).
  void merge(const TimeTakenTable& other);
  // The same, taking the other table whole when this one holds nothing.
  void merge(TimeTakenTable&& other);
  // Adds every table of `parts` (settled), emptying them: their paths a
  // shard of hashes a task on `pool`, then the shards in turn.
  void merge_all(std::vector<TimeTakenTable>& parts, WorkerPool& pool);
  void clear() {
    slots_.clear();
    paths_.clear();
    texts_.clear();
    by_entry_.clear();
    held_.clear();
    held_used_ = 0;
    by_milli_.clear();
    entries_ = 0;
  }
  bool empty() const { return entries_ == 0; }

  // The entries with a time, in all.
  std::int64_t entries() const { return entries_; }
  // The time at or below which `percent` of the entries lie, by the
  // nearest rank (the entry ceil(percent / 100 * entries) in ascending
  // order): exact, one of the times logged. 0 without entries.
  std::int64_t percentile(int percent) const;
  // The times of a path; nullptr when it has none.
  const TimeTaken* of(std::string_view path) const;

  // For the tally files: every path with its times, and every time with
  // its count, in ascending order of path and of time.
  void for_each_path(const std::function<void(std::string_view, const TimeTaken&)>& each) const;
  // The times with their counts, in ascending order of time.
  std::vector<std::pair<std::int64_t, std::int64_t>> times() const;
  void restore_path(std::string_view path, const TimeTaken& taken);
  void restore_time(std::int64_t micros, std::int64_t count);

 private:
  struct Path {
    std::string_view path;  // in `texts_`
    std::uint32_t hash = 0;
    TimeTaken taken;
  };
  // The path's times, added when missing.
  TimeTaken& at(std::string_view path, std::uint32_t hash);
  const Path* find(std::string_view path, std::uint32_t hash) const;
  void grow();
  // Hints to fetch the slot a hash names, and the path that slot holds,
  // a few paths before they are added.
  static constexpr std::size_t kAhead = 8;
  void fetch_slot(std::uint32_t hash) const;
  void fetch_path(std::uint32_t hash) const;

  // An open-addressing index of `paths_` by hash (index + 1; 0: empty).
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t index = 0;
  };
  std::vector<Slot> slots_;
  std::vector<Path> paths_;
  // The paths' texts, side by side in a few blocks: a thread's table takes
  // thousands of paths, and is put together with others.
  TextArena texts_{std::size_t{1} << 16};
  // Times counted by add_entry, by the index of their path.
  std::vector<TimeTaken> by_entry_;

  // Every time logged with its count: an open-addressing table (a time of
  // -1 is an empty place), at most half full.
  struct Held {
    std::int64_t micros = -1;
    std::int64_t count = 0;
  };
  std::int64_t& count_of(std::int64_t micros) {
    if (micros >= 0 && micros < kDirectMillis * 1000 && micros % 1000 == 0) {
      if (by_milli_.empty()) by_milli_.resize(kDirectMillis);
      return by_milli_[static_cast<std::size_t>(micros / 1000)];
    }
    return held_count(micros);
  }
  std::int64_t& held_count(std::int64_t micros);
  // Calls each(micros, count) for every time counted, in no order.
  template <class Each>
  void for_each_time(Each&& each) const {
    for (const Held& h : held_)
      if (h.micros >= 0) each(h.micros, h.count);
    for (std::size_t m = 0; m < by_milli_.size(); ++m)
      if (by_milli_[m] != 0) each(static_cast<std::int64_t>(m) * 1000, by_milli_[m]);
  }
  // Adds the times of `other`, without its paths.
  void add_times_of(const TimeTakenTable& other) {
    other.for_each_time(
        [this](std::int64_t micros, std::int64_t count) { restore_time(micros, count); });
  }
  void grow_held();
  std::vector<Held> held_;
  std::size_t held_used_ = 0;
  // The counts of the times of whole milliseconds under four seconds, by
  // the millisecond, as most servers log most times: counted without a
  // probe (none of them is in `held_`). Empty until the first is counted.
  static constexpr std::int64_t kDirectMillis = 4096;
  std::vector<std::int64_t> by_milli_;
  std::int64_t entries_ = 0;
};

}  // namespace tallyweb
