// Requests: the request table, file sizes under the root directory and the
// request report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tables/string_table.h"
#include "tables/tally_store.h"

namespace tallyweb {

class Platform;

class RequestTable {
 public:
  RequestTable() = default;
  // The table whose paths, in the order added, are those of `store`.
  explicit RequestTable(TallyStore store) : store_(std::move(store)) {}
  void add_request(std::string_view path, TimeCount time, std::int64_t bytes) {
    add_request(path, TallyStore::hash_key(path), time, bytes);
  }
  // The same with the path's TallyStore::hash_key worked out beforehand.
  void add_request(std::string_view path, std::uint32_t hash, TimeCount time, std::int64_t bytes) {
    store_.add(path, hash, time, bytes);
  }
  // The same, giving the path's index in store().
  std::size_t add_request_at(std::string_view path, std::uint32_t hash, TimeCount time,
                             std::int64_t bytes) {
    return store_.add_at(path, hash, time, bytes);
  }
  // Adds the requests of a table filled from a later part of the same log
  // (see TallyStore::merge_later).
  void merge_later(const RequestTable& later) { store_.merge_later(later.store_); }
  // The same, taking the later table whole when this one is empty.
  void merge_later(RequestTable&& later) { store_.merge_later(std::move(later.store_)); }
  // See TallyStore::keep_only.
  void keep_only(const std::vector<std::uint32_t>& kept) { store_.keep_only(kept); }
  const TallyStore& store() const { return store_; }
  // See TallyStore::drop_index.
  void drop_index() { store_.drop_index(); }
  // Empties the table (see TallyStore::clear).
  void clear() { store_.clear(); }

  // Rebuilds the table path by path in the order they were added (from a
  // tally file); false, with nothing added, for a path it holds already.
  bool restore_request(std::string_view path, const TallyRecord& record) {
    return store_.restore(path, record);
  }
  // See TallyStore::merge_partition.
  bool merge_partition(const RequestTable& other) { return store_.merge_partition(other.store_); }
  // The same for `keys` paths in a row (see TallyStore::Restorer).
  TallyStore::Restorer key_restorer(std::size_t keys) { return {store_, keys}; }
  void restore_end(std::int64_t adds) { store_.set_adds(adds); }
  // See TallyStore::set_adds.
  void set_adds(std::int64_t adds) { store_.set_adds(adds); }

 private:
  TallyStore store_;
};

// File sizes by request path, asked of the file system once per path. A
// path that would leave the root (a ".." segment, or no leading slash after
// a root without a trailing one) is never joined to it, and only a regular
// file has a size: everything else, like a missing file, counts 0.
class FileSizeCache {
 public:
  std::int64_t file_size(std::string_view path, std::string_view root_directory,
                         const Platform& platform);

 private:
  StringTable<std::int64_t> sizes_;
};

}  // namespace tallyweb
