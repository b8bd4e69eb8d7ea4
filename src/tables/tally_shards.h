// Stores counted from segments of one log on several threads, merged in
// any order: the keys are split by their hash into shards, each key in one
// shard, and a shard takes the stores one at a time, whichever comes first.
// Every entry carries a stamp that says where in the log it was (see
// SegmentStamps), and every key where it first appeared, so that the merge
// needs no order: counts add, the last access is the one of the latest
// stamp, the first bytes those of the earliest appearance. When every
// store is merged, each shard puts its keys in the order they first
// appeared, and the shards are gathered into the one store that counting
// the whole log in turn would have made, its order numbers worked out from
// the stamps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tables/tally_store.h"

namespace tallyweb {

// The stamps of the entries counted segment by segment. A store counts
// the entries of segment `s` with order numbers from stamp(s) on (see
// TallyStore::set_adds): an entry's stamp names its segment and its place
// in it, so that the stamps of stores counted on different threads compare
// as their places in the log do. The keys a store first held in a segment
// follow those it held before, in the order they came: the segment's
// number and the key's index in the store say where it first appeared.
class SegmentStamps {
 public:
  static std::int64_t stamp(std::uint64_t segment) {
    return static_cast<std::int64_t>(segment << kPlaceBits);
  }

  // Notes that segment `segment` is counted next into a store of `keys`
  // keys. Segments are counted into a store in ascending order.
  void begin(std::uint64_t segment, std::size_t keys) { starts_.emplace_back(segment, keys); }
  // Where each of the store's first `keys` keys first appeared, comparable
  // with those of any store counted from other segments of the log.
  std::vector<std::uint64_t> first_places(std::size_t keys) const;
  // The store was emptied.
  void clear() { starts_.clear(); }

  // The order numbers of the whole log, from the entries each segment
  // counted, given segment by segment in log order.
  class OrderNumbers {
   public:
    void add_segment(std::int64_t entries) {
      before_.push_back(total_);
      total_ += entries;
    }
    // The order number of the entry with stamp `stamp`, as one store fed
    // the whole log in turn would have numbered it.
    std::int64_t operator()(std::int64_t stamp) const {
      const auto segment = static_cast<std::uint64_t>(stamp) >> kPlaceBits;
      return before_[segment] + (stamp & kPlaceMask);
    }
    std::int64_t total() const { return total_; }

   private:
    std::vector<std::int64_t> before_;  // entries before each segment
    std::int64_t total_ = 0;
  };

 private:
  static constexpr unsigned kPlaceBits = 32;
  static constexpr std::int64_t kPlaceMask = (std::int64_t{1} << kPlaceBits) - 1;
  std::vector<std::pair<std::uint64_t, std::size_t>> starts_;  // segment, keys before
};

class TallyShards {
 public:
  explicit TallyShards(unsigned count);
  unsigned count() const { return static_cast<unsigned>(shards_.size()); }
  // The shard of a key among `count`, from the high bits of its hash: the
  // slots of a store are picked by the low bits, which stay spread out.
  static unsigned shard_of(std::uint32_t hash, unsigned count) {
    return static_cast<unsigned>((std::uint64_t{hash} * count) >> 32);
  }

  // The keys of one store by shard, worked out once for all shards (on the
  // thread that counted the store, say).
  class Split {
   public:
    Split() = default;
    Split(const TallyStore& part, unsigned count);
    // The indexes of the store's keys that fall in `shard`, in their order.
    std::span<const std::uint32_t> keys(unsigned shard) const {
      if (starts_.empty()) return {};
      return {keys_.data() + starts_[shard], keys_.data() + starts_[shard + 1]};
    }
    std::uint32_t hash(std::uint32_t key) const { return hashes_[key]; }

   private:
    std::vector<std::uint32_t> hashes_;  // by key index
    std::vector<std::uint32_t> keys_;    // key indexes, grouped by shard
    std::vector<std::uint32_t> starts_;  // where each shard's group starts, and the end
  };

