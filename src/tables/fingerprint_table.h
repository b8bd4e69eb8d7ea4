// Sets of fingerprints by a key of text, counted from the entries: the
// visitors of each request path (a visitor is one address with one user
// agent on one day), shown beside its requests, and the pages each user
// agent took, from which the crawler report counts each crawler's pages.
// A key is known by its 64-bit fingerprint alone, and each member is a
// 64-bit fingerprint too, each worked out alike by every run, so that
// tables of parts of a log (threads, tally files) merge into the table of
// the whole in any order. Data only: printing is elsewhere.
//
// The pairs of a key and a member are added at the end of one of 256
// buckets by their bits, and each bucket is left with each pair once
// whenever it has doubled since it last was, in a search table the cache
// holds: no add looks into memory at random, as a set of each key would
// (one look for the key and another for its member). A member costs 16
// bytes, from 16 to 64 with the room of its bucket, which holds up to
// twice its pairs; the count of each key's members is made once the adds
// are done, 16 bytes a slot in a table at most half full (32 to 64 bytes
// a key).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyweb {

class WorkerPool;

class FingerprintTable {
 public:
  // The fingerprint of a visitor (VisitorSet::fingerprint) on a day, the
  // same in every run; never 0.
  static std::uint64_t visit(std::uint64_t visitor, std::int32_t day);
  // The fingerprint of a key's or a request path's text, the same in every
  // run; never 0.
  static std::uint64_t key_of(std::string_view text);

  // Adds `fp` to the set of the key whose fingerprint is `key`.
  void add(std::uint64_t key, std::uint64_t fp) {
    Bucket& bucket = buckets_[bucket_of(spread(key, fp))];
    bucket.members.push_back({key, fp});
    if (bucket.members.size() >= bucket.again) bucket.settle(scratch_);
    counted_ = false;
  }
  // Adds the sets of another table (of any part of the log).
  void merge(const FingerprintTable& other);
  // The same, taking the other table's buckets whole where this one's are
  // empty.
  void merge(FingerprintTable&& other);
  // Adds the tables of `parts` (emptied), a run of buckets at a time on
  // each of the workers of `pool`.
  void merge_all(std::vector<FingerprintTable>& parts, WorkerPool& pool);
  // Leaves each pair once and counts the members of each key: every read
  // does so first, so a table filled on one thread and read on several at
  // once is settled before.
  void settle() const;
  // Without a look at what each bucket holds twice.
  bool empty() const {
    for (const Bucket& b : buckets_)
      if (!b.members.empty()) return false;
    return true;
  }
  std::size_t keys() const;
  void clear() {
    for (Bucket& b : buckets_) b = Bucket{};
    counts_.clear();
    keys_ = 0;
    counted_ = true;
  }

  // The members of the set of `key`: 0 for a key without any.
  std::int64_t count(std::string_view key) const { return count(key_of(key)); }
  std::int64_t count(std::uint64_t key) const;
  // The bytes the table holds.
  std::size_t memory_bytes() const;

  // Each key's fingerprint with a member of its set, each pair once, in no
  // order.
  template <class Each>
  void for_each_pair(Each&& each) const {
    settle();
    for (const Bucket& b : buckets_)
      for (const Member& m : b.members) each(m.key, m.fp);
  }
  // For the tally files: every key's fingerprint with its set, in
  // ascending order of the fingerprint, the members in ascending order.
  void for_each_key(
      const std::function<void(std::uint64_t, std::span<const std::uint64_t>)>& each) const;

 private:
  // A pair's bits spread under a key drawn once per run: its bucket from
  // the top bits, its slot in a bucket's search from the others.
  static std::uint64_t spread(std::uint64_t key, std::uint64_t fp) {
    const std::uint64_t x =
        ((key * 0x9E3779B97F4A7C15ull) ^ fp ^ run_key()) * 0xc6a4a7935bd1e995ull;
    return x ^ (x >> 29);
  }
  static std::uint64_t run_key();
  static constexpr int kBucketBits = 8;
  static std::size_t bucket_of(std::uint64_t spread) {
    return static_cast<std::size_t>(spread >> (64 - kBucketBits));
  }

  struct Member {
    std::uint64_t key = 0;
    std::uint64_t fp = 0;
  };
  // The pairs whose spreads share their top bits, added at the end and
  // left once each when they have doubled since (the first `unique` hold
  // no pair twice), in a search table that the cache holds.
  struct Bucket {
    std::vector<Member> members;
    std::size_t unique = 0;
    std::size_t again = kFirst;  // settled when this many
    static constexpr std::size_t kFirst = 64;
    void settle(std::vector<std::uint32_t>& scratch);
    // Adds the pairs of `from` and empties it: taken whole when this
    // bucket is empty, else the smaller put after the larger.
    void join(Bucket&& from);
  };

  // The count of each key's members: a slot table at most half full, made
  // again when the table is read after an add.
  struct KeyCount {
    std::uint64_t key = 0;  // 0: empty
    std::int64_t members = 0;
  };
  void count_keys() const;

  // Mutable for settle(): a read settles what was added first.
  mutable std::array<Bucket, std::size_t{1} << kBucketBits> buckets_;
  mutable std::vector<std::uint32_t> scratch_;  // a bucket's search table
  mutable std::vector<KeyCount> counts_;
  mutable std::size_t keys_ = 0;
  mutable bool counted_ = true;
};

// The fingerprints (FingerprintTable::key_of) of the texts met last, found
// again without hashing them: a log repeats its user agents line after
// line. A text is known by all its bytes; a longer one than kLongest is
// hashed each time.
class RecentKeys {
 public:
  std::uint64_t key_of(std::string_view text);

 private:
  static constexpr std::size_t kLongest = 244;
  static constexpr std::size_t kEntries = 64;
  struct Entry {
    std::uint64_t key = 0;
    std::uint32_t size = 0;  // 0: none (an empty text is hashed)
    std::array<char, kLongest> text;
  };
  std::array<Entry, kEntries> entries_{};
};

}  // namespace tallyweb
