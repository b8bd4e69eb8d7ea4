// Tallies of one text field of the entries: the referring pages, the user
// agents or the status codes. Each value has a record like the host and
// request tables keep (requests, last access, bytes), so the list reports
// list them in the same way. Data only: printing is elsewhere.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/tally_store.h"

namespace tallyweb {

class FieldTable {
 public:
  // Counts one entry under `value`. The newest entry sets the last access,
  // as in the other tables. An empty value or "-" (a field the server had
  // nothing for) is counted apart, in unknown(), and never listed as a key.
  void add(std::string_view value, TimeCount time, std::int64_t bytes) {
    add(value, TallyStore::hash_key(value), time, bytes);
  }
  // The same with the value's TallyStore::hash_key worked out beforehand.
  void add(std::string_view value, std::uint32_t hash, TimeCount time, std::int64_t bytes);

  // Adds the tallies of a table filled from a later part of the same log:
  // counts and bytes are summed and the last access is the later part's
  // wherever it has the key.
  void merge_later(const FieldTable& later);
  // The same, taking the later table's values whole when this one has none.
  void merge_later(FieldTable&& later) {
    merge_counts_later(later);
    store_.merge_later(std::move(later.store_));
  }
  // merge_later in two steps, for parts whose values are merged elsewhere
  // (by TallyShards, on other threads): first the counts of each part in
  // turn (the entries, those without a value), then the values of all
  // those parts gathered in one store.
  void merge_counts_later(const FieldTable& later);
  void merge_values_later(TallyStore&& values) { store_.merge_later(std::move(values)); }

  // Rebuilds the table value by value in the order they were added (from a
  // tally file), then its unknown count and how many entries each part of
  // it was given. False, with nothing added, for a value it holds already.
  bool restore_value(std::string_view value, const TallyRecord& record) {
    if (!store_.restore(value, record)) return false;
    total_with_value_ = saturating_add_counts(total_with_value_, record.requests);
    return true;
  }
  // Adds a value's tallies to those it holds of it already (the listings
  // worked out from another table, whose values several keys share).
  void merge_value(std::string_view value, const TallyRecord& record) {
    store_.merge(value, record);
    total_with_value_ = saturating_add_counts(total_with_value_, record.requests);
  }
  // Adds the values of another partition of the same entries (see
  // TallyStore::merge_partition); the counts of the entries are the same
  // in every partition and stay.
  bool merge_partition(const FieldTable& other) {
    total_with_value_ = saturating_add_counts(total_with_value_, other.total_with_value_);
    return store_.merge_partition(other.store_);
  }
  // The same for `keys` values in a row: each value goes to the restorer
  // (see TallyStore::Restorer), then its record to restored_value().
  TallyStore::Restorer key_restorer(std::size_t keys) { return {store_, keys}; }
  void restored_value(const TallyRecord& record) {
    total_with_value_ = saturating_add_counts(total_with_value_, record.requests);
  }
  void restore_end(const TallyRecord& unknown, std::int64_t adds, std::int64_t value_adds) {
    unknown_ = unknown;
    adds_ = adds;
    store_.set_adds(value_adds);
  }
  // For a table counted segment after segment (a reading thread's): the
  // counts of the entries given since the last call, in a table without
  // values, for merge_counts_later. This table's counts start again from
  // nothing; its values stay.
  FieldTable take_counts() {
    FieldTable counts;
    counts.unknown_ = std::exchange(unknown_, {});
    counts.total_with_value_ = std::exchange(total_with_value_, 0);
    counts.adds_ = std::exchange(adds_, 0);
    return counts;
  }
  // See TallyStore::set_adds: the order numbers of the values.
  void set_value_adds(std::int64_t adds) { store_.set_adds(adds); }
  // How many entries the table was given, with a value or not.
  std::int64_t adds() const { return adds_; }

  // The values with their records (ascending() gives them in key order).
  // Keeps only the values at the indexes `kept` (see TallyStore::keep_only);
  // the counts of the entries stay.
  void keep_only(const std::vector<std::uint32_t>& kept) { store_.keep_only(kept); }
  const TallyStore& store() const { return store_; }
  // The entries that had no value ("-" or empty).
  const TallyRecord& unknown() const { return unknown_; }
  // Empties the table (see TallyStore::clear).
  void clear() {
    store_.clear();
    unknown_ = {};
    total_with_value_ = 0;
    adds_ = 0;
  }
  // Every entry counted, with a value or not.
  std::int64_t total_requests() const {
    return saturating_add_counts(total_with_value_, unknown_.requests);
  }

 private:
  static std::int64_t saturating_add_counts(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
  }

  TallyStore store_;
  TallyRecord unknown_;
  std::int64_t total_with_value_ = 0;
  std::int64_t adds_ = 0;
};

// The key a status code is tallied under: its three digits ("304"), or "-"
// for a line that gave none (0).
struct StatusKey {
  char text[4];
  std::size_t size;
  std::string_view view() const { return {text, size}; }
};
StatusKey status_key(int status);

}  // namespace tallyweb