  // Adds to `shard` its keys of `part`, a store counted with stamps (see
  // SegmentStamps), where `first[k]` is where its key k first appeared.
  // `split` is made from `part`. Stores come in any order, and shards may
  // take them on different threads at once, a shard on one thread at a
  // time. `took_first(k, i)` is called when the part's key k is the
  // earliest appearance yet of the shard's key i (for a key new to the
  // shard, i is the shard's count of keys before it).
  template <class TookFirst>
  void merge_part(unsigned shard, const TallyStore& part, const Split& split,
                  std::span<const std::uint64_t> first, TookFirst took_first);
  void merge_part(unsigned shard, const TallyStore& part, const Split& split,
                  std::span<const std::uint64_t> first) {
    merge_part(shard, part, split, first, [](std::uint32_t, std::size_t) {});
  }

  // Once `shard` has taken every store: puts its keys in the order they
  // first appeared. `moved(order)` is told that the key now at place j was
  // at order[j]. Shards may be put in order on different threads at once.
  template <class Moved>
  void order_shard(unsigned shard, Moved moved);
  void order_shard(unsigned shard) {
    order_shard(shard, [](const std::vector<std::uint32_t>&) {});
  }

  // Once every shard is in order: the store one fed every segment in turn
  // would hold, made from the shards without comparing a key, its order
  // numbers those of `order`. The key texts move to it, and the shards are
  // left empty. The store comes without its index, as after drop_index:
  // the run reads its tables in order from then on, and a key added builds
  // the index again. `taken` is called with the shard and the shard's index
  // of each key, in the store's order.
  template <class Taken>
  TallyStore gather(const SegmentStamps::OrderNumbers& order, Taken taken);
  TallyStore gather(const SegmentStamps::OrderNumbers& order) {
    return gather(order, [](unsigned, std::size_t) {});
  }

 private:
  // Each shard on a cache line of its own, as different threads fill them.
  struct alignas(64) Shard {
    TallyStore store;
    std::vector<std::uint64_t> first;  // where each key of `store` first appeared
  };

  // The order that sorts `first`, and `first` sorted.
  static std::vector<std::uint32_t> sort_first(std::vector<std::uint64_t>& first);

  std::vector<Shard> shards_;
};

template <class TookFirst>
void TallyShards::merge_part(unsigned shard, const TallyStore& part, const Split& split,
                             std::span<const std::uint64_t> first, TookFirst took_first) {
  Shard& into = shards_[shard];
  const std::span<const std::uint32_t> keys = split.keys(shard);
  const std::size_t n = keys.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t k = keys[i];
    const TallyRecord& record = part.record_at(k);
    bool added = false;
    const std::size_t at = into.store.merge_at(part.key_at(k), split.hash(k), record, added);
    if (added) {
      into.first.push_back(first[k]);
    } else if (first[k] < into.first[at]) {
      into.first[at] = first[k];
      into.store.set_first_bytes(at, record.first_bytes);
    } else {
      continue;
    }
    took_first(k, at);
  }
}

template <class Moved>
void TallyShards::order_shard(unsigned shard, Moved moved) {
  Shard& s = shards_[shard];
  const std::vector<std::uint32_t> order = sort_first(s.first);
  s.store.reorder(order);
  moved(order);
}

template <class Taken>
TallyStore TallyShards::gather(const SegmentStamps::OrderNumbers& order, Taken taken) {
  std::vector<TallyStore*> parts;
  for (Shard& shard : shards_) parts.push_back(&shard.store);
  TallyStore::Gathering into(std::move(parts));
  // The keys go in the order they first appeared, by a k-way merge whose
  // next key is the shard head that appeared first; the shards hold no key
  // in common.
  const std::size_t count = shards_.size();
  std::vector<std::size_t> at(count, 0);
  std::vector<std::uint64_t> head(count, UINT64_MAX);
  for (std::size_t s = 0; s < count; ++s)
    if (!shards_[s].first.empty()) head[s] = shards_[s].first[0];
  for (;;) {
    std::size_t s = 0;
    for (std::size_t t = 1; t < count; ++t)
      if (head[t] < head[s]) s = t;
    if (head[s] == UINT64_MAX) break;
    const std::size_t j = at[s]++;
    into.take(s, j, order(shards_[s].store.record_at(j).last_seq));
    taken(static_cast<unsigned>(s), j);
    head[s] = j + 1 < shards_[s].first.size() ? shards_[s].first[j + 1] : UINT64_MAX;
  }
  for (Shard& shard : shards_) shard.first = {};
  return into.finish(order.total());
}

}  // namespace tallyweb
