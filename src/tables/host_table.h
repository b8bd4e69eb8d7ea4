// Hosts: the unique-host counters, the address lookup and the full report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/string_table.h"
#include "tables/tally_shards.h"
#include "tables/tally_store.h"
#include "time/calendar.h"

namespace tallyweb {

class Platform;

class HostTable {
 public:
  HostTable() = default;
  // The table whose hosts, in the order added, are those of `store`, with
  // whether the first entry of each was recent and its day number.
  HostTable(TallyStore store, std::vector<bool> first_recent, std::vector<std::int32_t> first_day);
  // Counts an accepted entry of day number `day`. A host counts as new in
  // the last seven days only when its first entry is recent.
  void add_host(std::string_view host, TimeCount time, bool recent, std::int32_t day,
                std::int64_t bytes) {
    add_host(host, TallyStore::hash_key(host), time, recent, day, bytes);
  }
  // The same for an entry whose day is not kept (kNoDay).
  void add_host(std::string_view host, TimeCount time, bool recent, std::int64_t bytes) {
    add_host(host, TallyStore::hash_key(host), time, recent, kNoDay, bytes);
  }
  // The same with the host's TallyStore::hash_key worked out beforehand.
  void add_host(std::string_view host, std::uint32_t hash, TimeCount time, bool recent,
                std::int32_t day, std::int64_t bytes);
  // Adds the hosts of a table filled from a later part of the same log (see
  // TallyStore::merge_later); a host new here counts as new in the last
  // seven days when its first entry in the later part was recent.
  void merge_later(const HostTable& later);
  // The same, taking the later table whole when this one is empty.
  void merge_later(HostTable&& later);
  // Whether the first entry of the i-th host added was recent.
  bool first_entry_recent(std::size_t i) const { return first_recent_[i]; }
  // The day number of the first entry of the i-th host added (kNoDay when
  // not known: such a host is never new in the last seven days).
  std::int32_t first_entry_day(std::size_t i) const { return first_day_[i]; }
  // Rebuilds the table host by host in the order they were added (from a
  // tally file); restore_end() then sets how many entries were counted.
  // False, with nothing added, for a host it holds already.
  bool restore_host(std::string_view host, const TallyRecord& record, std::int32_t first_day);
  // Adds the hosts of another partition of the same entries (see
  // TallyStore::merge_partition).
  bool merge_partition(const HostTable& other) {
    first_recent_.insert(first_recent_.end(), other.first_recent_.begin(),
                         other.first_recent_.end());
    first_day_.insert(first_day_.end(), other.first_day_.begin(), other.first_day_.end());
    total_unique_hosts_ += other.total_unique_hosts_;
    new_unique_hosts_last_7_days_ += other.new_unique_hosts_last_7_days_;
    left_out_new_ += other.left_out_new_;
    return store_.merge_partition(other.store_);
  }
  // Keeps only the hosts at the indexes `kept`, ascending (see
  // TallyStore::keep_only), once count_recent() has decided which are new:
  // the unique and new host counts stay those of every host, and
  // count_recent() of the same day counts the new hosts left out as well.
  void keep_only(const std::vector<std::uint32_t>& kept);
  // The same for `keys` hosts in a row: each host goes to the restorer
  // (see TallyStore::Restorer), then its first day to restored_host().
  TallyStore::Restorer key_restorer(std::size_t keys) {
    first_recent_.reserve(first_recent_.size() + keys);
    first_day_.reserve(first_day_.size() + keys);
    return {store_, keys};
  }
  void restored_host(std::int32_t first_day) {
    first_recent_.push_back(false);
    first_day_.push_back(first_day);
    ++total_unique_hosts_;
  }
  // Decides anew which hosts are new in the last seven days of `today` (a
  // day number), by the days of their first entries.
  void count_recent(std::int64_t today);
  void restore_end(std::int64_t adds) { store_.set_adds(adds); }
  // See TallyStore::set_adds.
  void set_adds(std::int64_t adds) { store_.set_adds(adds); }
  std::int64_t total_unique_hosts() const { return total_unique_hosts_; }
  std::int64_t new_unique_hosts_last_7_days() const { return new_unique_hosts_last_7_days_; }
  const TallyStore& store() const { return store_; }
  // See TallyStore::drop_index.
  void drop_index() { store_.drop_index(); }
  // Empties the table (see TallyStore::clear).
  void clear() {
    store_.clear();
    first_recent_.clear();
    first_day_.clear();
    total_unique_hosts_ = 0;
    new_unique_hosts_last_7_days_ = 0;
    left_out_new_ = 0;
  }

 private:
  TallyStore store_;
  std::vector<bool> first_recent_;       // by host, in the order added
  std::vector<std::int32_t> first_day_;  // the same
  std::int64_t total_unique_hosts_ = 0;
  std::int64_t new_unique_hosts_last_7_days_ = 0;
  std::int64_t left_out_new_ = 0;  // hosts new in the last 7 days keep_only() took out
};

// Host tables counted from segments of a log on several threads, merged
// by shards of hosts in any order (see TallyShards), with whether each
// host's first entry was recent.
class HostShards {
 public:
  explicit HostShards(unsigned count)
      : hosts_(count), first_recent_(hosts_.count()), first_day_(hosts_.count()) {}
  // See TallyShards::merge_part.
  void merge_part(unsigned shard, const HostTable& part, const TallyShards::Split& split,
                  std::span<const std::uint64_t> first) {
    std::vector<bool>& recent = first_recent_[shard];
    std::vector<std::int32_t>& day = first_day_[shard];
    hosts_.merge_part(shard, part.store(), split, first, [&](std::uint32_t k, std::size_t i) {
      if (i == recent.size()) {
        recent.push_back(part.first_entry_recent(k));
        day.push_back(part.first_entry_day(k));
      } else {
        recent[i] = part.first_entry_recent(k);
        day[i] = part.first_entry_day(k);
      }
    });
  }
  // See TallyShards::order_shard.
  void order_shard(unsigned shard);
  // Once every shard is in order: the table one fed every segment in turn
  // would hold.
  HostTable gather(const SegmentStamps::OrderNumbers& order);

 private:
  TallyShards hosts_;
  std::vector<std::vector<bool>> first_recent_;       // by shard, by the shard's index of each host
  std::vector<std::vector<std::int32_t>> first_day_;  // the same
};

// Names of numeric addresses, asked of the resolver once per address text;
// an unanswered lookup is remembered too.
class HostNameCache {
 public:
  // The lower-case name of a numeric address, cut to 80 characters, or the
  // address itself when there is none. Valid as long as the cache.
  std::string_view lookup_host_name(std::string_view address, const Platform& platform);

 private:
  StringTable<std::string> names_;
};

// The address as the platform's IPv4 conversion reads it (a leading zero
// makes a group octal), in network byte order; all ones when it rejects the
// text.
std::uint32_t ipv4_address(std::string_view text);
// The network-order address taken as a little-endian number: the fourth
// group is the most significant.
std::uint32_t address_value(std::string_view text);

}  // namespace tallyweb
