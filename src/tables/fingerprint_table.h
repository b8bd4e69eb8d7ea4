// Sets of fingerprints by a key of text, counted from the entries: the
// visitors of each request path (a visitor is one address with one user
// agent on one day), shown beside its requests, and the pages each user
// agent took, from which the crawler report counts each crawler's pages.
// A key is known by its 64-bit fingerprint alone, and each member is a
// 64-bit fingerprint too, each worked out alike by every run, so that
// tables of parts of a log (threads, tally files) merge into the table of
// the whole in any order. Data only: printing is elsewhere.
//
// What a key holds: 32 bytes in a slot table at most half full (from 64 to
// 128 bytes a key) with its first member, and from 8 to 19 bytes a member
// from the second on (a list of up to kListed fingerprints, then a slot
// table between 7/16 and 7/8 full).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallyweb {

// A set of nonzero 64-bit fingerprints, small while it holds a few: one
// in place, then a list, then a slot table.
class SmallFingerprintSet {
 public:
  // True when `fp` was new.
  bool insert(std::uint64_t fp);
  // Asks for the memory that insert(fp) will look at.
  void fetch(std::uint64_t fp) const;
  std::size_t size() const { return size_; }
  std::size_t memory_bytes() const { return std::size_t{capacity_} * sizeof(std::uint64_t); }
  template <class Each>
  void for_each(Each&& each) const {
    if (capacity_ == 0) {
      if (size_ == 1) each(one_);
      return;
    }
    const std::uint32_t n = capacity_ <= kListed ? size_ : capacity_;
    for (std::uint32_t i = 0; i < n; ++i)
      if (fps_[i] != 0) each(fps_[i]);
  }
  // Up to this many fingerprints are a list, looked through in turn.
  static constexpr std::uint32_t kListed = 8;

 private:
  void grow();
  // Without room, the one fingerprint is in `one_`; with room for up to
  // kListed, the list of the fingerprints in the order added; with more, a
  // slot table of a power of two slots (0: empty).
  std::unique_ptr<std::uint64_t[]> fps_;
  std::uint64_t one_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

class WorkerPool;

class FingerprintTable {
 public:
  // The fingerprint of a visitor (VisitorSet::fingerprint) on a day, the
  // same in every run; never 0.
  static std::uint64_t visit(std::uint64_t visitor, std::int32_t day);
  // The fingerprint of a key's or a request path's text, the same in every
  // run; never 0.
  static std::uint64_t key_of(std::string_view text);

  // Adds `fp` to the set of the key whose fingerprint is `key`. The set's
  // memory is fetched ahead: the fingerprint goes in kAhead adds later (or
  // when the table is next read), in the order the adds came.
  void add(std::uint64_t key, std::uint64_t fp) {
    Pending& slot = pending_[ahead_];
    if (slot.key != 0) shard(slot.key).at(slot.key).insert(slot.fp);
    slot = {key, fp};
    // The key's slot is fetched now, its set half way.
    shard(key).fetch(key);
    const Pending& half = pending_[(ahead_ + kAhead / 2) & (kAhead - 1)];
    if (half.key != 0) fetch(half.key, half.fp);
    ahead_ = (ahead_ + 1) & (kAhead - 1);
  }
  // Adds the sets of another table (of any part of the log).
  void merge(const FingerprintTable& other);
  // The same, taking the other table's shards whole where this one's are
  // empty.
  void merge(FingerprintTable&& other);
  // Adds the tables of `parts` (emptied), a shard of keys at a time on
  // each of the workers of `pool`.
  void merge_all(std::vector<FingerprintTable>& parts, WorkerPool& pool);
  // Adds the fingerprints still waiting, oldest first: every read does so
  // first, so a table filled on one thread and read on several at once is
  // settled before.
  void settle() const;
  bool empty() const { return keys() == 0; }
  std::size_t keys() const;
  void clear() {
    pending_ = {};
    for (Shard& s : shards_) s.clear();
  }

  // The members of the set of `key`: 0 for a key without any.
  std::int64_t count(std::string_view key) const;
  // The set of `key`, or null.
  const SmallFingerprintSet* of(std::string_view key) const;
  const SmallFingerprintSet* of(std::uint64_t key) const {
    settle();
    return shard(key).of(key);
  }
  // The bytes the table holds.
  std::size_t memory_bytes() const;

  // For the tally files: every key's fingerprint with its set, in
  // ascending order of the fingerprint (the members in no order).
  void for_each_key(
      const std::function<void(std::uint64_t, const SmallFingerprintSet&)>& each) const;

 private:
  // The keys whose fingerprints share their top bits, in a slot table at
  // most half full.
  class Shard {
   public:
    SmallFingerprintSet& at(std::uint64_t key);
    const SmallFingerprintSet* of(std::uint64_t key) const;
    // Asks for the memory of the slot of `key`.
    void fetch(std::uint64_t key) const;
    void merge(const Shard& other);
    void merge(Shard&& other);
    void clear() {
      slots_.clear();
      size_ = 0;
    }
    std::size_t size() const { return size_; }
    std::size_t memory_bytes() const;
    template <class Each>
    void for_each(Each&& each) const {
      for (const Slot& slot : slots_)
        if (slot.key != 0) each(slot.key, slot.set);
    }

   private:
    struct Slot {
      std::uint64_t key = 0;  // 0: empty
      SmallFingerprintSet set;
    };
    void grow();
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
  };
  void fetch(std::uint64_t key, std::uint64_t fp) const;

  struct Pending {
    std::uint64_t key = 0;  // 0: none
    std::uint64_t fp = 0;
  };
  static constexpr std::size_t kAhead = 16;

  static constexpr int kShardBits = 5;
  Shard& shard(std::uint64_t key) { return shards_[key >> (64 - kShardBits)]; }
  const Shard& shard(std::uint64_t key) const { return shards_[key >> (64 - kShardBits)]; }

  // The shards are mutable for settle(): a read adds what waits first.
  mutable std::array<Shard, std::size_t{1} << kShardBits> shards_;
  mutable std::array<Pending, kAhead> pending_{};
  std::size_t ahead_ = 0;  // the oldest waiting, next to go in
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
